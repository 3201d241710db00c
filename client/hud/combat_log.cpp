/*
 * Turns combat events into coloured sentences and keeps them in a bounded list that can be
 * scrolled. For each event, add sets up a Teller for the local player and lets the matching
 * handler fill one optional line; if it stays empty, the list and the scroll are left alone.
 * Damage events also leave a trace in the killers map, which the victim's next down event reads
 * and removes, so events must be added in the order they happened for a kill to name the right
 * player. The scroll counts from the newest line, so add moves it along as lines arrive, while
 * scroll_by keeps it within the list.
 */
#include "client/hud/combat_log.hpp"

#include "base/decimal.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/overloaded.hpp"
#include "base/utf8.hpp"

namespace combat_log {

using combat::Event;

uint32_t LineColour::rgb() const {
  switch (kind) {
    case White: return 0xFFFFFF;
    // Without a colour of its own the ability kind falls back to a fixed one, which the line for
    // another player's death relies on too.
    case Ability: return ability_rgb.value_or(0xFFE08A);
    case Hurt: return 0xFF6B6B;
    case Healed: return 0x7BE08A;
    case Effect: return 0xA99BFF;
    case Grey: return 0xA9B4C0;
  }
  return 0xFFFFFF;
}

std::string capitalised(std::string_view text) {
  if (text.empty()) return {};
  std::size_t first = base::utf8_length_at(text, 0);
  // A first byte that starts no valid UTF-8 character is left alone and the text comes back
  // unchanged.
  if (first == 0) return std::string(text);
  icu::UnicodeString head =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(first)));
  // The root locale keeps the result the same whatever language the system is set to. The new head
  // can differ in byte length from the old one, so the text is put together anew rather than
  // changed in place.
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  out.append(text.substr(first));
  return out;
}

namespace {

// Aura names stand in the middle of a sentence, so the whole name is lower-cased, again
// independent of the system's language.
std::string lower(std::string_view text) {
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The sentences of one event, from the point of view of `me`.
struct Teller {
  // Held by reference: a Teller lives only for the duration of one add call.
  const Names& names;
  std::optional<uint64_t> me;

  // Without an own id no unit is "me", so each sentence comes out in the third person.
  bool is_me(uint64_t id) const { return me && *me == id; }
  std::string you_or_name(uint64_t id) const { return is_me(id) ? "you" : names.name(id); }
  std::string owner(uint64_t id) const {
    return is_me(id) ? std::string("Your") : fmt::format("{}'s", names.name(id));
  }
  const char* are(uint64_t id) const { return is_me(id) ? "are" : "is"; }
  std::string ability_word(uint64_t by, const combat::Source& source) const {
    if (source.kind == combat::Source::AutoAttack) return "Attack";
    const combat::AbilityDef* a = names.ability(by, source.slot);
    // The lookup may give null, in which case a general word keeps the sentence whole.
    return a ? a->name : std::string("ability");
  }
};

}  // namespace

std::string amount_text(float amount) {
  // Compared with the integer part, not the nearest integer: 12.04 becomes "12", but 11.97 is 0.97
  // away from 11 and goes to the one-decimal form.
  if (std::abs(amount - std::trunc(amount)) < 0.05f) return fmt::format("{:.0f}", std::trunc(amount));
  return base::fixed(amount, 1);
}

void Log::add(const Event& event, const Names& names, std::optional<uint64_t> me, float now) {
  const Teller t{names, me};
  using Colour = LineColour;
  // Stays empty for events that have no sentence, such as one of another player's charges ending.
  std::optional<Line> line;
  auto say = [&](std::string text, Colour colour) { line = Line{std::move(text), colour, now}; };

  std::visit(
      Overloaded{
          [&](const Event::Used& e) {
            const combat::AbilityDef* a = names.ability(e.by, e.slot);
            if (!a) return;
            const std::string who = capitalised(t.you_or_name(e.by));
            // A charge is tested before a channel, so an ability that is both is told as a charge.
            // Any other ability gets no line for its use.
            if (a->is_charge()) {
              const std::string at = e.target ? fmt::format(" at {}", t.you_or_name(*e.target)) : "";
              say(fmt::format("{} {}{}.", who, t.is_me(e.by) ? "charge" : "charges", at),
                  {Colour::Grey});
            } else if (a->cast.channel()) {
              say(fmt::format("{} {} {}.", who, t.is_me(e.by) ? "begin" : "begins", a->name),
                  {Colour::Grey});
            }
          },
          [&](const Event::Damage& e) {
            // Each hit replaces the one before, so the map holds the last source of damage. This
            // happens whatever colour or point of view the line gets.
            killers[e.target] = e.by;
            Colour colour{Colour::Grey};
            if (!me) {
              colour = {Colour::Grey};
            } else if (t.is_me(e.target)) {
              // The target is tested before the source, so damage the player does to themselves is
              // shown as being hurt. Hits between two other units stay grey.
              colour = {Colour::Hurt};
            } else if (t.is_me(e.by)) {
              if (e.source.kind == combat::Source::AutoAttack) {
                colour = {Colour::White};
              } else {
                const combat::AbilityDef* a = names.ability(*me, e.source.slot);
                colour = {Colour::Ability,
                          a && a->color ? combat::parse_hex(*a->color) : std::nullopt};
              }
            }
            say(fmt::format("{} {} hits {} for {}.", t.owner(e.by), t.ability_word(e.by, e.source),
                            t.you_or_name(e.target), amount_text(e.amount)),
                colour);
          },
          [&](const Event::Heal& e) {
            // Being healed oneself comes first, so a heal on oneself reads "you"; another player's
            // heal on themselves reads "them" instead of repeating the name.
            const std::string whom = t.is_me(e.target) ? std::string("you")
                                     : e.target == e.by ? std::string("them")
                                                        : names.name(e.target);
            say(fmt::format("{} {} heals {} for {}.", t.owner(e.by), t.ability_word(e.by, e.source),
                            whom, amount_text(e.amount)),
                {Colour::Healed});
          },
          [&](const Event::AuraOn& e) {
            say(fmt::format("{} {} {} by {} ({} s).", capitalised(t.you_or_name(e.target)),
                            t.are(e.target), lower(names.aura(e.kind)), t.you_or_name(e.by),
                            base::fixed(e.seconds, 1)),
                {Colour::Effect});
          },
          [&](const Event::AuraOff& e) {
            say(fmt::format("{} {} no longer {}.", capitalised(t.you_or_name(e.target)),
                            t.are(e.target), lower(names.aura(e.kind))),
                {Colour::Effect});
          },
          [&](const Event::ChannelEnd& e) {
            if (!e.interrupted) return;
            const combat::AbilityDef* a = names.ability(e.unit, e.slot);
            say(fmt::format("{} {} was interrupted.", t.owner(e.unit),
                            a ? a->name : std::string("channel")),
                {Colour::Effect});
          },
          [&](const Event::ChargeEnd& e) {
            if (t.is_me(e.unit)) say(fmt::format("Charge ended: {}.", e.reason.text()), {Colour::Grey});
          },
          [&](const Event::Down& e) {
            std::optional<uint64_t> killer;
            if (const auto it = killers.find(e.unit); it != killers.end()) {
              // Someone whose last damage was their own has no killer. If 7 hits 9 and 9 then
              // hurts itself, the map says 9 for 9 and the line reads "died".
              if (it->second != e.unit) killer = it->second;
              // The entry is used up here; otherwise a later death without new damage would be
              // credited to the same player again.
              killers.erase(it);
            }
            const Colour colour = t.is_me(e.unit) ? Colour{Colour::Hurt} : Colour{Colour::Ability};
            if (killer) {
              say(fmt::format("{} killed {}.", capitalised(t.you_or_name(*killer)),
                              t.you_or_name(e.unit)),
                  colour);
            } else {
              say(fmt::format("{} died.", capitalised(t.you_or_name(e.unit))), colour);
            }
          },
          [&](const Event::Up& e) {
            say(fmt::format("{} {} back.", capitalised(t.you_or_name(e.unit)), t.are(e.unit)),
                {Colour::Grey});
          },
          [&](const Event::AutoAttack&) {},
      },
      event.value);

  if (!line) return;
  lines.push_back(std::move(*line));
  while (lines.size() > max_lines) lines.pop_front();
  if (scroll != 0) {
    // Someone reading further back keeps the same lines in view: scroll 3 becomes 4 when a line
    // arrives. The cap matters once the list is full, as the oldest line has then gone and 499 is
    // the furthest back. At 0 the view stays with the newest line.
    scroll = std::min<uint32_t>(scroll + 1, static_cast<uint32_t>(lines.size() - 1));
  }
}

uint32_t Log::scroll_by(int32_t delta) {
  const int64_t top = lines.empty() ? 0 : static_cast<int64_t>(lines.size()) - 1;
  // The sum is done in signed 64 bits, as unsigned arithmetic would wrap round below zero: scroll
  // 2 with delta -5 gives -3, which is clamped to 0. An empty log allows only 0.
  scroll = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{scroll} + delta, 0, top));
  return scroll;
}

}  // namespace combat_log
