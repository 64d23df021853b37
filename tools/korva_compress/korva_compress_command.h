// The Korvane compressor command ("korva"): reads any input the input reader opens and writes one
// palettised .krv file in two passes over the input, behind the tool window "korva". The process ends
// with a ToolExitCode: 0 done, 8001 cancelled or failed during a pass, 8002 the input cannot be
// opened, 8003 no overwrite, 8005 switch error, 8006 the output cannot be created or is the input,
// 8007 a temporary file, memory or the disk failed.
#pragma once

#include <cstdint>

#include "filters/filter_record.h"
#include "host/ui/ui.h"
#include "korvane/encode/korva_comp_palette.h"
#include "shell/entry.h"
#include "shell/frame_ranges.h"
#include "shell/switches.h"
#include "shell/tool_runner.h"
#include "tools/korva_compress/korva_comp_audio.h"

// Height modes: every row, or every other row shown interlaced or doubled.
enum KorvaHeightMode : int32_t { KORVA_HEIGHT_FULL = 0, KORVA_HEIGHT_INTERLACED = 1, KORVA_HEIGHT_DOUBLED = 2 };

constexpr int32_t KORVA_COMP_KEY_NEVER = 268435456;

// The command's switches, each in its range once read.
struct KorvaCompSwitches {
  int32_t keyFrameEvery;  // 1 .. ; KORVA_COMP_KEY_NEVER when not given
  int32_t heightMode;     // KorvaHeightMode
  int32_t autoKey;        // 0 .. 100 percent
  int32_t previewFrames;  // 1 .. 64
  bool ring, overwrite;
  int32_t cpus;
  RangeOption* rateOptions;
  int32_t rateOptionCount;
  FilterRecord* filters;
  int32_t filterCount;
  uint32_t inputFlags;
  uint32_t forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator;
  FrameRangeList include;
  KorvaPaletteSwitches palette;  // settled
  char paletteFile[SWITCH_TEXT_SIZE];
  KorvaAudioEncOptions audio;
};

// Removes "Tempograph" and its value, which have no effect.
void KorvaCompTempographSwitch(char* commandText);
// Reads and removes every switch of the command (values out of range replaced) and returns false when
// the switches are bad: a group failed to parse, the level is invalid, or a "/" outside double quotes
// is left. The names stay in the text.
bool KorvaCompParseSwitches(char* commandText, KorvaCompSwitches* switches);
void KorvaCompFreeSwitches(KorvaCompSwitches* switches);

// The tool entry: owner from "#", auto-close with "AutoClose;#", then the tool window "korva".
int32_t KorvaCompressCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode KorvaCompWork(char* commandText, UiWindow dialog);
int32_t KorvaCompCommandProc(int32_t id, UiWindow dialog);
void KorvaCompStatusTimer(UiWindow dialog);
// The reader's and the palette tools' messages: 2 a box and failure, 3 failure, 4 a box, others the
// status line. True to stop.
int32_t KorvaCompMessage(const char* text, int32_t kind);

// The hash that tells whether a palettised frame reads the same both times.
uint64_t KorvaCompFrameHash(const uint8_t* picture, uint64_t bytes);
// Keeps the hash of the frame buffer the first time the frame is read; the second time it must be the
// same, else "Frame %i decoded differently when read a second time - the input reader isn't
// repeatable." and the run fails. Frames at or above the frame count pass.
bool KorvaCompCheckRepeatable(uint32_t frame);
// The input from its first frame again, the palette state back to its start, the frame buffer zeroed.
void KorvaCompRewind();
// Writes the output: header, tables, the four trees padded to 512 bytes, then per frame its palette
// chunk, its sound chunk from the temporary file and its video; the header and tables again at the
// end. A failure sets the run's failure flag.
void KorvaCompSecondPass();

// Tests: the exit status of the last viewer that ended since the run began (-1 before one has); the
// program that "&View..." runs is ToolSetProgramPath's.
int32_t KorvaCompLastViewStatus();
// Tests: a function the run calls on the work thread as each frame's turn comes, in the first pass
// (1) once the frame is read, in the second (2) before it is read again; and the failure flag.
using KorvaCompFrameHook = void (*)(UiWindow dialog, uint32_t pass, uint32_t frame);
void KorvaCompSetFrameHook(KorvaCompFrameHook hook);
bool KorvaCompRunFailed();

extern const char* const kKorvaCompSyntax;
extern const char* const kKorvaCompAbout;
