// How windows and their controls answer the pointer: scroll bars, the wheel, presses on controls
// and drags, applied to a window as a back end drew it last, so that the user's click goes to what
// was under it on the screen.
#include <algorithm>

#include "host/ui/edit_text.h"
#include "host/ui/ui_backend.h"

namespace {

bool Inside(const UiRect& r, int32_t x, int32_t y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// The window's own scroll bar: page presses and thumb drags become UI_MSG_VSCROLL. True when taken.
bool WindowBarPointer(const UiWindowView& shown, UiPointerState* state, const UiPointerEvent& event) {
  if (!(shown.flags & UI_WINDOW_VSCROLL) || !shown.scrollEnabled) return false;
  const UiThumb thumb = UiWindowThumb(shown);
  if (event.kind == UiPointerEvent::PRESS && event.button == UI_MOUSE_LEFT && event.x >= shown.rect.w) {
    if (event.y < thumb.top) {
      UiPostMessage(shown.handle, UI_MSG_VSCROLL, UI_SCROLL_PAGE_UP, 0);
    } else if (event.y >= thumb.top + thumb.height) {
      UiPostMessage(shown.handle, UI_MSG_VSCROLL, UI_SCROLL_PAGE_DOWN, 0);
    } else {
      state->grip = UiPointerState::WINDOW_THUMB;
      state->gripOffset = event.y - thumb.top;
    }
    return true;
  }
  if (state->grip != UiPointerState::WINDOW_THUMB) return false;
  if (event.kind == UiPointerEvent::MOVE) {
    const int32_t room = std::max(shown.rect.h - thumb.height, 1);
    const int32_t range = std::max(shown.scrollMax + 1 - shown.scrollPage, 0);
    const int32_t position = std::clamp((event.y - state->gripOffset) * range / room, 0, range);
    UiPostMessage(shown.handle, UI_MSG_VSCROLL, UI_SCROLL_THUMB, position);
    return true;
  }
  if (event.kind == UiPointerEvent::RELEASE) {
    state->grip = UiPointerState::NO_GRIP;
    return true;
  }
  return false;
}

// The scroll bar of an edit of several lines: a press above or below the thumb scrolls a page, the
// thumb is dragged. True when taken.
bool EditBarPointer(const UiWindowView& shown, UiPointerState* state, const UiPointerEvent& event) {
  if (event.kind == UiPointerEvent::PRESS && event.button == UI_MOUSE_LEFT) {
    const UiWindowView* edit = UiControlAt(shown, event.x, event.y);
    if (!edit || edit->kind != UI_CONTROL_EDIT || !edit->enabled) return false;
    const UiEditBar bar = UiEditBarOf(*edit);
    if (!Inside(bar.rect, event.x, event.y)) return false;
    const int32_t y = event.y - bar.rect.y, page = std::max(bar.rows - 1, 1);
    if (y < bar.thumb.top) {
      UiModelScrollEdit(edit->handle, edit->editScrollY - page);
    } else if (y >= bar.thumb.top + bar.thumb.height) {
      UiModelScrollEdit(edit->handle, edit->editScrollY + page);
    } else {
      state->grip = UiPointerState::EDIT_THUMB;
      state->gripped = edit->handle;
      state->gripOffset = y - bar.thumb.top;
    }
    return true;
  }
  if (state->grip != UiPointerState::EDIT_THUMB) return false;
  if (event.kind == UiPointerEvent::RELEASE) {
    state->grip = UiPointerState::NO_GRIP;
    state->gripped = UI_NO_WINDOW;
    return true;
  }
  if (event.kind != UiPointerEvent::MOVE) return false;
  for (const UiWindowView& edit : shown.controls) {
    if (edit.handle != state->gripped) continue;
    const UiEditBar bar = UiEditBarOf(edit);
    const int32_t room = std::max(bar.rect.h - bar.thumb.height, 1), range = std::max(bar.lines - bar.rows, 0);
    UiModelScrollEdit(edit.handle, (event.y - bar.rect.y - state->gripOffset) * range / room);
  }
  return true;
}

// The wheel over an edit with a scroll bar scrolls it three lines a notch. True when taken.
bool EditWheel(const UiWindowView& shown, const UiPointerEvent& event) {
  const UiWindowView* edit = UiControlAt(shown, event.x, event.y);
  if (!edit || edit->kind != UI_CONTROL_EDIT || !(edit->flags & UI_CONTROL_VSCROLL) || !edit->enabled) return false;
  UiModelScrollEdit(edit->handle, edit->editScrollY - 3 * event.wheel);
  return true;
}

// A press of the left button on a control: the control hears of it in turn with the keys
// (UiModelPostControlPointer), so that a key typed after a click goes where the click put the focus.
// True when a control took it.
bool PressControl(const UiWindowView& shown, UiPointerState* state, const UiPointerEvent& event) {
  const UiWindowView* control = UiControlAt(shown, event.x, event.y);
  if (!control) return false;
  if (!control->enabled) return true;
  if (control->kind == UI_CONTROL_EDIT && (control->flags & UI_CONTROL_READONLY)) return true;
  int32_t y = event.y;
  if (control->kind == UI_CONTROL_LIST) y += state->listScroll[control->handle];
  UiModelPostControlPointer(control->handle, event.clicks >= 2 ? UI_POINTER_DOUBLE : UI_POINTER_PRESS, event.mods,
                            event.x, y);
  if (control->kind == UI_CONTROL_EDIT) state->pressedEdit = control->handle;
  return true;
}

// The release of the right button on a field the user can edit opens its menu there, as the
// desktop's fields do (UiModelPostControlPointer).
void MenuOnEdit(const UiWindowView& shown, const UiPointerEvent& event) {
  const UiWindowView* control = UiControlAt(shown, event.x, event.y);
  if (!control || control->kind != UI_CONTROL_EDIT || !control->enabled || (control->flags & UI_CONTROL_READONLY)) return;
  UiModelPostControlPointer(control->handle, UI_POINTER_MENU, event.mods, event.x, event.y);
}

}  // namespace

UiThumb UiScrollThumb(int32_t track, int32_t max, int32_t page, int32_t position) {
  const int32_t range = std::max(max + 1, 1);
  UiThumb thumb;
  thumb.height = std::min(std::max(12, track * std::min(page, range) / range), track);
  const int32_t room = std::max(range - page, 1);
  thumb.top = (track - thumb.height) * std::clamp(position, 0, room) / room;
  return thumb;
}

UiThumb UiWindowThumb(const UiWindowView& window) {
  return UiScrollThumb(window.rect.h, window.scrollMax, window.scrollPage, window.scrollPosition);
}

UiEditBar UiEditBarOf(const UiWindowView& edit) {
  UiEditBar bar = {UiEditScrollBarRect(edit.rect, edit.flags), static_cast<int32_t>(UiEditLineStarts(edit.text).size()),
                   UiEditRows(UiEditTextArea(edit.rect, edit.flags)), {}};
  bar.thumb = UiScrollThumb(bar.rect.h, bar.lines - 1, bar.rows, edit.editScrollY);
  return bar;
}

const UiWindowView* UiControlAt(const UiWindowView& window, int32_t x, int32_t y) {
  const std::vector<UiWindowView>& controls = window.controls;
  for (auto control = controls.rbegin(); control != controls.rend(); ++control) {
    if (!control->visible) continue;
    switch (control->kind) {
      case UI_CONTROL_EDIT: case UI_CONTROL_BUTTON: case UI_CONTROL_CHECK: case UI_CONTROL_RADIO:
      case UI_CONTROL_COMBO: case UI_CONTROL_LIST: break;
      default: continue;
    }
    const UiRect r = UiLayOutControl(control->kind, control->flags, control->rect, control->text).frame;
    if (Inside(r.w > 0 && r.h > 0 ? r : control->rect, x, y)) return &*control;
  }
  return nullptr;
}

void UiModelPointer(const UiWindowView& shown, UiPointerState* state, const UiPointerEvent& event) {
  if (WindowBarPointer(shown, state, event) || EditBarPointer(shown, state, event)) return;
  const UiWindow window = shown.handle;
  switch (event.kind) {
    case UiPointerEvent::PRESS:
    case UiPointerEvent::RELEASE: {
      if (event.x >= shown.rect.w) return;  // on the window's scroll bar
      const bool down = event.kind == UiPointerEvent::PRESS, left = event.button == UI_MOUSE_LEFT;
      if (!down && left) state->pressedEdit = UI_NO_WINDOW;
      if (!down && event.button == UI_MOUSE_RIGHT && !event.menuOpen) MenuOnEdit(shown, event);
      bool onControl = false;
      if (down && !event.menuOpen)
        onControl = left ? PressControl(shown, state, event) : UiControlAt(shown, event.x, event.y) != nullptr;
      // A release always reaches the window, so that what a press started there (a drag) ends there
      // wherever the button comes up.
      if (down && (onControl || event.overDrawnItem)) return;
      const uint32_t message = !down ? UI_MSG_MOUSE_UP : event.clicks >= 2 ? UI_MSG_MOUSE_DOUBLE_CLICK : UI_MSG_MOUSE_DOWN;
      UiPostMessage(window, message, event.button, UiPackPoint(event.x, event.y));
      return;
    }
    case UiPointerEvent::MOVE:
      if (state->pressedEdit && event.leftHeld)
        UiModelPostControlPointer(state->pressedEdit, UI_POINTER_DRAG, event.mods, event.x, event.y);
      UiPostMessage(window, UI_MSG_MOUSE_MOVE, 0, UiPackPoint(event.x, event.y));
      return;
    case UiPointerEvent::WHEEL:
      if (EditWheel(shown, event)) return;
      if (!event.overDrawnItem) UiPostMessage(window, UI_MSG_MOUSE_WHEEL, static_cast<uint32_t>(event.wheel * 120), 0);
      return;
  }
}
