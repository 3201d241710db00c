/*
 * Draws the centred join window for one frame and reports whether the player asked to join. The
 * fields edit the form in place, and the name is cut to its allowed length in a callback while it
 * is edited. The state carries focus and Enter between frames; while joining is set, the controls
 * are disabled and a spinner takes the button's place.
 */
#include "client/online/join_window.hpp"

#include <cfloat>
#include <cmath>
#include <utility>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "net/text_rules.hpp"

namespace client {

size_t utf8_prefix_bytes(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a sequence starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested at the start of the next character, so the last one kept has all its bytes: "aéb"
      // with a limit of 2 returns 3.
      if (chars == max_chars) return i;
      ++chars;
    }
  }
  return text.size();
}

namespace {

// Keeps the name field within the name rule's length in characters; the
// toolkit's own limit counts bytes.
int limit_name(ImGuiInputTextCallbackData* data) {
  const size_t keep = utf8_prefix_bytes(std::string_view(data->Buf, static_cast<size_t>(data->BufTextLen)),
                                        net::name_max_chars);
  if (keep < static_cast<size_t>(data->BufTextLen)) {
    data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
  }
  return 0;
}

// Dear ImGui 1.86 has no spinner: an arc that turns with the clock.
void spinner(float radius, float thickness) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float size = radius * 2.0f;
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 centre(at.x + radius, at.y + radius);
  // Six radians a second is nearly one turn a second; the arc spans 4.2 radians, about two thirds
  // of a circle.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathClear();
  draw->PathArcTo(centre, radius - thickness * 0.5f, start, start + 4.2f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, thickness);
}

}  // namespace

bool join_window(online::JoinForm& form, JoinWindowState& state) {
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(screen->Pos.x + screen->Size.x * 0.5f, screen->Pos.y + screen->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(320.0f, 0.0f), ImVec2(320.0f, FLT_MAX));
  bool requested = false;
  // Cleared even while joining, so an Enter pressed then does not start a join later.
  const bool enter = std::exchange(state.enter, false);
  if (ImGui::Begin("Join Keelbrand", nullptr,
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoScrollbar)) {
    ImGui::SetWindowFontScale(1.25f);
    ImGui::BeginDisabled(state.joining);
    ImGui::TextUnformatted("Your name");
    // name_active still holds the last frame's value here, so under a status an empty name field
    // takes the focus only while it is idle.
    const bool focus_name =
        state.first_frames || (form.status.has_value() && !state.name_active && form.name.empty());
    if (focus_name && !state.joining) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##name", &form.name, ImGuiInputTextFlags_CallbackEdit, limit_name);
    state.name_active = ImGui::IsItemActive();
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::TextUnformatted("Server");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##server", &form.server);
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (state.joining) {
      spinner(ImGui::GetTextLineHeight() * 0.5f, 2.0f);
      ImGui::SameLine();
      ImGui::TextUnformatted("Joining…");
    } else {
      // The button comes first in the test, so it is drawn even when Enter is set.
      requested = ImGui::Button("Join", ImVec2(-FLT_MIN, 30.0f)) || enter;
    }
    ImGui::EndDisabled();
    if (form.status) {
      ImGui::Dummy(ImVec2(0.0f, 6.0f));
      ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(240, 120, 100, 255));
      // The fixed format prints percent signs in the status as they are.
      ImGui::TextWrapped("%s", form.status->c_str());
      ImGui::PopStyleColor();
    }
  }
  ImGui::End();
  return requested;
}

}  // namespace client
