#include "tools/front/batch_send.h"

#include "host/sys/batch_handoff.h"
#include "host/sys/process.h"
#include "host/ui/display_name.h"
#include "host/ui/ui.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/entry.h"
#include "tools/front/front_state.h"
#include "tools/front/selection_names.h"

namespace {

// The running editor's socket, or one started; empty when none answers within the time.
std::string FindOrStart() {
  bool started = false;
  uint32_t start = TimerReadMs();
  const std::string display = UiDisplayName();
  while (TimerReadMs() - start < 1000) {
    std::string editor = BatchHandoffFindEditor(display, UiLastInputTime());
    if (!editor.empty()) return editor;
    if (started) {
      qxThreadSleep(10);
      continue;
    }
    started = true;
    const std::string folder = ProgramFolder;
    const std::string command = "\"" + folder + "ZELVideo64\" ZELBatch \"" + folder + "Default.zlst\" /#" +
                                std::to_string(uintptr_t(BrowserFrame)) + " /D";
    if (!SysStartDetachedProcess(command.c_str())) break;
    qxThreadSleep(50);
    start = TimerReadMs();
  }
  return {};
}

}  // namespace

std::string BatchFindOrStart() {
  // No editor, running or started, takes anything in a folder that is not this user's own: the box
  // names the folder and what is wrong with it.
  std::string why;
  if (BatchHandoffFolder(&why).empty()) {
    const std::string text = "Error loading the ZEL scheduler.\n\n" + why +
                             ". The batch editor takes hand-offs only in a folder of your own that no one else may "
                             "use (mode 700).";
    ToolDlgNotice(BrowserFrame, text.c_str());
    return {};
  }
  const std::string editor = FindOrStart();
  if (editor.empty()) ToolDlgNotice(BrowserFrame, "Error loading the ZEL scheduler.");
  return editor;
}

int32_t BatchSendLine(const char* text) {
  const std::string editor = BatchFindOrStart();
  return !editor.empty() && BatchHandoffSendText(editor.c_str(), text, 1000) ? 1 : 0;
}
