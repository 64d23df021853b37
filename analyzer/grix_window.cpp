// The window layer's core: opening the window and its context, the window procedure, the raw-input
// hook that queues events, fatal errors, messages and the allocator.
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analyzer/grix.h"
#include "analyzer/grix_gl.h"

namespace {

// Null until grix_open stores the caller's pointer here. WindowProc and RawInput use it without a
// check, so it must be set before the window and its hook exist; grix_message does check, because
// it can run earlier.
grix_state* theState = nullptr;
grix_clock theClock = {};
UiWindow theWindow = UI_NO_WINDOW;
grix_message_hook messageHook = nullptr;
// Something reached the window (input or a message) since the frame step began; while the step waits
// for that, raw input wakes the wait with a message of its own.
bool heard = false, waiting = false;

// Without a size of its own the window opens at this client size.
constexpr int32_t kDefaultClientWidth = 800, kDefaultClientHeight = 600;

// Records the client area, without the frame. If the rectangle cannot be had, the last known
// placement stays as it was.
void SetPlacement(grix_state* state) {
  UiRect client;
  if (!UiGetWindowRect(theWindow, &client)) return;
  state->x = client.x;
  state->y = client.y;
  state->client_width = client.w;
  state->client_height = client.h;
}

// Each message that arrives sets heard, which ends AwaitInput and keeps the next grix_frame from
// waiting. Closing does not set quit itself: that happens in the UI_MSG_DESTROY case, and the
// placement is saved while the window still exists.
intptr_t WindowProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  grix_state* state = theState;
  heard = true;
  switch (message) {
    case UI_MSG_DESTROY:
      state->quit = 1;
      return 0;
    case UI_MSG_CLOSE:
      // The placement kept is the client area's, as after any other end, so that the next start
      // opens the same client size.
      SetPlacement(state);
      UiDestroyWindow(window);
      return 0;
    case UI_MSG_SET_FOCUS:
      state->active = 1;
      return 0;
    case UI_MSG_KILL_FOCUS:
      state->active = 0;
      return 0;
    case UI_MSG_SIZE:
      return 0;
    default:
      break;
  }
  // Messages from 0x8000 to 0xBFFF belong to the program. Without a hook they are answered with 0
  // and never reach the default procedure.
  if (message >= 0x8000 && message <= 0xBFFF) return messageHook ? messageHook(window, message, first, second) : 0;
  return UiDefWindowProc(window, message, first, second);
}

// Mouse event sources by button (left, middle, right): down, up, double-click.
constexpr int32_t kButtonSources[3][3] = {{0, 1, 6}, {2, 3, 7}, {4, 5, 8}};

// The code points of a UTF-8 text; a stray byte counts as itself.
void QueueCharacters(grix_clock* clock, const char* text) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    uint32_t code = *c;
    int more = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    // The mask strips the length marker from the lead byte, leaving 5, 4 or 3 bits. For C3 A9,
    // more is 1 and C3 & 1F gives 3; the next byte then makes 3 << 6 | 29 = E9 (hex).
    if (more) code &= 0x3F >> more;
    // The terminating zero fails the continuation test, so a sequence cut short at the end of the
    // text never reads past it.
    for (; more > 0 && (c[1] & 0xC0) == 0x80; --more) code = code << 6 | (*++c & 0x3F);
    grix_queue_event(clock, {GRIX_EVENT_CHAR, static_cast<int32_t>(code), 0, 0, 0, GRIX_SOURCE_CHAR});
  }
}

// Keys, text and buttons become queued events whose order matters to grix_process_input, while
// wheel and motion are summed straight into the state and the remaining kinds only set fields of
// the clock.
void RawInput(void*, const UiRawInput& input) {
  grix_clock* clock = &theClock;
  grix_state* state = theState;
  heard = true;
  // Setting heard is not enough while AwaitInput sits in UiGetMessage; the posted message makes
  // that call return so that the loop tests heard again.
  if (waiting) UiPostMessage(theWindow, UI_MSG_WAKE, 0, 0);
  switch (input.kind) {
    case UI_RAW_KEY: {
      const int32_t code = grix_key_code(input.scancode, UiKeyLayoutCharacter(input.scancode), input.numLock);
      grix_queue_event(clock, {input.down ? GRIX_EVENT_KEY_DOWN : GRIX_EVENT_KEY_UP, code, 0, 0, 0, GRIX_SOURCE_KEY});
      break;
    }
    case UI_RAW_TEXT:
      QueueCharacters(clock, input.text);
      break;
    case UI_RAW_BUTTON: {
      const bool twice = input.down && input.clicks >= 2;
      // A press with a click count of 2 or more is queued as a double-click in place of a
      // button-down, not in addition to it. A release is a plain button-up whatever its count.
      const int32_t kind = twice ? GRIX_EVENT_DOUBLE_CLICK : input.down ? GRIX_EVENT_BUTTON_DOWN : GRIX_EVENT_BUTTON_UP;
      clock->raw_buttons[input.button] = input.down;
      grix_queue_event(clock, {kind, input.button, input.x, input.y, input.modifiers << 3,
                               kButtonSources[input.button][twice ? 2 : input.down ? 0 : 1]});
      break;
    }
    case UI_RAW_WHEEL:
      // Several reports within a frame add up. grix_frame zeroes the sum before it pumps, so what
      // that pump brings counts for the new frame.
      state->wheel += input.wheel;
      break;
    case UI_RAW_MOTION:
      state->raw_x += input.dx;
      state->raw_y += input.dy;
      break;
    case UI_RAW_MINIMISED:
      // While paused is set, grix_frame waits for messages just as it does with wait_for_input.
      clock->paused = 1;
      break;
    case UI_RAW_RESTORED:
      clock->paused = 0;
      break;
    case UI_RAW_PAD_ADDED:
    case UI_RAW_PAD_REMOVED:
      // Both countdowns restart at each device change, and grix_poll_pads looks for new pads when
      // one runs out: with frames of 0.25 s, the 0.3 s timer does so in the second frame.
      clock->pad_timer_a = 0.3f;
      clock->pad_timer_b = 2.0f;
      break;
  }
}

// Empties the message queue without blocking. UI_MSG_QUIT is dropped because the end of the
// program is told by state->quit.
void Pump() {
  UiMessage message;
  while (UiPeekMessage(&message)) {
    if (message.message == UI_MSG_QUIT) continue;
    UiDispatchMessage(&message);
  }
}

// Waits for the next thing to reach the window (see grix_frame).
void AwaitInput(const grix_state* state) {
  waiting = true;
  UiMessage message;
  while (!heard && !state->quit)
    if (UiGetMessage(&message)) UiDispatchMessage(&message);
  waiting = false;
}

// Moves and shrinks the window, as the window manager framed it, into the work area.
void KeepOnScreen(grix_state* state) {
  UiRect client;
  if (!UiGetWindowRect(theWindow, &client)) return;
  UiFrameExtents frame;
  int32_t minimumWidth, minimumHeight;
  UiGetFrameMargins(theWindow, &frame);
  UiGetMinimumSize(theWindow, &minimumWidth, &minimumHeight);
  const UiRect fitted = UiFitIntoArea(client, UiWorkArea(theWindow), frame, minimumWidth, minimumHeight);
  // Size and position are set only where they differ, so a window that already fits is left alone.
  // The placement is read back afterwards, since it may have changed.
  if (fitted.w != client.w || fitted.h != client.h) UiResizeWindow(theWindow, fitted.w, fitted.h);
  if (fitted.x != client.x || fitted.y != client.y) UiMoveWindow(theWindow, fitted.x, fitted.y);
  SetPlacement(state);
}

void CreateWindow(grix_state* state) {
  int32_t width = state->client_width, height = state->client_height;
  uint32_t flags = UI_WINDOW_OWNER_DRAWN | UI_WINDOW_DEFAULT_POSITION;
  if (state->full_screen) {
    const UiRect screen = UiScreenRect();
    width = screen.w;
    height = screen.h;
    flags |= UI_WINDOW_FULLSCREEN;
  } else {
    // One missing dimension replaces both: 1024 by 0 opens as 800 by 600, not as 1024 by 600.
    if (width <= 0 || height <= 0) {
      width = kDefaultClientWidth;
      height = kDefaultClientHeight;
    }
    // Held to the work area at once; the frame around it is known once the window shows.
    const UiRect work = UiWorkArea(UI_NO_WINDOW);
    width = std::min(width, work.w);
    height = std::min(height, work.h);
    if (!state->fixed_size) flags |= UI_WINDOW_RESIZABLE;
  }
  const UiWindowDesc desc = {state->title ? state->title : "", WindowProc, UI_NO_WINDOW, {0, 0, width, height}, flags,
                             nullptr};
  theWindow = UiCreateWindow(&desc);
  if (const UiWindowIcon small = UiLoadWindowIcon("ZELVID", UiWindowIconSize(false)))
    UiSetWindowIcons(theWindow, small, UiLoadWindowIcon("ZELVID", UiWindowIconSize(true)));
  UiSetGlContextRequest(theWindow, {state->gl_major, state->gl_minor, state->gl_compatibility != 0, state->gl_debug != 0});
  // Mesa reads this variable when it loads its driver, so it has to be set before UiGlMakeCurrent;
  // an existing value is overwritten.
  if (state->software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (UiIsHeadless() || !UiGlMakeCurrent(theWindow)) {
    // The cases need no break because grix_fatal exits the process.
    switch (UiGlLastFailure()) {
      case UI_GL_NO_PIXEL_FORMAT: grix_fatal("Couldn't create OpenGL pixelformat");
      case UI_GL_NO_CONTEXT: grix_fatal("Couldn't create OpenGL context");
      default: grix_fatal("Couldn't create window");
    }
  }
  UiSetRawInputHook(theWindow, RawInput, nullptr);
  UiShowWindow(theWindow, true);
  // The first pump maps the window (the window manager frames and places it), the second takes where
  // it put it.
  Pump();
  Pump();
  if (!state->full_screen) KeepOnScreen(state);
  SetPlacement(state);
}

}  // namespace

uint64_t grix_monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The whole pause goes into the nanoseconds field, which must stay below one second, so ms has to
// be from 0 to 999. A signal can end the sleep early; callers should measure the time rather than
// count on it.
void grix_sleep_ms(int32_t ms) {
  timespec pause = {0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

grix_clock* grix_the_clock() { return &theClock; }

grix_state* grix_the_state() { return theState; }

UiWindow grix_window() { return theWindow; }

void grix_set_message_hook(grix_message_hook hook) { messageHook = hook; }

// The minimum is capped so that window and frame together still fit the work area: with 1920
// across and 4 of frame on each side, at most 1912. KeepOnScreen then applies the new minimum to
// the current window.
void grix_set_minimum_size(grix_state* state, int32_t width, int32_t height) {
  UiFrameExtents frame;
  UiGetFrameMargins(theWindow, &frame);
  const UiRect work = UiWorkArea(theWindow);
  UiSetMinimumSize(theWindow, std::min(width, work.w - frame.left - frame.right),
                   std::min(height, work.h - frame.top - frame.bottom));
  KeepOnScreen(state);
}

void grix_load_system() { UiPadsStart(); }

void grix_fatal(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" so that a percent sign in it is not taken as a format
  // again. grix_message cuts it to 1023 bytes.
  grix_message("%s", text);
  std::exit(1);
}

void grix_message(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Without a window title the box has the platform's own caption for a message of no title.
  const bool titled = theWindow != UI_NO_WINDOW && theState && theState->title && *theState->title;
  UiMessageBox(theWindow, titled ? theState->title : "Error", text, UI_ICON_NONE, UI_BUTTONS_OK, 0);
}

// With neither a block nor a size set, memory comes from malloc and the caller may free it.
// Otherwise pieces are cut from the front of the block and must not be freed singly. A used-up
// block stays in this mode, since its pointer is not null, and further requests are fatal.
void* grix_arena_alloc(grix_clock* clock, size_t size) {
  if (!clock->arena && !clock->arena_left) {
    // malloc(0) may return null, which would look like a failure, so at least one byte is asked
    // for.
    void* block = std::malloc(size ? size : 1);
    if (!block) grix_fatal("Couldn't allocate %zu memory because malloc() failed.", size);
    return block;
  }
  if (clock->arena_left < size) grix_fatal("Couldn't allocate %zu memory because the predefined buffer wasn't large enough.", size);
  void* block = clock->arena;
  // Steps are rounded up to 16 bytes but held to what is left: 18 bytes from a remaining 20 would
  // round to 32 and make the unsigned arena_left wrap; this way it becomes 0.
  const size_t step = std::min((size + 15) & ~size_t{15}, clock->arena_left);
  clock->arena += step;
  clock->arena_left -= step;
  return block;
}

void grix_open(grix_state* state) {
  grix_clock* clock = &theClock;
  clock->paused = 0;
  theState = state;
  // Functions already set are kept, so a caller can install its own clock through grix_the_clock
  // before opening.
  if (!clock->now_ns) clock->now_ns = grix_monotonic_ns;
  if (!clock->sleep_ms) clock->sleep_ms = grix_sleep_ms;
  grix_load_system();
  const uint64_t start = clock->now_ns();
  if (state->look_sensitivity == 0) state->look_sensitivity = 0.25f;
  CreateWindow(state);
  const uint64_t windowDone = clock->now_ns();
  grix_init(clock, state);
  if (state->render_width == 0 || state->render_height == 0) {
    state->render_width = state->client_width;
    state->render_height = state->client_height;
  }
  // A separate render target is made only when the sizes differ; a render size left at 0 has just
  // become the client size and needs none.
  if (state->render_width != state->client_width || state->render_height != state->client_height)
    grixgl_create_target(clock, state, state->render_width, state->render_height, !state->render_nearest);
  // A scale takes precedence over a virtual size given directly: a client width of 1280 at scale 2
  // gives 640.
  if (state->virtual_scale != 0) {
    state->virtual_width = static_cast<int32_t>(state->client_width / state->virtual_scale);
    state->virtual_height = static_cast<int32_t>(state->client_height / state->virtual_scale);
  } else if (state->virtual_width == 0 || state->virtual_height == 0) {
    state->virtual_width = state->client_width;
    state->virtual_height = state->client_height;
  }
  const uint64_t glDone = clock->now_ns();
  // The first frame step runs here, so the caller returns with input read and, unless quit was
  // set, a frame begun.
  grix_frame(clock, state);
  const uint64_t frameDone = clock->now_ns();
  state->startup_times[0] = static_cast<float>((windowDone - start) * 1e-9);
  state->startup_times[1] = static_cast<float>((glDone - windowDone) * 1e-9);
  state->startup_times[2] = 0;
  state->startup_times[3] = static_cast<float>((frameDone - glDone) * 1e-9);
}

void grix_frame(grix_clock* clock, grix_state* state) {
  state->wheel = 0;
  state->mouse_dx = state->mouse_dy = 0;
  // Waiting is allowed only after a step in which nothing was heard. Input therefore gets one more
  // frame at once, in which the program can show its effect, before the loop goes to sleep.
  const bool lastStepQuiet = !heard;
  heard = false;
  Pump();
  if (state->quit) return;
  if ((state->wait_for_input || clock->paused) && lastStepQuiet) AwaitInput(state);
  if (state->quit) return;
  // Pump is handed over so that messages arriving during the pacing wait still count for this
  // frame.
  grix_pace(clock, Pump);

  UiRawState raw;
  if (UiGetRawState(theWindow, &raw)) {
    // The table is rebuilt from the devices and not from events, so a key whose release was lost
    // from the full queue does not stay down. It must be ready before grix_process_input.
    std::memset(clock->keyboard, 0, sizeof clock->keyboard);
    for (int32_t scancode = 0; scancode < 512; ++scancode) {
      if (!raw.keys[scancode]) continue;
      const int32_t code = grix_key_code(scancode, UiKeyLayoutCharacter(scancode), raw.numLock);
      // Codes from 128 up, such as 4096 plus the scancode for keys without one of their own, have
      // no place in the table.
      if (code < 128) clock->keyboard[code] = 1;
    }
    std::copy(raw.buttons, raw.buttons + 3, clock->raw_buttons);
    clock->cursor_x = raw.cursorX;
    clock->cursor_y = raw.cursorY;
  }
  SetPlacement(state);

  grix_poll_pads(clock, state);
  grix_process_input(clock, state);
  if (!state->quit) grixgl_begin_frame(clock, state);
  // Sets how many frames the program may write into each sound buffer before its next
  // grix_sound_mix.
  if (!state->sound_off) grix_sound_frame(clock, state);
}
