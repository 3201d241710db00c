// The chat panel with its tabs, input line and wrapped lines; the ping flags
// over the world with their distances and edge arrows.

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "client/hud/layout.hpp"
#include "client/hud/parts.hpp"

namespace hud {

using engine::HudFont;
using engine::HudFrame;
using engine::HudRect;

namespace {

constexpr float chat_size = 12.5f;  // times s
constexpr float row_height = 17.0f;
// Rows start at 26 and so end at 426, which leaves 10 units inside the panel's right edge at 436.
constexpr float row_width = 400.0f;

// Bytes in the character at `at`; a byte that is no UTF-8 counts as one.
std::size_t char_length(std::string_view text, std::size_t at) {
  // The result is at least 1, so the loops that step through text by it always move forward, even
  // over broken bytes.
  const std::size_t n = base::utf8_length_at(text, at);
  return n == 0 ? 1 : n;
}

// Strips the space that chat_panel puts behind a tag or sender. The view points into the argument,
// so that string must outlive it.
std::string_view trim_end(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void tabs(HudFrame& f, const ChatView& chat, float top, float s, float alpha, float outline) {
  const struct {
    const char* label;
    float left;
    bool selected;
  } both[] = {{"Chat", 22.0f, !chat.combat}, {"Combat", 88.0f, chat.combat}};
  for (const auto& tab : both) {
    if (tab.selected) {
      f.rect(0, filled({tab.left * s, top + 3.0f * s}, {62.0f * s, 20.0f * s}, 5.0f * s,
                       rgba(colors::white, 0.1f * alpha)));
    }
    // The label is centred in its 62-unit tab: half of that is 31, so "Chat", starting at 22, is
    // centred on 53.
    f.text(0, text_at(tab.label, {(tab.left + 31.0f) * s, top + 13.0f * s}, 11.5f * s,
                      rgba(tab.selected ? colors::text : colors::grey, alpha), outline, align::centre,
                      HudFont::SemiBold));
  }
}

void input_line(HudFrame& f, const std::pair<std::string, std::string>& input, bool caret, float bottom, float s,
                const Measure& measure) {
  HudRect box = filled({22.0f * s, bottom - 28.0f * s}, {408.0f * s, 24.0f * s}, 6.0f * s, rgba(colors::white, 0.07f));
  box.border = rgba(colors::white, 0.18f);
  box.border_width = 1.0f;
  f.rect(0, box);
  const float y = bottom - 16.0f * s;
  const auto& [tag, typed] = input;
  f.text(0, text_at(tag, {26.0f * s, y}, chat_size * s,
                    rgba(tag == "[Team]" ? colors::light_blue : colors::orange_team, 1.0f), 0.0f, align::left,
                    HudFont::Bold));
  // The typed text starts 6 units behind the tag, so a wider tag leaves it less room.
  const float x0 = 26.0f * s + text_width(measure, tag, chat_size * s, HudFont::Bold) + 6.0f * s;
  const float room = 420.0f * s - x0;
  // The end of a long line stays in view: characters go from its start.
  std::string_view shown = typed;
  // Stops at an empty text, so it ends even if the tag leaves no room at all. Whole characters are
  // removed, never single bytes out of the middle of a valid one.
  while (!shown.empty() && text_width(measure, shown, chat_size * s, HudFont::Regular) > room) {
    shown.remove_prefix(std::min(char_length(shown, 0), shown.size()));
  }
  // The caret is added after the fitting and is not measured. Text ends at 420 at the latest while
  // the box reaches 430, which leaves space for it, and blinking does not shift the text.
  f.text(0, text_at(fmt::format("{}{}", shown, caret ? "|" : ""), {x0, y}, chat_size * s, rgba(colors::text, 1.0f),
                    0.0f, align::left, HudFont::Regular));
}

}  // namespace

// Greedy wrapping: words are added to the current row until one no longer fits. The first row has
// first_room, since tag and sender stand before it; later rows have the full width. At least one
// row comes back, an empty one for an empty text, so each chat line takes up some height.
std::vector<std::string> wrap(std::string_view text, float first_room, float s, const Measure& measure) {
  auto width = [&](std::string_view t) { return text_width(measure, t, chat_size * s, HudFont::Regular); };
  const float full = row_width * s;
  std::vector<std::string> rows;
  std::string row;
  float room = first_room;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    // Two spaces in a row give an empty word between them. Within a row it keeps the second space,
    // while at the start of a row it adds nothing.
    const std::string_view word = text.substr(start, space == std::string_view::npos ? text.npos : space - start);
    const bool last = space == std::string_view::npos;
    // After the last word this wraps round to 0, but the loop ends before the value is used.
    start = space + 1;

    std::string candidate = row.empty() ? std::string(word) : row + " " + std::string(word);
    if (width(candidate) <= room) {
      row = std::move(candidate);
    } else {
      bool placed = false;
      // The second half covers a first row shortened by the sender's name. With a full width of
      // 400, a first room of 60 and a first word 90 wide, an empty first row is stored and the
      // word goes whole onto the second, instead of being broken behind the name.
      if (!row.empty() || (rows.empty() && room < full && width(word) <= full)) {
        rows.push_back(std::move(row));
        // A moved-from string has no specified content, so it is cleared before it is filled
        // again.
        row.clear();
        room = full;
        if (width(word) <= full) {
          row = std::string(word);
          placed = true;
        }
      }
      // Only words wider than a full row get here. Such a word starts on a fresh row if one was
      // just closed, otherwise directly in the first row's room.
      if (!placed) {
        // Broken by characters; a single character wider than the room
        // still makes a row of its own.
        std::string chunk;
        for (std::size_t i = 0; i < word.size();) {
          const std::size_t n = std::min(char_length(word, i), word.size() - i);
          const std::string_view ch = word.substr(i, n);
          i += n;
          std::string grown = chunk + std::string(ch);
          if (width(grown) > room && chunk.size() > 0) {
            rows.push_back(std::move(chunk));
            room = full;
            chunk = std::string(ch);
          } else {
            chunk = std::move(grown);
          }
        }
        // The rest of the broken word becomes the current row, so the next word can follow it on
        // the same line.
        row = std::move(chunk);
      }
    }
    if (last) break;
  }
  rows.push_back(std::move(row));
  return rows;
}

bool chat_at(float x, float y, float w, float h) {
  const float s = scale(w, h);
  // The same rectangle that chat_panel fills, edges included; the two must be changed together. At
  // scale 1 and a height of 1080 it covers y from 749 to 949.
  return 16.0f * s <= x && x <= 436.0f * s && h - 331.0f * s <= y && y <= h - 131.0f * s;
}

void chat_panel(HudFrame& f, const HudState& state, const Layout& l, const Measure& measure) {
  const ChatView& chat = state.chat;
  const float s = l.s;
  const float top = l.h - 331.0f * s, bottom = l.h - 131.0f * s;
  // Typing or the Combat tab opens the panel. Closed, there is no background, so the text gets an
  // outline to stay readable over the world.
  const bool open = chat.input.has_value() || chat.combat;
  if (open) f.rect(0, panel({16.0f * s, top}, {420.0f * s, 200.0f * s}, 10.0f * s, 0.62f));
  tabs(f, chat, top, s, open ? 1.0f : 0.55f, open ? 0.0f : 0.6f);
  if (chat.input) input_line(f, *chat.input, chat.caret, bottom, s, measure);

  // Lines are stacked upwards from here to the limit below the tabs. At scale 1, without input,
  // 200 - 5 - 26 leaves 169 units, enough for nine rows of 17; with the input line it is 142,
  // enough for eight.
  float y_bottom = chat.input ? bottom - 32.0f * s : bottom - 5.0f * s;
  const float limit = top + 26.0f * s;
  const float size = chat_size * s;
  for (auto line = chat.lines.rbegin(); line != chat.lines.rend(); ++line) {
    // Fully faded lines are skipped and take no space. Written as a negation, the test also skips
    // an alpha that is not a number.
    if (!(line->alpha > 0.0f)) continue;
    const float alpha = line->alpha;
    const float outline = open ? 0.0f : 0.7f * alpha;
    const std::string p = line->tag.empty() ? std::string() : line->tag + " ";
    const std::string q = line->sender.empty() ? std::string() : line->sender + ": ";
    const float wp = text_width(measure, p, size, HudFont::Regular);
    const float wq = text_width(measure, q, size, HudFont::SemiBold);
    // Tag and sender are measured with their trailing space, and the first row gets what they
    // leave of the row's width.
    const std::vector<std::string> rows = wrap(line->text, row_width * s - wp - wq, s, measure);
    const float y = y_bottom - static_cast<float>(rows.size()) * row_height * s;
    // The first line that does not fit ends the panel: older ones are hidden.
    if (y < limit) break;
    y_bottom = y;
    const std::uint32_t colour = line->color.value_or(line->tag.empty() ? colors::grey : colors::text);
    const float centre = y + 8.5f * s;
    if (!p.empty()) {
      // The trailing space is not drawn, but it is part of wp and so remains as the gap before the
      // sender or text.
      f.text(0, text_at(std::string(trim_end(p)), {26.0f * s, centre}, size, rgba(colors::grey, alpha), outline,
                        align::left, HudFont::Regular));
    }
    if (!q.empty()) {
      f.text(0, text_at(std::string(trim_end(q)), {26.0f * s + wp, centre}, size, rgba(line->sender_rgb, alpha),
                        outline, align::left, HudFont::SemiBold));
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const float x = k == 0 ? 26.0f * s + wp + wq : 26.0f * s;
      f.text(0, text_at(rows[k], {x, centre + row_height * s * static_cast<float>(k)}, size, rgba(colour, alpha),
                        outline, align::left, HudFont::Regular));
    }
  }
}

void ping_flags(HudFrame& f, const HudState& state, const Layout& l) {
  const float s = l.s;
  for (const PingView& ping : state.pings) {
    const std::uint32_t colour = ping.warning ? colors::warning : colors::blue;
    // The ring pops in from 1.35 times its size.
    const float d = (ping.age < 0.2f ? 1.35f - 0.35f * ease_out(ping.age / 0.2f) : 1.0f) * 30.0f * s;
    // Opaque until half a second is left, then fading out evenly: 0.25 seconds left gives 0.5.
    const float a = unit_clamp(2.0f * ping.left);

    HudRect ring;
    ring.pos = ping.pos - glm::vec2(d / 2.0f);
    ring.size = {d, d};
    ring.ellipse = true;
    ring.fill = rgba(colour, 0.95f * a);
    ring.border = rgba(colors::white, 0.9f * a);
    ring.border_width = 2.0f * s;
    ring.glow = 8.0f * s;
    f.rect(1, ring);
    f.text(1, text_at(ping.warning ? "!" : "i", ping.pos, 0.62f * d, rgba(colors::white, a), 0.0f, align::centre,
                      HudFont::DisplayBold));
    // With the ring at its resting size of 30 units this is 10 + 15 = 25 below the centre. On the
    // bottom edge the arrow takes that side, so the text changes over.
    float offset = 10.0f * s + d / 2.0f;
    // A flag on the bottom edge shows its distance above the ring.
    if (ping.edge && ping.dir.y > std::abs(ping.dir.x)) offset = -offset;
    f.text(1, text_at(metres(ping.distance), {ping.pos.x, ping.pos.y + offset}, 12.0f * s, rgba(colors::text, a),
                      0.8f * a, align::centre, HudFont::SemiBold));
    if (ping.edge) {
      // The larger component of the direction picks a sideways or an upright arrow; y grows
      // downwards. The arrow's centre lies 12 units outside the ring.
      const char* arrow = std::abs(ping.dir.x) > std::abs(ping.dir.y)
                              ? (ping.dir.x > 0.0f ? "\xE2\x96\xB6" : "\xE2\x97\x80")
                              : (ping.dir.y > 0.0f ? "\xE2\x96\xBC" : "\xE2\x96\xB2");
      f.text(1, text_at(arrow, ping.pos + ping.dir * (d / 2.0f + 12.0f * s), 14.0f * s, rgba(colour, a), 0.8f * a,
                        align::centre, HudFont::Bold));
    }
  }
}

}  // namespace hud
