// The tool runner: a production tool's dialog on the main thread, its work function on a worker
// thread, the result as the process exit code; and the message boxes the tools show.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "shell/entry.h"

// The result of a work function and the exit code of a tool process (the process status keeps its
// low 8 bits).
typedef int32_t ToolExitCode;
enum : ToolExitCode {
  TOOL_EXIT_DONE = 0,
  TOOL_EXIT_USER_CANCELLED = 8001,
  TOOL_EXIT_INPUT_FILE_ERROR = 8002,
  TOOL_EXIT_NO_OVERWRITE = 8003,
  TOOL_EXIT_NO_ALPHA = 8004,
  TOOL_EXIT_BAD_SWITCHES = 8005,
  TOOL_EXIT_OUTPUT_FILE_ERROR = 8006,
  TOOL_EXIT_DISK_WRITE_ERROR = 8007,
  TOOL_EXIT_ALPHA_UNSUPPORTED = 8008,
};

// Private messages of the tool dialog.
enum : uint32_t {
  // first: the log control; second: a text that stays valid until handled. The control takes the
  // text, and its selection becomes empty just before the last character.
  WM_TOOL_LOG_TEXT = 0x6A66,
  // first: the dialog. Posted by the worker when the work function has returned: the dialog closes
  // when it is to close by itself, otherwise it takes the focus.
  WM_TOOL_DONE = 0x8C88,
  // Posted by the dialog to itself at WM_TOOL_DONE where nobody can press Done (UiButtonsCanBePressed):
  // what the window hook queued for the dialog meanwhile comes first, then the dialog closes.
  WM_TOOL_CLOSE_UNATTENDED = 0x8C89,
};

// Runs on the worker thread with the command text and the dialog.
typedef ToolExitCode (*ToolWorkFn)(char* commandText, UiWindow dialog);
// Runs on the main thread for a button (0: destroy the dialog) or a close request, id 2 (non-zero:
// the tool keeps the window; it has, say, asked the user and set its cancel flag).
typedef int32_t (*ToolCommandFn)(int32_t id, UiWindow dialog);
// Sees every message of the dialog first; non-zero means handled, and is the message's result.
typedef intptr_t (*ToolWindowHook)(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);
typedef void (*ToolTimerFn)(UiWindow dialog);

// The dialog's title as its template sets it; empty before the dialog exists.
constexpr int TOOL_CAPTION_SIZE = 1024;
extern char ToolCaption[TOOL_CAPTION_SIZE];

// Shows the dialog named dialogName (also the worker thread's name) over owner, runs work on a
// worker thread with a 16 MB stack while this thread serves the dialog, and returns the work's
// result. With autoClose the dialog closes when the work returns; any non-zero result closes it too;
// after success without autoClose the Cancel button (id 2) reads "&Done" and the title
// "<caption> - Done!" until the user closes it (where nobody can, the dialog closes by itself after
// what the window hook did at WM_TOOL_DONE). Returns 1 when the dialog is destroyed before the
// work returns (after the work, told by ToolCancelRequested, has returned), and 1 when the dialog
// cannot be made ("Couldn't create window.") or the worker cannot be started.
ToolExitCode ToolRunWindow(InstanceHandle instance, UiWindow owner, char* commandText, int32_t showCommand,
                           int32_t autoClose, ToolWorkFn work, ToolCommandFn command, const char* dialogName);

// Shows the last 511 characters of a tool's status line in the control `id`: set at once, or (post)
// handed to the window's thread with WM_TOOL_LOG_TEXT when it differs from *posted, which keeps the
// text alive until the message is handled.
void ToolShowStatusLine(UiWindow dialog, int32_t id, const std::string& status, bool post, std::string* posted);

// Shows a run's last status in the control `id` through the same queue as ToolShowStatusLine's posts, so
// that a line posted by a status timer just before is not handled after it. `text` must stay unchanged
// until the window is gone (a literal, or a text kept in the tool's state).
void ToolPostFinalStatus(UiWindow dialog, int32_t id, const char* text);

// True once the dialog was destroyed while the work still runs, or a headless run was interrupted
// (UiInterruptedHeadless: Ctrl-C, SIGTERM): the work should stop soon, as cancelled; the process
// waits for it before it ends.
bool ToolCancelRequested();

// Calls callback with the dialog every periodMs milliseconds (timer 1 of the dialog); false when
// there is no dialog.
bool ToolSetTimer(ToolTimerFn callback, uint32_t periodMs);
void ToolSetWindowHook(ToolWindowHook hook);

// Questions and notices over the dialog (over the owner while there is no dialog), captioned with
// ToolCaption; any thread may call them.
// Yes/No, or Yes/No/Cancel when flags with the low five bits cleared are 32; the low five bits pick
// the default: 0 the second button, 2 the third, others the first. 1 Yes, 0 No, 2 otherwise.
int32_t ToolAskYesNoCancel(const char* question, uint32_t flags);
// Tests: hook(question) runs on the asking thread just before ToolAskYesNoCancel shows its box.
// Headless, where a box answers at once, it stands for the time the box is open, so that a test can
// let other work happen behind a question. Null removes it.
typedef void (*ToolQuestionTestHook)(const char* question);
void ToolSetQuestionTestHook(ToolQuestionTestHook hook);
// OK, or OK/Cancel when flags with the low five bits cleared are 32; the low five bits 2 make the
// second button the default. 0 for OK, 2 otherwise.
int32_t ToolAskOkCancel(const char* message, uint32_t flags);
// A notice with the error icon, the tool's caption and an OK button, over the tool's window.
void ToolShowError(const char* message);
// The text box over the dialog (or the owner), titled with ToolCaption.
void ToolShowTextBox(const char* text);
// The switch help of a work function that found its switches wrong, before it did anything else: the
// text box alone, over the owner, titled with ToolCaption; the tool's window, which would show empty
// behind it, is hidden (the work then ends with TOOL_EXIT_BAD_SWITCHES, which closes it).
void ToolShowSwitchHelp(const char* text);
// The About box of a tool that reads an input: an "Input" heading with the video and audio formats it
// found (a line each where known), a blank line, then the tool's own text.
void ToolShowAboutWithInput(const std::string& videoFormat, const std::string& soundFormat, const char* about);

// For tools without the runner window: records the owner of the three boxes below (the other two
// arguments are not used).
void ToolSetOwner(InstanceHandle instance, UiWindow owner, int32_t autoClose);
// Yes/No with the question icon and an empty caption; defaultNo makes No the default. Then
// ToolPumpMessages. True for Yes.
bool ToolAskYesNo(const char* question, bool defaultNo);
// A notice with the error or the information icon and an empty caption; returns ToolPumpMessages().
int32_t ToolShowInfo(const char* text, bool error);
// The same with a caption.
void ToolShowMessage(const char* text, const char* caption, bool error);
// Dispatches every pending message of this thread without waiting: 0 when the queue is empty,
// non-zero when a quit message was taken.
int32_t ToolPumpMessages();
