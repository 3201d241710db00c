// What a file in the sound folder costs to refuse, for files that only look
// like MPEG audio here and there, or to decode, for a real stream behind
// junk, against what the decoder library takes to open and read the same
// file by its name. "decoder_starts" and "reads" are the work one file took.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/audio.hpp"

namespace {

struct JunkFile {
  std::string name;
  std::filesystem::path path;
  bool decodes;
};

std::string noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The files, written once into a folder of this process, removed at exit.
struct JunkFolder {
  JunkFolder();
  JunkFolder(const JunkFolder&) = delete;
  JunkFolder& operator=(const JunkFolder&) = delete;
  ~JunkFolder() { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::vector<JunkFile> files;
};

JunkFolder::JunkFolder()
    : folder(std::filesystem::temp_directory_path() /
             ("keelbrand-bench-sounds-" + std::to_string(getpid()))) {
  std::filesystem::create_directories(folder);
  // Frame headers every 64 bytes whose frames (417 bytes) never end at the next.
  std::string false_frames(16, '\0');
  while (false_frames.size() < 65536)
    false_frames += std::string("\xFF\xFB\x90\x64", 4) + std::string(60, '\0');
  false_frames.resize(65536);
  // Free-format headers three bytes apart.
  std::string tiny_frames("\xFF\xEE\xEE\xEE", 4);
  while (tiny_frames.size() < 8192) tiny_frames += std::string("\xFF\xE3\x00", 3);
  // Ten seconds of a tone as the decoder library encodes it, after 40000
  // bytes of noise.
  std::string late = noise(40000, 3);
  {
    const std::filesystem::path plain = folder / "plain.mp3";
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    if (SNDFILE* f = sf_open(plain.c_str(), SFM_WRITE, &info)) {
      std::vector<float> tone(220500);
      for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
      sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size()));
      sf_close(f);
    }
    std::ifstream in(plain, std::ios::binary);
    late.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::tuple<std::string, std::string, bool> contents[] = {
      {"noise-64k", noise(65536, 1), false},     {"noise-1m", noise(1 << 20, 2), false},
      {"false-frames-64k", false_frames, false}, {"tiny-frames-8k", tiny_frames, false},
      {"tone-after-noise", late, true},
  };
  for (const auto& [name, bytes, decodes] : contents) {
    const std::filesystem::path path = folder / (name + ".mp3");
    std::ofstream(path, std::ios::binary) << bytes;
    files.push_back({name, path, decodes});
  }
}

const std::vector<JunkFile>& junk_files() {
  static const JunkFolder written;
  return written.files;
}

void BM_DecodeFile(benchmark::State& state) {
  const JunkFile& file = junk_files()[static_cast<size_t>(state.range(0))];
  state.SetLabel(file.name);
  engine::DecodeWork work;
  for (auto _ : state) {
    work = {};
    const auto decoded = engine::decode_file(file.path, &work);
    if (decoded.has_value() != file.decodes)
      state.SkipWithError(decoded ? "decoded" : decoded.error().c_str());
  }
  state.counters["decoder_starts"] = static_cast<double>(work.decoder_opens);
  state.counters["reads"] = static_cast<double>(work.reads);
}
BENCHMARK(BM_DecodeFile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The decoder library given the file by name, reading whatever it decodes.
// Its complaints go to /dev/null meanwhile: this program has no other
// thread writing there, and printing them is not what is measured.
void BM_OpenByName(benchmark::State& state) {
  const JunkFile& file = junk_files()[static_cast<size_t>(state.range(0))];
  state.SetLabel(file.name);
  const int saved = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  std::vector<float> block(4096 * 2);
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.path.c_str(), SFM_READ, &info);
    if (!f) continue;
    while (sf_read_float(f, block.data(), static_cast<sf_count_t>(block.size())) > 0) {}
    sf_close(f);
  }
  dup2(saved, 2);
  close(saved);
  close(null);
}
BENCHMARK(BM_OpenByName)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
