/*
 * Plays a finished output in a separate player process and waits for it on a background thread, so
 * the caller is not held up. The running flag is claimed before the thread is touched and cleared
 * as the thread's last step, which keeps one viewer to one player at a time.
 */
#include "tools/mixers/mix_view.h"

#include "host/sys/process.h"
#include "shell/settings.h"
#include "shell/tool_runner.h"
#include "shell/tool_start.h"

namespace {

std::string toolsProgram;  // empty: this program

}  // namespace

void MixSetToolsProgram(const char* path) { toolsProgram = path ? path : ""; }

void MixViewStart(MixViewer* viewer, const char* commandWord, const std::string& output, const std::string& trackText,
                  const char* errorText) {
  int32_t idle = 0;
  if (output.empty() || !viewer->running.compare_exchange_strong(idle, 1)) return;
  // An ended player's thread stays joinable until it is joined, and assigning a new thread over it
  // would terminate the program.
  MixViewJoin(viewer);
  std::string line = "\"" + (toolsProgram.empty() ? SysOwnPath() : toolsProgram) + "\" " + commandWord + " \"" +
                     output + "\" " + BrowserQuickPlayLoopSwitch(SETTINGS_SECTION);
  if (!trackText.empty()) line += " " + trackText;
  // errorText is captured as a bare pointer, so its text must outlive the thread.
  viewer->thread = std::thread([viewer, line, errorText] {
    const int64_t pid = SysStartProcess(line.c_str());
    if (pid)
      viewer->lastStatus = SysWaitProcess(pid);
    else
      ToolAskOkCancel(errorText, 0);
    viewer->running = 0;
  });
}

void MixViewJoin(MixViewer* viewer) {
  if (viewer->thread.joinable()) viewer->thread.join();
}
