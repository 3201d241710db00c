#pragma once
// Where a program finds the files it reads at run time (configuration,
// assets): under the working folder when the entry is there, else beside the
// executable, so both a checkout and an installed copy find theirs.

#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

struct Folders {
  // The folder relative paths are taken against; empty means the process's
  // working folder, as the operating system resolves relative paths.
  std::filesystem::path working;
  // The running executable's path, none when unknown.
  std::optional<std::filesystem::path> executable;

  // The working folder of the process and its executable's path.
  static Folders of_process();

  // `relative` under the working folder when the file system can report
  // that entry (links followed); else the same relative path in the folder
  // holding the executable, when its path is known and has a parent; else
  // under the working folder again. The second place is returned untested: a
  // missing file there is the caller's missing file.
  std::filesystem::path find(const std::filesystem::path& relative) const;

  // The configuration file `name`: "config/<name>" by the rule of `find`,
  // applied to each file on its own.
  std::filesystem::path config(std::string_view name) const;
};

}  // namespace base
