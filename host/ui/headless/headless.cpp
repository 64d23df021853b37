// The back end without a display: nothing is drawn. Message boxes go to stderr as "caption: text"
// and answer with the next scripted answer (UiSetScriptedAnswers, ZEL_HEADLESS_ANSWERS) or their
// default button; menus take the next scripted pick (UiSetScriptedMenuPicks, ZEL_HEADLESS_MENU_PICKS)
// or none; the clipboard is kept in the process.
//
// A tool window (one with status fields, see status_line.h) is shown as text on stderr: its status
// line, kept up to date (redrawn in place on a terminal, a line now and then on a pipe), and when
// the window goes, its final fields once. The text a program puts into a read-only edit (a tool's
// log) is written from where the earlier text ends; in windows without status fields, so is every
// text a program puts into a static control. Writes to a stderr whose reader has gone fail quietly
// instead of raising SIGPIPE.
//
// Ctrl-C and SIGTERM, once a message loop runs, ask every window the user could close to close, as
// the windowed back end does; UiInterruptedHeadless() then tells a tool to stop without asking. With
// no such window, or at a second signal, the signal takes its default action at once. Signals that
// were ignored stay ignored.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "host/ui/headless/status_line.h"
#include "host/ui/ui_backend.h"

namespace {

bool HeadlessAvailable() { return true; }

std::mutex answersLock;
std::deque<UiButton> answers;
bool answersSet = false;  // by a call or from the variable

bool ParseAnswers(const char* text, std::deque<UiButton>* out) {
  static const struct {
    const char* word;
    UiButton button;
  } words[] = {{"yes", UI_BUTTON_YES}, {"no", UI_BUTTON_NO}, {"ok", UI_BUTTON_OK}, {"cancel", UI_BUTTON_CANCEL}};
  out->clear();
  for (const char* p = text ? text : ""; *p;) {
    const char* end = std::strchr(p, ',');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    bool known = false;
    for (const auto& w : words)
      if (length == std::strlen(w.word) && strncasecmp(p, w.word, length) == 0) {
        out->push_back(w.button);
        known = true;
      }
    if (!known) return false;
    p += length + (end ? 1 : 0);
  }
  return true;
}

// The next scripted answer when the set has it, else the default button.
UiButton NextAnswer(UiButtons buttons, int32_t defaultButton) {
  std::lock_guard<std::mutex> guard(answersLock);
  if (!answersSet) {
    answersSet = true;
    if (!ParseAnswers(std::getenv("ZEL_HEADLESS_ANSWERS"), &answers)) {
      answers.clear();
      std::fprintf(stderr, "ZEL_HEADLESS_ANSWERS: only yes, no, ok and cancel are answers\n");
    }
  }
  UiButton fallback = UiButtonAt(buttons, defaultButton);
  if (answers.empty()) return fallback;
  UiButton answer = answers.front();
  answers.pop_front();
  for (int32_t position = 0; position < 3; ++position)
    if (UiButtonAt(buttons, position) == answer) return answer;
  return fallback;
}

std::mutex picksLock;
std::deque<int32_t> picks;
bool picksSet = false;  // by a call or from the variable

bool ParsePicks(const char* text, std::deque<int32_t>* out) {
  out->clear();
  for (const char* p = text ? text : ""; *p;) {
    const char* end = std::strchr(p, ',');
    const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length == 0 || length > 6) return false;
    int32_t pick = 0;
    for (size_t i = 0; i < length; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
      pick = pick * 10 + (p[i] - '0');
    }
    out->push_back(pick);
    p += length + (end ? 1 : 0);
  }
  return true;
}

// ---- Writing to stderr ----

// Everything this back end writes, and the status lines, are kept in order by this lock.
std::mutex outputLock;

// Writes text to stderr whole. SIGPIPE is held back on this thread meanwhile, and one the write
// raised is taken, so a reader that has gone does not end the program.
void WriteStderr(const std::string& text) {
  sigset_t pipeSignal, before, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE);
  for (size_t done = 0; done < text.size();) {
    ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      if (written < 0 && errno == EPIPE && !alreadyPending) {
        const timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
      }
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Status lines ----

// The status line of one tool window. Callers hold outputLock.
struct StatusShown {
  std::string frozen;      // the line when the bar became full; later changes are the window's end
  std::string line;        // the line last shown
  int64_t shownMs = -1;
  int32_t shownStep = -1;
  bool onScreen = false;   // on a terminal, without its line end
  bool pending = true;     // a field changed, or the line was cleared, since it was last looked at
};
std::map<UiWindow, StatusShown> statusShown;

// How long a thread that waits for messages sleeps at most while a status line may be due.
constexpr int32_t STATUS_POLL_MS = 100;

// Terminal lines on screen are cleared so that other text starts at the line's beginning; they are
// drawn again when next due.
void ClearStatusLines() {
  for (auto& [window, shown] : statusShown)
    if (shown.onScreen) {
      WriteStderr("\r\033[K");
      shown.onScreen = false;
      shown.shownMs = -1;
      shown.pending = true;
    }
}

// Shows the window's line when it differs from what is shown and is due (or always, at the end).
void ShowStatus(const UiWindowView& window, StatusShown& shown, bool atEnd) {
  int32_t columns;
  const UiStatusForm form = UiStatusFormOfStderr(&columns);
  const std::string line = shown.frozen.empty() ? UiStatusLine(window) : shown.frozen;
  const int32_t step = UiStatusStep(window);
  if (line.empty() || (line == shown.line && (form != UI_STATUS_TERMINAL || shown.onScreen))) {
    shown.pending = false;
    return;
  }
  const int64_t now = NowMs();
  if (!atEnd && !UiStatusDue(form, shown.shownMs, shown.shownStep, now, step)) return;
  shown.pending = false;
  if (form == UI_STATUS_TERMINAL) {
    WriteStderr("\r" + UiStatusCut(line, columns - 1) + "\033[K");
    shown.onScreen = true;
  } else if (form == UI_STATUS_LINES) {
    if (shown.onScreen) WriteStderr("\n");
    shown.onScreen = false;
    WriteStderr(line + "\n");
  }
  shown.line = line;
  shown.shownMs = now;
  shown.shownStep = step;
}

// Text that is not the status line: whole lines, after any status line on screen.
void WriteLines(std::string text) {
  if (text.empty()) return;
  if (text.back() != '\n') text += '\n';
  std::lock_guard<std::mutex> guard(outputLock);
  ClearStatusLines();
  WriteStderr(text);
}

// ---- The back end ----

UiButton HeadlessMessageBox(UiWindow, const char* caption, const char* text, UiIcon, UiButtons buttons,
                            int32_t defaultButton) {
  WriteLines(*caption ? std::string(caption) + ": " + text : std::string(text));
  return NextAnswer(buttons, defaultButton);
}

// ---- Interrupts ----

sem_t signalled;  // posted by the handler, taken by the thread that answers
std::atomic<int> pendingSignal{0};  // the first signal; lock-free, so the handler may use it
std::atomic<bool> interrupted{false};

void DefaultAction(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void NoteSignal(int signal) {
  if (pendingSignal.exchange(signal) != 0) {
    DefaultAction(signal);
    return;
  }
  sem_post(&signalled);
}

// Answers the first signal on a thread of its own: the handler itself may not touch the windows.
void AnswerSignals() {
  while (sem_wait(&signalled) != 0) {
  }
  interrupted = true;
  if (UiModelCloseActiveWindows() == 0) DefaultAction(pendingSignal);
}

constexpr int kSignals[] = {SIGINT, SIGTERM};
bool handled[2] = {};

// A forked child has no thread to answer: it takes the signals' default actions again.
void RestoreDefaultsInChild() {
  for (int i = 0; i < 2; ++i)
    if (handled[i]) std::signal(kSignals[i], SIG_DFL);
}

void InstallSignalHandlers() {
  if (sem_init(&signalled, 0, 0) != 0) return;
  std::thread(AnswerSignals).detach();
  pthread_atfork(nullptr, nullptr, RestoreDefaultsInChild);
  for (int i = 0; i < 2; ++i) {
    struct sigaction action = {};
    if (sigaction(kSignals[i], nullptr, &action) != 0 || action.sa_handler != SIG_DFL) continue;
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    handled[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

// The first message loop installs the handlers: a program without one ends at a signal as usual.
int32_t HeadlessPump() {
  static std::once_flag installed;
  std::call_once(installed, InstallSignalHandlers);
  std::lock_guard<std::mutex> guard(outputLock);
  for (auto& [handle, shown] : statusShown) {
    UiWindowView window;
    if (shown.pending && UiModelWindowView(handle, &window)) ShowStatus(window, shown, false);
  }
  return statusShown.empty() ? -1 : STATUS_POLL_MS;
}

// The length of the longest end of before that starts after: a log shows the last part of a text
// that grows at its end, so this much of after was printed already.
size_t Overlap(const std::string& before, const std::string& after) {
  for (size_t length = std::min(before.size(), after.size()); length > 0; --length)
    if (before.compare(before.size() - length, length, after, 0, length) == 0) return length;
  return 0;
}

void HeadlessControlChanged(UiWindow dialog, const UiWindowView& control, const std::string& before) {
  if (control.kind == UI_CONTROL_EDIT && (control.flags & UI_CONTROL_READONLY)) {
    WriteLines(control.text.substr(Overlap(before, control.text)));
    return;
  }
  if (control.kind != UI_CONTROL_STATIC && control.kind != UI_CONTROL_PROGRESS) return;
  UiWindowView window;
  if (!UiModelWindowView(dialog, &window)) return;
  if (!UiStatusWindow(window)) {
    if (control.kind == UI_CONTROL_STATIC) WriteLines(control.text);
    return;
  }
  // The line is shown by the next pump of a thread that waits for messages (after the change that
  // the window's own thread is making as a whole), or at the window's end. When the status bar
  // becomes full the line stays as it is then: what follows are the texts of the end.
  std::lock_guard<std::mutex> guard(outputLock);
  StatusShown& shown = statusShown[dialog];
  shown.pending = true;
  if (control.kind == UI_CONTROL_PROGRESS && (control.flags & UI_CONTROL_STATUS)) {
    const bool full = control.progressHigh > control.progressLow && UiProgressFraction(control) >= 1;
    if (!full)
      shown.frozen.clear();
    else if (shown.frozen.empty())
      shown.frozen = UiStatusLine(window);
  }
}

// At a tool window's end: the line of its full bar when that was not shown yet, the line ended, then
// the window's fields. A window whose status fields never changed did no work to sum up.
void HeadlessWindowDestroyed(const UiWindowView& window) {
  std::lock_guard<std::mutex> guard(outputLock);
  auto found = statusShown.find(window.handle);
  if (found == statusShown.end()) return;
  StatusShown shown = found->second;
  statusShown.erase(found);
  if (!shown.frozen.empty()) ShowStatus(window, shown, true);
  if (shown.onScreen) WriteStderr("\n");
  ClearStatusLines();
  WriteStderr(UiStatusSummary(window));
}

std::mutex clipboardLock;
std::string clipboard;

bool HeadlessSetClipboard(const char* text) {
  std::lock_guard<std::mutex> guard(clipboardLock);
  clipboard = text;
  return true;
}

bool HeadlessGetClipboard(std::string* text) {
  std::lock_guard<std::mutex> guard(clipboardLock);
  *text = clipboard;
  return true;
}

// A screen of 1920 by 1080 pixels, all of it usable.
UiRect HeadlessScreen() { return {0, 0, 1920, 1080}; }
UiRect HeadlessWorkArea(UiWindow) { return HeadlessScreen(); }

std::vector<UiDisplay> HeadlessDisplays() { return {}; }
bool HeadlessHasDisplayMode(int32_t, int32_t) { return false; }

// Nothing is drawn, so there is no OpenGL either.
bool HeadlessGlMakeCurrent(UiWindow) { return false; }
bool HeadlessGlPresent(UiWindow, int32_t) { return false; }

const UiBackend headless = {"headless",           HeadlessAvailable,       HeadlessMessageBox,
                            HeadlessPump,         HeadlessControlChanged,  HeadlessWindowDestroyed,
                            HeadlessSetClipboard, HeadlessGetClipboard,    HeadlessWorkArea,
                            HeadlessScreen,       HeadlessDisplays,        HeadlessHasDisplayMode,
                            HeadlessGlMakeCurrent, HeadlessGlPresent};

}  // namespace

const UiBackend* UiHeadlessBackend() { return &headless; }

bool UiInterruptedHeadless() { return interrupted; }

bool UiSetScriptedAnswers(const char* text) {
  std::deque<UiButton> parsed;
  if (!ParseAnswers(text, &parsed)) return false;
  std::lock_guard<std::mutex> guard(answersLock);
  answers = std::move(parsed);
  answersSet = true;
  return true;
}

bool UiSetScriptedMenuPicks(const char* text) {
  std::deque<int32_t> parsed;
  if (!ParsePicks(text, &parsed)) return false;
  std::lock_guard<std::mutex> guard(picksLock);
  picks = std::move(parsed);
  picksSet = true;
  return true;
}

int32_t UiHeadlessMenuPick(const UiMenuItem* items, int32_t count) {
  std::lock_guard<std::mutex> guard(picksLock);
  if (!picksSet) {
    picksSet = true;
    if (!ParsePicks(std::getenv("ZEL_HEADLESS_MENU_PICKS"), &picks)) {
      picks.clear();
      std::fprintf(stderr, "ZEL_HEADLESS_MENU_PICKS: the picks are item numbers separated by commas\n");
    }
  }
  if (picks.empty()) return 0;
  const int32_t pick = picks.front();
  picks.pop_front();
  if (pick < 1 || pick > count || !items[pick - 1].text || items[pick - 1].greyed) return 0;
  return pick;
}
