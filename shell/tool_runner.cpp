#include "shell/tool_runner.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/atomics.h"
#include "platform/threads.h"
#include "shell/text_box.h"
#include "shell/window_cascade.h"

char ToolCaption[TOOL_CAPTION_SIZE];

namespace {

constexpr uint32_t WORKER_STACK_BYTES = 16 * 1024 * 1024;

// One tool per process. The words that the worker and the main thread share are read and written
// only through the platform's atomics.
struct ToolRunnerState {
  uint64_t dialog;          // UiWindow; 0 while there is none
  UiWindow owner;
  ToolCommandFn command;
  ToolTimerFn timer;
  char* commandText;
  const char* dialogName;
  ToolWorkFn work;
  int32_t autoClose;
  int32_t returned;         // the work function has returned and its result is stored
  int32_t finished;         // the worker is done with everything
  int32_t result;
  int32_t cancelRequested;
  SysCascadeSlot place;     // the dialog's place among the tool windows open at once (main thread)
};

ToolRunnerState runner;
UiWindow helperOwner = UI_NO_WINDOW;
// Kept across runs: a tool may set it before it starts the runner.
ToolWindowHook windowHook = nullptr;
std::atomic<ToolQuestionTestHook> questionTestHook{nullptr};

UiWindow Dialog() { return static_cast<UiWindow>(qxAtomicLoad64(&runner.dialog)); }

// The dialog, or the owner while there is no dialog.
UiWindow BoxOwner() {
  UiWindow dialog = Dialog();
  return dialog && UiIsWindow(dialog) ? dialog : runner.owner;
}

qxThreadRecord workerThread;

int32_t ToolWorkerMain(void*) {
  UiWindow dialog = Dialog();
  int32_t result = runner.work(runner.commandText, dialog);
  qxAtomicStore32(&runner.result, result);
  qxAtomicStore32(&runner.returned, 1);
  dialog = Dialog();
  if (dialog && UiIsWindow(dialog)) {
    if (result != 0) {
      qxAtomicStore32(&runner.autoClose, 1);
    } else {
      UiSetControlText(dialog, 2, "&Done");
      std::string title = std::string(ToolCaption) + " - Done!";
      UiSetWindowText(dialog, title.substr(0, TOOL_CAPTION_SIZE - 1).c_str());
    }
    UiPostMessage(dialog, WM_TOOL_DONE, dialog, 0);
  }
  qxAtomicStore32(&runner.finished, 1);
  return 0;
}

// Over the owner: centred across when the owner is wider than one and a half dialogs, otherwise
// with the left edge 20 pixels left of the owner's right edge; centred down; pulled back to end at
// the primary screen's right and bottom edges.
void PlaceOverOwner(UiWindow dialog) {
  UiRect self, owner;
  if (!runner.owner || !UiGetWindowRect(dialog, &self) || !UiGetWindowRect(runner.owner, &owner)) return;
  int32_t x = owner.w > self.w + self.w / 2 ? owner.x + (owner.w - self.w) / 2 : owner.x + owner.w - 20;
  int32_t y = owner.y + (owner.h - self.h) / 2;
  UiRect screen = UiScreenRect();
  if (x + self.w > screen.w) x = screen.w - self.w;
  if (y + self.h > screen.h) y = screen.h - self.h;
  UiMoveWindow(dialog, x, y);
}

// Tool windows open at once (one process each, started from the browser one after another) stand
// apart instead of covering each other.
void Cascade(UiWindow dialog) {
  UiRect self;
  if (!UiGetWindowRect(dialog, &self)) return;
  const UiRect placed = WindowCascadeTake("toolwindow", self, UiWorkArea(runner.owner), &runner.place);
  UiMoveWindow(dialog, placed.x, placed.y);
}

// The first default push button takes the focus, otherwise the first control.
void FocusDefaultButton(UiWindow dialog) {
  size_t count = UiControlCount(dialog);
  for (size_t i = 0; i < count; ++i) {
    UiWindow control = UiControlAt(dialog, i);
    if (UiGetControlKind(control) == UI_CONTROL_BUTTON && (UiGetControlFlags(control) & UI_CONTROL_DEFAULT)) {
      UiSetFocus(control);
      return;
    }
  }
  if (count) UiSetFocus(UiControlAt(dialog, 0));
}

intptr_t ToolWindowProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  if (windowHook) {
    intptr_t handled = windowHook(window, message, first, second);
    if (handled) return handled;
  }
  bool finished = qxAtomicLoad32(&runner.finished) != 0;
  switch (message) {
    case UI_MSG_CREATE:
      PlaceOverOwner(window);
      Cascade(window);
      return 0;
    case UI_MSG_DESTROY:
      SysReleaseCascadeSlot(&runner.place);
      UiPostQuitMessage(0);
      qxAtomicStore64(&runner.dialog, 0);
      return 0;
    case UI_MSG_SET_FOCUS:
      // The window given the keyboard again gives it to the control that had it (a field of the
      // batch editor, a finished tool's View button); the default button where none had, or where
      // the program gave the window itself the focus (UiSetFocus of the window clears its control's),
      // or where that control is hidden or disabled now.
      if (const UiWindow had = UiGetFocus(window); had == window || !UiIsWindowVisible(had) || !UiIsWindowEnabled(had))
        FocusDefaultButton(window);
      return 0;
    case UI_MSG_CLOSE:
      if (finished) break;
      // An interrupt where nobody can answer the tool's questions stops the work as cancelled.
      if (UiInterruptedHeadless())
        qxAtomicStore32(&runner.cancelRequested, 1);
      else
        runner.command(2, window);
      return 1;
    case UI_MSG_QUERY_END_SESSION:
      if (finished) return 1;
      return runner.command(2, window) == 0;
    case UI_MSG_COMMAND:
      if (runner.command(static_cast<int32_t>(first & 0xFFFF), window) == 0) UiDestroyWindow(window);
      return 0;
    case UI_MSG_TIMER:
      if (runner.timer) runner.timer(window);
      return 0;
    case WM_TOOL_LOG_TEXT: {
      UiWindow control = static_cast<UiWindow>(first);
      const char* text = reinterpret_cast<const char*>(second);
      UiSetWindowText(control, text);
      int32_t end = static_cast<int32_t>(std::strlen(text)) - 1;
      UiSetEditSelection(window, UiGetControlId(control), end, end);
      return 0;
    }
    case WM_TOOL_DONE:
      if (qxAtomicLoad32(&runner.autoClose)) {
        UiDestroyWindow(window);
      } else {
        UiSetFocus(window);
        // Where nobody can press Done (headless, no test pressing it), the dialog closes as by Done.
        if (!UiButtonsCanBePressed()) UiPostMessage(window, WM_TOOL_CLOSE_UNATTENDED, 0, 0);
      }
      return 0;
    case WM_TOOL_CLOSE_UNATTENDED:
      UiDestroyWindow(window);
      return 0;
    default:
      break;
  }
  return UiDefWindowProc(window, message, first, second);
}

}  // namespace

ToolExitCode ToolRunWindow(InstanceHandle, UiWindow owner, char* commandText, int32_t showCommand, int32_t autoClose,
                           ToolWorkFn work, ToolCommandFn command, const char* dialogName) {
  // The older format's tools ("korva", "korvamix") show its icon.
  const char* iconName = strncasecmp(dialogName, "ko", 2) == 0 ? "KRVVID" : "ZELVID";
  runner = {};
  runner.autoClose = autoClose;
  runner.owner = owner;
  runner.command = command;
  runner.commandText = commandText;
  runner.dialogName = dialogName;
  runner.work = work;
  runner.result = 1;
  ToolCaption[0] = 0;
  char uiName[64];
  std::snprintf(uiName, sizeof uiName, "%s UI", dialogName);
  qxThreadNameCurrent(uiName);

  UiWindow dialog = UiCreateDialog(dialogName, owner, ToolWindowProc, nullptr);
  if (!dialog) {
    UiMessageBox(owner, "", "Couldn't create window.", UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
    return 1;
  }
  qxAtomicStore64(&runner.dialog, dialog);
  std::snprintf(ToolCaption, sizeof ToolCaption, "%s", UiGetWindowText(dialog).c_str());
  UiSetWindowIcons(dialog, UiLoadWindowIcon(iconName, UiWindowIconSize(false)),
                   UiLoadWindowIcon(iconName, UiWindowIconSize(true)));
  UiShowWindow(dialog, showCommand != 0);
  UiSetFocus(dialog);

  // The worker is named after the dialog; priority code 6 keeps this thread's priority.
  if (!qxThreadCreate(&workerThread, ToolWorkerMain, nullptr, WORKER_STACK_BYTES, 6, 0, dialogName)) {
    UiMessageBox(dialog, ToolCaption, "Couldn't start the work thread.", UI_ICON_ERROR, UI_BUTTONS_OK, 0);
    UiDestroyWindow(dialog);
    return 1;
  }

  UiMessage message;
  while (UiGetMessage(&message)) {
    UiWindow current = Dialog();
    if (current && UiIsDialogMessage(current, &message)) continue;
    UiDispatchMessage(&message);
  }
  // The dialog is gone. A work function still running is told to stop, and the process waits for
  // it (serving this thread's messages, since its boxes may need them) instead of ending under it.
  const bool abandoned = !qxAtomicLoad32(&runner.returned);
  if (abandoned) qxAtomicStore32(&runner.cancelRequested, 1);
  while (!qxAtomicLoad32(&runner.finished)) {
    while (UiPeekMessage(&message))
      if (message.message != UI_MSG_QUIT) UiDispatchMessage(&message);
    qxThreadSleep(5);
  }
  qxThreadWaitDone(&workerThread);
  return abandoned ? 1 : qxAtomicLoad32(&runner.result);
}

bool ToolCancelRequested() { return qxAtomicLoad32(&runner.cancelRequested) != 0; }

bool ToolSetTimer(ToolTimerFn callback, uint32_t periodMs) {
  runner.timer = callback;
  UiWindow dialog = Dialog();
  return dialog && UiSetTimer(dialog, 1, periodMs);
}

void ToolSetWindowHook(ToolWindowHook hook) { windowHook = hook; }

void ToolSetQuestionTestHook(ToolQuestionTestHook hook) { questionTestHook.store(hook); }

int32_t ToolAskYesNoCancel(const char* question, uint32_t flags) {
  UiButtons buttons = (flags & ~31u) == 32 ? UI_BUTTONS_YES_NO_CANCEL : UI_BUTTONS_YES_NO;
  uint32_t low = flags & 31;
  int32_t position = low == 0 ? 1 : low == 2 ? 2 : 0;
  if (ToolQuestionTestHook hook = questionTestHook.load()) hook(question);
  UiButton answer = UiMessageBox(BoxOwner(), ToolCaption, question, UI_ICON_QUESTION, buttons, position);
  return answer == UI_BUTTON_YES ? 1 : answer == UI_BUTTON_NO ? 0 : 2;
}

int32_t ToolAskOkCancel(const char* message, uint32_t flags) {
  UiButtons buttons = (flags & ~31u) == 32 ? UI_BUTTONS_OK_CANCEL : UI_BUTTONS_OK;
  int32_t position = (flags & 31) == 2 ? 1 : 0;
  return UiMessageBox(BoxOwner(), ToolCaption, message, UI_ICON_INFORMATION, buttons, position) == UI_BUTTON_OK ? 0
                                                                                                                  : 2;
}

void ToolShowError(const char* message) { UiMessageBox(BoxOwner(), ToolCaption, message, UI_ICON_ERROR, UI_BUTTONS_OK, 0); }

void ToolShowStatusLine(UiWindow dialog, int32_t id, const std::string& status, bool post, std::string* posted) {
  constexpr size_t kTail = 511;
  const std::string tail = status.size() > kTail ? status.substr(status.size() - kTail) : status;
  if (!post) {
    UiSetControlText(dialog, id, tail.c_str());
  } else if (tail != *posted) {
    *posted = tail;
    UiPostMessage(dialog, WM_TOOL_LOG_TEXT, UiGetControl(dialog, id), reinterpret_cast<intptr_t>(posted->c_str()));
  }
}

void ToolPostFinalStatus(UiWindow dialog, int32_t id, const char* text) {
  UiPostMessage(dialog, WM_TOOL_LOG_TEXT, UiGetControl(dialog, id), reinterpret_cast<intptr_t>(text));
}

void ToolShowTextBox(const char* text) { TextBoxShow(BoxOwner(), ToolCaption, text); }

void ToolShowSwitchHelp(const char* text) {
  if (const UiWindow dialog = Dialog()) UiShowWindow(dialog, false);
  TextBoxShow(runner.owner, ToolCaption, text);
}

void ToolShowAboutWithInput(const std::string& videoFormat, const std::string& soundFormat, const char* about) {
  std::string text = "Input\t\n";
  if (!videoFormat.empty()) text += "  Video:\t" + videoFormat + "\n";
  if (!soundFormat.empty()) text += "  Audio:\t" + soundFormat + "\n";
  text += "\n";
  text += about;
  ToolShowTextBox(text.c_str());
}

void ToolSetOwner(InstanceHandle, UiWindow owner, int32_t) { helperOwner = owner; }

bool ToolAskYesNo(const char* question, bool defaultNo) {
  UiButton answer = UiMessageBox(helperOwner, "", question, UI_ICON_QUESTION, UI_BUTTONS_YES_NO, defaultNo ? 1 : 0);
  ToolPumpMessages();
  return answer == UI_BUTTON_YES;
}

int32_t ToolShowInfo(const char* text, bool error) {
  UiMessageBox(helperOwner, "", text, error ? UI_ICON_ERROR : UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
  return ToolPumpMessages();
}

void ToolShowMessage(const char* text, const char* caption, bool error) {
  UiMessageBox(helperOwner, caption, text, error ? UI_ICON_ERROR : UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
  ToolPumpMessages();
}

int32_t ToolPumpMessages() {
  UiMessage message;
  while (UiPeekMessage(&message)) {
    if (message.message == UI_MSG_QUIT) return 1;
    UiDispatchMessage(&message);
  }
  return 0;
}
