/*
 * Turns the join form into a file's text and back, and into a session. load reads the text and
 * parse fills a form from it; to_toml and save go the other way. open_session takes the typed
 * values through the name rule, address and key, and opens a session only when all three give a
 * result.
 */
#include "client/online/join_form.hpp"

#include <charconv>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/platform.hpp"
#include "base/toml_reader.hpp"
#include "base/watched.hpp"
#include "net/protocol.hpp"

namespace online {

namespace fs = std::filesystem;

fs::path JoinForm::path(const base::Folders& folders) { return folders.find("config") / "join.local.toml"; }

JoinForm JoinForm::parse(std::string_view text) {
  auto doc = toml_reader::parse(text);
  if (!doc) return JoinForm{};
  JoinForm form;
  // Leaves the field at its default when the key is absent, and returns false only for a value
  // that is not a string.
  const auto take = [&](std::string_view key, std::string& into) {
    const toml::node* node = doc->get(key);
    if (node == nullptr) return true;
    const auto value = node->value<std::string>();
    if (!node->is_string() || !value) return false;
    into = *value;
    return true;
  };
  // A fresh form is returned because an earlier take may already have filled a field of this one.
  if (!take("name", form.name) || !take("server", form.server) || !take("connect_key", form.connect_key)) {
    return JoinForm{};
  }
  return form;
}

JoinForm JoinForm::load(const fs::path& file) {
  const tl::expected<std::string, base::TextFault> text = base::read_text(file);
  if (!text) return JoinForm{};
  return parse(*text);
}

std::string JoinForm::to_toml() const {
  // toml++ writes a table's keys in key order; "name" must come first.
  std::ostringstream out;
  out << toml::table{{"name", name}} << "\n" << toml::table{{"server", server}} << "\n";
  // Without this line in the file, parse leaves the key empty and key() uses the built-in one.
  if (!net::is_blank(connect_key)) out << toml::table{{"connect_key", connect_key}} << "\n";
  return out.str();
}

void JoinForm::save(const fs::path& file) const { (void)base::platform::write_regular(file, to_toml()); }

std::optional<uint16_t> trailing_port(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Only one plus is dropped, so "+80" gives 80 while "++80" and "+-80" give no port.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must use up all the text, so "80x" fails; 65536 is refused here because the cast
  // below would wrap it to 0.
  if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

tl::expected<net::Address, std::string> JoinForm::address() const {
  const std::string_view typed = net::trim(server);
  if (typed.empty()) return tl::unexpected(std::string("Enter the server's address."));
  std::string text;
  if (net::Address::parse(typed)) {
    text = typed;
  } else if (const auto port = trailing_port(typed)) {
    // The resolver takes the port without a sign.
    text = fmt::format("{}:{}", typed.substr(0, typed.rfind(':')), *port);
  } else {
    // Neither an address nor a trailing port: "example" becomes "example:5000".
    text = fmt::format("{}:{}", typed, default_port);
  }
  const auto found = net::resolve(text);
  if (!found || found->empty()) return tl::unexpected(fmt::format("Can't find the server \"{}\".", typed));
  return found->front();
}

tl::expected<net::Key, std::string> JoinForm::key() const {
  const std::string_view text = net::is_blank(connect_key) ? std::string_view(net::default_connect_key)
                                                           : std::string_view(connect_key);
  if (auto k = net::parse_key(text)) return *k;
  return tl::unexpected(std::string("The connect key in join.local.toml must be 64 hexadecimal digits."));
}

tl::expected<Session, std::string> open_session(JoinForm& form, Session::Clock::time_point now) {
  auto name = net::validate_name(form.name);
  if (!name) return tl::unexpected(name.error());
  auto address = form.address();
  if (!address) return tl::unexpected(address.error());
  auto key = form.key();
  if (!key) return tl::unexpected(key.error());
  // Written only after all three checks, so a refused form keeps the name as typed.
  form.name = *name;
  return Session::open(*address, *name, *key, now);
}

}  // namespace online
