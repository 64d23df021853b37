// The main-format compressor command ("kivo", "kivoc", "kivo2c", "kivo2c64"): reads one input with its
// frame ranges and sound through the input reader, compresses it with the compressor library in one
// or two passes, and shows its progress in the tool window "kivoc". The process ends with a
// ToolExitCode: 0 done, 8001 cancelled, 8002 input error, 8003 no overwrite, 8004 alpha missing and
// the user cancelled, 8005 switch error, 8006 the compressor cannot be opened, 8007 coding, memory or
// disk failure, 8010 HDR asked for an input that is not HDR and not confirmed.
#pragma once

#include <cstdint>

#include "filters/filter_record.h"
#include "host/ui/ui.h"
#include "kivo/encode/kivo_codec_switches.h"
#include "shell/entry.h"
#include "shell/frame_ranges.h"
#include "shell/tool_runner.h"

constexpr ToolExitCode TOOL_EXIT_NOT_HDR = 8010;

// The user text of the file header is stored with its terminating zero, at most this many characters.
constexpr uint32_t KIVO_COMP_TEXT_MAX = 1019;

// What the command's switches ask for; filled by KivoCompReadSwitches, freed by KivoCompFreeOptions.
struct KivoCompOptions {
  char text[KIVO_COMP_TEXT_MAX + 1];
  uint32_t textLength;  // with the terminator; 0 without text
  int32_t cpus;
  int32_t keyInterval;
  bool audio10;  // sound coding 1.0
  KivoCodecCode codec;
  int32_t version;  // the codec's version, 0 taken as 200
  float quality;    // "DataRateByQuality"
  uint32_t keyRate;
  int32_t trackId, inputTrack;
  bool overwrite;
  int32_t level;  // -1 no sound; 100 and more: sound coding 1.0
  int32_t nits;   // 0: from the input, else 80 .. 10000
  RangeOption* rateOptions;
  int32_t rateOptionCount;
  FilterRecord* filters;  // in command-line order
  int32_t filterCount;
  uint32_t soundRate;  // "OutputSndRate", 0 the source's
  float soundStartOffsetMs;
  uint32_t normalizeMode;
  float normalizeTarget;
  uint32_t inputFlags;
  uint32_t forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator;
  FrameRangeList include;
  char input[SWITCH_TEXT_SIZE];
  char output[SWITCH_TEXT_SIZE];
};

// Reads every switch of the command and the two names from the command text (which it changes).
// False for a switch error: a value out of range, a switch nothing reads, a missing name.
bool KivoCompReadSwitches(char* commandText, KivoCompOptions* options);
void KivoCompFreeOptions(KivoCompOptions* options);
// Removes "Tempograph" and its value, which have no effect.
void KivoCompTempographSwitch(char* commandText);

// The tool entry: owner from "#", auto-close with "AutoClose;#", then the tool window.
int32_t KivoCompressCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
ToolExitCode KivoCompWork(char* commandText, UiWindow dialog);
int32_t KivoCompCommandHandler(int32_t id, UiWindow dialog);
void KivoCompStatusTimer(UiWindow dialog);

// Tests: a function the work function calls after each frame it hands to the compressor (pass from 1,
// frames handed so far in this pass, the open input, which no read uses meanwhile), on the work
// thread; and the run state (0 running, 1 cancelled or failed, 2 stop and keep the frames).
struct InputRecord;
using KivoCompFrameHook = void (*)(UiWindow dialog, uint32_t pass, uint32_t frames, InputRecord* input);
void KivoCompSetFrameHook(KivoCompFrameHook hook);
int32_t KivoCompRunState();
// Tests: the program that the preview and "Analy&ze" start in place of this one (null: this one); the
// exit status of the last preview player that ended since the run began, -1 before one has.
void KivoCompSetToolsProgram(const char* path);
int32_t KivoCompLastPreviewStatus();

// The syntax text shown for a switch error, and the tool's about text.
extern const char* const kKivoCompSyntax;
extern const char* const kKivoCompAbout;
