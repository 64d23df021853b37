// The Korvane player: the command behind "korvaplw", "korvaply" and "korvaplay" and the whole of the
// stand-alone player. It plays one or more Korvane files in a small window with sound, or only
// their sound, all on the calling thread: the message pump, the library's calls and the drawing of
// the 8-bit picture through its colour table.
#pragma once

#include <cstdint>

#include "shell/entry.h"

// Window style bits of the settings.
constexpr uint32_t KORVA_WINDOW_NO_CAPTION = 0x200;
constexpr uint32_t KORVA_WINDOW_NO_CLEAR = 0x1000;
constexpr uint32_t KORVA_WINDOW_THIN = 0x4000;
constexpr uint32_t KORVA_WINDOW_BORDER = 0x8000;
constexpr uint32_t KORVA_WINDOW_ON_TOP = 0x10000;

// Disabled-control bits of "Disable".
constexpr uint32_t KORVA_DISABLE_PAUSE = 1, KORVA_DISABLE_SKIP = 2, KORVA_DISABLE_QUIT = 4;

struct KorvaPlaySettings {
  int32_t posX = -1, posY = -1;       // -1 centres
  int32_t displayWidth = 0, displayHeight = 0;  // 0 the video's size, -1 the screen's, -k k times the video's
  uint32_t openFlags = 0xFE000;       // all seven track bits
  int32_t extraMemory = -1;
  int32_t simulatedSpeed = 0;
  int32_t frameRate = -1;             // the override's rate word; -1 none
  int32_t loopCount = 1;
  bool loopEndless = false;           // bare "/L"
  uint32_t disabled = 0;
  uint32_t windowBits = 0;
  uint32_t soundKind = 0;             // low three bits 1: DirectSound
  char device[256] = {};
  bool soundOnly = false, summary = false, frameInCaption = false, focusPause = false, hideCursor = false;
  int64_t owner = 0;                  // "#"
};

// The texts handed in before the command text: the self-play text of the narrow area and the wide
// area's block (cut at its first "~", at most 511 characters). Null in the tools program.
extern const char* korvaPlaySelfPlayText;
extern const char* korvaPlayDefaultBlock;

// Plays the files of the command text; 1 when a file does not open, a frame cannot be read or the
// picture buffer cannot be made, else 0 (the help included).
int32_t KorvaPlayCommand(InstanceHandle instance, InstanceHandle previous, char* commandText, int32_t showCommand);

// Reads the player's switches out of the text (a SWITCH_TEXT_SIZE buffer) in the order the command
// reads them, "!" merging the saved quick-play switches (the stored ones when `savedQuickPlay` is
// null) after the text's own.
void KorvaPlayReadSwitches(char* text, KorvaPlaySettings* settings, const char* savedQuickPlay = nullptr);
const char* KorvaPlayHelpText();
