// Joining about 1 GB, a player and four videos of 256 MB, into a self-playing executable with the
// tools program's "zel2exe", against cat(1) writing the same files into one, each as a process of its
// own on the same files (read from the page cache). Run with --benchmark_enable_random_interleaving=true
// so that the repetitions of the two alternate. The files are made at the first run in the temporary
// folder and removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/command_bench_support.h"
#include "player/testing/player_test_clip.h"

namespace {

constexpr size_t kVideoBytes = size_t(256) << 20;

struct BenchFolder {
  std::filesystem::path path;
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-to-exe-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    std::filesystem::copy_file(KIVOPLAY_BINARY, path / "player");
    // A clip that opens as a main-format video, followed by bytes up to the size: the tool copies a
    // video to its file's end.
    const KivoTestFile clip = PlayerTestMakeClip({});
    std::mt19937_64 random(5);
    std::vector<uint64_t> noise((kVideoBytes - clip.bytes.size()) / 8);
    for (uint64_t& word : noise) word = random();
    for (int i = 1; i <= 4; ++i) {
      std::ofstream out(path / ("v" + std::to_string(i) + ".kv2"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(clip.bytes.data()), std::streamsize(clip.bytes.size()));
      out.write(reinterpret_cast<const char*>(noise.data()), std::streamsize(noise.size() * 8));
    }
  }
  ~BenchFolder() { std::filesystem::remove_all(path); }
  std::string Name(const char* name) const { return (path / name).string(); }
};

const BenchFolder& Folder() {
  static const BenchFolder folder;
  return folder;
}

// Runs a shell command line for each iteration and removes what it wrote.
void Run(benchmark::State& state, const std::string& line) {
  state.SetBytesProcessed(int64_t(BenchRunCommand(state, line, Folder().Name("out.exe"))));
}

void ToExe(benchmark::State& state) {
  const BenchFolder& f = Folder();
  setenv("ZEL_HEADLESS", "1", 1);
  Run(state, std::string("'") + ZEL_VIDEO64_BINARY + "' zel2exe '" + f.Name("player") + "' '" + f.Name("out.exe") +
                 "' '' '" + f.Name("v1.kv2") + "' '" + f.Name("v2.kv2") + "' '" + f.Name("v3.kv2") + "' '" +
                 f.Name("v4.kv2") + "' /O /#");
}

void Cat(benchmark::State& state) {
  const BenchFolder& f = Folder();
  Run(state, "cat '" + f.Name("player") + "' '" + f.Name("v1.kv2") + "' '" + f.Name("v2.kv2") + "' '" +
                 f.Name("v3.kv2") + "' '" + f.Name("v4.kv2") + "' > '" + f.Name("out.exe") + "'");
}

BENCHMARK(ToExe)->Iterations(1)->Repetitions(6)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Cat)->Iterations(1)->Repetitions(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
