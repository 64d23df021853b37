// The View button of the two sound mixers: plays the finished output in a player process of this
// program ("kivoplay" or "korvaplay") on a thread of its own, one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct MixViewer {
  std::atomic<int32_t> running{0};  // 1 while a player runs
  std::atomic<int32_t> lastStatus{-1};  // the exit status of the last player that ended
  std::thread thread;
};

// Starts the player on the output with the quick-play loop switches and the track switches, unless
// one runs already. A player that cannot be started shows errorText.
void MixViewStart(MixViewer* viewer, const char* commandWord, const std::string& output, const std::string& trackText,
                  const char* errorText);
// Waits for the last player thread (its player has ended or is about to).
void MixViewJoin(MixViewer* viewer);

// Tests: the program started in place of this one (null or empty: this one).
void MixSetToolsProgram(const char* path);
