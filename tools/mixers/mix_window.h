// What the two sound mixers' windows share: the counters the worker writes and the 500 ms status timer
// reads, the cancel question, the texts of a finished run, and the View button's player thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "host/ui/ui.h"
#include "shell/tool_runner.h"

struct MixWindow {
  explicit MixWindow(const char* title) : caption(title) {}
  const char* caption;  // the window's title, shown after the percentage
  UiWindow dialog = UI_NO_WINDOW;
  std::atomic<bool> cancel{false};  // the user's cancel (or the window gone): every loop ends
  std::atomic<bool> finished{false}, succeeded{false}, controlsKnown{false};
  std::atomic<int32_t> timerBusy{0};
  std::atomic<uint32_t> framesDone{0}, frameCount{0};
  std::atomic<uint64_t> bytesWritten{0};
  uint64_t inputSize = 0;
  uint32_t startTime = 0, lastElapsedShown = 0;
  int64_t lastFramesShown = -1;
  uint64_t lastBytesShown = 0;
  std::mutex lock;  // the sound info line
  std::string soundInfo;
  std::string output;  // what View plays; set once the output is known
  // View: 1 while a player runs; the exit status of the last one that ended (-1 before).
  std::atomic<int32_t> viewRunning{0}, lastViewStatus{-1};
  std::thread viewThread;
};

// A fresh run on the dialog (null without a window).
void MixWindowReset(MixWindow* window, UiWindow dialog);
// True once the user cancelled or the tool runner asked the work to stop.
bool MixCancelled(MixWindow* window);
void MixSetSoundInfo(MixWindow* window, const std::string& text);
// The timer: elapsed time, "Processing n of N (p%)...", the caption and bar, the remaining time, the
// projected size and the sound info line; nothing once finished, after a cancel, or before the
// controls are known. Counts are 64-bit; no frames count as done.
void MixUpdateStatus(MixWindow* window);
// The end of every run: the last status update, the finished flag, the wait for a running timer;
// after success the final texts (frames mixed, total time, size with its ratio to the input) and the
// View button. Returns the result, 8001 when the run was cancelled.
ToolExitCode MixFinish(MixWindow* window, ToolExitCode result, uint64_t outputSize);
// The Cancel button (id 2): 0 when finished (the window closes); otherwise asks, and a Yes sets the
// cancel flag, or, when the run succeeded meanwhile, shows finishedText.
int32_t MixCancelButton(MixWindow* window, const char* finishedText);

// Starts the player on the output with the switches, unless one runs already. A player that cannot
// be started shows errorText.
void MixViewStart(MixWindow* window, const char* commandWord, const std::string& switches, const char* errorText);
// Waits for the last player thread (its player has ended or is about to).
void MixViewJoin(MixWindow* window);
// Tests: the program started in place of this one (null or empty: this one).
void MixSetToolsProgram(const char* path);
