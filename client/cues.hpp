#pragma once
// The fight's sound requests as the sound player's cues.

#include "client/fight.hpp"
#include "client/sound/player.hpp"

namespace sounds {

Cue cue_of(const client::Sound& sound);

}  // namespace sounds
