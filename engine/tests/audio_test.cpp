#include "engine/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "base/tests/promptly.hpp"

namespace {

// Every test here that opens a real device gets OpenAL's null output unless
// the environment chose another.
[[maybe_unused]] const bool null_output = [] { return setenv("ALSOFT_DRIVERS", "null", 0) == 0; }();

using engine::Audio;

struct Started {
  std::string name;
  float decibels;
  double rate;
  float pan;
  std::vector<float> frames;
};

class Recorder final : public engine::Mixer {
 public:
  explicit Recorder(std::vector<Started>& log, bool refuse = false) : log_(log), refuse_(refuse) {}
  bool start(std::string_view name, const engine::SoundRef& sound, float decibels, double rate, float pan) override {
    if (refuse_) return false;
    log_.push_back({std::string(name), decibels, rate, pan, sound->frames});
    return true;
  }

 private:
  std::vector<Started>& log_;
  bool refuse_;
};

Audio recording(std::vector<Started>& log, bool refuse = false) {
  return Audio(std::unique_ptr<engine::Mixer>(std::make_unique<Recorder>(log, refuse)));
}

class AudioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Per process: other checkouts may run these tests at the same time.
    folder = std::filesystem::temp_directory_path() /
             ("keelbrand-audio-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // A sound file in the given format, written by the decoder library itself.
  std::filesystem::path write_sound(const std::string& name, int format, int channels, const std::vector<float>& frames) {
    const std::filesystem::path path = folder / name;
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f) {
      sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
      sf_close(f);
    }
    return path;
  }

  std::filesystem::path folder;
};

TEST(Audio, PlayRules) {
  std::vector<Started> log;
  Audio audio = recording(log);
  EXPECT_EQ(audio.note(), "audio on");
  audio.add("beep", std::vector<float>{0.5f, -0.25f}, 44100);
  EXPECT_EQ(audio.find("beep")->frames, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));
  EXPECT_EQ(audio.find("beep")->sample_rate, 44100u);

  audio.play("beep", 0.001f, 1.0f);     // at the threshold: nothing
  audio.play("beep", -0.5f, 1.0f);      // negative: nothing
  audio.play("beep", NAN, 1.0f);        // not a number: nothing
  audio.play("Beep", 1.0f, 1.0f);       // names match exactly
  audio.play("missing", 1.0f, 1.0f);    // no such sound
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(audio.has("beep"));
  EXPECT_FALSE(audio.has("Beep"));

  struct Case {
    float volume, rate, pan;
    float decibels, played_pan;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 0.0f, 0.0f, 0.0f},         {0.5f, 1.04f, 0.3f, -6.0206f, 0.3f},
      {0.0011f, 1.0f, 3.0f, -59.172f, 1.0f},  {2.0f, 0.96f, -7.0f, 6.0206f, -1.0f},
      {1.0f, 1.0f, NAN, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    log.clear();
    audio.play_panned("beep", c.volume, c.rate, c.pan);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, "beep");
    EXPECT_NEAR(log[0].decibels, c.decibels, 1e-3f);
    EXPECT_EQ(log[0].rate, static_cast<double>(c.rate));
    EXPECT_EQ(log[0].pan, c.played_pan);
  }

  // Storing a name again replaces the sound; the old frames stay valid for
  // whoever still holds them.
  engine::SoundRef old = audio.find("beep");
  audio.add("beep", std::vector<float>{0.125f}, 22050);
  log.clear();
  audio.play("beep", 1.0f, 1.0f);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].frames, (std::vector<float>{0.125f, 0.125f}));
  EXPECT_EQ(old->frames.size(), 4u);

  // A refused start is silently nothing.
  std::vector<Started> none;
  Audio refusing = recording(none, true);
  refusing.add("beep", std::vector<float>{0.5f}, 44100);
  refusing.play("beep", 1.0f, 1.0f);
  EXPECT_TRUE(none.empty());
}

TEST(Audio, WithoutOutputStoresButStaysSilent) {
  Audio audio(tl::unexpected(std::string("the device is gone")));
  EXPECT_EQ(audio.note(), "no audio: the device is gone");
  EXPECT_FALSE(audio.has_output());
  audio.add("beep", std::vector<float>{0.5f}, 44100);
  EXPECT_TRUE(audio.has("beep"));
  audio.play_panned("beep", 1.0f, 1.0f, 0.0f);
}

TEST(Audio, NoDeviceMeansNoAudio) {
  // OpenAL reads its driver list once per process, so this runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
        Audio audio;
        audio.add("beep", std::vector<float>{0.5f}, 44100);
        audio.play("beep", 1.0f, 1.0f);
        std::fprintf(stderr, "note=[%s]\n", audio.note().c_str());
        std::exit(audio.note().rfind("no audio: ", 0) == 0 && !audio.has_output() && audio.has("beep") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "note=\\[no audio: ");
}

TEST_F(AudioFiles, FilesDecodeWhole) {
  std::vector<Started> log;
  Audio audio = recording(log);
  const std::vector<float> mono = {0.0f, 0.5f, -0.5f, 0.25f};
  const std::vector<float> stereo = {0.5f, -0.5f, 0.25f, -0.25f};
  ASSERT_TRUE(audio.add_file("a", write_sound("a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, mono)));
  ASSERT_TRUE(audio.add_file("b", write_sound("b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, stereo)));
  ASSERT_TRUE(audio.add_file("c", write_sound("c.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1,
                                              std::vector<float>(4410, 0.1f))));
  EXPECT_EQ(audio.find("a")->frames, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f, -0.5f, -0.5f, 0.25f, 0.25f}));
  EXPECT_TRUE(audio.find("a")->mono);
  EXPECT_EQ(audio.find("a")->sample_rate, 22050u);
  EXPECT_EQ(audio.find("b")->frames, stereo);
  EXPECT_FALSE(audio.find("b")->mono);
  EXPECT_EQ(audio.find("c")->frame_count(), 4410u);

  // MP3 is lossy: a second of a 440 Hz tone comes back whole (the encoder's
  // delay and padding removed) and close to what went in.
  std::vector<float> tone(22050);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 2.0f * 3.14159265f * 440.0f / 22050.0f);
  const std::filesystem::path mp3 = write_sound("e.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, tone);
  {
    unsigned char head[2] = {};
    std::ifstream(mp3, std::ios::binary).read(reinterpret_cast<char*>(head), 2);
    ASSERT_TRUE(head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) << "an MPEG audio frame comes first";
  }
  ASSERT_TRUE(audio.add_file("e", mp3));
  const engine::SoundRef e = audio.find("e");
  EXPECT_EQ(e->sample_rate, 22050u);
  EXPECT_TRUE(e->mono);
  ASSERT_EQ(e->frame_count(), tone.size());
  double error = 0.0, peak = 0.0;
  for (size_t i = 0; i < tone.size(); ++i) {
    error += std::pow(e->frames[2 * i] - tone[i], 2.0);
    peak = std::max(peak, static_cast<double>(std::abs(e->frames[2 * i])));
  }
  EXPECT_LT(std::sqrt(error / static_cast<double>(tone.size())), 0.05);
  EXPECT_NEAR(peak, 0.5, 0.05);

  // Non-finite samples would poison the whole mix: they become silence.
  ASSERT_TRUE(audio.add_file("d", write_sound("d.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, {NAN, INFINITY, 0.5f})));
  EXPECT_EQ(audio.find("d")->frames, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f}));
}

TEST_F(AudioFiles, UnreadableFilesStoreNothing) {
  std::vector<Started> log;
  Audio audio = recording(log);
  audio.add("keep", std::vector<float>{0.5f}, 44100);
  std::ofstream(folder / "text.wav") << "just some words\n";
  for (const std::filesystem::path& path : {folder / "missing.ogg", folder / "text.wav", folder}) {
    SCOPED_TRACE(path.string());
    const auto added = audio.add_file("keep", path);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().rfind("can't read " + path.string() + ": ", 0), 0u) << added.error();
    EXPECT_GT(added.error().size(), ("can't read " + path.string() + ": ").size());
    EXPECT_EQ(audio.find("keep")->frames, (std::vector<float>{0.5f, 0.5f}));
  }
}

// Every file the decoder library reads when it opens the file by name is
// decoded, to the same frames, although decoding goes by the open descriptor:
// files whose contents it does not recognise but whose name says what they
// are, such as an MP3 stream after some junk, or headerless u-law, VOX or GSM,
// and an MP3 stream without the count of its frames that encoders put first,
// which the library reads only as far as the length it estimates.
TEST_F(AudioFiles, NamedFilesDecodeAsTheLibraryReadsThemByName) {
  std::vector<float> tone(22050);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * std::sin(static_cast<float>(i) * 2.0f * 3.14159265f * 440.0f / 22050.0f);
  }
  std::string mp3;
  {
    const std::filesystem::path plain =
        write_sound("plain.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, tone);
    std::ifstream in(plain, std::ios::binary);
    mp3.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::mt19937 random(7);
  std::string junk(3000, '\0');
  for (char& c : junk) c = static_cast<char>(random());
  std::string noise(4000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    std::string name, bytes;
    bool tone;
  };
  const Case cases[] = {
      {"zeros.mp3", std::string(64, '\0') + mp3, true},
      {"junk.MP3", junk + mp3, true},
      {"uncounted.mp3", mp3.substr(mp3.find(mp3.substr(0, 2), 4)), false},
      {"noise.au", noise, false},
      {"noise.snd", noise, false},
      {"noise.vox", noise, false},
      {"noise.vox6", noise, false},
      {"noise.gsm", noise, false},
  };
  std::vector<Started> log;
  Audio audio = recording(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;

    SF_INFO info{};
    SNDFILE* by_name = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(by_name, nullptr) << sf_strerror(nullptr);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
      // By name the library reads a raw file on from where its look for a
      // header stopped, 12 bytes in; the whole file is what it reads when
      // told the format the name stands for.
      sf_close(by_name);
      info = SF_INFO{0, info.samplerate, info.channels, info.format, 0, 0};
      by_name = sf_open(path.c_str(), SFM_READ, &info);
      ASSERT_NE(by_name, nullptr) << sf_strerror(nullptr);
    }
    ASSERT_EQ(info.channels, 1);
    std::vector<float> samples(static_cast<size_t>(info.frames) + 65536);
    samples.resize(static_cast<size_t>(
        sf_readf_float(by_name, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(by_name);

    const auto added = audio.add_file(c.name, path);
    ASSERT_TRUE(added) << added.error();
    const engine::SoundRef sound = audio.find(c.name);
    EXPECT_EQ(sound->sample_rate, static_cast<uint32_t>(info.samplerate));
    ASSERT_EQ(sound->frame_count(), samples.size());
    size_t differ = 0;
    for (size_t i = 0; i < samples.size(); ++i) differ += sound->frames[2 * i] != samples[i];
    EXPECT_EQ(differ, 0u);
    if (c.tone) {
      EXPECT_EQ(sound->frame_count(), tone.size());
      double peak = 0.0;
      for (float f : sound->frames) peak = std::max(peak, static_cast<double>(std::abs(f)));
      EXPECT_NEAR(peak, 0.5, 0.05);
    }
  }

  // A name only helps where the contents say nothing: the same junk-led
  // stream under a name that says nothing stays unread.
  std::ofstream(folder / "zeros.bin", std::ios::binary) << std::string(64, '\0') + mp3;
  const auto unnamed = audio.add_file("unnamed", folder / "zeros.bin");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(),
            "can't read " + (folder / "zeros.bin").string() + ": Format not recognised.");
}

// A sound folder is open to anyone's files, and a file that only looks like
// MPEG audio here and there must not hold up the start: whatever it holds,
// the decoder is started on it a few times at most, reads reach the file in
// blocks rather than byte by byte, and the decoder's complaints about false
// frames stay off standard error, also those about the frames of a stream
// it decodes. A real stream behind junk still decodes.
TEST_F(AudioFiles, FilesThatOnlyLookLikeMpegCostLittle) {
  std::mt19937 random(11);
  const auto noise = [&](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  };
  // Frame headers whose frames (417 bytes long) never end at the next one.
  std::string false_frames(16, '\0');
  while (false_frames.size() < 65536)
    false_frames += std::string("\xFF\xFB\x90\x64", 4) + std::string(60, '\0');
  false_frames.resize(65536);
  // Frames (417 bytes long) that do follow one another, each a well-formed
  // header before noise: the decoder takes them for a stream and finds
  // something wrong with nearly every one.
  std::string chained_frames;
  while (chained_frames.size() < (1 << 20))
    chained_frames += std::string("\xFF\xFB\x90\x64", 4) + noise(413);
  chained_frames.resize(1 << 20);
  // Free-format headers three bytes apart: frames too short to hold anything.
  std::string tiny_frames;
  while (tiny_frames.size() < 8192) tiny_frames += std::string("\xFF\xE3\x00", 3);
  std::vector<float> tone(22050);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
  std::string mp3;
  {
    std::ifstream in(write_sound("plain.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, tone),
                     std::ios::binary);
    mp3.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string tag =
      std::string("ID3\x03\x00\x00\x00\x00\x00\x64", 10) + std::string(100, '\0');
  struct Case {
    std::string name, bytes;
    bool decodes;
    size_t frames;  // when decoded; 0 for as many as the decoder makes of it
  };
  const Case cases[] = {
      {"noise.mp3", noise(65536), false, 0},
      {"long-noise.mp3", noise(1 << 20), false, 0},
      {"false-frames.mp3", false_frames, false, 0},
      {"tiny-frames.mp3", std::string("\xFF\xEE\xEE\xEE", 4) + tiny_frames, false, 0},
      // Taken for MPEG audio by its first bytes, whatever its name, also
      // after a tag (of 100 bytes).
      {"tiny-frames.wav", tiny_frames, false, 0},
      {"tagged-tiny-frames.wav", tag + tiny_frames, false, 0},
      {"chained-frames.mp3", chained_frames, true, 0},
      {"late.mp3", noise(40000) + mp3, true, tone.size()},
      {"tagged.mp3", tag + mp3, true, tone.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    engine::DecodeWork work;
    ::testing::internal::CaptureStderr();
    const tl::expected<engine::Sound, std::string> decoded = engine::decode_file(path, &work);
    const std::string complaints = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(decoded.has_value(), c.decodes);
    if (decoded && c.frames > 0) {
      EXPECT_EQ(decoded->frame_count(), c.frames);
    }
    EXPECT_LE(work.decoder_opens, 5u);
    EXPECT_LE(work.reads, c.bytes.size() / 65536 + 4);
    EXPECT_LE(std::count(complaints.begin(), complaints.end(), '\n'), 2)
        << complaints.substr(0, 1000);
    std::printf("%s: %s, %zu decoder starts, %zu reads, %zu bytes on standard error\n",
                c.name.c_str(), decoded ? "decoded" : decoded.error().c_str(), work.decoder_opens,
                work.reads, complaints.size());
  }
}

// A sound folder is open to anyone's files: a pipe there must not hold up
// the start, nor an endless device be decoded.
TEST_F(AudioFiles, OnlyRegularFilesAreDecoded) {
  std::vector<Started> log;
  Audio audio = recording(log);
  const std::filesystem::path pipe = folder / "pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "zeros.wav");
  std::filesystem::create_symlink(pipe, folder / "link.ogg");
  for (const std::filesystem::path& path : {pipe, folder / "zeros.wav", folder / "link.ogg"}) {
    SCOPED_TRACE(path.string());
    tl::expected<void, std::string> added;
    EXPECT_TRUE(test_support::returns_promptly([&] { added = audio.add_file("no", path); }, pipe));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "can't read " + path.string() + ": not a regular file");
    EXPECT_FALSE(audio.has("no"));
  }
}

TEST_F(AudioFiles, RealOutputOnTheNullDevice) {
  Audio audio;
  ASSERT_EQ(audio.note(), "audio on");
  ASSERT_TRUE(audio.has_output());
  std::vector<float> tone(4410);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(static_cast<float>(i) * 0.1f) * 0.5f;
  audio.add("tone", tone, 44100);
  // More plays than voices: the extra ones are dropped, nothing breaks.
  for (int i = 0; i < 300; ++i) {
    audio.play_panned("tone", 1.5f, 0.5f + 0.01f * static_cast<float>(i % 100),
                      -1.0f + 0.01f * static_cast<float>(i % 200));
  }
  // Replacing a sound that is playing does not cut it or break the output.
  audio.add("tone", std::vector<float>(100, 0.25f), 22050);
  audio.play("tone", 1.0f, 1.0f);
  // Rates the mixer can't play are refused quietly.
  audio.play("tone", 1.0f, 0.0f);
  audio.play("tone", 1.0f, -1.0f);
  audio.play("tone", 1.0f, INFINITY);
  // A stereo file, centred and panned.
  ASSERT_TRUE(audio.add_file("wide", write_sound("wide.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2,
                                                 std::vector<float>(2000, 0.3f))));
  audio.play("wide", 1.0f, 1.0f);
  audio.play_panned("wide", 1.0f, 1.0f, 0.7f);
}

// What the mixer played, pulled from a loopback device.
struct Mix {
  std::vector<float> frames;  // stereo pairs
  int rate = 0;

  double sum_abs(size_t channel) const {
    double sum = 0.0;
    for (size_t i = channel; i < frames.size(); i += 2) sum += std::abs(frames[i]);
    return sum;
  }
  // The channel's energy (the integral of the squared signal over time)
  // against `reference`, in decibels.
  double decibels(size_t channel, double reference) const {
    double sum = 0.0;
    for (size_t i = channel; i < frames.size(); i += 2) sum += static_cast<double>(frames[i]) * frames[i];
    return 10.0 * std::log10(sum / rate / reference);
  }
};

// An Audio on the real mixer, playing into memory.
struct Loopback {
  explicit Loopback(int rate = 44100) : mix_rate(rate) {
    auto mixer = engine::open_loopback_mixer(static_cast<uint32_t>(rate));
    EXPECT_TRUE(mixer) << mixer.error();
    if (mixer) {
      output = mixer->get();
      audio = Audio(std::unique_ptr<engine::Mixer>(std::move(*mixer)));
    }
  }
  // The next `frames` frames of the mix, however long the machine took to
  // get here: the device mixes them now, on this thread.
  Mix take(size_t frames) {
    Mix mix;
    mix.rate = mix_rate;
    mix.frames.resize(2 * frames);
    if (output) output->render(mix.frames);
    return mix;
  }

  int mix_rate;
  Audio audio{tl::unexpected(std::string("no loopback device"))};
  engine::LoopbackMixer* output = nullptr;
};

// The hum every mix plays: 0.2 s of a steady 0.5.
constexpr size_t hum_frames = 8820;
constexpr float hum_level = 0.5f;
constexpr double hum_energy = hum_level * hum_level * (hum_frames / 44100.0);

// The whole mix of the hum played at `pan`, and as long again of what follows.
Mix record_pan(float pan) {
  Loopback loop;
  loop.audio.add("hum", std::vector<float>(hum_frames, hum_level), 44100);
  loop.audio.play_panned("hum", 1.0f, 1.0f, pan);
  return loop.take(2 * hum_frames);
}

TEST(AudioMix, PannedRightIsHeardOnTheRight) {
  const Mix mix = record_pan(1.0f);
  const double left = mix.sum_abs(0), right = mix.sum_abs(1);
  EXPECT_GT(right, 100.0);
  EXPECT_GT(right, 10.0 * left);
}

TEST(AudioMix, PannedLeftIsHeardOnTheLeft) {
  const Mix mix = record_pan(-1.0f);
  const double left = mix.sum_abs(0), right = mix.sum_abs(1);
  EXPECT_GT(left, 100.0);
  EXPECT_GT(left, 10.0 * right);
}

// The pan is a constant-power law: each side's gain is sqrt(2) times the cosine
// (left) or sine (right) of (pan + 1) * pi / 4, so the centre plays each channel
// as stored, both sides together carry the same power at every pan, and a
// half pan is a true half-way balance.
class PanLaw : public ::testing::TestWithParam<float> {};

TEST_P(PanLaw, OnTheRealMixer) {
  const float pan = GetParam();
  const Mix mix = record_pan(pan);
  ASSERT_GT(mix.rate, 0);
  const double angle = (static_cast<double>(pan) + 1.0) * std::numbers::pi / 4.0;
  const double law[2] = {std::sqrt(2.0) * std::cos(angle), std::sqrt(2.0) * std::sin(angle)};
  const double heard[2] = {mix.decibels(0, hum_energy), mix.decibels(1, hum_energy)};
  double wanted[2];
  for (size_t side = 0; side < 2; ++side)
    wanted[side] = law[side] < 1e-3 ? -INFINITY : 20.0 * std::log10(law[side]);
  std::printf("pan %+.1f: left %+.2f dB (law %+.2f), right %+.2f dB (law %+.2f)\n", pan, heard[0],
              wanted[0], heard[1], wanted[1]);
  for (size_t side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "left" : "right");
    if (std::isinf(wanted[side])) {
      EXPECT_LT(heard[side], -30.0);  // a hard pan: the far side is silent
    } else {
      EXPECT_NEAR(heard[side], wanted[side], 1.0);
    }
  }
  // Equal power: both sides together carry what the stored sound carries in
  // its two channels.
  const double power =
      10.0 * std::log10((std::pow(10.0, heard[0] / 10.0) + std::pow(10.0, heard[1] / 10.0)) / 2.0);
  EXPECT_NEAR(power, 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(AudioMix, PanLaw, ::testing::Values(-1.0f, -0.5f, 0.0f, 0.5f, 1.0f));

// A stereo sound keeps its channels apart: each side of the output plays its
// own channel at that side's gain of the pan law, sample for sample.
TEST_F(AudioFiles, StereoChannelsKeepTheirSidesInTheMix) {
  constexpr size_t frames = 4410;
  std::vector<float> wide(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    wide[2 * i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    wide[2 * i + 1] = i % 2 == 0 ? 0.25f : -0.25f;
  }
  const std::filesystem::path file =
      write_sound("wide.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, wide);
  for (const float pan : {0.0f, -0.5f, 1.0f}) {
    SCOPED_TRACE(pan);
    Loopback loop(22050);  // the file's rate: no resampling between them
    ASSERT_TRUE(loop.audio.add_file("wide", file));
    loop.audio.play_panned("wide", 1.0f, 1.0f, pan);
    const Mix mix = loop.take(frames);
    const double angle = (static_cast<double>(pan) + 1.0) * std::numbers::pi / 4.0;
    const double gain[2] = {std::sqrt(2.0) * std::cos(angle), std::sqrt(2.0) * std::sin(angle)};
    double worst = 0.0;
    for (size_t i = 0; i < 2 * frames; ++i) {
      worst = std::max(worst, std::abs(mix.frames[i] - gain[i % 2] * wide[i]));
    }
    EXPECT_LT(worst, 1e-4);
  }
}

// The mixer holds no more of a sound than one copy of its channels: its
// frames are kept once already, as stored, and a sound file may be large.
TEST_F(AudioFiles, TheMixerHoldsOneCopyOfEachSound) {
  Loopback loop;
  ASSERT_NE(loop.output, nullptr);
  EXPECT_EQ(loop.output->held_bytes(), 0u);
  constexpr size_t frames = 22050;
  std::vector<float> wide(2 * frames);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = i % 2 == 0 ? 0.5f : -0.5f;
  ASSERT_TRUE(loop.audio.add_file(
      "wide", write_sound("wide.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, wide)));
  const size_t stereo = loop.output->held_bytes();
  EXPECT_GT(stereo, 0u);
  EXPECT_LE(stereo, frames * 2 * sizeof(float));
  // A mono sound needs one channel's worth.
  loop.audio.add("narrow", std::vector<float>(frames, 0.5f), 22050);
  EXPECT_GT(loop.output->held_bytes(), stereo);
  EXPECT_LE(loop.output->held_bytes() - stereo, frames * sizeof(float));
}

}  // namespace
