#pragma once
// The few operating-system facilities the client needs beyond the standard
// library: where the executable lives and a backtrace of the running thread.

#include <filesystem>
#include <optional>
#include <string>

namespace client::platform {

// The folder holding the running executable, or none when the system cannot
// tell.
std::optional<std::filesystem::path> executable_folder();

// The current thread's call stack, one frame a line, innermost first.
std::string backtrace_text();

}  // namespace client::platform
