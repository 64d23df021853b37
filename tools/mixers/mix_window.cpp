/*
 * Turns the counters of a mixing run into window texts and settles how the run ends: done, failed
 * or cancelled. MixWindowReset prepares a run, MixUpdateStatus redraws what has changed, and
 * MixFinish shuts later updates out before it writes the final texts. Worker and window share
 * atomics for the flags and counters, and a mutex for the sound info line. Playing the result
 * needs a succeeded run with its output name set, and happens on a thread of its own.
 */
#include "tools/mixers/mix_window.h"

#include <algorithm>
#include <cstdio>

#include "host/sys/process.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/number_text.h"

namespace {

constexpr int32_t ID_FRAME = 303, ID_ELAPSED = 305, ID_REMAINING = 306, ID_SIZE = 307, ID_SOUND = 308,
                  ID_ELAPSED_LABEL = 105, ID_PROGRESS = 200, ID_VIEW = 500;

std::string toolsProgram;  // empty: this program

void Update(MixWindow* w) {
  // Being static, this lock is shared by all windows. It keeps the update from MixFinish and one
  // from MixUpdateStatus from changing the last-shown fields together.
  static std::mutex updateLock;
  std::lock_guard<std::mutex> updateGuard(updateLock);
  const UiWindow dialog = w->dialog;
  if (!dialog || w->finished || w->cancel || !w->controlsKnown || ToolCancelRequested()) return;
  // Unsigned subtraction keeps the elapsed time right even when the millisecond counter wraps
  // during the run.
  const uint32_t now = TimerReadMs(), elapsed = now - w->startTime;
  char text[512], number[NUM_TEXT_SIZE];
  if (now - w->lastElapsedShown > 1500) {
    w->lastElapsedShown = now;
    UiSetControlText(dialog, ID_ELAPSED, NumFormatDuration(number, elapsed));
  }
  const uint64_t done = w->framesDone, count = w->frameCount;
  if (int64_t(done) != w->lastFramesShown) {
    w->lastFramesShown = int64_t(done);
    // With 15 of 30 frames done this is 1500 / 30 = 50. A count of zero gives 100 instead of a
    // division by zero.
    const uint32_t percent = count ? uint32_t(std::min<uint64_t>(done * 100 / count, 100)) : 100;
    // The line names the frame being worked on, so 15 done reads "Processing 16 of 30"; the
    // minimum keeps the last one from reading 31 of 30.
    std::snprintf(text, sizeof text, "Processing %llu of %llu (%u%%)...",
                  static_cast<unsigned long long>(std::min(done + 1, count)), static_cast<unsigned long long>(count),
                  percent);
    UiSetControlText(dialog, ID_FRAME, text);
    std::snprintf(text, sizeof text, "%u%% - %s", percent, w->caption);
    UiSetWindowText(dialog, text);
    // The bar stops at 99 here, as only a successful MixFinish moves it to 100.
    UiSetProgressPosition(dialog, ID_PROGRESS, int32_t(std::min<uint32_t>(percent, 99)));
    if (done) {
      // Assumes the pace so far: 10 of 30 frames in 5000 ms leave 20 * 5000 / 10 = 10000 ms. The
      // test for done >= count keeps the unsigned difference from wrapping.
      const uint64_t remaining = done >= count ? 0 : (count - done) * elapsed / done;
      UiSetControlText(dialog, ID_REMAINING,
                       NumFormatDuration(number, uint32_t(std::min<uint64_t>(remaining, UINT32_MAX))));
    }
  }
  const uint64_t bytes = w->bytesWritten;
  if (bytes != w->lastBytesShown && done) {
    w->lastBytesShown = bytes;
    // Scales the bytes so far to the full frame count: 1000 bytes after 15 of 30 frames project to
    // 2000. The product is 128 bits wide because bytes times count can exceed 64.
    const unsigned __int128 projected = static_cast<unsigned __int128>(bytes) * count / done;
    NumFormatSizeRatio(number, uint64_t(std::min<unsigned __int128>(projected, UINT64_MAX)), w->inputSize);
    std::snprintf(text, sizeof text, "Projecting: %s", number);
    UiSetControlText(dialog, ID_SIZE, text);
  }
  std::lock_guard<std::mutex> guard(w->lock);
  UiSetControlText(dialog, ID_SOUND, w->soundInfo.c_str());
}

}  // namespace

void MixWindowReset(MixWindow* w, UiWindow dialog) {
  w->dialog = dialog;
  w->cancel = false;
  w->finished = false;
  w->succeeded = false;
  w->controlsKnown = false;
  w->framesDone = 0;
  w->frameCount = 0;
  w->bytesWritten = 0;
  w->inputSize = 0;
  w->startTime = w->lastElapsedShown = TimerReadMs();
  // No frame count equals -1, so the first update draws the frame line even at zero frames.
  w->lastFramesShown = -1;
  w->lastBytesShown = 0;
  w->output.clear();
  MixSetSoundInfo(w, "");
}

bool MixCancelled(MixWindow* w) {
  if (ToolCancelRequested()) w->cancel = true;
  return w->cancel;
}

void MixSetSoundInfo(MixWindow* w, const std::string& text) {
  std::lock_guard<std::mutex> guard(w->lock);
  w->soundInfo = text;
}

void MixUpdateStatus(MixWindow* w) {
  // Raised before Update reads the finished flag: either MixFinish sees the count and waits, or
  // Update sees the flag and returns. The other way round, a late update could overwrite the final
  // texts.
  w->timerBusy += 1;
  Update(w);
  w->timerBusy -= 1;
}

ToolExitCode MixFinish(MixWindow* w, ToolExitCode result, uint64_t outputSize) {
  // Has to come before the finished flag is set, since Update does nothing afterwards.
  Update(w);
  w->finished = true;
  while (w->timerBusy.load()) qxThreadSleep(1);
  // A cancel that arrives after the last frame still turns success into a cancelled run, while a
  // failure keeps its own code.
  if (result == TOOL_EXIT_DONE && MixCancelled(w)) result = TOOL_EXIT_USER_CANCELLED;
  if (result != TOOL_EXIT_DONE || !w->dialog) {
    w->succeeded = result == TOOL_EXIT_DONE;
    return result;
  }
  char text[256], number[NUM_TEXT_SIZE];
  std::snprintf(text, sizeof text, "%u total frames mixed.", w->frameCount.load());
  UiSetControlText(w->dialog, ID_FRAME, text);
  UiSetControlText(w->dialog, ID_ELAPSED_LABEL, "Total time:");
  UiSetControlText(w->dialog, ID_ELAPSED, NumFormatDuration(number, TimerReadMs() - w->startTime));
  UiSetControlText(w->dialog, ID_REMAINING, "Done!");
  NumFormatSizeRatio(number, outputSize, w->inputSize);
  std::snprintf(text, sizeof text, "Final: %s", number);
  UiSetControlText(w->dialog, ID_SIZE, text);
  UiSetProgressPosition(w->dialog, ID_PROGRESS, 100);
  UiEnableControl(w->dialog, ID_VIEW, true);
  w->succeeded = true;
  return TOOL_EXIT_DONE;
}

int32_t MixCancelButton(MixWindow* w, const char* finishedText) {
  if (w->finished) return 0;
  if (ToolAskYesNoCancel("Cancel the mixing?", 0) != 1) return 1;
  // The run can end while the question is open, so the flag is read again. After a failed run a
  // Yes does nothing more.
  if (!w->finished) {
    w->cancel = true;
    UiSetWindowText(w->dialog, "Cancelling...");
    UiEnableWindow(w->dialog, false);
  } else if (w->succeeded) {
    ToolAskOkCancel(finishedText, 0);
  }
  return 1;
}

void MixSetToolsProgram(const char* path) { toolsProgram = path ? path : ""; }

void MixViewStart(MixWindow* w, const char* commandWord, const std::string& switches, const char* errorText) {
  int32_t idle = 0;
  if (!w->succeeded || w->output.empty() || !w->viewRunning.compare_exchange_strong(idle, 1)) return;
  MixViewJoin(w);
  const std::string line = "\"" + (toolsProgram.empty() ? SysOwnPath() : toolsProgram) + "\" " + commandWord +
                           " \"" + w->output + "\" " + switches;
  w->viewThread = std::thread([w, line, errorText] {
    const int64_t pid = SysStartProcess(line.c_str());
    if (pid)
      w->lastViewStatus = SysWaitProcess(pid);
    else
      ToolAskOkCancel(errorText, 0);
    w->viewRunning = 0;
  });
}

void MixViewJoin(MixWindow* w) {
  if (w->viewThread.joinable()) w->viewThread.join();
}
