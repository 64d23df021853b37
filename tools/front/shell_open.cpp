/*
 * Starts the desktop's opener for a target and reports through a callback whether that worked.
 * ToolShellOpen gives an Opening to a hidden window, whose timer makes OpenerWatchProc poll the
 * process. Window and Opening last until the process ends, even when the answer went out earlier.
 */
#include "tools/front/shell_open.h"

#include <chrono>
#include <utility>

#include "host/sys/process.h"
#include "host/ui/ui.h"

namespace {

// An opener being looked at: a hidden window of the calling thread polls it on a timer.
struct Opening {
  int64_t opener;
  std::function<void(bool)> answer;
  std::chrono::steady_clock::time_point started;
  // Limits the callback to one call, since polling goes on after the answer while the opener runs.
  bool answered = false;
};

constexpr uint32_t kOpenerTimer = 1;
constexpr uint32_t kOpenerPeriodMs = 100;

intptr_t OpenerWatchProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  Opening* opening = static_cast<Opening*>(UiGetWindowData(window));
  if (message != UI_MSG_TIMER || first != kOpenerTimer || !opening)
    return UiDefWindowProc(window, message, first, second);
  // The timer rests while the answer is given: a box serves this thread's messages meanwhile.
  UiKillTimer(window, kOpenerTimer);
  const int32_t status = SysPollProcess(opening->opener);
  const bool running = status == SYS_PROCESS_RUNNING;
  const bool patient = std::chrono::steady_clock::now() - opening->started <
                       std::chrono::milliseconds(TOOL_OPENER_PATIENCE_MS);
  if (!opening->answered && (!running || !patient)) {
    opening->answered = true;
    // Still running here means the patience ran out: an opener that lasts 12 s is answered true at
    // the first tick from 10 s on.
    opening->answer(running || !SysShellOpenFailed(status));
  }
  if (running) {
    UiSetTimer(window, kOpenerTimer, kOpenerPeriodMs);
  } else {
    // The window goes first, as its data points to the Opening.
    UiDestroyWindow(window);
    delete opening;
  }
  return 0;
}

}  // namespace

void ToolShellOpen(const char* target, const char* folder, std::function<void(bool opened)> answer) {
  const int64_t opener = SysShellOpen(target, folder);
  if (!opener) {
    answer(false);
    return;
  }
  Opening* opening = new Opening{opener, std::move(answer), std::chrono::steady_clock::now()};
  const UiWindowDesc desc = {"", OpenerWatchProc, UI_NO_WINDOW, {0, 0, 1, 1}, 0, opening};
  UiSetTimer(UiCreateWindow(&desc), kOpenerTimer, kOpenerPeriodMs);
}
