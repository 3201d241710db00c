#pragma once
// The join form's record: the player name and server address typed into the
// join window, the status line under it, and its file "join.local.toml" in
// the configuration folder (read at start, written back once a server has
// welcomed the player). The window itself is drawn by the game.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/config_path.hpp"
#include "client/online/session.hpp"
#include "net/socket.hpp"
#include "net/text_rules.hpp"

namespace online {

// The server a fresh form offers: this machine, where the run script starts
// one. A numeric address, so it never resolves to an IPv6 loopback that an
// IPv4 server does not listen on.
inline constexpr std::string_view default_server = "127.0.0.1";
inline constexpr uint16_t default_port = 5000;

struct JoinForm {
  std::string name;
  std::string server{default_server};
  // Never saved: the last error, or why the last session ended.
  std::optional<std::string> status;
  // The connect key of servers that changed theirs, as 64 hex digits; blank
  // for the built-in key. Saved only when set.
  std::string connect_key;

  // "join.local.toml" in "config" under the working folder when an entry
  // named "config" exists there (with or without the file), else in "config"
  // beside the executable, else (no executable path) the working folder's.
  static std::filesystem::path path(const base::Folders& folders);

  // The form a file's text gives; any fault (not TOML, a key twice, a value
  // that is not a string) gives the default form.
  static JoinForm parse(std::string_view text);
  // The form read from `file`, or the default form when it cannot be read or
  // is no configuration text (not a regular file, over 64 KiB, not UTF-8).
  static JoinForm load(const std::filesystem::path& file);
  // The file's text: `name` and `server` (and `connect_key` when set).
  std::string to_toml() const;
  // Replaces `file` when it is a regular file or absent; a failure is
  // ignored (the form is simply not kept).
  void save(const std::filesystem::path& file) const;

  // The server text resolved to one socket address (port 5000 unless the
  // text names one), or the text to show.
  tl::expected<net::Address, std::string> address() const;
  // The connect key to join with, or the text to show.
  tl::expected<net::Key, std::string> key() const;
};

// A join with the form's contents: the name checked by the name rule, the
// address resolved, the connect key read, then a session opened. The form's
// name becomes the normalised name once the checks pass; the error is the
// text to show under the form.
tl::expected<Session, std::string> open_session(JoinForm& form, Session::Clock::time_point now);

// Whether `text` ends with a colon and a port: a decimal number up to 65535,
// an optional leading "+" allowed. Gives the port.
std::optional<uint16_t> trailing_port(std::string_view text);

}  // namespace online
