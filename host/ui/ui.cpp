#include "host/ui/ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/ui/ui_backend.h"

namespace {

// A standard descriptor that the program was started without is opened on /dev/null: otherwise the
// next file the program opens would take its number, and messages meant for stderr would be written
// into that file.
void FillClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

const UiBackend* UiCurrentBackend() {
  static const UiBackend* chosen = [] {
    FillClosedStandardDescriptors();
    // The font is measured before any window's drawing context exists (ImGui counts allocations in
    // its current context).
    UiLineHeight();
    const char* headless = std::getenv("ZEL_HEADLESS");
    if (headless && std::strcmp(headless, "1") == 0) return UiHeadlessBackend();
    // Windowed back ends, most preferred first; the headless one always runs.
    const UiBackend* const candidates[] = {UiSdlBackend()};
    for (const UiBackend* backend : candidates)
      if (backend->available()) return backend;
    return UiHeadlessBackend();
  }();
  return chosen;
}

bool UiIsHeadless() { return UiCurrentBackend() == UiHeadlessBackend(); }

UiButton UiButtonAt(UiButtons buttons, int32_t position) {
  static const UiButton sets[][3] = {
      {UI_BUTTON_OK},
      {UI_BUTTON_OK, UI_BUTTON_CANCEL},
      {UI_BUTTON_YES, UI_BUTTON_NO},
      {UI_BUTTON_YES, UI_BUTTON_NO, UI_BUTTON_CANCEL},
  };
  static const int32_t counts[] = {1, 2, 2, 3};
  if (buttons < UI_BUTTONS_OK || buttons > UI_BUTTONS_YES_NO_CANCEL) return UI_BUTTON_OK;
  if (position < 0 || position >= counts[buttons]) position = 0;
  return sets[buttons][position];
}

UiButton UiMessageBox(UiWindow owner, const char* caption, const char* text, UiIcon icon, UiButtons buttons,
                      int32_t defaultButton) {
  return UiCurrentBackend()->messageBox(owner, caption ? caption : "", text ? text : "", icon, buttons, defaultButton);
}

namespace {
std::atomic<int32_t> injectedModifiers{0};
std::atomic<bool> headlessPresser{false};
}  // namespace

void UiSetHeadlessPresser(bool present) { headlessPresser.store(present); }

bool UiButtonsCanBePressed() { return !UiIsHeadless() || headlessPresser.load(); }

void UiInjectModifierState(int32_t mods) { injectedModifiers.store(mods); }

int32_t UiGetModifierState() {
  if (UiIsHeadless()) return injectedModifiers.load();
  return UiSdlModifierState();
}

uint32_t UiLastInputTime() { return UiIsHeadless() ? 0 : UiSdlLastInputTime(); }
