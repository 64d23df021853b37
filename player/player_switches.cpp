// The player's switch table, its help text and the making of the switch text from the default
// switches, the command text and the saved quick-play switches.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/ui/ui.h"
#include "player/player.h"
#include "player/player_presenter.h"
#include "shell/settings.h"
#include "shell/switches.h"

// Turns a line of switches into the fields of one global PlayerState. PlayerStateReset comes
// first, then PlayerLoadDefaultSwitches replaces the switch text, PlayerAppendSwitchText adds to
// it and PlayerParseSwitches reads it. Numbered switches such as /L2 are taken out of the text as
// they are read, so a second parse no longer finds them. Where different switches set the same
// field, the order of the steps in the parser decides, not their order in the text.
PlayerState playerState;
const char* playerSelfPlayBlock = nullptr;
bool playerSummaryInMessageBox = false;

// Each entry is a group of names that displace one another when saved switches are merged: one
// name on the command line drops a saved switch of its group. A name may stand in several groups.
// Zoom is in both the width and the height group, so /Width640 drops a saved /Zoom2 whole, its
// height part too. The null ends the list.
const char* const PlayerQuickPlayGroups[] = {
    "Draw;Draw2D;DrawD3D11", "Simulate", "ReadBuffer", "Disable", "Window;NoCaption;NoBorder", "OnTop",
    "Sound;WinAudio;DirectSound", "Sound;Speakers", "Device", "Summary;S", "RTStats;R;Q", "FocusPause", "Fill",
    "NoCursor", "NoSkip", "NoFill", "NoThreadRead", "Display;Grayscale", "Display;FlipAlpha", "Display;NoAlpha",
    "Nits", "HDRRec709", "SetScreenW", "SetScreenH", "Tempograph", "Loop;L", "FrameRate;F", "Preload;P",
    "Tracks;T", "PosX;X", "PosY;Y", "Width;W;Zoom;Zo;ZoomW;Zw;FullScreen", "Height;H;Zoom;Zo;ZoomH;Zh;FullScreen",
    nullptr};

// Must run before each parse: the parser only ever adds to openFlags and only sets fields such as
// summary or focusPause to 1, so values of an earlier parse would stay. It also clears saverMode
// and the switch text, which therefore have to be filled in afterwards.
void PlayerStateReset() {
  PlayerState& s = playerState;
  s = PlayerState{};
  s.loopCount = 1;
  // -1 stands for no rate given, because 0 is taken: a bare /F stores 0/0.
  s.rateNumerator = s.rateDenominator = -1;
  s.readBufferSize = -1;
  s.alphaShown = 1;
  s.nits = 80;
  s.posX = s.posY = PLAYER_POSITION_CENTRE;
  s.listLoopCounter = 1;
  s.fileDescriptor = -1;
  s.lastMouseX = s.lastMouseY = -1;
  s.shadeA = 224;
  s.shadeB = 255;
  s.gpu = &playerGpuOpenGl;
}

namespace {

// Appends as much of text as the room of a buffer of `capacity` bytes leaves.
void AppendBounded(char* buffer, size_t capacity, const char* text) {
  // The search stops at capacity - 1, so a buffer without a terminator is not read past its end.
  // The capacity must be at least 1, or the subtraction wraps round.
  size_t used = strnlen(buffer, capacity - 1);
  // Text beyond the room left is cut without notice, possibly in the middle of a switch.
  size_t length = std::min(std::strlen(text), capacity - 1 - used);
  std::memcpy(buffer + used, text, length);
  buffer[used + length] = 0;
}

}  // namespace

void PlayerAppendSwitchText(const char* text) {
  AppendBounded(playerState.switchText, sizeof playerState.switchText, text);
}

// Replaces the whole switch text, so it has to come before any PlayerAppendSwitchText. The block
// ends at its first '~' or null, or after 510 characters; a null block leaves the text empty.
void PlayerLoadDefaultSwitches(const char* block) {
  playerState.switchText[0] = 0;
  if (!block) return;
  size_t length = 0;
  while (length < 510 && block[length] && block[length] != '~') ++length;
  std::memcpy(playerState.switchText, block, length);
  playerState.switchText[length] = 0;
}

namespace {

// Zoom terms: both non-zero and equal reset to the natural size, else (-numerator)/denominator.
void ApplyZoom(int32_t numerator, uint32_t denominator, int32_t* outNumerator, int32_t* outDenominator) {
  // An absent zoom arrives as 0/0 and must leave a size set by an earlier switch alone.
  if (numerator == 0 || denominator == 0) return;
  // A negative numerator marks a factor, a positive one pixels: 3/2 is stored as -3/2. A factor of
  // 1 becomes 0/0, since -1/1 is what /FullScreen stores. Both sides are widened so that a
  // negative numerator is not compared as a large unsigned number.
  if (static_cast<int64_t>(numerator) == static_cast<int64_t>(denominator)) {
    *outNumerator = *outDenominator = 0;
  } else {
    *outNumerator = -numerator;
    *outDenominator = static_cast<int32_t>(denominator);
  }
}

}  // namespace

// The text must be a buffer of PLAYER_SWITCH_TEXT_SIZE bytes, not just long enough for its string,
// because saved switches are appended to it in place. A savedQuickPlay that is not null, even an
// empty one, is used instead of the stored setting.
void PlayerParseSwitches(char* text, const char* savedQuickPlay) {
  PlayerState& s = playerState;

  if (SwitchPresent(text, "!")) {
    static char saved[SWITCH_TEXT_SIZE];
    if (savedQuickPlay)
      std::snprintf(saved, sizeof saved, "%s", savedQuickPlay);
    else
      SettingsGetString(SETTINGS_SECTION, "KivoQuickPlaySwitches", "", saved, sizeof saved);
    // The merge has to come before the append: once both texts are joined, nothing tells a saved
    // switch from a typed one.
    SwitchMergeSaved(saved, text, PlayerQuickPlayGroups);
    AppendBounded(text, PLAYER_SWITCH_TEXT_SIZE, " ");
    AppendBounded(text, PLAYER_SWITCH_TEXT_SIZE, saved);
  }

  // The numbered form is read first and the bare name is left for SwitchPresent: /L3 gives 3, /L
  // gives 0 and so an endless loop.
  s.loopCount = SwitchGetInt(text, "Loop;L", 1);
  if (SwitchPresent(text, "Loop;L")) s.loopCount = 0;
  // A count of 0 or less never reaches 0 by counting down: the loop never ends.
  s.loopEndless = s.loopCount <= 0;
  s.ownerWindow = SwitchGetInt64(text, "#", 0);

  int32_t rate = 0;
  uint32_t rateDenominator = 0;
  SwitchGetRational(text, "FrameRate;F", &rate, &rateDenominator, -1, static_cast<uint32_t>(-1));
  s.rateNumerator = rate;
  s.rateDenominator = static_cast<int32_t>(rateDenominator);
  if (SwitchPresent(text, "FrameRate;F")) s.rateNumerator = s.rateDenominator = 0;
  // A bare /F counts as a given rate too: its 0/0 differs from -1/-1.
  if (s.rateNumerator != -1 || s.rateDenominator != -1) s.openFlags |= KIVO_OPEN_FRAME_RATE;
  // The division drops the fraction, so 61.5 still counts as 61 and only rates from 62 up set
  // this, as does 0 from a bare /F. The test for a positive denominator keeps 0 and -1 out of the
  // division.
  s.presentIntervalZero =
      s.rateNumerator == 0 || (s.rateDenominator > 0 && s.rateNumerator / s.rateDenominator > 61) ? 1 : 0;

  // A negative result of the list reader counts as no tracks; at most 9 ids are taken.
  s.trackCount = std::max(SwitchGetIntList(text, "Tracks;T", s.trackIds, 9), 0);
  s.simulatedSpeed = SwitchGetInt(text, "Simulate", 0);
  if (s.simulatedSpeed != 0) s.openFlags |= KIVO_OPEN_SIMULATE;
  s.readBufferSize = SwitchGetInt64(text, "ReadBuffer", -1);
  if (s.readBufferSize != -1) s.openFlags |= KIVO_OPEN_IO_SIZE;
  s.disabledControls = static_cast<uint32_t>(SwitchGetInt(text, "Disable", 0));

  int32_t window = SwitchGetInt(text, "Window", 0);
  // The hundreds hold the on-top value and the rest the border style: 201 gives 2 and 1. The named
  // switches below override both parts.
  s.onTop = static_cast<uint32_t>(window / 100);
  s.borderStyle = static_cast<uint32_t>(window % 100);
  if (SwitchPresent(text, "NoCaption")) s.borderStyle = 1;
  if (SwitchPresent(text, "NoBorder")) s.borderStyle = 2;
  if (SwitchPresent(text, "OnTop")) s.onTop = 1;

  s.soundFlags = static_cast<uint32_t>(SwitchGetInt(text, "Sound", 0));
  if (SwitchPresent(text, "WinAudio")) s.soundFlags &= ~7u;
  // Only the low three bits are replaced, the others of /Sound stay. /Sound5 /DirectSound goes
  // from 5 to 0 to 1, and /Speakers6 then adds its own bit.
  if (SwitchPresent(text, "DirectSound")) s.soundFlags = (s.soundFlags & ~7u) | 1;
  // The two speaker flags exclude each other, so setting one clears the other. Any number but 2, 6
  // and 8 keeps what /Sound gave.
  switch (SwitchGetInt(text, "Speakers", 0)) {
    case 2: s.soundFlags &= ~(PLAYER_SOUND_SPEAKERS_6 | PLAYER_SOUND_SPEAKERS_8); break;
    case 6: s.soundFlags = (s.soundFlags | PLAYER_SOUND_SPEAKERS_6) & ~PLAYER_SOUND_SPEAKERS_8; break;
    case 8: s.soundFlags = (s.soundFlags | PLAYER_SOUND_SPEAKERS_8) & ~PLAYER_SOUND_SPEAKERS_6; break;
    default: break;
  }
  SwitchGetString(text, "Device", s.soundDevice, "", sizeof s.soundDevice);

  if (SwitchPresent(text, "Summary;S")) s.summary = 1;
  if (SwitchPresent(text, "RTStats;R;Q")) s.statistics = 1;
  if (SwitchPresent(text, "FocusPause")) s.focusPause = 1;
  if (SwitchPresent(text, "Fill")) s.fill = 1;
  // Comes after the border switches so that /Fill wins over /NoCaption.
  if (s.fill) s.borderStyle = 2;
  if (SwitchPresent(text, "NoCursor")) s.hideCursor = 1;
  if (SwitchPresent(text, "NoSkip")) s.openFlags |= KIVO_OPEN_NEVER_SKIP;
  if (SwitchPresent(text, "NoFill")) s.openFlags |= KIVO_OPEN_NO_FILL;
  if (SwitchPresent(text, "Preload;P")) s.openFlags |= KIVO_OPEN_PRELOAD;
  if (SwitchPresent(text, "NoThreadRead")) s.openFlags |= KIVO_OPEN_NO_IO_THREAD;

  int32_t display = SwitchGetInt(text, "Display", 0);
  // The decimal digits of /Display are flags: 10000 and up for no alpha, the thousands for flipped
  // alpha, the hundreds for grayscale. 10100 leaves 100 after % 10000, so no flip, and 100 after %
  // 1000, so grayscale.
  bool noAlpha = SwitchPresent(text, "NoAlpha") || display >= 10000;
  bool flipAlpha = SwitchPresent(text, "FlipAlpha") || display % 10000 >= 1000;
  bool grayscale = SwitchPresent(text, "Grayscale") || display % 1000 >= 100;
  s.openFlags |= KIVO_OPEN_ALPHA;
  if (noAlpha) {
    s.alphaShown = 0;
    s.openFlags &= ~KIVO_OPEN_ALPHA;
  }
  // Runs after the NoAlpha step and sets KIVO_OPEN_ALPHA again, so with both switches the flip
  // wins.
  if (flipAlpha) {
    s.alphaShown = 0;
    s.openFlags |= KIVO_OPEN_ALPHA | KIVO_OPEN_SWAP_ALPHA;
  }
  if (grayscale) s.openFlags |= KIVO_OPEN_GRAYSCALE;

  s.nits = SwitchGetInt(text, "Nits", 80);
  if (SwitchPresent(text, "HDRRec709")) s.rec709 = 1;
  s.posX = SwitchGetInt(text, "PosX;X", PLAYER_POSITION_CENTRE);
  s.posY = SwitchGetInt(text, "PosY;Y", PLAYER_POSITION_CENTRE);

  uint32_t denominator = 0;
  SwitchGetRational(text, "Width;W", &s.widthNumerator, &denominator, 0, 0);
  s.widthDenominator = static_cast<int32_t>(denominator);
  SwitchGetRational(text, "Height;H", &s.heightNumerator, &denominator, 0, 0);
  s.heightDenominator = static_cast<int32_t>(denominator);
  int32_t zoom = 0;
  // Zoom is applied over Width and Height, and ZoomW and ZoomH over Zoom, so the later step wins
  // for its dimension: /Width640 /Zoom1 ends at 0/0.
  SwitchGetRational(text, "Zoom;Zo", &zoom, &denominator, 0, 0);
  if (zoom != 0 && denominator != 0) {
    ApplyZoom(zoom, denominator, &s.widthNumerator, &s.widthDenominator);
    ApplyZoom(zoom, denominator, &s.heightNumerator, &s.heightDenominator);
  }
  SwitchGetRational(text, "ZoomW;Zw", &zoom, &denominator, 0, 0);
  ApplyZoom(zoom, denominator, &s.widthNumerator, &s.widthDenominator);
  SwitchGetRational(text, "ZoomH;Zh", &zoom, &denominator, 0, 0);
  ApplyZoom(zoom, denominator, &s.heightNumerator, &s.heightDenominator);
  if (SwitchPresent(text, "FullScreen")) {
    s.widthNumerator = s.heightNumerator = -1;
    s.widthDenominator = s.heightDenominator = 1;
  }

  int32_t screenW = SwitchGetInt(text, "SetScreenW", 0);
  int32_t screenH = SwitchGetInt(text, "SetScreenH", 0);
  // One dimension alone, or a mode the display lacks, changes nothing.
  if (screenW != 0 && screenH != 0 && UiDisplayHasMode(screenW, screenH)) {
    // The window takes the mode while it is shown full screen; the display gets its own back
    // when the window goes.
    s.displayModeChanged = 1;
    s.screenWidth = screenW;
    s.screenHeight = screenH;
  }

  bool d3d = SwitchPresent(text, "DrawD3D11");
  bool twoD = SwitchPresent(text, "Draw2D");
  int32_t draw = SwitchGetInt(text, "Draw", 0);
  // DrawD3D11 goes before Draw2D, and either before the number of /Draw.
  s.drawMode = d3d ? 2 : twoD ? 1 : static_cast<uint32_t>(draw);

  SwitchGetString(text, "SRT", s.subtitleFile, "", sizeof s.subtitleFile);

  // Stands last so that no switch can undo it. loopEndless and borderStyle were worked out above
  // from loopCount and fill, so they are set here again.
  if (s.saverMode != PLAYER_SAVER_NONE) {
    s.loopCount = 0;
    s.loopEndless = true;
    s.fill = 1;
    s.borderStyle = 2;
    s.hideCursor = 1;
    s.drawMode = 1;
  }
}

// The text is a literal, not built from the parser: a new or renamed switch has to be entered here
// by hand. The tab parts a switch from its description.
const char* PlayerHelpText() {
  return "Syntax:  KivoPlay <Kivo1 Kivo2 ...> [/Switches]\t\n"
         "  KivoPlay V 2026.11 for Linux x86-64\n"
         "\n"
         "  Video switches:\n"
         "    /Preload (/P)\tPreload the entire Kivo video into memory.\n"
         "    /Loop## (/L)\tLoop the animation (just /L to loop forever).\n"
         "    /FrameRate#.# (/F)\tUse this frame rate (just /F for fast).\n"
         "    /PosX## (/X)\tSpecifies the X coordinate of the playback.\n"
         "    /PosY## (/Y)\tSpecifies the Y coordinate of the playback.\n"
         "    /Width#.# (/W)\tStretch to this width in pixels.\n"
         "    /Height#.# (/H)\tStretch to this height in pixels.\n"
         "    /Zoom#.# (/Zo)\tZoom the video by this factor (2 is twice the size).\n"
         "    /ZoomW#.# (/Zw)\tZoom just the width by this factor.\n"
         "    /ZoomH#.# (/Zh)\tZoom just the height by this factor.\n"
         "    /FullScreen\tFill the screen (keeping the aspect ratio).\n"
         "    /Fill\tFill the screen with a black background.\n"
         "    /NoCaption\tWindow without a caption.\n"
         "    /NoBorder\tWindow without a caption or a border.\n"
         "    /OnTop\tKeep the window on top.\n"
         "    /NoCursor\tHide the cursor when in the Kivo window.\n"
         "    /Grayscale\tShow the video in grayscale.\n"
         "    /FlipAlpha\tSwap the luma and alpha planes (shows the alpha as the picture).\n"
         "    /NoAlpha\tDon't decode or show the alpha plane.\n"
         "    /HDRRec709\tThe HDR video was made from Rec.709 colors (an HDR Kivo normally holds Rec.2020 colors).\n"
         "    /Draw2D\tDraw with 2D blitting (the most compatible).\n"
         "    /DrawD3D11\tDraw with Direct3D 11 (best speed and quality, the default where it works).\n"
         "    /SetScreenW##\tDisplay resolution width.\n"
         "    /SetScreenH##\tDisplay resolution height.\n"
         "\n"
         "  Audio switches:\n"
         "    /Tracks##;##;## (/T)\tPlay these sound tracks in speaker order.\n"
         "    /WinAudio\tSound output through Windows Audio (the default).\n"
         "    /DirectSound\tSound output through DirectSound.\n"
         "    /Speakers#\tSpeaker layout: 2 (stereo, the default), 6 (5.1) or 8 (7.1).\n"
         "    /Device\"dev\"\tUse the sound output device with 'dev' in its description (quoted).\n"
         "\n"
         "  Other switches:\n"
         "    /SRT\"file\"\tShow the subtitles in this SRT file.\n"
         "    /Summary (/S)\tShow the playback summary when finished.\n"
         "    /RTStats (/R)\tShow run-time playback statistics.\n"
         "    /FocusPause\tPause the video when the focus is lost.\n"
         "    /NoSkip\tNever skip frames when falling behind.\n"
         "    /Disable##\tDisable controls: 1=pause, 2=skip, 4=quit, 8=slider.\n"
         "    /Simulate##\tSimulate this read speed (in bytes/second).\n"
         "    /ReadBuffer##\tThe amount of memory for read buffering.\n"
         "    /NoFill\tDon't fill the read buffer when opening the Kivo.\n"
         "    /NoThreadRead\tDo not use multi-threaded device reading.\n";
}
