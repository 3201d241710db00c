#include "client/fight/chat.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "net/text_rules.hpp"

namespace chat {

namespace {

// Control characters are U+0000 to U+001F and U+007F to U+009F; in UTF-8 the
// latter are 0x7F and the two-byte forms 0xC2 0x80 to 0xC2 0x9F.
bool is_control(std::string_view ch) {
  const auto b0 = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return b0 < 0x20 || b0 == 0x7F;
  return ch.size() == 2 && b0 == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
}

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = base::utf8_length_at(s, i);
    i += len ? len : 1;
    ++n;
  }
  return n;
}

// The first three bytes in lower case: the channel prefixes "/t " and "/a "
// are plain ASCII, so no other character can turn into one.
std::string prefix(std::string_view s) {
  std::string p(s.substr(0, 3));
  std::transform(p.begin(), p.end(), p.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return p;
}

}  // namespace

void Chat::begin() {
  open = true;
  input.clear();
}

Outcome Chat::key(const Key& key) {
  if (!open) return {};
  switch (key.kind) {
    case Key::Escape:
      open = false;
      input.clear();
      return Outcome::closed();
    case Key::Tab:
      all = !all;
      return {};
    case Key::Backspace:
      if (!input.empty()) {
        // Back to the start of the last character, whatever its length.
        std::size_t at = input.size() - 1;
        while (at > 0 && (static_cast<unsigned char>(input[at]) & 0xC0) == 0x80) --at;
        if (base::utf8_length_at(input, at) != input.size() - at) at = input.size() - 1;
        input.erase(at);
      }
      return {};
    case Key::Text: {
      std::size_t count = chars(input);
      const std::string_view text = key.text;
      for (std::size_t i = 0; i < text.size();) {
        std::size_t len = base::utf8_length_at(text, i);
        if (len == 0) len = 1;  // a stray byte: skipped like a control character
        const std::string_view ch = text.substr(i, len);
        i += len;
        if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) >= 0x80) continue;
        if (is_control(ch) || count >= input_max_chars) continue;
        input.append(ch);
        ++count;
      }
      if (input.size() == 3) {
        const std::string p = prefix(input);
        if (p == "/t " || p == "/a ") {
          all = p == "/a ";
          input.clear();
        }
      }
      return {};
    }
    case Key::Enter: {
      open = false;
      std::string line = std::move(input);
      input.clear();
      if (line.size() >= 3) {
        const std::string p = prefix(line);
        if (p == "/t " || p == "/a ") {
          all = p == "/a ";
          line.erase(0, 3);
        }
      }
      std::optional<std::string> cleaned = net::clean_chat(line);
      if (!cleaned) return Outcome::closed();
      return Outcome::message(std::move(*cleaned), all);
    }
  }
  return {};
}

void Chat::push(Line line) {
  history.push_back(std::move(line));
  while (history.size() > history_max) history.pop_front();
}

float Chat::alpha(const Line& line, float now) const {
  if (open) return 1.0f;
  return std::clamp(1.0f - (now - line.time - 10.0f), 0.0f, 1.0f);
}

}  // namespace chat
