#pragma once
// HUD text on the CPU side: the five embedded faces, shaping with a cache of
// laid-out texts, and a glyph atlas of coverage bitmaps. No GL here, so all of
// it runs in tests without a context; the HUD renderer uploads the atlas.
//
// [SECTION] FontSet     faces loaded from the embedded font files
// [SECTION] TextShaper  shaping, line layout, the cache of shaped texts
// [SECTION] GlyphAtlas  rasterised glyphs packed into one 8-bit bitmap

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/hud.hpp"

struct hb_font_t;
struct hb_buffer_t;
struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace engine {

// ---- [SECTION] FontSet ---------------------------------------------------------

// The five faces, in load order: Inter 400, 600, 700, Space Grotesk 500, 700.
// Nothing else is ever loaded, so a glyph none of them has is drawn as the
// requested face's missing-glyph box.
class FontSet {
 public:
  FontSet();
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  static constexpr std::size_t count = hud_font_count;
  // The load-order index of the face a HudFont names.
  static std::size_t index(HudFont font);

  hb_font_t* hb(std::size_t face) const { return hb_[face]; }
  FT_FaceRec_* ft(std::size_t face) const { return ft_[face]; }

 private:
  FT_LibraryRec_* library_ = nullptr;
  std::array<hb_font_t*, count> hb_{};
  std::array<FT_FaceRec_*, count> ft_{};
};

// ---- [SECTION] TextShaper ------------------------------------------------------

struct ShapedGlyph {
  std::uint32_t glyph = 0;  // glyph id within `face`
  std::uint8_t face = 0;    // load-order index into the FontSet
  std::uint32_t line = 0;
  float x = 0.0f;  // the glyph origin from the text's left edge, px
  float y = 0.0f;  // shift from the line's baseline, px, y down
};

// One laid-out text.
struct Shaped {
  std::vector<ShapedGlyph> glyphs;
  std::uint64_t last_used = 0;  // the frame it was last shaped or measured in
  float width = 0.0f;           // the widest line, px
  float line_height = 0.0f;     // ceil(1.25 * size), px
  float baseline = 0.0f;        // from the top of a line to its baseline, px
  float size = 0.0f;
};

// Shapes each distinct (text, size bits, face) once and keeps the result until
// it goes unused for `max_idle` frames; measuring and drawing share it.
class TextShaper {
 public:
  static constexpr std::uint64_t max_idle = 600;

  explicit TextShaper(const FontSet& fonts);
  ~TextShaper();
  TextShaper(const TextShaper&) = delete;
  TextShaper& operator=(const TextShaper&) = delete;

  // The cached layout (shaping it on a miss), marked as used in `frame`.
  const Shaped& shape(std::string_view text, float size, HudFont font, std::uint64_t frame);
  // The cached layout without touching it, or null.
  const Shaped* find(std::string_view text, std::uint32_t size_bits, HudFont font) const;
  // Drops every entry with frame - last_used >= max_idle.
  void evict(std::uint64_t frame);

  std::size_t cached() const { return cache_.size(); }
  // How many times a text was laid out rather than found (for tests).
  std::uint64_t shaped_count() const { return misses_; }

 private:
  struct Key {
    std::string text;
    std::uint32_t size_bits;
    HudFont font;
  };
  struct KeyView {
    std::string_view text;
    std::uint32_t size_bits;
    HudFont font;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& k) const noexcept;
    std::size_t operator()(const Key& k) const noexcept { return (*this)(KeyView{k.text, k.size_bits, k.font}); }
  };
  struct Equal {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.text, k.size_bits, k.font}; }
    static KeyView view(const KeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      KeyView x = view(a), y = view(b);
      return x.size_bits == y.size_bits && x.font == y.font && x.text == y.text;
    }
  };

  Shaped lay_out(std::string_view text, float size, HudFont font);
  void shape_line(std::string_view line, std::uint32_t index, float size, std::size_t face, Shaped& out,
                  float& width);

  const FontSet& fonts_;
  hb_buffer_t* buffer_ = nullptr;
  std::unordered_map<Key, Shaped, Hash, Equal> cache_;
  std::uint64_t misses_ = 0;
};

// ---- [SECTION] GlyphAtlas ------------------------------------------------------

// Where one rasterised glyph sits in the atlas and how it is placed.
struct AtlasGlyph {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;  // rectangle in the atlas, px
  std::int16_t left = 0, top = 0;  // bitmap offset from the pen (top is up from the baseline)
  std::uint64_t used = 0;          // the trim period it was last drawn in
};

// Coverage bitmaps packed in shelves into one 8-bit image `width` px wide whose
// height doubles as it fills, up to `max_height`. A glyph's horizontal origin
// is kept to a quarter pixel, so each quarter is its own entry.
class GlyphAtlas {
 public:
  static constexpr std::uint32_t width = 1024;
  static constexpr std::uint32_t start_height = 256;
  static constexpr std::uint32_t max_height = 4096;
  static constexpr int subpixel = 4;

  explicit GlyphAtlas(const FontSet& fonts);

  // The glyph's place, rasterising and packing it on first use (a glyph with
  // no pixels, such as a space, has w = h = 0); null when the atlas is full
  // or the face cannot render it.
  const AtlasGlyph* get(std::size_t face, std::uint32_t glyph, float size, int quarter);
  // Frees every glyph not drawn since the previous trim and repacks the rest.
  void trim();

  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::size_t glyph_count() const { return glyphs_.size(); }
  // Set when the pixels changed since the last `clear_dirty`.
  bool dirty() const { return dirty_; }
  void clear_dirty() { dirty_ = false; }

 private:
  struct Key {
    std::uint32_t glyph;
    std::uint32_t size_bits;
    std::uint8_t face;
    std::uint8_t quarter;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  struct Shelf {
    std::uint32_t y, h, next_x;
  };

  bool place(std::uint32_t w, std::uint32_t h, std::uint32_t& x, std::uint32_t& y);
  void grow();

  const FontSet& fonts_;
  std::uint32_t height_ = start_height;
  std::vector<std::uint8_t> pixels_;
  std::vector<Shelf> shelves_;
  std::unordered_map<Key, AtlasGlyph, Hash> glyphs_;
  std::uint64_t period_ = 1;
  bool dirty_ = true;
};

}  // namespace engine
