/*
 * Turns drawn cursor images into SDL cursors, keeps them in a map by look and sets the one asked
 * for. make() fills the map, show() only reads it, and the destructor frees what it holds. Until
 * make() has run, show() can only set the system's default.
 */
#include "client/hud/window_cursors.hpp"

#include <SDL.h>

#include <fmt/format.h>

namespace client {

WindowCursors::~WindowCursors() {
  // Freeing the cursor in use puts the system's default back.
  for (auto& [look, cursor] : made_) SDL_FreeCursor(cursor);
}

void WindowCursors::make(std::uint16_t size, std::FILE* errors) {
  for (cursors::Look look : {cursors::Look::Sword, cursors::Look::SwordFar, cursors::Look::Hand}) {
    std::optional<cursors::CursorImage> drawn = cursors::image(look, size);
    // A look without an image is passed over silently, and a cursor made for it earlier stays.
    if (!drawn) continue;
    // The surface borrows the pixels; SDL copies them into the cursor.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(drawn->rgba.data(), drawn->size, drawn->size, 32,
                                                              drawn->size * 4, SDL_PIXELFORMAT_RGBA32);
    SDL_Cursor* cursor =
        surface != nullptr ? SDL_CreateColorCursor(surface, drawn->hotspot_x, drawn->hotspot_y) : nullptr;
    // Freed before the check below, so the failure path doesn't leak it.
    if (surface != nullptr) SDL_FreeSurface(surface);
    if (cursor == nullptr) {
      std::fputs(fmt::format("cursor {}: {}\n", cursors::look_name(look), SDL_GetError()).c_str(), errors);
      continue;
    }
    // try_emplace leaves an existing entry alone, so on a repeated make() the old cursor is freed
    // here and its place taken over.
    auto [at, fresh] = made_.try_emplace(look, cursor);
    if (!fresh) {
      SDL_FreeCursor(at->second);
      at->second = cursor;
    }
  }
}

void WindowCursors::show(cursors::Look look) const {
  auto found = made_.find(look);
  SDL_SetCursor(found != made_.end() ? found->second : SDL_GetDefaultCursor());
}

}  // namespace client
