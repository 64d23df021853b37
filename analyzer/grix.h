// The analyzer's window layer: one window with an OpenGL context, per-frame input state, frame
// pacing and an optional sound output. A program fills a grix_state, opens it with grix_open and
// then calls grix_frame once per frame after presenting; it reads input only from the state.
//
// The window, its events and its context come from host/ui; the layer turns the window's raw input
// (key scancodes, buttons, wheel, motion, typed text) into the state's key and button flags.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/ui/ui.h"

// ---- Input ----

// Kinds of queued events.
enum : int32_t {
  GRIX_EVENT_BUTTON_DOWN = 1,
  GRIX_EVENT_BUTTON_UP = 2,
  GRIX_EVENT_DOUBLE_CLICK = 3,
  GRIX_EVENT_KEY_DOWN = 4,
  GRIX_EVENT_KEY_UP = 5,
  GRIX_EVENT_CHAR = 6,
};

// Sources: mouse events 0..8 (left down, left up, middle down, middle up, right down, right up, left,
// middle and right double-click), keys 12, characters 13.
enum : int32_t { GRIX_SOURCE_KEY = 12, GRIX_SOURCE_CHAR = 13 };

// Modifier bits of mouse events.
enum : int32_t {
  GRIX_MOD_LSHIFT = 8,
  GRIX_MOD_RSHIFT = 16,
  GRIX_MOD_LCONTROL = 32,
  GRIX_MOD_RCONTROL = 64,
  GRIX_MOD_LALT = 128,
  GRIX_MOD_RALT = 256,
};

// Key codes with a state of their own (codes 0..127); other keys report 4096 + their scancode.
enum : int32_t {
  GRIX_KEY_BACKSPACE = 8,
  GRIX_KEY_TAB = 9,
  GRIX_KEY_NUMLOCK = 12,
  GRIX_KEY_RETURN = 13,
  GRIX_KEY_SCROLLLOCK = 14,
  GRIX_KEY_SHIFT = 16,
  GRIX_KEY_CONTROL = 17,
  GRIX_KEY_ALT = 18,
  GRIX_KEY_CAPSLOCK = 20,
  GRIX_KEY_LSHIFT = 21,
  GRIX_KEY_RSHIFT = 22,
  GRIX_KEY_LCONTROL = 23,
  GRIX_KEY_RCONTROL = 24,
  GRIX_KEY_LALT = 25,
  GRIX_KEY_RALT = 26,
  GRIX_KEY_ESCAPE = 27,
  GRIX_KEY_KP_ENTER = 30,
  GRIX_KEY_SPACE = 32,
  GRIX_KEY_PAGEUP = 0x21,
  GRIX_KEY_PAGEDOWN = 0x22,
  GRIX_KEY_END = 0x23,
  GRIX_KEY_HOME = 0x24,
  GRIX_KEY_INSERT = 0x25,
  GRIX_KEY_DELETE = 0x26,
  GRIX_KEY_LEFT = 0x28,
  GRIX_KEY_RIGHT = 0x29,
  GRIX_KEY_UP = 0x2A,
  GRIX_KEY_DOWN = 0x2B,
  GRIX_KEY_LWIN = 0x5B,
  GRIX_KEY_RWIN = 0x5C,
  GRIX_KEY_APPS = 0x5D,
  // The keypad: with Num Lock on its digits give 0x60..0x69; with it off the navigation codes below.
  GRIX_KEY_KP_0 = 0x60,
  GRIX_KEY_KP_INSERT = 0x61,
  GRIX_KEY_KP_END = 0x62,
  GRIX_KEY_KP_DOWN = 0x63,
  GRIX_KEY_KP_PAGEDOWN = 0x64,
  GRIX_KEY_KP_LEFT = 0x65,
  GRIX_KEY_KP_CLEAR = 0x66,
  GRIX_KEY_KP_RIGHT = 0x67,
  GRIX_KEY_KP_HOME = 0x68,
  GRIX_KEY_KP_UP = 0x69,
  GRIX_KEY_KP_PAGEUP = 0x6A,
  GRIX_KEY_KP_DELETE = 0x6F,
  GRIX_KEY_F1 = 0x70,
  GRIX_KEY_OTHER = 4096,
};

struct grix_event {
  int32_t kind;
  int32_t code;  // button 0 left, 1 middle, 2 right; a key code; a character
  int32_t x, y;  // client position of a mouse event
  int32_t modifiers;
  int32_t source;
};

constexpr int32_t GRIX_QUEUE_SLOTS = 15;
constexpr int32_t GRIX_MAX_TYPED = 50;

struct grix_button {
  int64_t down, pressed, released, double_clicked;
};

struct grix_key {
  int64_t down, pressed, released;
};

struct grix_pad {
  int64_t connected;
  float left_x, left_y, right_x, right_y;
  float left_shoulder, right_shoulder;
  float left_trigger, right_trigger;
  uint8_t a, b, x, y, start, back, dpad_right, dpad_up, dpad_left, dpad_down;
};

// Input-mode flags.
enum : int32_t { GRIX_ONE_EVENT_PER_FRAME = 1, GRIX_STOP_AT_MOVE = 2 };

// ---- Sound ----

// Adds the program's sound to a float stereo destination: (destination, sample count).
typedef void (*grix_fill_callback)(float* destination, int32_t samples);

// ---- The state a program owns ----

struct grix_state {
  int64_t quit;
  int32_t client_width, client_height;  // asked at open, afterwards the current ones
  int64_t full_screen;
  const char* title;
  int32_t x, y;  // screen position of the client area's top-left corner
  int64_t fixed_size;
  int64_t active;

  int64_t magnifier_held;
  int32_t magnifier_key, magnifier_size;
  float magnifier_zoom;

  int32_t render_width, render_height;  // 0: the client size
  int64_t render_nearest, render_fixed;

  float frame_time;        // seconds
  double running_time;     // seconds
  uint64_t running_ns, frame_ns, running_ms, frame_ms;

  int32_t mouse_x, mouse_y;  // render coordinates
  int32_t mouse_dx, mouse_dy;
  int32_t raw_x, raw_y;      // raw motion totals
  grix_button buttons[3];    // left, middle, right
  float wheel;               // notches this frame
  int32_t client_mouse_x, client_mouse_y;
  int32_t virtual_mouse_x, virtual_mouse_y;

  grix_key keys[128];
  grix_pad pads[4];
  int32_t typed[GRIX_MAX_TYPED + 1];  // zero-terminated

  int32_t input_mode;
  // Set by the program before each frame step: nothing it shows moves of itself (no animation, no
  // menu), so the step may wait for the next input instead of pacing another frame.
  int64_t wait_for_input;
  uint8_t key_position[128];  // US-layout code -> the code of the key at that place in the layout

  int32_t sound_off;  // 1: off or not open, 0: open
  int32_t sound_rate;  // 0: 44100; negative: never open
  float* prompt_buffer;
  int32_t prompt_frames;
  float* stream_buffer;
  int32_t stream_frames;
  int32_t prompt_latency_ms, stream_latency_ms;
  grix_fill_callback fill;

  int32_t gl_major, gl_minor;  // asked, then obtained
  int64_t gl_compatibility, gl_debug;
  int64_t software;  // asked; afterwards 1 when the renderer is a software one
  int64_t swap_interval;
  int32_t framebuffer;
  int64_t frame_time_text;

  int32_t virtual_width, virtual_height;
  float virtual_scale;

  int64_t console_shown;
  int32_t console_key;

  float yaw, pitch, look_sensitivity, forward, side;

  float startup_times[4];
};

// ---- The layer's own record ----

struct grix_clock {
  int32_t paused;  // the window is minimised
  uint32_t blit_program, text_program;
  uint32_t target_texture, target_depth;
  uint8_t keyboard[256];  // keys down now by key code (the real state)
  float frame_time;            // this frame's
  float remembered_frame_time;  // what a frame longer than 0.1 s reports
  int32_t event_count;
  grix_event events[GRIX_QUEUE_SLOTS];
  bool events_dropped;  // the queue was full: a release may be lost
  uint8_t raw_buttons[3];
  int32_t cursor_x, cursor_y;  // client-relative
  int32_t previous_mouse_x, previous_mouse_y;
  bool previous_valid;

  // Frame pacing: the last frame's time in ns, 0 before the first frame. The clock and the pause are
  // the system's unless a test puts its own in place.
  uint64_t last_frame_ns;
  uint64_t (*now_ns)();
  void (*sleep_ms)(int32_t ms);

  float pad_timer_a, pad_timer_b;

  // Sound: the ring of float stereo samples and its positions (samples).
  float* ring;
  int32_t ring_length;                 // L
  std::atomic<int32_t> read_position;  // R, written only by the feeder
  int32_t read_at_mix;                 // R0
  int32_t prompt_lead;                 // P
  int32_t stream_start, stream_end;    // S, S_end
  int32_t prompt_capacity, stream_capacity;  // A, B (frames)
  bool first_mix;

  // The allocator's arena: both 0 means malloc.
  uint8_t* arena;
  size_t arena_left;
};

// ---- Opening, frames, messages ----

// The program's hook for its private messages (UI_MSG_PRIVATE and up).
typedef intptr_t (*grix_message_hook)(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);
void grix_set_message_hook(grix_message_hook hook);

// Starts what the layer needs of the system before the window: the game controllers (when they cannot
// start there are no pads).
void grix_load_system();

// Everything before the first frame: the window shown, the context current, one frame step done.
// Set-up failures are fatal.
void grix_open(grix_state* state);
// One frame step, after presenting. When the program asks to wait for input, or the window is
// minimised, and the step before took none, the step first waits until something reaches the
// window: a key, a button, the wheel, the pointer, a change of its size or focus, an uncovering, a
// message, its end. A step that took input is always followed by one more frame, which shows what the
// program did with it.
void grix_frame(grix_clock* clock, grix_state* state);
// Sets the window's smallest client size (held to what the work area has room for) and keeps the
// window on the screen with it.
void grix_set_minimum_size(grix_state* state, int32_t width, int32_t height);
// Presents the frame: the render target when there is one, then the swap.
void grixgl_present(grix_clock* clock, grix_state* state);
// The system's clock (CLOCK_MONOTONIC, ns) and pause, which grix_open gives a clock that has none.
uint64_t grix_monotonic_ns();
void grix_sleep_ms(int32_t ms);
// The layer's clock record (one per process), and the state it was opened with (null before).
grix_clock* grix_the_clock();
grix_state* grix_the_state();
// The layer's window, UI_NO_WINDOW before grix_open.
UiWindow grix_window();

// Formats into 2048 bytes, shows the text and ends the process with exit code 1.
[[noreturn]] void grix_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into 1024 bytes and shows it in a message box over the window, titled with its title.
void grix_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Takes size bytes from the clock's arena, or from malloc without one; running out is fatal.
void* grix_arena_alloc(grix_clock* clock, size_t size);

// ---- Input steps (grix_input.cpp) ----

// The key code of a key: its scancode (USB usage numbers, as host/ui's raw input gives them), the
// character the current layout puts on it (0 when none) and whether Num Lock is on.
int32_t grix_key_code(int32_t scancode, int32_t layout_char, bool num_lock);
// Queues an event; false when the queue is full (the event is lost until the next frame).
bool grix_queue_event(grix_clock* clock, const grix_event& event);
// Applies one event to the state; 0 for a character event (which it leaves alone), else 1.
int32_t grix_apply_event(grix_state* state, const grix_event& event);
// The derived key from its two sides.
void grix_combine_keys(grix_state* state, int32_t combined, int32_t first, int32_t second);
// Turns the queued events into the state's per-frame flags (after the frame time is known).
void grix_process_input(grix_clock* clock, grix_state* state);
// Measures the frame: waits until 1/120 s after the last frame (calling pump after a wait) and sets
// the frame time. The first call only notes the time.
void grix_pace(grix_clock* clock, void (*pump)());

// ---- Sound (grix_sound.cpp) ----

// Sizes and allocates the two buffers and the ring; returns 2 x B.
int32_t grix_sound_buffers(grix_clock* clock, grix_state* state);
void grix_sound_accumulate(float* destination, float* source, int32_t frames);
// The default fill callback: takes sample pairs from the ring at the read position, clearing them.
void grix_sound_pull(float* destination, int32_t samples);
// Mixes this frame's stream and prompt buffers into the ring (after drawing).
void grix_sound_mix(grix_clock* clock, grix_state* state);
// The room the program may fill this frame.
void grix_sound_frame(grix_clock* clock, grix_state* state);
// 16-bit samples from floats, clamped to [-1, 1] first.
void grix_sound_convert(const float* source, int16_t* destination, int32_t samples);
// Opens the default sound device and starts feeding it, unless the state's sound flag is set or its
// rate is negative; a device that cannot open leaves the program silent.
void grix_sound_open(grix_clock* clock, grix_state* state);
