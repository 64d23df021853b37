// The window layer without a window: key codes, the event queue and the per-frame flags, frame
// pacing on a clock of the test's own, the allocator, the sound ring and its conversion, and game
// controllers (a virtual one of the test's own).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analyzer/grix.h"
#include "analyzer/grix_gl.h"
#include "host/ui/testing/virtual_pad.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// USB usage numbers of a few keys.
enum : int32_t {
  kScA = 4,
  kScQ = 20,
  kScW = 26,
  kSc2 = 31,
  kScEscape = 41,
  kScSemicolon = 51,
  kScF1 = 58,
  kScF12 = 69,
  kScRight = 79,
  kScKp4 = 92,
  kScKp5 = 93,
  kScKp6 = 94,
  kScKp0 = 98,
  kScKpEnter = 88,
  kScLShift = 225,
  kScRShift = 229,
  kScRCtrl = 228,
  kScMute = 127,
};

TEST(GrixKeyCodes, ScancodesAndNumLockGiveTheLayersCodes) {
  struct Case {
    int32_t scancode, layout;
    bool numLock;
    int32_t code;
  } cases[] = {
      {kScKp4, 0, false, 0x65},          // keypad Left
      {kScKp5, 0, true, 0x65},           // keypad 5 with Num Lock: the same code
      {kScKp5, 0, false, 0x66},          // keypad Clear
      {kScKp6, 0, false, 0x67},          // keypad Right
      {kScKp0, 0, true, 0x60},
      {kScRight, 0, false, 0x29},        // the dedicated arrow
      {kScRight, 0, true, 0x29},
      {kScF1, 0, false, 0x70},
      {kScF12, 0, false, 0x7B},
      {kScKpEnter, 0, false, 30},
      {kScEscape, 0, false, 27},
      {kScLShift, 0, false, 21},
      {kScRShift, 0, false, 22},
      {kScRCtrl, 0, false, 24},
      {kScA, 'a', false, 'A'},
      {kScQ, 'a', false, 'A'},           // the layout puts A where the US layout has Q
      {kScW, 'z', false, 'Z'},
      {kSc2, 0xE9, false, '2'},          // no ASCII character there: the US code of the place
      {kScSemicolon, ';', false, ';'},
      {kScMute, 0, false, 4096 + kScMute},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grix_key_code(c.scancode, c.layout, c.numLock), c.code) << c.scancode << " " << c.numLock;
}

struct Layer {
  grix_clock clock = {};
  grix_state state = {};
  Layer() {
    state.client_width = 640;
    state.client_height = 360;
    for (int32_t code = 0; code < 128; ++code) state.key_position[code] = static_cast<uint8_t>(code);
  }
  void Key(int32_t code, bool down) {
    grix_queue_event(&clock, {down ? GRIX_EVENT_KEY_DOWN : GRIX_EVENT_KEY_UP, code, 0, 0, 0, GRIX_SOURCE_KEY});
  }
  void Button(int32_t kind, int32_t button, int32_t source, int32_t x = 0, int32_t y = 0) {
    grix_queue_event(&clock, {kind, button, x, y, 0, source});
  }
  void Char(int32_t c) { grix_queue_event(&clock, {GRIX_EVENT_CHAR, c, 0, 0, 0, GRIX_SOURCE_CHAR}); }
  void Frame() { grix_process_input(&clock, &state); }
  std::vector<int32_t> Typed() const {
    std::vector<int32_t> typed;
    for (int32_t i = 0; state.typed[i]; ++i) typed.push_back(state.typed[i]);
    return typed;
  }
};

TEST(GrixQueue, FifteenEventsAFrameTheSixteenthIsLost) {
  Layer layer;
  for (int32_t i = 0; i < 15; ++i) EXPECT_TRUE(grix_queue_event(&layer.clock, {GRIX_EVENT_CHAR, 'a' + i, 0, 0, 0, 13}));
  EXPECT_FALSE(grix_queue_event(&layer.clock, {GRIX_EVENT_CHAR, 'z', 0, 0, 0, 13}));
  layer.Frame();
  ASSERT_EQ(layer.Typed().size(), 15u);
  EXPECT_EQ(layer.Typed().back(), 'a' + 14);
  EXPECT_EQ(layer.clock.event_count, 0);
}

TEST(GrixQueue, SpecialModesKeepWhatTheyDoNotApply) {
  {
    Layer layer;
    layer.state.input_mode = GRIX_ONE_EVENT_PER_FRAME;
    layer.Key('A', true);
    layer.Key('B', true);
    layer.Char('x');
    layer.Key('C', true);
    layer.Frame();
    EXPECT_TRUE(layer.state.keys['A'].pressed);
    EXPECT_FALSE(layer.state.keys['B'].down);
    EXPECT_EQ(layer.Typed(), std::vector<int32_t>{'x'});  // characters that follow are typed at once
    EXPECT_EQ(layer.clock.event_count, 2);
    layer.Frame();
    EXPECT_FALSE(layer.state.keys['A'].pressed);
    EXPECT_TRUE(layer.state.keys['B'].pressed);
    layer.Frame();
    EXPECT_TRUE(layer.state.keys['C'].pressed);
    EXPECT_EQ(layer.clock.event_count, 0);
  }
  {
    // Stop at a move: a left down at one place, then a right down elsewhere waits for the next frame.
    Layer layer;
    layer.state.input_mode = GRIX_STOP_AT_MOVE;
    layer.Button(GRIX_EVENT_BUTTON_DOWN, 0, 0, 10, 10);
    layer.Button(GRIX_EVENT_BUTTON_DOWN, 2, 4, 50, 50);
    layer.Frame();
    EXPECT_TRUE(layer.state.buttons[0].pressed);
    EXPECT_FALSE(layer.state.buttons[2].down);
    EXPECT_EQ(layer.clock.event_count, 1);
    layer.Frame();
    EXPECT_TRUE(layer.state.buttons[2].pressed);
    EXPECT_EQ(layer.state.mouse_x, 50);
  }
}

TEST(GrixKeys, ShiftControlAndAltCombineTheirSides) {
  Layer layer;
  layer.Key(GRIX_KEY_RSHIFT, true);
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_SHIFT].pressed);
  layer.Key(GRIX_KEY_LSHIFT, true);
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_SHIFT].down);
  EXPECT_FALSE(layer.state.keys[GRIX_KEY_SHIFT].pressed);  // the other side was already down
  layer.Key(GRIX_KEY_RSHIFT, false);
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_SHIFT].down);
  EXPECT_FALSE(layer.state.keys[GRIX_KEY_SHIFT].released);
  layer.Key(GRIX_KEY_LSHIFT, false);
  layer.Frame();
  EXPECT_FALSE(layer.state.keys[GRIX_KEY_SHIFT].down);
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_SHIFT].released);

  // Both sides of Control pressed in one frame, and Alt through its right side alone.
  layer.Key(GRIX_KEY_LCONTROL, true);
  layer.Key(GRIX_KEY_RCONTROL, true);
  layer.Key(GRIX_KEY_RALT, true);
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_CONTROL].pressed);
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_ALT].pressed);
  EXPECT_FALSE(layer.state.keys[GRIX_KEY_LALT].down);
}

TEST(GrixKeys, AutoRepeatPressesAgainAndEdgesLastOneFrame) {
  Layer layer;
  layer.Key(GRIX_KEY_RIGHT, true);
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_RIGHT].pressed);
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_RIGHT].down);
  EXPECT_FALSE(layer.state.keys[GRIX_KEY_RIGHT].pressed);
  layer.Key(GRIX_KEY_RIGHT, true);  // a repeat report
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_RIGHT].pressed);
  layer.Key(4096 + 127, true);  // codes without a state leave everything alone
  layer.Frame();
  EXPECT_TRUE(layer.state.keys[GRIX_KEY_RIGHT].down);
}

TEST(GrixButtons, ClicksAndDoubleClicksSetOnlyTheirButton) {
  Layer layer;
  layer.Button(GRIX_EVENT_BUTTON_DOWN, 2, 4, 100, 50);
  layer.Button(GRIX_EVENT_BUTTON_UP, 2, 5, 100, 50);
  layer.Button(GRIX_EVENT_DOUBLE_CLICK, 2, 8, 100, 50);
  layer.Frame();
  EXPECT_TRUE(layer.state.buttons[2].double_clicked);
  EXPECT_TRUE(layer.state.buttons[2].down);
  EXPECT_TRUE(layer.state.buttons[2].released);
  EXPECT_FALSE(layer.state.buttons[0].double_clicked);
  EXPECT_FALSE(layer.state.buttons[0].pressed);
  EXPECT_EQ(layer.state.client_mouse_x, 100);
  layer.Frame();
  EXPECT_FALSE(layer.state.buttons[2].double_clicked);
  EXPECT_TRUE(layer.state.buttons[2].down);
}

TEST(GrixButtons, ALostReleaseDoesNotLeaveAButtonOrKeyDown) {
  Layer layer;
  layer.Button(GRIX_EVENT_BUTTON_DOWN, 0, 0);
  layer.Key('A', true);
  for (int32_t i = 0; i < 13; ++i) layer.Char('x');
  layer.Button(GRIX_EVENT_BUTTON_UP, 0, 1);  // the sixteenth and seventeenth: lost
  layer.Key('A', false);
  // The devices as they are now: nothing held.
  layer.Frame();
  EXPECT_TRUE(layer.state.buttons[0].pressed);  // the edge that did arrive stays
  EXPECT_FALSE(layer.state.buttons[0].down);
  EXPECT_TRUE(layer.state.keys['A'].pressed);
  EXPECT_FALSE(layer.state.keys['A'].down);
  EXPECT_FALSE(layer.state.keys['A'].released);  // no edge is made up
}

TEST(GrixMouse, RenderCoordinatesAndMovement) {
  Layer layer;
  layer.state.render_width = 320;
  layer.state.render_height = 180;
  layer.state.virtual_width = 1280;
  layer.state.virtual_height = 720;
  layer.clock.cursor_x = 100;
  layer.clock.cursor_y = 61;
  layer.Frame();
  EXPECT_EQ(layer.state.mouse_x, 50);
  EXPECT_EQ(layer.state.mouse_y, 30);
  EXPECT_EQ(layer.state.mouse_dx, 0);  // the first frame has no movement
  EXPECT_EQ(layer.state.virtual_mouse_x, 200);
  layer.clock.cursor_x = 120;
  layer.Frame();
  EXPECT_EQ(layer.state.mouse_dx, 10);
  // A zero client size forgets the previous position.
  layer.state.client_width = 0;
  layer.Frame();
  layer.state.client_width = 640;
  layer.Frame();
  EXPECT_EQ(layer.state.mouse_dx, 0);
}

// A clock of the test's own: it moves only when the layer sleeps or the test says so.
uint64_t fakeNow = 0;
int32_t sleeps = 0;
int32_t pumps = 0;
uint64_t FakeNow() { return fakeNow; }
void FakeSleep(int32_t ms) {
  ++sleeps;
  fakeNow += static_cast<uint64_t>(ms) * 1000000u;
}
void CountPump() { ++pumps; }

TEST(GrixPacing, LongFramesReportThePreviousTimeThenAtMostATenth) {
  grix_clock clock = {};
  clock.now_ns = FakeNow;
  clock.sleep_ms = FakeSleep;
  fakeNow = 1000000000000u;
  grix_pace(&clock, nullptr);
  const auto frame = [&](uint64_t ms) {
    fakeNow += ms * 1000000u;
    grix_pace(&clock, nullptr);
    return clock.frame_time;
  };
  EXPECT_NEAR(frame(20), 0.020f, 1e-6);
  EXPECT_NEAR(frame(250), 0.020f, 1e-6);  // the dragged frame reports the one before
  EXPECT_NEAR(frame(250), 0.1f, 1e-6);    // then at most a tenth
  EXPECT_NEAR(frame(30), 0.030f, 1e-6);
}

TEST(GrixPacing, FramesAreAtLeastA120thApartAndPumpAfterAWait) {
  grix_clock clock = {};
  clock.now_ns = FakeNow;
  clock.sleep_ms = FakeSleep;
  // Near the top of 64 bits the 32-bit millisecond counter of old would long have wrapped.
  fakeNow = ~uint64_t{0} - 10000000000u;
  sleeps = pumps = 0;
  grix_pace(&clock, CountPump);
  uint64_t last = fakeNow;
  for (int32_t i = 0; i < 300; ++i) {
    fakeNow += (i % 3) * 1000000u;  // frames drawn in 0, 1 or 2 ms
    grix_pace(&clock, CountPump);
    EXPECT_GE(fakeNow - last, 8333333u);
    EXPECT_LT(fakeNow - last, 10000000u);
    last = fakeNow;
  }
  EXPECT_EQ(pumps, 300);
  EXPECT_GT(sleeps, 300 * 6);
}

TEST(GrixArena, TakesFromTheFrontInSixteensAndFailsWhenFull) {
  alignas(16) static uint8_t block[64];
  grix_clock clock = {};
  clock.arena = block;
  clock.arena_left = sizeof block;
  EXPECT_EQ(grix_arena_alloc(&clock, 1), block);
  EXPECT_EQ(grix_arena_alloc(&clock, 17), block + 16);
  EXPECT_EQ(clock.arena_left, 16u);
  EXPECT_EXIT(grix_arena_alloc(&clock, 17), testing::ExitedWithCode(1),
              "Couldn't allocate 17 memory because the predefined buffer wasn't large enough.");
  grix_clock heap = {};
  void* fromMalloc = grix_arena_alloc(&heap, 100);
  EXPECT_NE(fromMalloc, nullptr);
  std::free(fromMalloc);
}

TEST(GrixPads, AControllerReachesPadZeroScaledAndGoesWhenUnplugged) {
  grix_load_system();
  if (!UiTestPadAttach()) GTEST_SKIP() << "no virtual game controllers on this system";
  // SDL's axes: left stick fully left and down, right stick at rest, the left trigger at the dead
  // zone's edge (30 of 255), the right one fully pressed.
  const int16_t axes[6] = {-32768, 32767, 0, -1, 30 << 7, 32767};
  UiTestPadSet(axes, UI_PAD_A | UI_PAD_Y | UI_PAD_DPAD_LEFT | UI_PAD_LEFT_SHOULDER | UI_PAD_BACK);
  grix_clock clock = {};
  grix_state state = {};
  clock.frame_time = 0.01f;
  grix_poll_pads(&clock, &state);  // the timers start at 0: the first frame asks every number
  const grix_pad& pad = state.pads[0];
  ASSERT_EQ(pad.connected, 1);
  EXPECT_FLOAT_EQ(pad.left_x, -1.0f);
  EXPECT_FLOAT_EQ(pad.left_y, -1.0f);  // down, in a layout whose y grows upwards
  EXPECT_FLOAT_EQ(pad.right_x, 32768 / 65535.0f * 2 - 1);
  EXPECT_FLOAT_EQ(pad.right_y, 32768 / 65535.0f * 2 - 1);
  EXPECT_FLOAT_EQ(pad.left_trigger, 0.0f);
  EXPECT_FLOAT_EQ(pad.right_trigger, 225 / 205.0f);
  EXPECT_EQ(pad.left_shoulder, 1.0f);
  EXPECT_EQ(pad.right_shoulder, 0.0f);
  EXPECT_EQ(std::vector<int>({pad.a, pad.b, pad.x, pad.y, pad.start, pad.back, pad.dpad_right, pad.dpad_up,
                              pad.dpad_left, pad.dpad_down}),
            std::vector<int>({1, 0, 0, 1, 0, 1, 0, 0, 1, 0}));
  for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(state.pads[i].connected, 0) << i;

  // A released trigger reads below 0; a connected pad is read every frame.
  const int16_t rest[6] = {0, 0, 0, 0, 0, 0};
  UiTestPadSet(rest, 0);
  grix_poll_pads(&clock, &state);
  EXPECT_FLOAT_EQ(pad.left_trigger, -30 / 205.0f);
  EXPECT_EQ(pad.a, 0);

  // Unplugged: the next frame finds it gone. Plugged in again, it is not asked for until a device
  // change starts the timers and one runs out.
  UiTestPadDetach();
  grix_poll_pads(&clock, &state);
  EXPECT_EQ(pad.connected, 0);
  ASSERT_TRUE(UiTestPadAttach());
  grix_poll_pads(&clock, &state);
  EXPECT_EQ(pad.connected, 0);
  clock.pad_timer_a = 0.3f;
  clock.pad_timer_b = 2.0f;
  clock.frame_time = 0.25f;
  int32_t frames = 0;
  while (!pad.connected && frames < 10) {
    grix_poll_pads(&clock, &state);
    ++frames;
  }
  EXPECT_EQ(frames, 2);  // 0.3 s of 0.25 s frames runs out in the second
  UiTestPadDetach();
}

TEST(GrixSound, BuffersAt48Kilohertz) {
  grix_clock clock = {};
  grix_state state = {};
  state.sound_rate = 48000;
  EXPECT_EQ(grix_sound_buffers(&clock, &state), 2 * 14400);
  EXPECT_EQ(clock.prompt_capacity, 48000);
  EXPECT_EQ(clock.stream_capacity, 14400);
  EXPECT_EQ(clock.prompt_lead, 1920);
  EXPECT_EQ(clock.ring_length, 102720);
  std::free(state.prompt_buffer);
  std::free(state.stream_buffer);
  std::free(clock.ring);
}

TEST(GrixSound, MixingWrapsAroundTheRingAndThePullClearsIt) {
  grix_clock clock = {};
  grix_state state = {};
  state.sound_rate = 1000;  // small numbers: A 10, B 5, P 40, L 40 + 100 + 20 = 160
  state.prompt_frames = 10;
  state.stream_latency_ms = 5;
  grix_sound_buffers(&clock, &state);
  ASSERT_EQ(clock.ring_length, 40 + 100 + 20);
  // The feeder has read up to 10 samples before the end: the prompt lands across the wrap.
  clock.read_position = clock.ring_length - 50;
  clock.read_at_mix = clock.read_position;
  for (int32_t k = 0; k < 2 * 10; ++k) state.prompt_buffer[k] = static_cast<float>(k + 1);
  state.stream_frames = 0;
  grix_sound_mix(&clock, &state);
  const int32_t w = (40 + clock.ring_length - 50) % clock.ring_length;
  for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(clock.ring[(w + k) % clock.ring_length], k + 1) << k;
  for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(state.prompt_buffer[k], 0);  // the buffer was emptied
  // The pull reads from the read position to the wrap and on from 0.
  std::vector<float> out(2 * 30);
  grix_sound_pull(out.data(), 2 * 30);
  EXPECT_EQ(clock.read_position.load(), 10);
  EXPECT_EQ(out[40], 1);  // 40 samples (20 ms here) after the read position
  EXPECT_EQ(out[59], 20);
  for (int32_t k = 0; k < clock.ring_length; ++k) ASSERT_EQ(clock.ring[k], 0) << k;
  std::free(state.prompt_buffer);
  std::free(state.stream_buffer);
  std::free(clock.ring);
}

TEST(GrixSound, SamplesAreClampedBeforeTheyBecome16Bits) {
  const float in[] = {0.0f, 1.0f, -1.0f, 10.0f, -10.0f, 0.5f};
  int16_t out[6];
  grix_sound_convert(in, out, 6);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 32767);
  EXPECT_EQ(out[2], -32766);
  EXPECT_EQ(out[3], 32767);
  EXPECT_EQ(out[4], -32766);
  EXPECT_EQ(out[5], 16384);
}

}  // namespace
