/*
 * Puts progress readings into a dialog's controls and title, and runs one viewer process at a time
 * on a background thread. The elapsed display works from a clock that ToolElapsedStart must set
 * first. A viewer's running flag is claimed by the starter and released by its thread.
 */
#include "shell/tool_progress.h"

#include <cstdio>

#include "host/sys/process.h"
#include "platform/timer.h"
#include "shell/number_text.h"
#include "shell/tool_runner.h"

namespace {

std::string programOverride;  // empty: this program

}  // namespace

void ToolElapsedStart(ToolElapsedClock* clock) {
  clock->start = TimerReadMs();
  clock->lastShown = 0;
}

void ToolShowElapsed(UiWindow dialog, int32_t id, ToolElapsedClock* clock) {
  // Unsigned subtraction stays right when the timer wraps: start 0xFFFFFF00 and now 0x100 give 512
  // ms.
  uint32_t elapsed = TimerReadMs() - clock->start;
  if (elapsed - clock->lastShown <= 1500) return;
  clock->lastShown = elapsed;
  char number[NUM_TEXT_SIZE];
  UiSetControlText(dialog, id, NumFormatDuration(number, elapsed));
}

void ToolShowPercentCaption(UiWindow dialog, int32_t percent, const char* caption) {
  char text[256];
  std::snprintf(text, sizeof text, "%i%% - %s", percent, caption);
  UiSetWindowText(dialog, text);
}

void ToolShowRemaining(UiWindow dialog, int32_t id, uint64_t elapsedMs, uint64_t done, uint64_t total) {
  if (!done || done > total) return;
  char number[NUM_TEXT_SIZE];
  // Assumes a steady rate: 25 of 100 done in 30000 ms gives 75 * 30000 / 25 = 90000 ms.
  UiSetControlText(dialog, id, NumFormatDuration(number, static_cast<uint32_t>((total - done) * elapsedMs / done)));
}

void ToolShowSizeRatio(UiWindow dialog, int32_t id, const char* prefix, uint64_t bytes, uint64_t inputBytes) {
  char number[NUM_TEXT_SIZE], text[NUM_TEXT_SIZE + 64];
  NumFormatSizeRatio(number, bytes, inputBytes);
  std::snprintf(text, sizeof text, "%s%s", prefix, number);
  UiSetControlText(dialog, id, text);
}

std::string ToolProgramPath() { return programOverride.empty() ? SysOwnPath() : programOverride; }
void ToolSetProgramPath(const char* path) { programOverride = path ? path : ""; }

bool ToolViewerStart(ToolViewer* viewer, std::function<std::string()> makeLine, const char* failMessage) {
  if (qxAtomicCompareExchange32(&viewer->running, 1u, 0u) != 0) return false;
  // An ended thread stays joinable, and assigning over a joinable std::thread terminates the
  // program.
  ToolViewerJoin(viewer);
  // Only the pointers viewer and failMessage are captured, so both must outlive the thread.
  viewer->thread = std::thread([viewer, makeLine = std::move(makeLine), failMessage] {
    std::string line = makeLine();
    if (!line.empty()) {
      int64_t pid = SysStartProcess(line.c_str());
      if (pid)
        viewer->lastStatus = SysWaitProcess(pid);
      else
        ToolAskOkCancel(failMessage, 0);
    }
    // Comes last, so whoever sees 0 finds lastStatus already written.
    qxAtomicStore32(&viewer->running, 0u);
  });
  return true;
}

void ToolViewerJoin(ToolViewer* viewer) {
  if (viewer->thread.joinable()) viewer->thread.join();
}
