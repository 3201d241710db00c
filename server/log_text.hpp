#pragma once
#include <string>
#include <string_view>

namespace server {

// Makes peer text safe for a log line: control characters (and invalid
// UTF-8 bytes) are written as escapes and a backslash is doubled, so a peer
// cannot forge or break lines nor pass its text off as an escape, and the
// text is cut after `max_chars` code points with "…".
std::string log_safe(std::string_view text, size_t max_chars = 64);

}  // namespace server
