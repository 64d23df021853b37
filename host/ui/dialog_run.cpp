// Modal dialogs: a dialog of a template run by a loop of its own over its disabled owner, until its
// procedure ends it. The layer's own procedure stands in front of the caller's: it turns a close
// into the command of id 2 and keeps the result that ends the loop.
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "host/ui/ui_backend.h"

namespace {

struct ModalState {
  UiWindowProc proc;
  bool ended = false;
  intptr_t result = 0;
};

std::mutex modalLock;
std::map<UiWindow, ModalState*> modals;
// The state of the dialog being made on this thread: its procedure sees UI_MSG_CREATE before
// UiCreateDialog gives its handle.
thread_local ModalState* pending = nullptr;

UiDialogTestHook testHook = nullptr;
void* testHookUser = nullptr;

ModalState* StateOf(UiWindow dialog) {
  std::lock_guard<std::mutex> guard(modalLock);
  auto found = modals.find(dialog);
  if (found != modals.end()) return found->second;
  if (!pending) return nullptr;
  modals[dialog] = pending;
  return std::exchange(pending, nullptr);
}

intptr_t ModalProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  ModalState* state = StateOf(dialog);
  if (!state) return UiDefWindowProc(dialog, message, first, second);
  if (message == UI_MSG_CLOSE) {
    message = UI_MSG_COMMAND;
    first = 2;
    second = 0;
  }
  if (state->proc) return state->proc(dialog, message, first, second);
  if (message == UI_MSG_COMMAND && (first & 0xFFFF) <= 2) UiEndDialog(dialog, static_cast<intptr_t>(first & 0xFFFF));
  return 0;
}

}  // namespace

intptr_t UiDialogRun(const char* templateName, UiWindow owner, UiWindowProc proc, void* user) {
  ModalState state;
  state.proc = proc;
  pending = &state;
  UiWindow dialog = UiCreateDialog(templateName, owner, ModalProc, user);
  pending = nullptr;
  if (!dialog) return -1;
  {
    std::lock_guard<std::mutex> guard(modalLock);
    modals[dialog] = &state;
  }
  const bool ownerWasEnabled = UiIsWindowEnabled(owner);
  UiEnableWindow(owner, false);
  if (!state.ended) {
    UiRect rect;
    UiGetWindowRect(dialog, &rect);
    const UiRect placed = UiCentredOver(owner, rect.w, rect.h);
    UiMoveWindow(dialog, placed.x, placed.y);
    UiModelFocusFirstTabStop(dialog);
    UiShowWindow(dialog, true);
    if (testHook) testHook(dialog, templateName, testHookUser);
  }
  // Headless with nobody to drive it, the dialog is closed as by Escape: what its procedure makes of
  // that, or else the end with 2, once the messages waiting are handled.
  const bool unattended = UiIsHeadless() && !testHook;
  if (unattended && !state.ended) UiPostMessage(dialog, UI_MSG_COMMAND, 2, 0);
  UiMessage message;
  while (!state.ended && UiIsWindow(dialog)) {
    if (unattended && !UiPeekMessage(&message)) {
      state.result = 2;
      break;
    }
    if (!unattended) UiGetMessage(&message);
    if (message.message == UI_MSG_QUIT) {
      UiPostQuitMessage(static_cast<int32_t>(message.first));
      state.result = 2;
      break;
    }
    if (UiIsDialogMessage(dialog, &message)) continue;
    UiDispatchMessage(&message);
  }
  if (ownerWasEnabled) UiEnableWindow(owner, true);
  UiDestroyWindow(dialog);
  std::lock_guard<std::mutex> guard(modalLock);
  modals.erase(dialog);
  return state.result;
}

void UiEndDialog(UiWindow dialog, intptr_t result) {
  {
    std::lock_guard<std::mutex> guard(modalLock);
    auto found = modals.find(dialog);
    if (found == modals.end()) return;
    found->second->ended = true;
    found->second->result = result;
  }
  UiPostMessage(dialog, UI_MSG_WAKE, 0, 0);
}

void UiSetDialogTestHook(UiDialogTestHook hook, void* user) {
  testHook = hook;
  testHookUser = user;
}
