// Benchmarks that time whole programs: a shell command line per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

// Runs the shell command line once per iteration (its output thrown away) and removes `output`
// after each, outside the timing. Returns the bytes of the outputs written in all; a run that fails
// skips the benchmark with an error.
uint64_t BenchRunCommand(benchmark::State& state, const std::string& line, const std::string& output);
