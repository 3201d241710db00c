#pragma once
// Fatal errors of the client and the crash log written beside the executable.

#include <source_location>
#include <string_view>

namespace client {

// Installs the crash hook once: every fatal error, crash signal or uncaught
// exception from then on writes "keelbrand-crash.txt" beside the executable
// (in the working folder when that cannot be told): the report, a blank
// line, a backtrace; then the report still reaches standard error.
void install_crash_log();

// Stops the program with `message` (e.g. "create window: <error>").
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace client
