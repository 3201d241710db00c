// The parts of Game::update and Game::frame that belong to other modules of
// the client, at the places the update and frame orders give them. A hook
// with an empty body is one whose module has not been wired in yet; its
// owner replaces the body. The online road's parts live in game_online.cpp.

#include "client/game.hpp"

namespace client {

// --- Update ------------------------------------------------------------------

bool Game::can_move(double now_s) const { return fight.bar.unit.can_move(static_cast<float>(now_s)); }

// Spray and ripples of one fixed step (splashes, ripple simulation).
void Game::water_step(const player::PlayerState& /*stepped*/) {}

// --- Frame -------------------------------------------------------------------

// Wake trail, spray particles and the ripple field for the renderer.
void Game::wake_and_spray(glm::vec3 /*feet*/, double /*now_s*/) {}

// The HUD snapshot and its layout into scene.hud.
void Game::build_hud(double /*now_s*/) {}

void Game::add_ground_rings(double now_s) {
  for (const auto& [sender, flag] : fight.board.active(static_cast<float>(now_s))) {
    scene.rings.push_back(pings::ground_ring(flag, static_cast<float>(now_s)));
  }
}

// --- Input from the window -------------------------------------------------------

bool Game::chat_open() const { return fight.chat.open; }
void Game::scroll_log(int32_t lines) { fight.log.scroll_by(lines); }

}  // namespace client
