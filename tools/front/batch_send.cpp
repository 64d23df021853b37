#include "tools/front/batch_send.h"

#include "host/sys/batch_handoff.h"
#include "host/sys/process.h"
#include "host/ui/ui.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/entry.h"
#include "tools/front/front_state.h"
#include "tools/front/selection_names.h"

std::string BatchFindOrStart() {
  bool started = false;
  uint32_t start = TimerReadMs();
  while (TimerReadMs() - start < 1000) {
    std::string editor = BatchHandoffFindEditor(UiLastInputTime());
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
  ToolDlgNotice(BrowserFrame, "Error loading the ZEL scheduler.");
  return {};
}

int32_t BatchSendLine(const char* text) {
  const std::string editor = BatchFindOrStart();
  return !editor.empty() && BatchHandoffSendText(editor.c_str(), text, 1000) ? 1 : 0;
}
