/*
 * Times a shell command line as a child process in each iteration, then measures and deletes its
 * output file with the clock stopped.
 */
#include "bench/command_bench_support.h"

#include <filesystem>
#include <system_error>

#include "host/sys/process.h"

uint64_t BenchRunCommand(benchmark::State& state, const std::string& line, const std::string& output) {
  uint64_t written = 0;
  for (auto _ : state) {
    const int64_t pid = SysStartArguments({"sh", "-c", "{ " + line + "; } >/dev/null 2>&1"});
    if (!pid || SysWaitProcess(pid) != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    state.PauseTiming();
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(output, error);
    // A missing output adds zero bytes instead of ending the run.
    written += error ? 0 : size;
    std::filesystem::remove(output, error);
    state.ResumeTiming();
  }
  return written;
}
