#pragma once
// The window's custom cursors: one SDL colour cursor per drawn look, made once
// when the window opens and shown whenever the game picks a new look.

#include <cstdint>
#include <cstdio>
#include <map>

#include "client/hud/cursors.hpp"

struct SDL_Cursor;

namespace client {

class WindowCursors {
 public:
  WindowCursors() = default;
  ~WindowCursors();
  WindowCursors(const WindowCursors&) = delete;
  WindowCursors& operator=(const WindowCursors&) = delete;

  // Draws the sword, far sword and hand at `size` px and makes a cursor of
  // each, replacing any made before. A look the window library refuses gets
  // the line "cursor {:?}: {}" on `errors` and keeps the system's cursor.
  void make(std::uint16_t size, std::FILE* errors = stderr);

  // The window's cursor becomes the one made for `look`, or the system's
  // default when there is none (the arrow always).
  void show(cursors::Look look) const;

  bool has(cursors::Look look) const { return made_.count(look) != 0; }

 private:
  std::map<cursors::Look, SDL_Cursor*> made_;
};

}  // namespace client
