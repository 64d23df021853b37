// The back end without a display: nothing is drawn. Message boxes go to stderr as "caption: text"
// and answer with the next scripted answer (UiSetScriptedAnswers, ZEL_HEADLESS_ANSWERS) or their
// default button; the text a program puts into a static control (a tool's
// progress line) or a read-only edit (its log) is written to stderr, the log only from where the
// earlier text ends; the clipboard is kept in the process.
//
// Ctrl-C and SIGTERM, once a message loop runs, ask every window the user could close to close, as
// the windowed back end does; UiInterruptedHeadless() then tells a tool to stop without asking. With
// no such window, or at a second signal, the signal takes its default action at once. Signals that
// were ignored stay ignored.
#include <pthread.h>
#include <semaphore.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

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

UiButton HeadlessMessageBox(UiWindow, const char* caption, const char* text, UiIcon, UiButtons buttons,
                            int32_t defaultButton) {
  if (*caption)
    std::fprintf(stderr, "%s: %s\n", caption, text);
  else
    std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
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
  return -1;
}

// The length of the longest end of before that starts after: a log shows the last part of a text
// that grows at its end, so this much of after was printed already.
size_t Overlap(const std::string& before, const std::string& after) {
  for (size_t length = std::min(before.size(), after.size()); length > 0; --length)
    if (before.compare(before.size() - length, length, after, 0, length) == 0) return length;
  return 0;
}

void HeadlessControlTextChanged(UiWindow, const UiWindowView& control, const std::string& before) {
  std::string printed;
  if (control.kind == UI_CONTROL_STATIC)
    printed = control.text;
  else if (control.kind == UI_CONTROL_EDIT && (control.flags & UI_CONTROL_READONLY))
    printed = control.text.substr(Overlap(before, control.text));
  else
    return;
  if (printed.empty()) return;
  if (printed.back() != '\n') printed += '\n';
  std::fwrite(printed.data(), 1, printed.size(), stderr);
  std::fflush(stderr);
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

const UiBackend headless = {"headless",           HeadlessAvailable,          HeadlessMessageBox,
                            HeadlessPump,         HeadlessControlTextChanged, HeadlessSetClipboard,
                            HeadlessGetClipboard, HeadlessWorkArea,           HeadlessScreen,
                            HeadlessDisplays,     HeadlessHasDisplayMode,     HeadlessGlMakeCurrent,
                            HeadlessGlPresent};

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
