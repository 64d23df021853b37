// Test support: waits that end as soon as what they wait for holds, with a patience far beyond what a
// machine busy on every core needs; the child processes and programs they wait on.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

[[maybe_unused]] bool OnPath(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long a test waits for a server, a window, a picture or the end of a program: only what never
// comes runs into it. Waits end early when what they wait for is gone (the server or the program ended).
constexpr int kTestPatienceSeconds = 120;

// Asks done() every intervalMs until it holds or the seconds have passed; its last answer.
template <class Done>
bool Eventually(Done done, int intervalMs = 100, int seconds = kTestPatienceSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Sleep(intervalMs);
  }
}

// Whether a child of this process has ended, without taking its status.
[[maybe_unused]] bool Ended(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

}  // namespace
