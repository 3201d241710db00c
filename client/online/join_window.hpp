#pragma once
// The join window drawn with Dear ImGui: the form's name and server fields,
// the Join button (or a spinner while joining) and the status line. Call it
// inside the frame's GUI pass.

#include "client/online/join_form.hpp"

namespace client {

struct JoinWindowState {
  bool joining = false;      // a session exists and has not been welcomed
  bool first_frames = false; // fewer than two frames drawn: the name field takes the focus
  bool name_active = false;  // the name field had the keyboard focus last frame (kept by the caller)
  // Enter reached the GUI since the last draw, whichever field (if any) had
  // the keyboard. The caller sets it from the window's key events, in the
  // order the GUI takes them.
  bool enter = false;
};

// Draws the window; true when the player asked to join (the button, or Enter
// while the form is enabled). Updates `state.name_active` and takes
// `state.enter`.
bool join_window(online::JoinForm& form, JoinWindowState& state);

// The first `max_chars` code points of a UTF-8 text, whole sequences only.
size_t utf8_prefix_bytes(std::string_view text, size_t max_chars);

}  // namespace client
