// The main-format player: the command behind "kivoplay" and "kivopl64". It plays one or more
// main-format files one after the other in one window, with sound, in a window of its own, covering
// the screen, or as a screen saver. Everything runs on the calling thread beside the run-time
// library's decode, read-ahead and sound threads; all state is the one process-wide PlayerState.
#pragma once

#include <cstdint>

#include "host/sys/cascade_slot.h"
#include "host/ui/ui.h"
#include "kivo/runtime/kivo_frame_clock.h"
#include "kivo/runtime/kivo_open.h"
#include "shell/entry.h"

constexpr uint32_t PLAYER_SWITCH_TEXT_SIZE = 33792;
constexpr uint32_t PLAYER_NAME_SIZE = 32768;
constexpr int32_t PLAYER_POSITION_CENTRE = -3000;

// Disabled-controls bits of "Disable".
constexpr uint32_t PLAYER_DISABLE_PAUSE = 1, PLAYER_DISABLE_SKIP = 2, PLAYER_DISABLE_QUIT = 4, PLAYER_DISABLE_BAR = 8;
// Sound-flag bits: the low three choose the output (1 DirectSound), 0x10 and 0x20 the speakers.
constexpr uint32_t PLAYER_SOUND_OUTPUT_MASK = 7, PLAYER_SOUND_SPEAKERS_6 = 0x10, PLAYER_SOUND_SPEAKERS_8 = 0x20;
// Screen-saver modes. A preview in another program's box (a window number of 4 or more) cannot be
// made here: "/p" with such a number ends as "/p 0" does.
constexpr int64_t PLAYER_SAVER_NONE = 0, PLAYER_SAVER_FULL = 1, PLAYER_SAVER_PASSWORD = 2, PLAYER_SAVER_SETTINGS = 3;

struct PlayerGpuPresenter;

struct PlayerState {
  // Switch text: default switches, command text and saved quick-play switches; what the switches
  // leave is the list of file names. The saved list is the list before the first name was taken.
  char switchText[PLAYER_SWITCH_TEXT_SIZE];
  char savedList[PLAYER_NAME_SIZE];
  char fileName[PLAYER_NAME_SIZE];  // the current file; the summary text at the end

  int64_t saverMode;
  uint32_t openFlags;     // KivoOpenFlags of every open

  // Switch values.
  int32_t loopCount;     // passes over the video; counts down while playing
  bool loopEndless;      // bare "/L": never ends (the count is not counted down)
  int64_t ownerWindow;   // "#"
  int32_t rateNumerator, rateDenominator;  // -1/-1 when not given; 0/0 as fast as possible
  int32_t trackCount;
  uint32_t trackIds[9];
  int32_t simulatedSpeed;
  int64_t readBufferSize;  // -1 when not given
  uint32_t disabledControls;
  uint32_t borderStyle;  // 0 caption, 1 no caption, 2 no caption and no frame
  uint32_t onTop;
  uint32_t soundFlags;
  char soundDevice[PLAYER_NAME_SIZE];
  int32_t summary, statistics, focusPause, fill, hideCursor;
  int32_t alphaShown;
  int32_t nits, rec709;
  int32_t presentIntervalZero;  // frame rate 0 or above 61: the GPU presenter does not wait for the display
  int32_t posX, posY;
  int32_t widthNumerator, widthDenominator, heightNumerator, heightDenominator;
  uint32_t drawMode;
  int32_t displayModeChanged;
  char subtitleFile[PLAYER_NAME_SIZE];

  int32_t listLoopCounter;  // passes over the list still to play
  bool listLoopEndless;

  uint32_t asyncThreads[8];
  int32_t asyncThreadCount;

  HKIVO video;
  int fileDescriptor;  // of a by-descriptor open; -1 none
  SysCascadeSlot windowPlace;  // the window's cascade place, held while it is open (fd -1: none)
  uint32_t opens;      // files opened in this run
  int32_t screenWidth, screenHeight;

  // Playback.
  int32_t paused, seekTarget, lastShownFrame, endReached, quitRequest, nextFilePending, done, stopStepping;
  int32_t soundOffBySeek, firstFramePending, sleepCredit;
  int32_t hasFocus;
  uint32_t lastMouseMove;
  int32_t lastMouseX, lastMouseY, mouseMoveCount;
  int32_t exposureSteps;
  int32_t saverPasswordPassed;
  const char* decodeFailure;  // the video stopped decoding: the run ends with this error
  uint32_t gpuRedrawTime;  // clock of the last GPU redraw during a seek; 0 outside seeks

  // Geometry in pixels. The window layer gives client rectangles, so the frame extras are 0.
  UiWindow window;
  int32_t outerWidth, outerHeight, frameExtraWidth, frameExtraHeight, frameLeft, frameTop;
  int32_t statsLineHeight, textLineHeight;
  int32_t displayWidth, displayHeight;
  int32_t destX, destY, destWidth, destHeight;
  int32_t presenterWidth, presenterHeight, presenterHdr;

  // The 2D presenter: a 32-bit B, G, R, A picture of the video's size, rows padded to 8 pixels.
  uint8_t* dibPixels;
  int32_t dibPitch;
  int32_t bordersDirty;
  uint8_t shadeA, shadeB;  // checkerboard under alpha: 224/255 light, 32/48 dark

  // The GPU presenter, whether it is open, the video its textures are for; the checkerboard it draws
  // under alpha is dark ('B').
  const PlayerGpuPresenter* gpu;
  int32_t gpuOpen;
  HKIVO gpuTexturesFor;
  int32_t darkChecker;
  const char* presenterError;

  KivoRealtimeStats rates;
  KivoSummary summaryRecord;
  int32_t summaryFilled;  // the quit request has filled the summary record

  // The texts painted over the picture: the statistics line and the subtitle shown now (empty: none).
  char statsText[256];
  char subtitleText[4096];
  int32_t textPaintPending;  // a paint asked for by a changed text, not by the system
};

extern PlayerState playerState;

// Zeroes the state and sets the start values of the fields that have one.
void PlayerStateReset();

// The player command: command text after the command word; returns the exit code (0 played or
// ended, 1 for help, a file that does not open or no presenter).
int32_t PlayerMain(InstanceHandle instance, InstanceHandle previous, char* commandText, int32_t showCommand);
// The default switches in place of the executable's string resource: the self-play command area
// block a program hands the player before PlayerMain (8-bit text up to its first '~'); null (as in
// ZELVideo64) gives none.
extern const char* playerSelfPlayBlock;
// The stand-alone player shows its playback summary in a message box, every label followed by ": "
// instead of the text box's ":\t"; the tools program leaves it off.
extern bool playerSummaryInMessageBox;

// Reads and removes every player switch from a switch text of PLAYER_SWITCH_TEXT_SIZE bytes into the
// state; the saved quick-play switches ("/!", the settings value "KivoQuickPlaySwitches" unless
// savedQuickPlay gives the text) are appended to it as far as it has room.
void PlayerParseSwitches(char* text, const char* savedQuickPlay = nullptr);
// The null-terminated groups a command-line switch overrides in the saved quick-play switches.
extern const char* const PlayerQuickPlayGroups[];
// The help box's text.
const char* PlayerHelpText();
// Appends text to the switch text, at most as much as the room left allows.
void PlayerAppendSwitchText(const char* text);
// Copies the default-switch block (at most 510 characters, cut at the first '~') into the switch text.
void PlayerLoadDefaultSwitches(const char* block);

// The running player (player_window.cpp).
intptr_t PlayerWindowProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);
void PlayerStep();
void PlayerShowFrame(UiWindow window);
void PlayerTogglePause();
void PlayerSeek(int32_t frame, int32_t relative);
void PlayerPlaceWindow(UiWindow window, int32_t x, int32_t y, int32_t cx, int32_t cy);
void PlayerDisplaySize(uint32_t videoWidth, uint32_t videoHeight);
void PlayerPlaceForFile();
void PlayerCentre();
void PlayerQuitRequest();
// Takes the statistics line and the subtitle of the frame just shown; asks for a paint when they changed.
void PlayerUpdateTexts(UiWindow window);
// Paints the statistics line and the subtitle block over the picture.
void PlayerPaintTexts(UiPainter* painter);
// The frame a click at bar column bx seeks to (bar width the presenter width).
uint32_t PlayerBarFrame(int32_t bx, int32_t presenterWidth, uint32_t frameCount);
// The forms of a file name: ":offset" (this executable from that byte), "file|offset" (that file
// from that byte; ".kvo" added without an extension), a name without an extension (".kv2", then
// ".kvo" are tried) and any other name.
enum PlayerNameKind : int32_t {
  PLAYER_NAME_OWN_OFFSET,
  PLAYER_NAME_FILE_OFFSET,
  PLAYER_NAME_NO_EXTENSION,
  PLAYER_NAME_PLAIN,
};
struct PlayerNameForm {
  PlayerNameKind kind;
  char path[PLAYER_NAME_SIZE + 8];
  uint64_t offset;
  uint32_t flags;  // open flags the form adds
};
void PlayerParseName(const char* name, PlayerNameForm* form);

// Hides the window, shows the error box captioned "Kivo Error" and destroys the window.
void PlayerFailWithBox(const char* text);
// Opens the current file with its presets and sets up window and presenter for it; false (after the
// error box, with the window destroyed) when that fails.
bool PlayerSetupFile();
// The end of the run's video: the summary record filled (unless a quit request filled it), then the
// video closed, its sound stopped and its reading ended, and the presenter's textures of it freed.
void PlayerCloseVideo();
// Runs messages and playback steps until the run ends; false when a file's set-up failed or a frame
// did not decode (the exit code is then 1).
bool PlayerMainLoop();
