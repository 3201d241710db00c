/*
 * Drives the sound player with cues and checks what it asks the mixer to start: names, order,
 * volume, rate and pan. Most tests use the recording Player, whose log take() empties, so a check
 * sees just the starts since the last take. Time is passed in with the cue, which lets the tests
 * place spacing and ducking to the hundredth of a second without waiting. The generator state is
 * compared with steps worked out by hand, so the number and order of random draws are part of what
 * is fixed here. Later tests load replacement files from a temporary folder, and the last two run
 * without an output and on OpenAL.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/sound/player.hpp"
#include "client/sound/synth.hpp"
#include "client/sound/tests/recorder.hpp"

namespace {

// A real output in these tests is OpenAL's null device, unless the
// environment chose another.
[[maybe_unused]] const bool null_output = [] { return setenv("ALSOFT_DRIVERS", "null", 0) == 0; }();

using sounds::AudioSettings;
using sounds::Cue;
using sounds::Sfx;
using sounds::testing::Player;
using sounds::testing::Started;
using sounds::testing::steady;

// Both factors use the default settings, which steady() leaves in place: 0.64 here and 0.56 below.
// A changed default volume has to be changed here too.
constexpr float ma = 0.8f * 0.8f;  // master · abilities
constexpr float mu = 0.7f * 0.8f;  // ui · master

TEST(Sfx, StartsWithEveryBuiltinSoundAndItsInitialState) {
  // The default folder does not exist, so these are the built-in sounds with nothing replaced.
  Player p;
  for (std::string_view name : {"press", "refused", "queued", "death", "kill", "ping_warning", "ping_info", "chat",
                                "ready", "interrupted", "hurt", "swing", "strike", "charge", "stun", "grit"}) {
    EXPECT_TRUE(p.sfx.audio.has(name)) << name;
  }
  EXPECT_EQ(p.sfx.audio.note(), "audio on");
  // The hand-computed draws in later tests start from this seed.
  EXPECT_EQ(p.sfx.rng, 0x9E3779B9u);
  EXPECT_EQ(p.sfx.duck_until, 0.0);
  EXPECT_EQ(p.sfx.now, 0.0);
  EXPECT_FALSE(p.sfx.silenced);
}

TEST(Sfx, EachCuePlaysItsSoundsAtTheirLevels) {
  struct Played {
    std::string name;
    float volume;
    float pan = 0.0f;
  };
  struct Case {
    const char* what;
    Cue cue;
    std::vector<Played> plays;
  };
  // Expected volume is the sound's level times its group factor. The distance factors fit 1 / (1 +
  // (d / 8)²): 0.5 at 8 m, 0.2 at 16 m and about 0.0386 at 39.9 m, with silence from 40 m on and
  // for NaN. Pan is scaled by 0.8, so -0.5 becomes -0.4. A weak hit takes 0.6 off both of its
  // sounds as a factor, and a swing heard from afar gets the same 0.6: 0.5 * 0.6 = 0.3.
  const Case cases[] = {
      {"press", Cue::Press{"strike"}, {{"press", 0.45f * mu}, {"strike", 0.8f * ma}}},
      {"refused", Cue::Refused{}, {{"refused", 0.45f * mu}}},
      {"queued", Cue::Queued{}, {{"queued", 0.4f * mu}}},
      {"ready", Cue::Ready{}, {{"ready", 0.3f * mu}}},
      {"interrupted", Cue::Interrupted{}, {{"interrupted", 0.6f * ma}}},
      {"chat", Cue::Chat{}, {{"chat", 0.25f * mu}}},
      {"warning ping", Cue::Ping{true}, {{"ping_warning", 0.5f * mu}}},
      {"info ping", Cue::Ping{false}, {{"ping_info", 0.5f * mu}}},
      {"died", Cue::Died{}, {{"death", ma}}},
      {"kill", Cue::Kill{}, {{"death", 0.85f * ma}, {"kill", 0.6f * mu}}},
      {"own", Cue::Own{"swing"}, {{"swing", 0.55f * ma}}},
      {"strong hit", Cue::Hit{true, "strike"}, {{"strike", 0.9f * ma}, {"hurt", 0.85f * ma}}},
      {"weak hit", Cue::Hit{false, "swing"}, {{"swing", 0.9f * ma * 0.6f}, {"hurt", 0.85f * ma * 0.6f}}},
      {"heard at 8 m", Cue::Heard{8.0f, -0.5f, "stun"}, {{"stun", 0.8f * ma * 0.5f, -0.4f}}},
      {"heard at 16 m", Cue::Heard{16.0f, 1.0f, "stun"}, {{"stun", 0.8f * ma * 0.2f, 0.8f}}},
      {"swing heard at 8 m", Cue::Heard{8.0f, 0.0f, "swing"}, {{"swing", 0.8f * ma * 0.3f}}},
      {"heard at 39.9 m", Cue::Heard{39.9f, 0.0f, "grit"}, {{"grit", 0.8f * ma * 0.03864f}}},
      {"heard at 40 m", Cue::Heard{40.0f, 0.0f, "grit"}, {}},
      {"heard at NaN m", Cue::Heard{NAN, 0.0f, "grit"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh player per case, or the ducking set by the death case would quieten the ones after
    // it.
    Player p;
    p.sfx.cue(c.cue, 3.0, steady());
    const std::vector<Started> started = p.take();
    ASSERT_EQ(started.size(), c.plays.size());
    for (size_t i = 0; i < started.size(); ++i) {
      EXPECT_EQ(started[i].name, c.plays[i].name);
      // The tolerance is relative because the volume reaches the mixer in decibels and the
      // recorder turns it back with pow, which costs a little precision.
      EXPECT_NEAR(started[i].volume, c.plays[i].volume, 2e-4f * c.plays[i].volume);
      EXPECT_EQ(started[i].rate, 1.0);
      EXPECT_FLOAT_EQ(started[i].pan, c.plays[i].pan);
    }
  }
}

TEST(Sfx, RefusalsAreSpacedOut) {
  Player p;
  AudioSettings s = steady();
  p.sfx.cue(Cue::Refused{}, 10.00, s);
  // Default spacing is 0.12 s, and 0.10 s have passed, so this one is silent.
  p.sfx.cue(Cue::Refused{}, 10.10, s);
  EXPECT_EQ(p.take().size(), 1u);
  EXPECT_EQ(p.sfx.last_refused, 10.00);
  const uint32_t rng = p.sfx.rng;
  p.sfx.cue(Cue::Refused{}, 10.11, s);  // a silent refusal draws nothing
  EXPECT_EQ(p.sfx.rng, rng);
  // 0.13 s after the last refusal that sounded. Silent ones must not move last_refused: counted
  // from 10.11, the gap would be 0.02 s and this one would be dropped.
  p.sfx.cue(Cue::Refused{}, 10.13, s);
  EXPECT_EQ(p.take().size(), 1u);
  EXPECT_EQ(p.sfx.last_refused, 10.13);

  // The comparison includes the spacing itself; 0 or less lets every one sound.
  s.nope_every = 0.5f;
  // A new player, because p's last refusal at 10.13 lies after the times used here. 2.0, 2.5 and
  // the spacing 0.5 are exact in binary, so the gap equals the spacing without rounding.
  Player q;
  q.sfx.cue(Cue::Refused{}, 2.0, s);
  q.sfx.cue(Cue::Refused{}, 2.5, s);
  EXPECT_EQ(q.take().size(), 2u);
  s.nope_every = 0.0f;
  q.sfx.cue(Cue::Refused{}, 2.5, s);
  q.sfx.cue(Cue::Refused{}, 2.5, s);
  EXPECT_EQ(q.take().size(), 2u);
}

TEST(Sfx, ASecondAfterDeathIsQuartered) {
  const AudioSettings s = steady();
  {
    Player p;
    p.sfx.cue(Cue::Died{}, 5.0, s);
    EXPECT_EQ(p.sfx.duck_until, 6.0);
    // Drops the death sound itself, so the next take holds the chats alone.
    p.take();
    p.sfx.cue(Cue::Chat{}, 5.5, s);
    // The end of the ducked second is excluded: at 6.0 the volume is whole again, 0.14 against
    // 0.035 at 5.5.
    p.sfx.cue(Cue::Chat{}, 6.0, s);
    const std::vector<Started> chats = p.take();
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_NEAR(chats[0].volume, 0.25f * mu * 0.25f, 1e-5f);
    EXPECT_NEAR(chats[1].volume, 0.25f * mu, 1e-5f);
  }
  {
    // "death" itself is never ducked, by whichever cue it comes.
    Player p;
    p.sfx.cue(Cue::Died{}, 5.0, s);
    p.take();
    p.sfx.cue(Cue::Kill{}, 5.1, s);
    p.sfx.cue(Cue::Own{"death"}, 5.2, s);
    p.sfx.cue(Cue::Heard{0.0f, 0.0f, "death"}, 5.3, s);
    p.sfx.cue(Cue::Hit{true, "strike"}, 5.4, s);
    const std::vector<Started> got = p.take();
    // Kill and Hit start two sounds each, Own and Heard one each.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_NEAR(got[0].volume, 0.85f * ma, 1e-5f);         // death
    EXPECT_NEAR(got[1].volume, 0.6f * mu * 0.25f, 1e-5f);  // kill
    EXPECT_NEAR(got[2].volume, 0.55f * ma, 1e-5f);
    EXPECT_NEAR(got[3].volume, 0.8f * ma, 1e-5f);
    EXPECT_NEAR(got[4].volume, 0.9f * ma * 0.25f, 1e-5f);
    EXPECT_NEAR(got[5].volume, 0.85f * ma * 0.25f, 1e-5f);
  }
}

TEST(Sfx, MutedOrSilencedChangesNothingButTheTime) {
  for (bool by_settings : {true, false}) {
    SCOPED_TRACE(by_settings);
    Player p;
    AudioSettings s = steady();
    s.muted = by_settings;
    p.sfx.silenced = !by_settings;
    p.sfx.cue(Cue::Died{}, 5.0, s);
    p.sfx.cue(Cue::Refused{}, 5.1, s);
    EXPECT_TRUE(p.take().empty());
    EXPECT_EQ(p.sfx.now, 5.1);
    EXPECT_EQ(p.sfx.duck_until, 0.0);
    // The lowest double means that no refusal has sounded yet, so the first one passes the spacing
    // check at any ordinary time.
    EXPECT_EQ(p.sfx.last_refused, std::numeric_limits<double>::lowest());
    EXPECT_EQ(p.sfx.rng, 0x9E3779B9u);
  }
  // master 0 makes every volume 0, which the output skips; the draws go on.
  Player p;
  AudioSettings s;
  s.master = 0.0f;
  p.sfx.cue(Cue::Press{"strike"}, 1.0, s);
  EXPECT_TRUE(p.take().empty());
  // Four steps: Press starts two sounds, and a play draws twice, even at volume 0.
  EXPECT_EQ(p.sfx.rng, sounds::xorshift(sounds::xorshift(sounds::xorshift(sounds::xorshift(0x9E3779B9u)))));
}

TEST(Sfx, JitterStaysWithinItsBoundsAndDrawsTwicePerPlay) {
  Player p;
  AudioSettings s;  // pitch ±0.04, volume ±0.08
  // A copy of the generator that is stepped alongside the player's own.
  uint32_t state = p.sfx.rng;
  double lowest = 2.0, highest = 0.0;
  for (int i = 0; i < 2000; ++i) {
    p.sfx.cue(Cue::Queued{}, static_cast<double>(i), s);
    const std::vector<Started> got = p.take();
    ASSERT_EQ(got.size(), 1u);
    // The same two draws, by hand.
    state = sounds::xorshift(state);
    const float r1 = sounds::white_of(state);
    state = sounds::xorshift(state);
    const float r2 = sounds::white_of(state);
    // Equality after two steps proves that a play draws exactly twice. The first draw sets the
    // rate and the second the volume; swapping them would fail the checks below.
    ASSERT_EQ(p.sfx.rng, state);
    // Exact equality holds because the rate is worked out in single precision and then widened, so
    // the expression must keep this form.
    ASSERT_EQ(got[0].rate, static_cast<double>(r1 * 0.04f + 1.0f));
    ASSERT_NEAR(got[0].volume, (r2 * 0.08f + 1.0f) * (0.4f * mu), 1e-5f);
    // The slack covers 0.04f and 1.0f adding up to something slightly off the double 0.96.
    ASSERT_GE(got[0].rate, 0.96 - 1e-6);
    ASSERT_LE(got[0].rate, 1.04 + 1e-6);
    lowest = std::min(lowest, got[0].rate);
    highest = std::max(highest, got[0].rate);
  }
  // Both ends are reached, not just one side.
  EXPECT_LT(lowest, 0.961);
  EXPECT_GT(highest, 1.039);

  // A sound that does not exist plays nothing but still draws.
  Player q;
  q.sfx.cue(Cue::Press{"no_such_ability"}, 1.0, s);
  const std::vector<Started> got = q.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "press");
  // The missing sound takes its two draws like the one that played, so the later random sequence
  // does not depend on which sounds exist.
  EXPECT_EQ(q.sfx.rng, sounds::xorshift(sounds::xorshift(sounds::xorshift(sounds::xorshift(0x9E3779B9u)))));
}

// Gives a test an empty folder to fill with sound files. The files must be written before a Player
// is constructed on it, since loading happens in Sfx::create.
class SoundFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run these tests at the same time.
    folder = std::filesystem::temp_directory_path() /
             ("keelbrand-sounds-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
              "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // A WAV file of n samples. The decoder goes by the content, so any name will do.
  void write(const std::string& name, size_t n) {
    const std::vector<uint8_t> bytes = sounds::wav_bytes(std::vector<float>(n, 0.25f));
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
  }
  void write_text(const std::string& name) { std::ofstream(folder / name) << "not a sound\n"; }

  std::filesystem::path folder;
};

TEST_F(SoundFolder, FilesReplaceAndAddSounds) {
  // The lengths all differ, so a frame count further down tells which file was loaded.
  write("press.ogg", 10);  // taken: ogg comes first
  write("press.wav", 20);
  write("grit.flac", 30);
  write("horn.mp3", 40);
  write("bell.wav", 50);
  write("bell.ogg", 60);  // same stem: the first in name order wins
  write("trumpet.WAV", 70);  // extensions are case-sensitive
  write("notes.txt", 80);
  write_text("refused.wav");  // unreadable: the built-in sound stays
  write_text("broken.ogg");   // unreadable further file: skipped
  std::filesystem::create_directories(folder / "deeper.wav");

  // Capturing has to begin before the constructor, which is where the load messages are printed.
  testing::internal::CaptureStderr();
  Player p(folder);
  const std::string errors = testing::internal::GetCapturedStderr();

  auto frames = [&](std::string_view name) { return p.sfx.audio.find(name)->frame_count(); };
  EXPECT_EQ(frames("press"), 10u);
  EXPECT_EQ(frames("grit"), 30u);
  EXPECT_EQ(frames("horn"), 40u);
  EXPECT_EQ(frames("bell"), 60u);
  // The built-in length, 0.11 s at 44100, and not that of any file written above.
  EXPECT_EQ(frames("refused"), 4851u);
  EXPECT_FALSE(p.sfx.audio.has("trumpet"));
  EXPECT_FALSE(p.sfx.audio.has("notes"));
  EXPECT_FALSE(p.sfx.audio.has("broken"));
  EXPECT_FALSE(p.sfx.audio.has("deeper"));
  // Replaced built-in sounds come first in their own order, then the added ones by name; bell.ogg
  // sorts before bell.wav.
  EXPECT_EQ(p.sfx.audio.note(), "audio on · from files: press, grit, bell, horn");
  EXPECT_EQ(errors.rfind("refused: can't read " + (folder / "refused.wav").string() + ": ", 0), 0u) << errors;
  EXPECT_NE(errors.find("; using the built-in sound\n"), std::string::npos) << errors;
  // A single line: broken.ogg replaces no built-in sound and is skipped without a message.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
}

// Entries that can't be read, listed before good files: a named pipe (whose
// reading would wait for a writer forever), a dangling link and a link to
// itself. Each is skipped and the files after them load; a pipe in place of a
// built-in sound's file leaves the built-in sound, with the message.
TEST_F(SoundFolder, EntriesThatCannotBeReadAreSkipped) {
  ASSERT_EQ(mkfifo((folder / "a.wav").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((folder / "press.wav").c_str(), 0600), 0);
  std::filesystem::create_symlink(folder / "nowhere.wav", folder / "b.wav");
  std::filesystem::create_symlink(folder / "c.wav", folder / "c.wav");
  write("horn.wav", 40);
  write("zz.wav", 50);

  // First in a process of its own that a hang can't hold up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If loading hangs, the alarm ends the child by a signal, which is not exit code 0, and the test
  // fails instead of stalling. The threadsafe style starts the test anew in the child, so SetUp
  // runs there under another process id and builds a folder of its own.
  ASSERT_EXIT(
      {
        alarm(10);
        Player p(folder);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  testing::internal::CaptureStderr();
  Player p(folder);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.sfx.audio.find("horn")->frame_count(), 40u);
  EXPECT_EQ(p.sfx.audio.find("zz")->frame_count(), 50u);
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(p.sfx.audio.has(name)) << name;
  // A Player on the missing default folder supplies the built-in length to compare with.
  EXPECT_EQ(p.sfx.audio.find("press")->frame_count(),
            Player().sfx.audio.find("press")->frame_count());
  EXPECT_EQ(p.sfx.audio.note(), "audio on · from files: horn, zz");
  // The whole text is compared, so the skipped a, b and c must print nothing.
  EXPECT_EQ(errors, "press: can't read " + (folder / "press.wav").string() +
                        ": not a regular file; using the built-in sound\n");
}

TEST_F(SoundFolder, NoFilesLeaveTheNoteAlone) {
  Player p(folder);
  EXPECT_EQ(p.sfx.audio.note(), "audio on");
  // A folder that does not exist counts the same as an empty one.
  Player q(folder / "missing");
  EXPECT_EQ(q.sfx.audio.note(), "audio on");
}

TEST(Sfx, WithoutAnOutputEverythingIsBuiltAndSilent) {
  Sfx sfx = Sfx::create(engine::Audio(tl::unexpected(std::string("no device here"))), "no/such/folder");
  EXPECT_EQ(sfx.audio.note(), "no audio: no device here");
  EXPECT_TRUE(sfx.audio.has("grit"));
  sfx.cue(Cue::Died{}, 1.0, AudioSettings{});
  // Lacking an output is not the same as being muted: the cue still runs its course and sets the
  // ducking, 1.0 + 1 s.
  EXPECT_EQ(sfx.duck_until, 2.0);
}

TEST(Sfx, OnTheRealOutput) {
  Sfx sfx = Sfx::create();
  // Just the start is compared, since the note goes on to list files if any were loaded.
  EXPECT_EQ(sfx.audio.note().rfind("audio on", 0), 0u) << sfx.audio.note();
  AudioSettings loud;
  loud.master = 3.0f;
  for (int i = 0; i < 100; ++i) {
    // With master at 3 the volumes go above 1, for example 0.85 * 3 * 0.8 = 2.04, and 300 starts
    // are requested within one second of cue time. The output must survive both.
    sfx.cue(Cue::Kill{}, 0.01 * i, loud);
    sfx.cue(Cue::Heard{3.0f, i % 2 ? 1.0f : -1.0f, "charge"}, 0.01 * i, loud);
  }
  EXPECT_TRUE(sfx.audio.has_output());
}

// The fight's sound requests reach the player as the cues they name.
}  // namespace
