#pragma once
// The client's sixteen built-in sounds, computed afresh at every call from
// fixed recipes and seeds, so every run gives the same samples.

#include <string_view>
#include <vector>

namespace sounds {

struct NamedSound {
  std::string_view name;
  std::vector<float> samples;  // mono, 44100 per second
};

// All sixteen, in their fixed order: press, refused, queued, death, kill,
// ping_warning, ping_info, chat, ready, interrupted, hurt, swing, strike,
// charge, stun, grit.
std::vector<NamedSound> all_sounds();

// The four larger sketches, each rendered whole with its own seed and filters.
std::vector<float> death();         // a falling voice, a body hitting the ground, a thud
std::vector<float> hurt();          // a low thump with a burst of band-passed noise
std::vector<float> sword_strike();  // a sword's swish and its impact with a metallic ring
std::vector<float> arrow_by();      // a rising and falling whoosh of air

}  // namespace sounds
