// The parts of Game::update and Game::frame that belong to other modules of
// the client, at the places the update and frame orders give them. A hook
// with an empty body is one whose module has not been wired in yet; its
// owner replaces the body.

#include "client/game.hpp"

namespace client {

// --- Update ------------------------------------------------------------------

// Session poll and the events it reports (welcome, settings, snapshots,
// combat events, chat, pings, notices, a dropped link).
void Game::apply_session_events(float /*dt*/) {}

void Game::flush_session() {
  if (session) session->flush();
}

bool Game::can_move(double now_s) const { return fight.bar.unit.can_move(static_cast<float>(now_s)); }

// Spray and ripples of one fixed step (splashes, ripple simulation).
void Game::water_step(const player::PlayerState& /*stepped*/) {}

void Game::record_input(const player::MoveInput& input) {
  if (!session) return;
  // Sequence numbers start at 1: inputs go out in pairs, thirty times a second.
  if (session->prediction.record(input, state) % 2 == 0) session->send_inputs();
}

// --- Frame -------------------------------------------------------------------

// The join variables, then the join itself, on the second frame.
void Game::start_join() {}

// Remotes advanced and sampled: a model per player and its Other.
void Game::add_remote_players(float /*dt*/, double /*now_s*/) {}

// Wake trail, spray particles and the ripple field for the renderer.
void Game::wake_and_spray(glm::vec3 /*feet*/, double /*now_s*/) {}

// The debug window and the join window.
void Game::ui() {}

// The HUD snapshot and its layout into scene.hud.
void Game::build_hud(double /*now_s*/) {}

void Game::add_ground_rings(double now_s) {
  for (const auto& [sender, flag] : fight.board.active(static_cast<float>(now_s))) {
    scene.rings.push_back(pings::ground_ring(flag, static_cast<float>(now_s)));
  }
}

// --- Input from the window -------------------------------------------------------

void Game::key(int /*scancode*/, bool /*pressed*/, bool /*repeat*/) {}
void Game::chat_key(int /*scancode*/, const std::string& /*text*/) {}
void Game::mouse_button(int /*button*/, bool /*pressed*/) {}
bool Game::chat_open() const { return fight.chat.open; }
void Game::scroll_log(int32_t lines) { fight.log.scroll_by(lines); }

void Game::close_session() {
  if (session) session->close();
}

}  // namespace client
