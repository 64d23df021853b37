// Replacing the stereo track of a Korvane file of about 500 MB (10,000 frames of 256 x 192 at 25 a
// second, 400 s, with a 44.1 kHz stereo track) with new 44.1 kHz stereo sound through the tools
// program's "korvamix", against cp(1) copying the same file, each a process of its own on the same
// files (read from the page cache); the two alternate (random interleaving is on unless the command
// line says otherwise). And the new track's coding alone, the Korvane audio encoder with its main
// codec at the default level over 400 s in the mixer's one-second-ahead chunks, as a multiple of
// real time.
//
// The file is made from 100 frames of the Korvane test writer repeated, in a folder beside this
// program (not in the temporary folder), and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/command_bench_support.h"
#include "host/sys/process.h"
#include "korvane/encode/korva_audio_enc.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/buf_file.h"

namespace {

constexpr uint32_t kTemplateFrames = 100, kRepeats = 100, kFrames = kTemplateFrames * kRepeats;
constexpr uint32_t kWidth = 256, kHeight = 192, kRate = 44100, kFramesPerSecond = 25;
constexpr uint32_t kSeconds = kFrames / kFramesPerSecond;

// Stereo tones, 16-bit, endless.
struct Tones {
  uint64_t phase = 0;
  static uint32_t Read(void* context, uint8_t* out, uint32_t bytes) {
    auto* t = static_cast<Tones*>(context);
    for (uint32_t i = 0; i + 4 <= bytes; i += 4, ++t->phase) {
      const int16_t left = int16_t(8000 * std::sin(0.0627 * double(t->phase)));
      const int16_t right = int16_t(6000 * std::sin(0.0231 * double(t->phase)));
      std::memcpy(out + i, &left, 2);
      std::memcpy(out + i + 2, &right, 2);
    }
    return bytes / 4 * 4;
  }
  static void Rewind(void* context) { static_cast<Tones*>(context)->phase = 0; }
};

// A name beside this program, with the process id.
std::filesystem::path BesideProgram(const char* name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / (name + std::to_string(getpid()));
}

struct BenchFolder {
  std::filesystem::path path;
  uint64_t inputBytes = 0;
  BenchFolder() {
    path = BesideProgram("korva-mix-bench-");
    std::filesystem::create_directories(path);
    // 100 frames of noise pictures with a stereo track of the own coding; frame 0's chunk carries
    // the second the sound runs ahead.
    std::mt19937 random(3);
    std::vector<KorvaTestPicture> pictures(kTemplateFrames);
    for (KorvaTestPicture& p : pictures) {
      p.pixels.resize(size_t(kWidth) * kHeight);
      for (uint8_t& v : p.pixels) v = uint8_t(random() % 200);
      for (size_t i = 0; i < 768; ++i) p.palette6[i] = uint8_t(i * 5 % 64);
    }
    KorvaTestFileOptions options;
    options.width = kWidth, options.height = kHeight;
    KorvaTestTrack track;
    track.rate = kRate, track.channels = 2;
    Tones tones;
    for (uint32_t f = 0; f < kTemplateFrames; ++f) {
      KorvaBytes samples(size_t(kRate) * 4 / kFramesPerSecond * (f == 0 ? kFramesPerSecond + 1 : 1));
      Tones::Read(&tones, samples.data(), uint32_t(samples.size()));
      track.chunks.push_back(samples);
    }
    options.tracks.push_back(track);
    KorvaTestFile file;
    if (!KorvaTestWriteFile(pictures, options, &file)) return;
    // The same frames again and again: header with the whole count, both tables repeated, the
    // trees once, the chunks repeated.
    KorvaFileHeader header = file.header;
    header.frameCount = kFrames;
    const KorvaBytes head = KorvaTestHeaderBytes(header);
    std::ofstream out(path / "in.krv", std::ios::binary);
    auto put = [&](const uint8_t* bytes, size_t count) { out.write(reinterpret_cast<const char*>(bytes), std::streamsize(count)); };
    put(head.data(), head.size());
    for (uint32_t r = 0; r < kRepeats; ++r) put(file.bytes.data() + 104, 4 * kTemplateFrames);
    for (uint32_t r = 0; r < kRepeats; ++r) put(file.bytes.data() + 104 + 4 * kTemplateFrames, kTemplateFrames);
    put(file.bytes.data() + 104 + 5 * kTemplateFrames, file.header.treeDataSize);
    for (uint32_t r = 0; r < kRepeats; ++r)
      put(file.bytes.data() + file.firstFrameOffset, file.bytes.size() - file.firstFrameOffset);
    out.close();
    inputBytes = std::filesystem::file_size(path / "in.krv");
    // The new sound: 400 s of other tones.
    SysWaitProcess(SysStartArguments({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Name("s.wav"), "synth",
                                      std::to_string(kSeconds), "sine", "300-900", "sine", "500"}));
  }
  ~BenchFolder() { std::filesystem::remove_all(path); }
  std::string Name(const char* name) const { return (path / name).string(); }
};

const BenchFolder& Folder() {
  static const BenchFolder folder;
  return folder;
}

// Runs the command line for each iteration and removes what it wrote.
void Run(benchmark::State& state, const std::string& line) {
  const BenchFolder& f = Folder();
  if (!f.inputBytes || !std::filesystem::exists(f.Name("s.wav"))) {
    state.SkipWithError("the input file or the sound could not be made (sox missing?)");
    return;
  }
  BenchRunCommand(state, line, f.Name("out.krv"));
  state.SetBytesProcessed(int64_t(f.inputBytes) * state.iterations());
}

void KorvaMixReplaceTrack(benchmark::State& state) {
  const BenchFolder& f = Folder();
  setenv("ZEL_HEADLESS", "1", 1);
  Run(state, std::string("'") + ZEL_VIDEO64_BINARY + "' korvamix '" + f.Name("in.krv") + "' '" + f.Name("s.wav") +
                 "' '" + f.Name("out.krv") + "' /T1 /O /#");
}

void Cp(benchmark::State& state) {
  const BenchFolder& f = Folder();
  Run(state, "cp '" + f.Name("in.krv") + "' '" + f.Name("out.krv") + "'");
}

// The coding alone: seconds of sound per second of coding.
void KorvaAudioCoding(benchmark::State& state) {
  const std::string coded = BesideProgram("korva-mix-bench-coded-").string();
  const uint64_t perSecond = uint64_t(kRate) * 4;
  double seconds = 0;
  for (auto _ : state) {
    Tones tones;
    KorvaAudioEncSettings settings;
    settings.durationMs = kSeconds * 1000;
    KorvaAudioEnc* e = KorvaAudioEncCreate({&tones, Tones::Read, Tones::Rewind, kRate, 16, 2, 0}, settings);
    BufFile* file = BufFileCreate(256000, coded.c_str());
    if (!e || !file || !e->kivo) {
      state.SkipWithError("no main-codec encoder or no file");
      break;
    }
    KorvaAudioEncSetStream(e, file);
    uint64_t given = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
      const uint64_t target = perSecond + perSecond * (i + 1) / kFramesPerSecond;
      if (target <= given) continue;
      KorvaAudioEncCompress(e, uint32_t((target - given + 3) & ~uint64_t(3)));
      given += e->lastPcmBytes;
    }
    seconds += double(e->totalPcmBytes) / double(perSecond);
    KorvaAudioEncFree(e);
    BufFileClose(file);
  }
  std::filesystem::remove(coded);
  state.counters["sound_seconds"] = seconds / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(KorvaMixReplaceTrack)->Iterations(1)->Repetitions(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Cp)->Iterations(1)->Repetitions(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(KorvaAudioCoding)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = int(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
