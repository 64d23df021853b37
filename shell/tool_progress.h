// The progress fields that the compressor windows share: the elapsed time (refreshed every 1.5 s),
// the remaining time, the percent in the caption, and the projected or final size beside the
// input's; and the viewer that plays a finished output in a process of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "host/ui/ui.h"
#include "platform/atomics.h"

struct ToolElapsedClock {
  uint32_t start = 0;      // TimerReadMs at the start
  uint32_t lastShown = 0;  // milliseconds since the start that the control last showed
};

void ToolElapsedStart(ToolElapsedClock* clock);
// Shows the time since the start in control id once it has grown by more than 1.5 s since it was
// last shown.
void ToolShowElapsed(UiWindow dialog, int32_t id, ToolElapsedClock* clock);
// "NN% - caption" as the window's title.
void ToolShowPercentCaption(UiWindow dialog, int32_t percent, const char* caption);
// The time left in control id when `done` of `total` took elapsedMs (nothing while done is 0).
void ToolShowRemaining(UiWindow dialog, int32_t id, uint64_t elapsedMs, uint64_t done, uint64_t total);
// prefix ("Projecting: ", "Final: ") and the size with its ratio to the input's size.
void ToolShowSizeRatio(UiWindow dialog, int32_t id, const char* prefix, uint64_t bytes, uint64_t inputBytes);

// The program that viewers and other helper tools run: this one, or the one a test names.
std::string ToolProgramPath();
void ToolSetProgramPath(const char* path);  // null or empty: this program again

// One viewer process at a time, started from the window's thread and waited for on a thread of its
// own.
struct ToolViewer {
  uint32_t running = 0;              // 1 while a viewer thread runs
  std::atomic<int32_t> lastStatus{-1};  // exit status of the last viewer that ended
  std::thread thread;
};

// Unless a viewer runs, starts a thread that runs the command line that makeLine gives (empty: none),
// waits for it and keeps its status; failMessage is shown when the process cannot start. False when
// one was running.
bool ToolViewerStart(ToolViewer* viewer, std::function<std::string()> makeLine, const char* failMessage);
// Waits for the last viewer thread (its process has ended or is about to).
void ToolViewerJoin(ToolViewer* viewer);
inline bool ToolViewerRunning(const ToolViewer* viewer) { return qxAtomicLoad32(&viewer->running) != 0; }
