/*
 * Turns UTF-8 text into positioned glyphs, and glyphs into grey pixels packed in one atlas.
 * FontSet opens every embedded face twice: the HarfBuzz side serves the shaper, the FreeType side
 * the atlas. A shaped glyph carries the face and glyph id that GlyphAtlas::get takes along with
 * the size. Both caches key on the bits of the size; the shaper drops entries by idle frames, the
 * atlas by whether they were drawn since the last trim. Size and shift are set on the shared font
 * objects just before use, so calls using one FontSet must not overlap.
 */
#include "engine/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include "engine/fonts.hpp"

namespace engine {

// ---- [SECTION] FontSet ---------------------------------------------------------

namespace {

// Positions come back from HarfBuzz in 1/64 px.
constexpr float hb_unit = 64.0f;

// The order must match FontSet::index, since the same number picks the HarfBuzz font, the FreeType
// face and these bytes.
std::span<const unsigned char> font_bytes(std::size_t face) {
  switch (face) {
    case 0: return fonts::inter_regular;
    case 1: return fonts::inter_semibold;
    case 2: return fonts::inter_bold;
    case 3: return fonts::space_grotesk_medium;
    default: return fonts::space_grotesk_bold;
  }
}

// With the scale at 64 units per pixel, HarfBuzz answers in 1/64 px: at size 16 an em is 1024
// units, so an advance of 1522/2048 em comes back as 761, or 11.89 px. The scale stays on the font
// until the next call.
void set_scale(hb_font_t* font, float size) {
  int scale = static_cast<int>(std::lround(size * hb_unit));
  hb_font_set_scale(font, scale, scale);
}

}  // namespace

FontSet::FontSet() {
  // The embedded faces are part of the program, so failing to open one is a
  // broken build, not a condition to recover from.
  if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType does not start");
  for (std::size_t i = 0; i < count; ++i) {
    std::span<const unsigned char> bytes = font_bytes(i);
    // Neither library copies the bytes, so they must outlive the fonts; the embedded arrays last
    // as long as the program.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_[i] = hb_font_create(face);
    hb_ot_font_set_funcs(hb_[i]);
    // The font holds its own reference to the face, and the face to the blob, so dropping ours
    // leaves destroying the font to free all three.
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    if (FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &ft_[i]) != 0) {
      throw std::runtime_error("an embedded font does not open");
    }
  }
}

FontSet::~FontSet() {
  for (std::size_t i = 0; i < count; ++i) {
    if (hb_[i] != nullptr) hb_font_destroy(hb_[i]);
    if (ft_[i] != nullptr) FT_Done_Face(ft_[i]);
  }
  // The library goes last, because closing it also frees any face still open, and FT_Done_Face
  // would then touch freed memory.
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

std::size_t FontSet::index(HudFont font) {
  switch (font) {
    case HudFont::Regular: return 0;
    case HudFont::SemiBold: return 1;
    case HudFont::Bold: return 2;
    case HudFont::DisplayMedium: return 3;
    case HudFont::DisplayBold: return 4;
  }
  // Reached only by a value outside the enumerators, which is treated as Regular.
  return 0;
}

// ---- [SECTION] TextShaper ------------------------------------------------------

std::size_t TextShaper::Hash::operator()(const KeyView& k) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(k.text);
  // The font takes the low byte and the size bits sit above it, so the two cannot overlap before
  // mixing.
  std::uint64_t extra = (std::uint64_t{k.size_bits} << 8) | static_cast<std::uint8_t>(k.font);
  return h ^ (extra * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

TextShaper::TextShaper(const FontSet& fonts) : fonts_(fonts), buffer_(hb_buffer_create()) {}

TextShaper::~TextShaper() { hb_buffer_destroy(buffer_); }

// Lays out on a miss only; the returned reference lasts no longer than its cache entry. Keying on
// bits instead of the float lets a NaN size find its own entry again, where comparing NaN with
// itself would miss on every call.
const Shaped& TextShaper::shape(std::string_view text, float size, HudFont font, std::uint64_t frame) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(size);
  auto it = cache_.find(KeyView{text, bits, font});
  if (it == cache_.end()) {
    ++misses_;
    // The text is copied here because the key must outlive the caller's view; a hit needs no copy.
    it = cache_.emplace(Key{std::string(text), bits, font}, lay_out(text, size, font)).first;
  }
  it->second.last_used = frame;
  return it->second;
}

// A plain look: it neither shapes nor refreshes last_used, so it does not keep an entry alive.
const Shaped* TextShaper::find(std::string_view text, std::uint32_t size_bits, HudFont font) const {
  auto it = cache_.find(KeyView{text, size_bits, font});
  return it == cache_.end() ? nullptr : &it->second;
}

// The frame must not be behind an entry's last use: the subtraction is unsigned, so 5 - 6 wraps to
// a huge idle time.
void TextShaper::evict(std::uint64_t frame) {
  std::erase_if(cache_, [frame](const auto& entry) { return frame - entry.second.last_used >= max_idle; });
}

Shaped TextShaper::lay_out(std::string_view text, float size, HudFont font) {
  Shaped out;
  out.size = size;
  // A size that is not a positive finite number lays out as nothing, with the
  // line height that size gives (0 for anything unusable).
  bool usable = std::isfinite(size) && size > 0.0f && size < 4096.0f;
  out.line_height = usable ? std::ceil(1.25f * size) : 0.0f;
  if (!usable) return out;

  std::size_t face = FontSet::index(font);
  hb_font_t* primary = fonts_.hb(face);
  // The shared font may still carry the scale of an earlier size, and both the extents and the
  // shaping below depend on it.
  set_scale(primary, size);
  hb_font_extents_t extents{};
  hb_font_get_h_extents(primary, &extents);
  float ascent = static_cast<float>(extents.ascender) / hb_unit;
  // HarfBuzz gives the descender as a negative number, so the sign is turned. With line height 20,
  // ascent 15 and descent 4, the baseline is (20 - 19) / 2 + 15 = 15.5 below the line's top.
  float descent = -static_cast<float>(extents.descender) / hb_unit;
  // The glyphs' full height is centred in the line.
  out.baseline = (out.line_height - (ascent + descent)) / 2.0f + ascent;

  float width = 0.0f;
  std::uint32_t line = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of("\r\n", start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    shape_line(piece, line, size, face, out, width);
    if (end == std::string_view::npos) break;
    // "\r\n" is one break.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    ++line;
  }
  out.width = width;
  return out;
}

// Appends the line's glyphs to out and raises width if this line is the widest. The pen starts at
// 0 for each line; the glyph's line index is what tells rows apart.
void TextShaper::shape_line(std::string_view line, std::uint32_t index, float size, std::size_t face, Shaped& out,
                            float& width) {
  if (line.empty()) return;
  hb_buffer_clear_contents(buffer_);
  hb_buffer_add_utf8(buffer_, line.data(), static_cast<int>(line.size()), 0, static_cast<int>(line.size()));
  // Clearing the buffer also cleared its language, so it is set for each line. Setting it before
  // the guess keeps the process locale from choosing it; the guess then fills in script and
  // direction.
  hb_buffer_set_language(buffer_, hb_language_from_string("en-US", -1));
  hb_buffer_guess_segment_properties(buffer_);

  // The characters before shaping, by cluster, to find a stand-in glyph in
  // another of the five faces where the requested one has none.
  unsigned count = 0;
  // Shaping replaces the characters in the buffer with glyph ids, so they are copied first.
  // Clusters are byte offsets into the line: "a", a three-byte character and "b" give 0, 1 and 4.
  hb_glyph_info_t* chars = hb_buffer_get_glyph_infos(buffer_, &count);
  std::vector<std::pair<std::uint32_t, hb_codepoint_t>> by_cluster;
  by_cluster.reserve(count);
  for (unsigned i = 0; i < count; ++i) by_cluster.emplace_back(chars[i].cluster, chars[i].codepoint);

  hb_font_t* font = fonts_.hb(face);
  hb_shape(font, buffer_, nullptr, 0);
  // Fetched again because shaping can change the number of glyphs, for instance by forming a
  // ligature, and the earlier pointer is no longer valid.
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer_, &count);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &count);

  float pen = 0.0f;
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.glyph = infos[i].codepoint;
    g.face = static_cast<std::uint8_t>(face);
    g.line = index;
    float advance = static_cast<float>(pos[i].x_advance) / hb_unit;
    g.x = pen + static_cast<float>(pos[i].x_offset) / hb_unit;
    // HarfBuzz counts y upwards; here it grows downwards.
    g.y = -static_cast<float>(pos[i].y_offset) / hb_unit;
    // Glyph 0 is the font's missing-glyph box. If no other face has the character either, the box
    // stays, with its own advance.
    if (g.glyph == 0) {
      auto c = std::find_if(by_cluster.begin(), by_cluster.end(),
                            [&](const auto& p) { return p.first == infos[i].cluster; });
      if (c != by_cluster.end()) {
        for (std::size_t other = 0; other < FontSet::count; ++other) {
          hb_codepoint_t glyph = 0;
          // The first face in index order that has the character wins, skipping the one that just
          // failed.
          if (other == face || !hb_font_get_nominal_glyph(fonts_.hb(other), c->second, &glyph)) continue;
          set_scale(fonts_.hb(other), size);
          g.glyph = glyph;
          g.face = static_cast<std::uint8_t>(other);
          g.x = pen;
          g.y = 0.0f;
          advance = static_cast<float>(hb_font_get_glyph_h_advance(fonts_.hb(other), glyph)) / hb_unit;
          break;
        }
      }
    }
    out.glyphs.push_back(g);
    pen += advance;
  }
  width = std::max(width, pen);
}

// ---- [SECTION] GlyphAtlas ------------------------------------------------------

std::size_t GlyphAtlas::Hash::operator()(const Key& k) const noexcept {
  std::uint64_t a = (std::uint64_t{k.glyph} << 32) | k.size_bits;
  std::uint64_t b = (std::uint64_t{k.face} << 8) | k.quarter;
  return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

GlyphAtlas::GlyphAtlas(const FontSet& fonts) : fonts_(fonts), pixels_(std::size_t{width} * start_height, 0) {}

// Returns null for an unusable size or face, a glyph that cannot be rendered, or a full atlas.
// Failures are not stored, so a later call tries again. The pointer must not be kept across trim,
// which rebuilds the entries.
const AtlasGlyph* GlyphAtlas::get(std::size_t face, std::uint32_t glyph, float size, int quarter) {
  Key key{glyph, std::bit_cast<std::uint32_t>(size), static_cast<std::uint8_t>(face),
          static_cast<std::uint8_t>(quarter)};
  if (auto it = glyphs_.find(key); it != glyphs_.end()) {
    it->second.used = period_;
    return &it->second;
  }
  if (!(std::isfinite(size) && size > 0.0f && size < 4096.0f) || face >= FontSet::count) return nullptr;

  FT_Face ft = fonts_.ft(face);
  // At 72 dpi a point is a pixel, so size 24 is passed as 1536 in 1/64 px.
  if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64.0f)), 72, 72) != 0) return nullptr;
  FT_Vector shift{static_cast<FT_Pos>(quarter * 64 / subpixel), 0};
  // The transform stays on the face, so it is set even for a shift of 0, or the last glyph's shift
  // would leak into this one.
  FT_Set_Transform(ft, nullptr, &shift);
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_TARGET_LIGHT) != 0 || FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_LIGHT) != 0) {
    return nullptr;
  }
  const FT_Bitmap& bitmap = ft->glyph->bitmap;
  AtlasGlyph placed;
  placed.used = period_;
  placed.left = static_cast<std::int16_t>(ft->glyph->bitmap_left);
  placed.top = static_cast<std::int16_t>(ft->glyph->bitmap_top);
  // A space renders to an empty bitmap. It is still stored, with zero width and height, so it is
  // not rendered again.
  if (bitmap.width > 0 && bitmap.rows > 0) {
    // Two columns are kept for the gaps. place does not check the width when it opens a new shelf,
    // so a wider glyph has to be refused here.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width > width - 2) return nullptr;
    std::uint32_t x = 0, y = 0;
    // This may resize pixels_, so addresses into it are taken only afterwards.
    if (!place(bitmap.width, bitmap.rows, x, y)) return nullptr;
    placed.x = static_cast<std::uint16_t>(x);
    placed.y = static_cast<std::uint16_t>(y);
    placed.w = static_cast<std::uint16_t>(bitmap.width);
    placed.h = static_cast<std::uint16_t>(bitmap.rows);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      // Rows are copied one by one because the bitmap's pitch and the atlas width differ.
      const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
      std::memcpy(&pixels_[(std::size_t{y} + row) * width + x], src, bitmap.width);
    }
    dirty_ = true;
  }
  return &glyphs_.emplace(key, placed).first->second;
}

bool GlyphAtlas::place(std::uint32_t w, std::uint32_t h, std::uint32_t& x, std::uint32_t& y) {
  // One pixel of gap on each side keeps neighbours out of a glyph's filtering.
  std::uint32_t pw = w + 1, ph = h + 1;
  while (true) {
    for (Shelf& shelf : shelves_) {
      // A shelf is used only if the glyph fills at least three quarters of its height. With ph 21,
      // a shelf of 28 passes (84 >= 84) and one of 29 does not (84 < 87), so small glyphs do not
      // waste tall shelves.
      if (ph <= shelf.h && ph * 4 >= shelf.h * 3 && shelf.next_x + pw <= width) {
        x = shelf.next_x;
        y = shelf.y;
        shelf.next_x += pw;
        return true;
      }
    }
    // Shelf heights already include the gap, so the next shelf starts right below the last; the
    // first starts at row 1.
    std::uint32_t top = shelves_.empty() ? 1 : shelves_.back().y + shelves_.back().h;
    if (top + ph <= height_) {
      shelves_.push_back({top, ph, 1 + pw});
      x = 1;
      y = top;
      return true;
    }
    if (height_ >= max_height) return false;
    grow();
  }
}

void GlyphAtlas::grow() {
  // Only the height changes, so each existing pixel keeps its offset and placed glyphs keep their
  // coordinates.
  height_ *= 2;
  pixels_.resize(std::size_t{width} * height_, 0);
  dirty_ = true;
}

// Rebuilds the atlas from the glyphs used in the current period. Coordinates change, so callers
// must fetch every glyph again before drawing.
void GlyphAtlas::trim() {
  std::vector<std::pair<Key, AtlasGlyph>> kept;
  for (const auto& [key, glyph] : glyphs_) {
    if (glyph.used == period_) kept.emplace_back(key, glyph);
  }
  // Tallest first packs the shelves tightly.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.h > b.second.h; });
  std::vector<std::uint8_t> old = std::move(pixels_);
  std::uint32_t old_height = height_;
  height_ = start_height;
  pixels_.assign(std::size_t{width} * height_, 0);
  shelves_.clear();
  glyphs_.clear();
  for (auto& [key, glyph] : kept) {
    if (glyph.w > 0) {
      std::uint32_t x = 0, y = 0;
      // Everything kept fitted before, so it fits again.
      if (!place(glyph.w, glyph.h, x, y)) continue;
      // glyph.x and glyph.y still point into the old pixels here; they are overwritten only after
      // the copy.
      for (std::uint32_t row = 0; row < glyph.h && glyph.y + row < old_height; ++row) {
        std::memcpy(&pixels_[(std::size_t{y} + row) * width + x], &old[(std::size_t{glyph.y} + row) * width + glyph.x],
                    glyph.w);
      }
      glyph.x = static_cast<std::uint16_t>(x);
      glyph.y = static_cast<std::uint16_t>(y);
    }
    glyphs_.emplace(key, glyph);
  }
  // A kept glyph goes at the next trim unless it is drawn again before it.
  ++period_;
  dirty_ = true;
}

}  // namespace engine
