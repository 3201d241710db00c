/*
 * Sends the game's sounds through cue_of into a player that records what it starts, then compares
 * names, order, volume and pan. One game sound can start several recorded ones, so the table lists
 * them in the order they must begin.
 */
#include "client/cues.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/sound/tests/recorder.hpp"

namespace {

using sounds::AudioSettings;
using sounds::testing::Player;
using sounds::testing::Started;
using sounds::testing::steady;

constexpr float ma = 0.8f * 0.8f;  // master · abilities

TEST(Sfx, FightSoundsBecomeCues) {
  using client::Sound;
  const AudioSettings s = steady();
  struct Case {
    Sound sound;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {Sound(Sound::Press, "stun"), {"press", "stun"}},
      {Sound(Sound::Refused), {"refused"}},
      {Sound(Sound::Queued), {"queued"}},
      {Sound(Sound::Ready), {"ready"}},
      {Sound(Sound::Interrupted), {"interrupted"}},
      {Sound(Sound::Chat), {"chat"}},
      {Sound(Sound::Ping, {}, true), {"ping_warning"}},
      {Sound(Sound::Ping, {}, false), {"ping_info"}},
      {Sound(Sound::Died), {"death"}},
      {Sound(Sound::Kill), {"death", "kill"}},
      {Sound(Sound::Own, "swing"), {"swing"}},
      {Sound(Sound::Hit, "strike", true), {"strike", "hurt"}},
      {Sound(Sound::Heard, "grit", false, 8.0f, -1.0f), {"grit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    // A new player for each case keeps its recording apart from those of the other cases.
    Player p;
    p.sfx.cue(sounds::cue_of(c.sound), 1.0, s);
    const std::vector<Started> got = p.take();
    // Has to stop the test on a mismatch, since the loop indexes names by the recorded count.
    ASSERT_EQ(got.size(), c.names.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].name, c.names[i]);
  }
  Player p;
  p.sfx.cue(sounds::cue_of(Sound(Sound::Hit, "swing", false)), 1.0, s);
  p.sfx.cue(sounds::cue_of(Sound(Sound::Heard, "grit", false, 8.0f, -1.0f)), 1.0, s);
  const std::vector<Started> got = p.take();
  ASSERT_EQ(got.size(), 3u);
  // The hit starts two sounds and the grit one, so the grit is at index 2. The volumes come to
  // about 0.346 and 0.256.
  EXPECT_NEAR(got[0].volume, 0.9f * ma * 0.6f, 1e-5f);  // a swing is a weak hit
  EXPECT_NEAR(got[2].volume, 0.8f * ma * 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(got[2].pan, -0.8f);
}

}  // namespace
