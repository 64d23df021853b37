// Key codes, the event queue and the per-frame input state of the window layer.
#include <algorithm>
#include <cstring>

#include "analyzer/grix.h"

namespace {

// Keyboard scancodes by their USB usage numbers (host/ui's raw input reports these).
enum : int32_t {
  // Enumerators without a value continue from the one above, so the order of the names matters.
  // The letter, digit, punctuation, function and keypad runs are also used as ranges with
  // subtraction below; an explicit value appears wherever the sequence skips codes or unnamed
  // keys.
  SC_A = 4,
  SC_Z = 29,
  SC_1 = 30,
  SC_0 = 39,
  SC_RETURN = 40,
  SC_ESCAPE,
  SC_BACKSPACE,
  SC_TAB,
  SC_SPACE,
  SC_MINUS,
  SC_EQUALS,
  SC_LEFTBRACKET,
  SC_RIGHTBRACKET,
  SC_BACKSLASH,
  SC_NONUSHASH,
  SC_SEMICOLON,
  SC_APOSTROPHE,
  SC_GRAVE,
  SC_COMMA,
  SC_PERIOD,
  SC_SLASH,
  SC_CAPSLOCK,
  SC_F1,
  SC_F12 = 69,
  SC_SCROLLLOCK = 71,
  SC_INSERT = 73,
  SC_HOME,
  SC_PAGEUP,
  SC_DELETE,
  SC_END,
  SC_PAGEDOWN,
  SC_RIGHT,
  SC_LEFT,
  SC_DOWN,
  SC_UP,
  SC_NUMLOCK,
  SC_KP_DIVIDE,
  SC_KP_MULTIPLY,
  SC_KP_MINUS,
  SC_KP_PLUS,
  SC_KP_ENTER,
  SC_KP_1,
  SC_KP_9 = 97,
  SC_KP_0,
  SC_KP_PERIOD,
  SC_APPLICATION = 101,
  SC_F13 = 104,
  SC_F16 = 107,
  SC_LCTRL = 224,
  SC_LSHIFT,
  SC_LALT,
  SC_LGUI,
  SC_RCTRL,
  SC_RSHIFT,
  SC_RALT,
  SC_RGUI,
};

// The US-layout character of a main-block key, 0 for other keys.
int32_t UsCharacter(int32_t scancode) {
  if (scancode >= SC_A && scancode <= SC_Z) return 'A' + scancode - SC_A;
  if (scancode >= SC_1 && scancode < SC_0) return '1' + scancode - SC_1;
  // The zero key follows 9 in scancode order (39 after 38), so the arithmetic for 1 to 9 cannot
  // cover it.
  if (scancode == SC_0) return '0';
  // One character per scancode from 45 to 56. The embedded zero holds the place of SC_NONUSHASH;
  // without it every later character would shift by one. For SC_SEMICOLON, 51 - 45 = 6 picks ';'.
  static const char kPunctuation[] = "-=[]\\\0;'`,./";  // SC_MINUS .. SC_SLASH, SC_NONUSHASH has none
  if (scancode >= SC_MINUS && scancode <= SC_SLASH) return kPunctuation[scancode - SC_MINUS];
  return 0;
}

// The test for zero is needed because strchr also finds the terminator and would accept 0 as a
// listed character.
bool IsLayoutCharacter(int32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c != 0 && std::strchr(";=,-./`[\\]'", c) != nullptr);
}

// Keypad digits 1..9, 0 and the decimal point with Num Lock off: the navigation codes of the keys
// without the E0 prefix.
constexpr int32_t kKeypadNavigation[11] = {GRIX_KEY_KP_END,   GRIX_KEY_KP_DOWN,  GRIX_KEY_KP_PAGEDOWN,
                                           GRIX_KEY_KP_LEFT,  GRIX_KEY_KP_CLEAR, GRIX_KEY_KP_RIGHT,
                                           GRIX_KEY_KP_HOME,  GRIX_KEY_KP_UP,    GRIX_KEY_KP_PAGEUP,
                                           GRIX_KEY_KP_INSERT, GRIX_KEY_KP_DELETE};

// A release leaves pressed alone, so a click that begins and ends within one frame shows both
// edges with down at 0. A double click counts as a press too.
void SetButtonFlags(grix_button& button, int32_t kind) {
  if (kind == GRIX_EVENT_BUTTON_UP) {
    button.released = 1;
    button.down = 0;
    return;
  }
  button.down = button.pressed = 1;
  if (kind == GRIX_EVENT_DOUBLE_CLICK) button.double_clicked = 1;
}

// The first zero marks the end of the text, which relies on typed being cleared at the start of
// each frame. When all GRIX_MAX_TYPED slots are used, further characters are dropped and no
// terminating zero remains.
void AppendTyped(grix_state* state, int32_t character) {
  int32_t n = 0;
  while (n < GRIX_MAX_TYPED && state->typed[n]) ++n;
  if (n < GRIX_MAX_TYPED) state->typed[n] = character;
}

// Events in order while their sources strictly increase and, after the first, while their position
// equals the render mouse; a character event stops too. Returns how many to apply.
int32_t EventsBeforeMove(const grix_clock* clock, const grix_state* state) {
  // The mouse position compared here is still the previous frame's, since grix_process_input maps
  // the cursor after the events. The first event is exempt from the comparison so that the queue
  // advances even when the mouse has moved. With equal positions and sources 1, 2, 2 the result is
  // 2.
  int32_t n = 0;
  for (; n < clock->event_count; ++n) {
    const grix_event& e = clock->events[n];
    if (e.kind == GRIX_EVENT_CHAR) break;
    if (n > 0 && (e.source <= clock->events[n - 1].source || e.x != state->mouse_x || e.y != state->mouse_y)) break;
  }
  return n;
}

}  // namespace

// Main-block keys follow the active layout where it gives a character the key codes cover, and
// fall back to the US character otherwise. Scancode 4 with layout character 'q' gives 'Q'; with 0
// it gives 'A'.
int32_t grix_key_code(int32_t scancode, int32_t layout_char, bool num_lock) {
  if (const int32_t us = UsCharacter(scancode)) {
    const int32_t local = layout_char >= 'a' && layout_char <= 'z' ? layout_char - 'a' + 'A' : layout_char;
    return IsLayoutCharacter(local) ? local : us;
  }
  if (scancode >= SC_F1 && scancode <= SC_F12) return GRIX_KEY_F1 + scancode - SC_F1;
  // F13 does not follow F12 in scancodes (104 after 69) but does in key codes, hence the separate
  // range and the offset of 12.
  if (scancode >= SC_F13 && scancode <= SC_F16) return GRIX_KEY_F1 + 12 + scancode - SC_F13;
  if (scancode >= SC_KP_1 && scancode <= SC_KP_PERIOD) {
    const int32_t index = scancode - SC_KP_1;  // 1..9, 0, decimal point
    if (!num_lock) return kKeypadNavigation[index];
    if (scancode == SC_KP_PERIOD) return 0x6E;
    // Keypad 0 comes after 9, at index 9, so it needs its own case; keypad 1 has index 0 and
    // becomes GRIX_KEY_KP_0 + 1.
    return scancode == SC_KP_0 ? GRIX_KEY_KP_0 : GRIX_KEY_KP_0 + 1 + index;
  }
  switch (scancode) {
    case SC_RETURN: return GRIX_KEY_RETURN;
    case SC_ESCAPE: return GRIX_KEY_ESCAPE;
    case SC_BACKSPACE: return GRIX_KEY_BACKSPACE;
    case SC_TAB: return GRIX_KEY_TAB;
    case SC_SPACE: return GRIX_KEY_SPACE;
    case SC_CAPSLOCK: return GRIX_KEY_CAPSLOCK;
    case SC_SCROLLLOCK: return GRIX_KEY_SCROLLLOCK;
    case SC_NUMLOCK: return GRIX_KEY_NUMLOCK;
    case SC_INSERT: return GRIX_KEY_INSERT;
    case SC_HOME: return GRIX_KEY_HOME;
    case SC_PAGEUP: return GRIX_KEY_PAGEUP;
    case SC_DELETE: return GRIX_KEY_DELETE;
    case SC_END: return GRIX_KEY_END;
    case SC_PAGEDOWN: return GRIX_KEY_PAGEDOWN;
    case SC_RIGHT: return GRIX_KEY_RIGHT;
    case SC_LEFT: return GRIX_KEY_LEFT;
    case SC_DOWN: return GRIX_KEY_DOWN;
    case SC_UP: return GRIX_KEY_UP;
    case SC_KP_DIVIDE: return 0x6F;
    case SC_KP_MULTIPLY: return 0x6A;
    case SC_KP_MINUS: return 0x6D;
    case SC_KP_PLUS: return 0x6B;
    case SC_KP_ENTER: return GRIX_KEY_KP_ENTER;
    case SC_APPLICATION: return GRIX_KEY_APPS;
    case SC_LCTRL: return GRIX_KEY_LCONTROL;
    case SC_RCTRL: return GRIX_KEY_RCONTROL;
    case SC_LSHIFT: return GRIX_KEY_LSHIFT;
    case SC_RSHIFT: return GRIX_KEY_RSHIFT;
    case SC_LALT: return GRIX_KEY_LALT;
    case SC_RALT: return GRIX_KEY_RALT;
    case SC_LGUI: return GRIX_KEY_LWIN;
    case SC_RGUI: return GRIX_KEY_RWIN;
    // Remaining scancodes, SC_NONUSHASH among them, stay distinct from one another through the
    // offset.
    default: return GRIX_KEY_OTHER + scancode;
  }
}

// A full queue refuses the new event and keeps the older ones. The flag makes grix_process_input
// copy the real key and button state once the queue has emptied.
bool grix_queue_event(grix_clock* clock, const grix_event& event) {
  if (clock->event_count >= GRIX_QUEUE_SLOTS) {
    clock->events_dropped = true;
    return false;
  }
  clock->events[clock->event_count++] = event;
  return true;
}

// Derives one key from a left and right pair. An edge is reported only when the pair as a whole
// changes: pressing right Shift while left Shift is held gives no second press, and releasing one
// while the other is down gives no release. The last term of each edge covers both halves changing
// in the same frame, when neither of the first two may hold.
void grix_combine_keys(grix_state* state, int32_t combined, int32_t first, int32_t second) {
  const grix_key& a = state->keys[first];
  const grix_key& b = state->keys[second];
  grix_key& c = state->keys[combined];
  c.down = a.down || b.down;
  c.pressed = (a.pressed && !b.down) || (b.pressed && !a.down) || (a.pressed && b.pressed);
  c.released = (a.released && !b.down) || (b.released && !a.down) || (a.released && b.released);
}

// Returns 0 only for a character event, which the caller must store itself. Other events return 1,
// including those whose code is out of range and therefore ignored.
int32_t grix_apply_event(grix_state* state, const grix_event& event) {
  switch (event.kind) {
    case GRIX_EVENT_BUTTON_DOWN:
    case GRIX_EVENT_BUTTON_UP:
    case GRIX_EVENT_DOUBLE_CLICK:
      if (event.code < 0 || event.code > 2) break;
      SetButtonFlags(state->buttons[event.code], event.kind);
      // A press or release replaces the sampled cursor position with its own, so the mouse
      // coordinates computed later belong to the click. With several such events in a frame the
      // last one wins.
      if (event.kind != GRIX_EVENT_DOUBLE_CLICK) {
        state->client_mouse_x = event.x;
        state->client_mouse_y = event.y;
      }
      break;
    case GRIX_EVENT_KEY_DOWN:
      if (event.code >= 0 && event.code < 128) state->keys[event.code].down = state->keys[event.code].pressed = 1;
      break;
    case GRIX_EVENT_KEY_UP:
      if (event.code >= 0 && event.code < 128) {
        state->keys[event.code].released = 1;
        state->keys[event.code].down = 0;
      }
      break;
    case GRIX_EVENT_CHAR:
      return 0;
    default:
      break;
  }
  // Recomputed after each applied event from the halves' current flags, so the combined modifiers
  // never lag behind them.
  grix_combine_keys(state, GRIX_KEY_SHIFT, GRIX_KEY_LSHIFT, GRIX_KEY_RSHIFT);
  grix_combine_keys(state, GRIX_KEY_CONTROL, GRIX_KEY_LCONTROL, GRIX_KEY_RCONTROL);
  grix_combine_keys(state, GRIX_KEY_ALT, GRIX_KEY_LALT, GRIX_KEY_RALT);
  return 1;
}

// Turns the queued events and sampled cursor into one frame of input. The order matters: edges are
// cleared, events applied, then mouse coordinates mapped, and only then are the look angles and
// movement derived.
void grix_process_input(grix_clock* clock, grix_state* state) {
  state->frame_time = clock->frame_time;
  state->running_time += clock->frame_time;
  state->frame_ms = static_cast<uint64_t>(state->frame_time * 1e3 + 0.5);
  state->frame_ns = static_cast<uint64_t>(state->frame_time * 1e9 + 0.5);
  // Rounded from the running sum of seconds instead of adding up frame_ms, so the rounding of
  // single frames does not accumulate.
  state->running_ms = static_cast<uint64_t>(state->running_time * 1e3 + 0.5);
  state->running_ns = static_cast<uint64_t>(state->running_time * 1e9 + 0.5);

  // Typed text and edges last one frame; the down flags carry over until a release arrives.
  std::memset(state->typed, 0, sizeof state->typed);
  for (grix_button& b : state->buttons) b.pressed = b.released = b.double_clicked = 0;
  for (grix_key& k : state->keys) k.pressed = k.released = 0;
  state->client_mouse_x = clock->cursor_x;
  state->client_mouse_y = clock->cursor_y;

  // Without a limiting mode the whole queue is applied. If both mode bits are set, one event per
  // frame takes precedence.
  int32_t applied = clock->event_count;
  if (state->input_mode & GRIX_ONE_EVENT_PER_FRAME)
    applied = std::min(clock->event_count, 1);
  else if (state->input_mode & GRIX_STOP_AT_MOVE)
    applied = EventsBeforeMove(clock, state);
  const bool special = applied != clock->event_count || (state->input_mode & (GRIX_ONE_EVENT_PER_FRAME | GRIX_STOP_AT_MOVE));
  for (int32_t i = 0; i < applied; ++i)
    if (!grix_apply_event(state, clock->events[i])) AppendTyped(state, clock->events[i].code);
  // Characters behind the stopping point are delivered now, while other events move to the front
  // in their order for the next frame. With one event per frame, key down, character, key up
  // applies the first, types the second and keeps the third. Compacting in place works because
  // kept never passes i.
  int32_t kept = 0;
  for (int32_t i = applied; i < clock->event_count; ++i) {
    if (special && clock->events[i].kind == GRIX_EVENT_CHAR)
      AppendTyped(state, clock->events[i].code);
    else
      clock->events[kept++] = clock->events[i];
  }
  clock->event_count = kept;

  // A full queue may have lost a release: once the queue is drained the down flags follow the keys and
  // buttons as they are (no edges), so nothing stays down for good.
  if (clock->events_dropped && clock->event_count == 0) {
    for (int32_t code = 0; code < 128; ++code) state->keys[code].down = clock->keyboard[code];
    for (int32_t b = 0; b < 3; ++b) state->buttons[b].down = clock->raw_buttons[b];
    // The combined keys have to be derived again, since their halves were just overwritten.
    grix_combine_keys(state, GRIX_KEY_SHIFT, GRIX_KEY_LSHIFT, GRIX_KEY_RSHIFT);
    grix_combine_keys(state, GRIX_KEY_CONTROL, GRIX_KEY_LCONTROL, GRIX_KEY_RCONTROL);
    grix_combine_keys(state, GRIX_KEY_ALT, GRIX_KEY_LALT, GRIX_KEY_RALT);
    clock->events_dropped = false;
  }

  // A client area without size would cause a division by zero below.
  if (state->client_width > 0 && state->client_height > 0) {
    // A render size of 0 means rendering at the client size.
    const int32_t rw = state->render_width ? state->render_width : state->client_width;
    const int32_t rh = state->render_height ? state->render_height : state->client_height;
    // The product is widened to 64 bits before dividing. Client x 960 in a width of 1920 becomes
    // 640 at a render width of 1280.
    state->mouse_x = static_cast<int32_t>(int64_t{state->client_mouse_x} * rw / state->client_width);
    state->mouse_y = static_cast<int32_t>(int64_t{state->client_mouse_y} * rh / state->client_height);
    // Without a valid previous position the movement is 0, which avoids a jump on the first frame.
    state->mouse_dx = clock->previous_valid ? state->mouse_x - clock->previous_mouse_x : 0;
    state->mouse_dy = clock->previous_valid ? state->mouse_y - clock->previous_mouse_y : 0;
    clock->previous_mouse_x = state->mouse_x;
    clock->previous_mouse_y = state->mouse_y;
    clock->previous_valid = true;
    state->virtual_mouse_x =
        static_cast<int32_t>(int64_t{state->virtual_width} * state->client_mouse_x / state->client_width);
    state->virtual_mouse_y =
        static_cast<int32_t>(int64_t{state->virtual_height} * state->client_mouse_y / state->client_height);
  } else {
    // Forgets the old position, so the first frame after the area regains a size starts with no
    // movement.
    clock->previous_valid = false;
  }

  // Yaw wraps into -180 to 180 (190 becomes -170), while pitch stops at straight up or down.
  state->yaw -= state->mouse_dx * state->look_sensitivity;
  state->pitch -= state->mouse_dy * state->look_sensitivity;
  if (state->yaw > 180) state->yaw -= 360;
  if (state->yaw < -180) state->yaw += 360;
  state->pitch = std::clamp(state->pitch, -90.0f, 90.0f);

  // The mask keeps the index within 0 to 127 whatever the table holds.
  const auto down = [&](int32_t code) { return state->keys[code & 127].down != 0; };
  // Opposite directions add up to 0 when held together. For side, left is positive and right
  // negative.
  state->forward = (down(state->key_position['W']) || down(GRIX_KEY_UP) || down(GRIX_KEY_KP_UP)) ? 1.0f : 0.0f;
  if (down(state->key_position['S']) || down(GRIX_KEY_DOWN) || down(GRIX_KEY_KP_DOWN)) state->forward -= 1;
  state->side = (down(state->key_position['D']) || down(GRIX_KEY_RIGHT) || down(GRIX_KEY_KP_RIGHT)) ? -1.0f : 0.0f;
  if (down(state->key_position['A']) || down(GRIX_KEY_LEFT) || down(GRIX_KEY_KP_LEFT)) state->side += 1;

  if (state->magnifier_key) {
    int32_t key = state->magnifier_key;
    // Letter keys are stored under their upper-case codes, so a lower-case setting has to be
    // converted before the lookup.
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    state->magnifier_held = key >= 0 && key < 128 && state->keys[key].down;
  }
}

// Holds the loop to at most about 120 frames a second and sets the frame_time that
// grix_process_input reads.
void grix_pace(grix_clock* clock, void (*pump)()) {
  // 1/120 s as the single-precision value the pacing has always compared against.
  constexpr uint64_t kMinimumFrameNs = static_cast<uint64_t>(static_cast<double>(1.0f / 120.0f) * 1e9);
  uint64_t now = clock->now_ns();
  // The first call has no earlier frame to measure from, so it only records the start and leaves
  // frame_time as it was.
  if (clock->last_frame_ns == 0) {
    clock->last_frame_ns = now;
    clock->remembered_frame_time = 0.1f;
    return;
  }
  if (now < clock->last_frame_ns + kMinimumFrameNs) {
    while (now < clock->last_frame_ns + kMinimumFrameNs) {
      // Sleeps in short steps and reads the clock again, as a sleep may last longer than asked.
      clock->sleep_ms(1);
      now = clock->now_ns();
    }
    // Runs only after a wait, once, and may be null.
    if (pump) pump();
  }
  const float d = static_cast<float>(static_cast<double>(now - clock->last_frame_ns) * 1e-9);
  // A single long frame is reported with the last normal duration, hiding the hitch; a second in a
  // row reports 0.1. Durations of 0.016, 0.5 and 0.5 s give 0.016, 0.016 and 0.1.
  if (d > 0.1f) {
    clock->frame_time = clock->remembered_frame_time;
    clock->remembered_frame_time = 0.1f;
  } else {
    clock->frame_time = clock->remembered_frame_time = d;
  }
  // The time was read before pump ran, so whatever pump takes counts towards the next frame.
  clock->last_frame_ns = now;
}
