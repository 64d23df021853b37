/*
 * Compresses a video into a palettised file in two passes over the same input. KorvaCompWork
 * parses the switches, opens everything and runs both passes: the first codes blocks and sound
 * into a temporary file and fills the four trees, the second reads the input again, builds the
 * trees and writes the output. One global run record holds the state, shared with the window's
 * thread through atomics and a text lock. Failures set a sticky flag that the loops poll, and
 * every way out of the work function goes through Finish, which stops the status timer before it
 * frees anything.
 */
#include "tools/korva_compress/korva_compress_command.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "korvane/encode/korva_comp_frame.h"
#include "korvane/encode/korva_comp_rate.h"
#include "korvane/encode/korva_huff.h"
#include "korvane/korva_format.h"
#include "media/filter_switches.h"
#include "media/input.h"
#include "media/input_filters.h"
#include "media/input_read.h"
#include "media/input_switches.h"
#include "platform/atomics.h"
#include "platform/buf_file.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/tool_progress.h"
#include "tools/korva_compress/korva_comp_read.h"

const char* const kKorvaCompSyntax =
    "Syntax:  Korva <Input Graphics File> <KorvaName>[.KRV] [/Switches]\n"
    "\n"
    "The input is a Kivo or Korvane video, an AVI, MP4 or QuickTime file, a still image (PNG, JPEG, TGA,\n"
    "TIFF, BMP), a numbered series of stills written with \"?\" for the digits, as in \"Exam???.BMP*1-149\",\n"
    "or a list file: a text file with the extension .LST that names one file or series per line (each line\n"
    "may carry an /Include switch).\n"
    "\n"
    "Frame lists:\t\n"
    "\t/DataRate400000(40-50;80;e9-e)\n"
    "\tA frame list follows a switch in parentheses: frames and ranges separated by \";\" or \",\",\n"
    "\tcounted from 1; \"e\" counts from the end (e is the last frame), \"t\" gives seconds (t1.5-te).\n"
    "Video switches:\t\n"
    "/AutoKey#\tAutomatically promote to a key frame at what percentage change.\n"
    "/KeyFrameEvery# (/K)\tSpecify key frame frequency (key every x frames).\n"
    "/PreviewFrames# (/V)\tNumber of frames to preview (for bandwidth allocation).\n"
    "/Interlaced\tCompress every other line (play back into a buffer twice as tall).\n"
    "/Doubled\tCompress every other line (play back stretched to twice the height).\n"
    "/Ring\tCreate a ring frame for faster looping playback.\n"
    "/DataRateAutomatic\tThe automatic data rate, with a frame list.\n"
    "/DataRate# (/D)\tBytes per second, or 1 to 200 percent of the automatic rate, with a frame list.\n"
    "/DataRateByPercent#\tPercent of the automatic data rate, with a frame list.\n"
    "/PeakDataRateMult# (/M)\tThe peak data rate as a multiple of the data rate.\n"
    "/PeakDataRate#\tThe peak data rate in bytes per second.\n"
    "/KeyFrames\tKey frames on the frames of a frame list.\n"
    "/Include (/I)\tThe input frames to use, as a frame list.\n"
    "/ForceFrameRate# (/F)\tTake the input's frames at this rate.\n"
    "/AdjustFrameRate# (/A)\tMake the output this many frames per second.\n"
    "/Crop\tCut the frames (left, top, right, bottom).\n"
    "/Scale\tResize the frames.\n"
    "Audio switches:\t\n"
    "/SoundCompress# (/L)\tKivo Audio compression level: 0=biggest, 4=best, 6=very lossy.\n"
    "/KorvaneAudio\tUse the Korvane audio codec instead of Kivo Audio.\n"
    "/NoSound\tDon't put the input file's sound in the Korvane.\n"
    "/InputTrack#\tSound track of the input to read.\n"
    "/OutputSndRate#\tSample rate of the sound track.\n"
    "/AudioStartOffset#\tMilliseconds to shift the sound by.\n"
    "/NormalizePeak#\tNormalise the sound to a peak level.\n"
    "/NormalizeLoudness#\tNormalise the sound to a loudness.\n"
    "Palette switches:\t\n"
    "/Colors#\tNumber of colors to shrink (quantize) to.\n"
    "/PalStart#\tIndex to start the new palette at (default=centered).\n"
    "/PalEvery#\tHow often to write out a new palette (in frames).\n"
    "/PalRotate#\tLeave the specified number of palette entries available for rotation.\n"
    "/Halftone#\tHalftone control:\n"
    "/Halftone0\tHalftone input file if it contains high-color graphics (default).\n"
    "/Halftone1\tAlways halftone the input file.\n"
    "/Halftone2\tNever halftone the input file.\n"
    "/WinColors#\tWindows system colors control:\n"
    "/WinColors0\tCopy Windows system colors if a new palette is created (default).\n"
    "/WinColors1\tAlways copy in the Windows system colors.\n"
    "/WinColors2\tNever copy in the Windows system colors.\n"
    "/PalMode#\tPalette mode:\n"
    "/PalMode1\tCopy the existing 8-bit input palettes (default).\n"
    "/PalMode2\tCreate a new best-case palette.\n"
    "/PalMode3\tCreate new best-case palettes whenever the input palette changes.\n"
    "/PalFile\"<file>\"\tSpecifies a graphics file to get the palette from.\n"
    "Filter switches:\t\n"
    "/Denoise\tRemove noise within each frame.\n"
    "/TemporalDenoise\tRemove noise across frames.\n"
    "/Saturation#\tChange the colour saturation.\n"
    "/Pad\tAdd borders around the frames.\n"
    "/FlipH /FlipV\tMirror the frames across or down.\n"
    "/RotateLeft /RotateRight\tTurn the frames by a quarter.\n"
    "/Smooth\tSoften the frames.\n"
    "/Deinterlace\tJoin the two fields of interlaced frames.\n"
    "/Contrast#\tChange the contrast.\n"
    "/BlackClamp#\tTurn dark pixels black.\n"
    "/Brightness#\tChange the brightness.\n"
    "/Gamma#\tChange the gamma.\n"
    "/PointScale\tResize by repeating or dropping pixels.\n"
    "Other switches:\t\n"
    "/CPUs#\tThe most threads to use (default: one per core).\n"
    "/Tempograph<host>\tProfile the run on that machine's Tempograph server.\n"
    "/Overwrite (/O)\tAutomatically overwrite the output file.\n"
    "/AutoClose (/#)\tClose the window when finished.";

const char* const kKorvaCompAbout =
    "About\t\n"
    "\tCompresses video into palettised .krv files: every frame gets a palette of up\n"
    "\tto 256 colours and is coded in 4 x 4 blocks, with its sound beside it.";

namespace {

constexpr int32_t ID_INPUT = 300, ID_OUTPUT = 301, ID_PROPERTIES = 302, ID_STATUS = 303, ID_ELAPSED = 305,
                  ID_REMAINING = 306, ID_SIZE = 307, ID_SOUND = 308, ID_ELAPSED_LABEL = 105, ID_PROGRESS = 200,
                  ID_VIEW = 500, ID_ABOUT = 501, ID_CANCEL = 2;
constexpr const char* kCaption = "Korvane Compressor";
constexpr int32_t kFileBuffer = 512000;
// Kinds 2 and 4 are shown in a message box, kinds 2 and 3 fail the run, and the remaining kinds
// only change the status line.
constexpr int32_t kMessageError = 2, kMessageFail = 3, kMessageNotice = 4;
// KorvaCompMessage recognises this text and the next by comparing them, so a change of wording
// must also be made wherever the passes send them.
constexpr const char* kWriteError = "Error writing to disk - probably out of disk space.";
constexpr const char* kOutOfMemory = "Out of memory.";

// The run state of the process: one run, reset at the start of each (tests run several).
struct KorvaCompRun {
  UiWindow dialog = UI_NO_WINDOW;
  KorvaCompSwitches switches{};
  InputRecord* input = nullptr;
  KorvaCompPaletteReader paletteReader{};
  KorvaCompPaletteState* palette = nullptr;
  KorvaCompRatePlan plan{};
  KorvaAudioEnc* audio = nullptr;
  KorvaHuffTree* trees[4] = {};
  BufFile* temp = nullptr;    // the first pass's records
  BufFile* output = nullptr;  // written as outputTemp, renamed to outputName when complete

  // Geometry.
  uint32_t width = 0, fullHeight = 0, storedHeight = 0, rowStep = 0, blockCount = 0;
  uint32_t frameCount = 0;  // with the ring frame
  // The negated duration of a frame in 10 microsecond units, as FrameRateWord makes it; code that
  // needs the duration negates it again.
  int32_t rateWord = 0;
  uint64_t inputBytes = 0;
  uint32_t pcmBytesPerFrame = 0;
  // The auto key percentage turned into a number of 4 x 4 blocks.
  uint32_t autoKeyBlocks = 0;

  // Work buffers.
  uint8_t* frame = nullptr;  // width x full height indices, the input's frame at the top left
  KorvaCompFrameBlocks* blocks = nullptr;
  uint64_t* hashes = nullptr;  // per frame, of the first read
  uint8_t* hashed = nullptr;
  uint32_t framesRead = 0;     // in this pass; the ring frame is frame N - 1

  std::string outputName, outputTemp, tempName;

  // Shared with the window's thread.
  uint32_t failed = 0, finished = 0, timerBusy = 0;
  // Only chooses the exit code; the failed flag is what stops the run.
  uint32_t diskOrMemory = 0;  // the failure was a write error or memory running out
  uint32_t frameCounter = 0, percent = 0;
  uint64_t bytesWritten = 0;
  uint32_t leadTime = 0;  // from the start until the first frame was palettised
  // Guards the status and format texts, which the work function writes and the window's thread
  // reads.
  std::mutex textLock;
  std::string pendingStatus, postedStatus;
  std::string finalStatus;  // set once at the end, read by the window's thread
  std::string videoFormat, soundFormat;
  // The elapsed time counts from when the files are made and the passes are about to start: a question
  // about an existing output is no part of it. Until then the status shows no time.
  ToolElapsedClock clock;
  // Set after the clock has been started, so the timer does not show a time from an unstarted
  // clock.
  uint32_t clockRunning = 0;
  // No frame has this number, so the first update shows even frame 0.
  uint32_t lastShownFrame = UINT32_MAX;
  uint64_t lastShownBytes = UINT64_MAX;
  ToolViewer viewer;
};

KorvaCompRun run;
KorvaCompFrameHook frameHook = nullptr;

uint32_t Load(const uint32_t* word) { return qxAtomicLoad32(word); }
bool Failed() {
  // A cancel request is turned into the run's own flag here. Each caller that polls this therefore
  // sees one lasting answer, whether the cause was a cancel or an error.
  if (ToolCancelRequested()) qxAtomicStore32(&run.failed, 1u);
  return Load(&run.failed) != 0;
}
void Fail() { qxAtomicStore32(&run.failed, 1u); }

void SetStatus(const char* text) {
  std::lock_guard<std::mutex> guard(run.textLock);
  run.pendingStatus = text;
}

void SetControl(int32_t id, const char* text) {
  if (run.dialog) UiSetControlText(run.dialog, id, text);
}

void ShowMessage(const char* text) { ToolAskOkCancel(text, 0); }

// Unlike KorvaCompMessage this does not fail the run: when the sound cannot be opened the user is
// told and the video is made without it.
int32_t AudioMessage(const char* text, int32_t kind) {
  if (kind == kMessageError || kind == kMessageNotice) ShowMessage(text);
  return Failed();
}

// The switch's value, with `absent` when it is not given.
int32_t IntOr(char* text, const char* group, int32_t absent) { return SwitchGetInt(text, group, absent); }

// The duration of a frame in 10 microsecond units from the output rate (numerator frames per
// denominator seconds).
int32_t FrameRateWord(uint32_t numerator, uint32_t denominator) {
  // No rate is taken as one frame per second, and it also avoids the division by zero below.
  if (!numerator) return -100000;
  // 25 frames per second give 100000 / 25 = 4000, so the word is -4000; 30000/1001 gives 3336
  // after rounding down. The clamp keeps the result at 1 or more, so later divisions by the
  // duration cannot meet a zero.
  uint64_t units = uint64_t(100000) * denominator / numerator;
  return -static_cast<int32_t>(std::clamp<uint64_t>(units, 1, INT32_MAX));
}

// Closes and deletes a file of the run; null does nothing.
void DiscardFile(BufFile** file, const std::string& path) {
  // The file pointer decides, not the path: a finished output has its pointer set to null before
  // the rename, and so is not deleted by Finish.
  if (!*file) return;
  BufFileClose(*file);
  *file = nullptr;
  std::remove(path.c_str());
}

void StatusUpdate(UiWindow dialog, bool post);

void FreeWork() {
  MemFree(run.frame);
  KorvaCompFrameBlocksFree(run.blocks);
  MemFree(run.hashes);
  MemFree(run.hashed);
  run.frame = nullptr;
  run.blocks = nullptr;
  run.hashes = nullptr;
  run.hashed = nullptr;
  for (KorvaHuffTree*& tree : run.trees) {
    KorvaHuffFree(tree);
    tree = nullptr;
  }
}

// The end of every run: the last status, the callbacks idle, everything closed and freed, the files
// that were not completed deleted. Returns the exit code.
ToolExitCode Finish(ToolExitCode result) {
  // The last text is shown while the run still counts as unfinished, directly and not through a
  // posted message.
  StatusUpdate(run.dialog, false);
  // The timer raises timerBusy before it tests finished. So once finished is set and timerBusy has
  // dropped to zero, no update is still reading the encoder or the input, and later timer calls do
  // nothing. Freeing before this wait would pull the data from under the window's thread.
  qxAtomicStore32(&run.finished, 1u);
  while (Load(&run.timerBusy)) qxThreadSleep(1);
  KorvaAudioEncClose(run.audio);
  run.audio = nullptr;
  DiscardFile(&run.output, run.outputTemp);
  DiscardFile(&run.temp, run.tempName);
  // The palette state goes before the input, since its reader holds the input's name.
  KorvaCompPaletteFree(run.palette);
  run.palette = nullptr;
  InputClose(run.input);
  run.input = nullptr;
  KorvaCompRatePlanFree(&run.plan);
  FreeWork();
  InputStopDecodeThreads();
  // The switches go last: the rate plan and the palette reader point into the range, filter and
  // include lists that are freed here.
  KorvaCompFreeSwitches(&run.switches);
  return result;
}

// Makes the state of a fresh run.
void ResetRun() {
  // The work buffers and the trees are not reset here, because FreeWork nulled them at the end of
  // the run before.
  run.dialog = UI_NO_WINDOW;
  run.switches = {};
  run.input = nullptr;
  run.paletteReader = {};
  run.palette = nullptr;
  run.plan = {};
  run.audio = nullptr;
  run.temp = run.output = nullptr;
  run.width = run.fullHeight = run.storedHeight = run.rowStep = run.blockCount = run.frameCount = 0;
  run.rateWord = 0;
  run.inputBytes = 0;
  run.pcmBytesPerFrame = run.autoKeyBlocks = 0;
  run.outputName.clear();
  run.outputTemp.clear();
  run.tempName.clear();
  run.failed = run.finished = run.diskOrMemory = 0;
  run.framesRead = 0;
  run.frameCounter = run.percent = 0;
  run.bytesWritten = 0;
  run.leadTime = 0;
  run.pendingStatus.clear();
  run.postedStatus.clear();
  run.videoFormat.clear();
  run.soundFormat.clear();
  run.clock = {};
  run.clockRunning = 0;
  run.lastShownFrame = UINT32_MAX;
  run.lastShownBytes = UINT64_MAX;
  // Only the status is reset; the rest of the viewer is kept, as a player started from an earlier
  // run may still be in use.
  run.viewer.lastStatus = -1;
}

void* AllocZeroed(uint64_t bytes) {
  void* block = MemAlloc(bytes);
  if (block) std::memset(block, 0, bytes);
  return block;
}

// Step 6 of the run: the buffers that both passes use. False when memory runs out.
bool AllocateWork() {
  const uint64_t pixels = uint64_t(run.width) * run.fullHeight;
  // At least one byte is asked for, so that a null result can only mean that memory ran out.
  run.frame = static_cast<uint8_t*>(AllocZeroed(std::max<uint64_t>(pixels, 1)));
  run.blocks = KorvaCompFrameBlocksCreate(run.blockCount);
  // One 8-byte hash for each frame, the ring frame included, with one byte in the array below
  // telling whether the hash has been set.
  run.hashes = static_cast<uint64_t*>(AllocZeroed(uint64_t(run.frameCount) * 8));
  run.hashed = static_cast<uint8_t*>(AllocZeroed(run.frameCount));
  return run.frame && run.blocks && run.hashes && run.hashed;
}

// Step 11: the sound of the input, coded into the temporary file; none when there is none or it does
// not open.
void OpenSound() {
  const KorvaCompSwitches& s = run.switches;
  // Negative levels mean no sound or a bad switch, and levels above 300 are not coded either.
  // Leaving run.audio null is how the rest of the run knows that there is no sound.
  if (s.audio.level < 0 || s.audio.level > 300 || !run.input->hasAudio) return;
  const InputRecord* in = run.input;
  KorvaAudioEncOpen open{};
  open.path = in->name;
  open.ring = s.ring;
  // Units of 10 microseconds divided by 100 give milliseconds: 250 frames at 4000 units make 10000
  // ms. The count is that of the input, so the ring frame adds no duration.
  open.durationMs = static_cast<uint32_t>(uint64_t(-int64_t(run.rateWord)) * in->outputFrameCount / 100);
  open.include = s.include.count ? &s.include : nullptr;
  open.frameCount = in->sourceFrameCountBeforeIncludes;
  open.rateNumerator = in->sourceRateNumerator;
  open.rateDenominator = in->sourceRateDenominator;
  open.overrideNumerator = s.forcedNumerator;
  open.overrideDenominator = s.forcedDenominator;
  open.message = AudioMessage;
  run.audio = KorvaAudioEncOpenInput(s.audio, open);
  if (!run.audio) return;
  const KorvaAudioSource& source = run.audio->source;
  const uint64_t bytesPerSecond = uint64_t(source.rate) * run.audio->frameBytes;
  run.pcmBytesPerFrame = static_cast<uint32_t>(bytesPerSecond * uint64_t(-int64_t(run.rateWord)) / 100000);
  // The sound chunks go into the same temporary file as the block records, in the order in which
  // the second pass reads them back.
  KorvaAudioEncSetStream(run.audio, run.temp);
  std::lock_guard<std::mutex> guard(run.textLock);
  run.soundFormat = static_cast<const AudioInRecord*>(source.context)->formatText;
}

void FillDialog() {
  char line[256];
  // The rate is printed from whole numbers: at 3336 units 100000 / 3336 is 29, and 10000000 / 3336
  // is 2997, whose last two digits give "29.97".
  const int64_t units = -int64_t(run.rateWord);
  std::snprintf(line, sizeof line, "%u x %u, %i.%02i frames per second", run.width, run.fullHeight,
                static_cast<int32_t>(100000 / units), static_cast<int32_t>((10000000 / units) % 100));
  SetControl(ID_PROPERTIES, line);
  SetControl(ID_INPUT, run.input->name);
  SetControl(ID_OUTPUT, run.outputName.c_str());
  if (!run.audio) SetControl(ID_SOUND, "None.");
  if (run.dialog) UiSetProgressRange(run.dialog, ID_PROGRESS, 0, 99);
}

}  // namespace

// The switch is taken out of the text without being used. Left in, it would make the parser's last
// test for unread switches fail.
void KorvaCompTempographSwitch(char* commandText) { SwitchRemoveGroup(commandText, "Tempograph"); }

// The pointers are nulled and the counts zeroed along with the lists, so the record never keeps a
// pointer to freed memory.
void KorvaCompFreeSwitches(KorvaCompSwitches* s) {
  RangeOptionsFree(s->rateOptions, s->rateOptionCount);
  s->rateOptions = nullptr;
  s->rateOptionCount = 0;
  FilterFreeList(s->filters, s->filterCount);
  s->filters = nullptr;
  s->filterCount = 0;
  RangeListFree(&s->include);
}

// Each switch is removed from the text as it is read, so that only the two file names remain for
// the caller. A failed group does not stop the parsing: the others are still read and the lists
// already built stay in the record, where Finish frees them.
bool KorvaCompParseSwitches(char* text, KorvaCompSwitches* s) {
  *s = {};
  s->keyFrameEvery = SwitchGetInt(text, "KeyFrameEvery;K", KORVA_COMP_KEY_NEVER);
  // Zero and negative intervals mean no regular key frames, the same as leaving the switch out.
  if (s->keyFrameEvery <= 0) s->keyFrameEvery = KORVA_COMP_KEY_NEVER;
  s->heightMode = SwitchGetInt(text, "HeightMode", KORVA_HEIGHT_FULL);
  if (s->heightMode < KORVA_HEIGHT_FULL || s->heightMode > KORVA_HEIGHT_DOUBLED) s->heightMode = KORVA_HEIGHT_FULL;
  // The named switches are read after HeightMode and so override its number; when both are given,
  // Doubled wins.
  if (SwitchPresent(text, "Interlaced")) s->heightMode = KORVA_HEIGHT_INTERLACED;
  if (SwitchPresent(text, "Doubled")) s->heightMode = KORVA_HEIGHT_DOUBLED;
  s->autoKey = SwitchGetInt(text, "AutoKey", 95);
  if (s->autoKey < 0 || s->autoKey > 100) s->autoKey = 100;
  s->previewFrames = SwitchGetInt(text, "PreviewFrames;V", 8);
  if (s->previewFrames == 0) s->previewFrames = 1;
  // Zero previews become one frame, while a negative or too large number takes the most slots the
  // look-ahead has.
  if (s->previewFrames < 0 || s->previewFrames > int32_t(KorvaLookAheadMaxSlots)) s->previewFrames = KorvaLookAheadMaxSlots;

  s->rateOptionCount = RangeOptionsParseDataRate(text, &s->rateOptions);
  bool ok = s->rateOptionCount >= 0;
  // A negative count reports a bad list. It is set to zero because this count is later used for
  // freeing the list and handed to the rate plan.
  if (!ok) s->rateOptionCount = 0;
  s->ring = SwitchPresent(text, "Ring");
  s->overwrite = SwitchPresent(text, "Overwrite;O");
  s->cpus = SwitchGetInt(text, "CPUs", 0);
  s->filterCount = FilterParseSwitches(text, &s->filters);
  if (s->filterCount < 0) {
    s->filterCount = 0;
    ok = false;
  }
  // The call stands before "&& ok" so that it runs even after an earlier failure; otherwise its
  // outputs would stay unread and its switches would remain in the text.
  ok = InputParseSwitches(text, &s->inputFlags, &s->forcedNumerator, &s->forcedDenominator, &s->adjustNumerator,
                          &s->adjustDenominator, &s->include) &&
       ok;

  KorvaPaletteSwitches p;
  p.palMode = SwitchGetInt(text, "PalMode", 1);
  p.colors = SwitchGetInt(text, "Colors", 256);
  // An absent start is centred; any negative one given is too low and takes the last start.
  const int32_t start = IntOr(text, "PalStart", INT32_MIN);
  // INT32_MIN stands for "not given", which keeps an explicit negative number apart from the -1
  // for centred: /PalStart-1 yields INT32_MAX, no switch yields -1, and /PalStart20 yields 20.
  p.palStart = start == INT32_MIN ? -1 : start < 0 ? INT32_MAX : start;
  p.palEvery = SwitchGetInt(text, "PalEvery", 65536);
  p.palRotate = SwitchGetInt(text, "PalRotate", 0);
  p.halftone = SwitchGetInt(text, "Halftone", 0);
  p.winColors = SwitchGetInt(text, "WinColors", 0);
  SwitchGetString(text, "PalFile", s->paletteFile, "", sizeof s->paletteFile);
  PathStripQuotes(s->paletteFile);
  p.palFile = s->paletteFile[0] != 0;
  s->palette = KorvaPaletteSwitchesSettle(p);

  KorvaAudioEncSwitches(text, &s->audio, false, false);
  if (s->audio.level == -2) ok = false;
  // A "/" outside double quotes is a switch nothing read; a quoted absolute path is a name.
  return ok && SwitchFindNext(text) == nullptr;
}

// The message callback of the input, the palette choice and the first pass. A result other than
// zero tells them to stop, which also carries a cancel to them between two messages.
int32_t KorvaCompMessage(const char* text, int32_t kind) {
  if (kind == kMessageError || kind == kMessageNotice) ShowMessage(text);
  if (kind == kMessageError || kind == kMessageFail) {
    // The disk and memory failures of the passes end as such, not as a cancel.
    if (std::strcmp(text, kWriteError) == 0 || std::strcmp(text, kOutOfMemory) == 0)
      qxAtomicStore32(&run.diskOrMemory, 1u);
    Fail();
    return 1;
  }
  if (kind != kMessageNotice) SetStatus(text);
  return Failed();
}

// Takes the picture eight bytes at a time and the rest one by one: 20 bytes are two words and four
// single bytes. The value depends on the machine's byte order, which does no harm because it is
// compared only with hashes of the same run.
uint64_t KorvaCompFrameHash(const uint8_t* picture, uint64_t bytes) {
  constexpr uint64_t kPrime = 0x100000001b3ull;
  uint64_t hash = 0x9e3779b97f4a7c15ull;
  uint64_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    // Copied, because the picture pointer need not be aligned for a 64-bit read.
    std::memcpy(&word, picture + i, 8);
    hash = (hash ^ word) * kPrime;
    // A multiplication carries changes only towards the higher bits; this brings them back down,
    // so that later words mix with them too.
    hash ^= hash >> 29;
  }
  for (; i < bytes; ++i) hash = (hash ^ picture[i]) * kPrime;
  return hash;
}


namespace {

// Reports a write error (or a damaged record of our own temporary file) and fails the run.
void FailWriting(const char* text) {
  ShowMessage(text);
  // Marks the failure as one of the disk, which makes the run end with the write error code and
  // not with the cancel code.
  qxAtomicStore32(&run.diskOrMemory, 1u);
  Fail();
}

// Reads the next frame and its palette into the frame buffer and checks it against its first read.
bool ReadFrame(bool* changed) {
  if (!KorvaCompReadFrame(run.input, run.palette, changed)) {
    Fail();
    return false;
  }
  const InputRecord* in = run.input;
  // The rounding makes the run's size at least as large as the input's; the smaller of the two
  // bounds what is copied from each picture.
  const uint32_t width = std::min(in->outputWidth, run.width), height = std::min(in->outputHeight, run.fullHeight);
  // The blocks past the picture's right and bottom edges repeat its edge pixels, so the edge blocks
  // code as well as the inside.
  for (uint32_t y = 0; y < run.fullHeight; ++y) {
    uint8_t* row = run.frame + size_t(y) * run.width;
    if (y >= height) {
      // The row above has already been widened, so the copy covers the padding on the right as
      // well. With 478 picture rows, rows 478 and 479 both repeat row 477.
      if (height) std::memcpy(row, row - run.width, run.width);
      continue;
    }
    // The picture's rows are packed at the input's own width, not at the rounded width of the
    // frame buffer.
    std::memcpy(row, run.palette->picture + size_t(y) * in->outputWidth, width);
    if (width) std::memset(row + width, row[width - 1], run.width - width);
  }
  // Zero means "not measured yet", so the time is at least 1 ms, and only the first frame read in
  // the run sets it.
  if (!Load(&run.leadTime)) qxAtomicStore32(&run.leadTime, std::max<uint32_t>(TimerReadMs() - run.clock.start, 1));
  // The counter is the frame's number within the pass. It goes up with each read and not with each
  // coded frame, since the look-ahead reads ahead of the coder.
  return KorvaCompCheckRepeatable(run.framesRead++) && !Failed();
}

// Before the ring frame: the input from its start again, coded against the picture and the palette
// that the decoder holds after the last frame.
void RingRewind() {
  uint8_t decoderPalette[768];
  // KorvaCompRewind resets the whole palette state, but the decoder will go from the last frame
  // straight to the ring frame. Its palette is therefore saved and put back, and firstOfPass
  // cleared, so that changes are judged against what the decoder really holds.
  std::memcpy(decoderPalette, run.palette->decoderPalette, sizeof decoderPalette);
  KorvaCompRewind();
  std::memcpy(run.palette->decoderPalette, decoderPalette, sizeof decoderPalette);
  run.palette->firstOfPass = false;
}

// The look-ahead window's frames in the first pass.
bool WindowRead(void*, uint8_t* picture, uint8_t* palette, bool* changed, uint32_t* first, uint32_t* count) {
  if (!ReadFrame(changed)) return false;
  // The window needs its own copy, because the next read overwrites the frame buffer and the coded
  // palette.
  std::memcpy(picture, run.frame, size_t(run.width) * run.fullHeight);
  std::memcpy(palette, run.palette->codedPalette, 768);
  *first = run.palette->windowFirst;
  *count = run.palette->windowCount;
  return true;
}

void WindowRewind(void*) { RingRewind(); }

// The result tells the pass to stop, so a cancel takes effect at the next progress call.
bool FirstPassProgress(void*, uint32_t frame, uint32_t percent) {
  qxAtomicStore32(&run.frameCounter, frame);
  qxAtomicStore32(&run.percent, percent);
  if (frameHook) frameHook(run.dialog, 1, frame);
  return Failed();
}

// Ties the look-ahead window, the rate plan, the trees and the encoder together for one pass. The
// window pulls frames through WindowRead, and the records of the coded blocks land in the
// temporary file; nothing is written to the output yet.
void FirstPass() {
  KorvaLookAhead window;
  KorvaCompLookAheadInit(&window, &run.plan, {nullptr, WindowRead, WindowRewind}, run.width, run.fullHeight,
                         static_cast<uint32_t>(run.switches.previewFrames), run.switches.ring, JobsRunAll,
                         JobsWorkerCount());
  KorvaCompFirstPassSetup setup{};
  setup.width = run.width;
  setup.storedHeight = run.storedHeight;
  // The distance from one coded row to the next: twice the width when only every other line is
  // stored.
  setup.rowStep = run.rowStep;
  setup.frames = run.frameCount;
  setup.keyFrameEvery = static_cast<uint32_t>(run.switches.keyFrameEvery);
  setup.autoKeyLimit = run.autoKeyBlocks;
  setup.frameTime = static_cast<uint32_t>(-int64_t(run.rateWord));
  setup.firstFrameNumber = static_cast<int32_t>(run.input->firstIncludedFrame);
  setup.window = &window;
  setup.plan = &run.plan;
  setup.trees = run.trees;
  setup.temporary = run.temp;
  setup.audio = run.audio;
  setup.parallelFor = JobsRunAll;
  setup.message = KorvaCompMessage;
  setup.progress = FirstPassProgress;
  if (!KorvaCompFirstPass(setup)) Fail();
  KorvaCompLookAheadFree(&window);
  // Flushed before the error is looked at, so that a failure of the last buffered write also
  // counts. If the run has failed already, no second message is shown.
  BufFileFlush(run.temp, false);
  if (run.temp->error && !Failed()) FailWriting(kWriteError);
}

// Called twice at the start of the output: first with empty tables to reserve the room, then with
// the final values. Both calls must write the same number of bytes, 5 per frame after the header,
// or the second would run into the tree data.
void WriteTables(const KorvaFileHeader& header, const std::vector<uint32_t>& sizes, const std::vector<uint8_t>& types) {
  BufFileWriteBytes(run.output, &header, sizeof header);
  BufFileWriteBytes(run.output, sizes.data(), static_cast<int32_t>(sizes.size() * 4));
  BufFileWriteBytes(run.output, types.data(), static_cast<int32_t>(types.size()));
}

// Copies the frame's sound chunk from the temporary file; its PCM byte count, or -1 when the record
// is damaged.
int64_t CopySoundChunk(uint32_t bytes, std::vector<uint8_t>* buffer) {
  // The size comes from the file, so it is checked before memory is taken for it: a chunk has at
  // least its two head words, is a multiple of four, and cannot be longer than what remains of the
  // file.
  if (bytes < 8 || bytes % 4 || bytes > BufFileSize(run.temp) - BufFileTell(run.temp)) return -1;
  buffer->resize(bytes);
  if (BufFileReadBytes(run.temp, buffer->data(), static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes)) return -1;
  BufFileWriteBytes(run.output, buffer->data(), static_cast<int32_t>(bytes));
  uint32_t pcm;
  // The second word of the chunk is its PCM byte count.
  std::memcpy(&pcm, buffer->data() + 4, 4);
  return pcm;
}

}  // namespace

// Starts the reading over for a new pass or for the ring frame. The stored hashes are left alone,
// since they are what the new reads are compared with.
void KorvaCompRewind() {
  InputRewind(run.input);
  KorvaCompPaletteRewind(run.palette);
  std::memset(run.frame, 0, size_t(run.width) * run.fullHeight);
}

bool KorvaCompCheckRepeatable(uint32_t frame) {
  // Frames past the end of the tables have no slot and are accepted unchecked.
  if (frame >= run.frameCount) return true;
  const uint64_t hash = KorvaCompFrameHash(run.frame, uint64_t(run.width) * run.fullHeight);
  // The first read of a frame stores its hash and later reads compare with it. The second pass
  // depends on this: it applies block records chosen in the first pass to pixels that it reads
  // again, and other pixels would not fit those records.
  if (!run.hashed[frame]) {
    run.hashes[frame] = hash;
    run.hashed[frame] = 1;
    return true;
  }
  if (run.hashes[frame] == hash) return true;
  char text[256];
  std::snprintf(text, sizeof text,
                "Frame %u decoded differently when read a second time - the input reader isn't repeatable.",
                frame + 1 + run.input->firstIncludedFrame);
  ShowMessage(text);
  Fail();
  return false;
}

// Writes the whole output from the temporary file and a second read of the input. The order is
// fixed: room for the tables, the tree data, the frames, and at the end the tables again with
// their real values.
void KorvaCompSecondPass() {
  const uint32_t frames = run.frameCount;
  const bool ring = run.switches.ring;
  KorvaCompRewind();
  std::snprintf(run.input->progressVerb, sizeof run.input->progressVerb, "Korvaning");
  // The plan and the read counter go back to the start, because the key frame decisions and the
  // hashes are looked up again in frame order.
  run.plan.cursor = 0;
  run.framesRead = 0;

  KorvaFileHeader header{};
  std::memcpy(header.magic, "KRV4", 4);
  header.width = run.width;
  header.height = run.storedHeight;
  // The ring frame is not counted here, although the size and type tables do have an entry for it.
  header.frameCount = frames - (ring ? 1 : 0);
  header.frameRate = run.rateWord;
  header.flags = (ring ? KORVA_FLAG_RING_FRAME : 0) |
                 (run.switches.heightMode == KORVA_HEIGHT_INTERLACED ? KORVA_FLAG_INTERLACED : 0) |
                 (run.switches.heightMode == KORVA_HEIGHT_DOUBLED ? KORVA_FLAG_DOUBLED : 0);
  std::vector<uint32_t> sizes(frames);
  std::vector<uint8_t> types(frames);
  WriteTables(header, sizes, types);

  SetStatus("Calculating compression data...");
  if (Failed()) return;
  for (uint32_t t = 0; t < KorvaTreeCount; ++t) {
    // The trees got their counts in the first pass and were bound to the output before it. They
    // are built here, after the tables, so their data falls between the tables and the first
    // frame.
    const int32_t size = KorvaHuffBuild(run.trees[t]);
    if (size < 0) {
      ShowMessage("  Complexity error - try compressing with a lower data rate.");
      Fail();
      return;
    }
    header.treeSize[t] = static_cast<uint32_t>(size);
  }
  // The tree data is filled up with zeros to a multiple of 512, counted from the start of the
  // file. The size below takes off the header and 5 bytes per frame (4 of size, 1 of type), and so
  // includes this filling.
  BufFileAlignByte(run.output);
  while (BufFileTell(run.output) % 512) BufFileWriteByte(run.output, 0);
  header.treeDataSize = static_cast<uint32_t>(BufFileTell(run.output) - sizeof header - 5 * uint64_t(frames));

  // The records are read from the beginning in frame order: for each frame the sound size, the
  // sound chunk if that is not zero, then the block records.
  BufFileSeek(run.temp, 0);
  std::vector<uint8_t> chunk;
  uint32_t largestChunk = 0;
  for (uint32_t n = 0; n < frames; ++n) {
    qxAtomicStore64(&run.bytesWritten, BufFileTell(run.output));
    qxAtomicStore32(&run.frameCounter, n);
    // This pass covers the bar from 92 up: with 200 frames, frame 0 gives 92, frame 99 gives 800 /
    // 200 + 92 = 96 and frame 199 gives 100.
    qxAtomicStore32(&run.percent, (8 * n + 8) / frames + 92);
    if (frameHook) frameHook(run.dialog, 2, n);
    const bool key = KorvaCompFrameTargets(&run.plan).key;
    BufFileAlignByte(run.output);
    // The ring frame is the input's start read once more, as WindowRewind arranged it in the first
    // pass.
    if (ring && n == frames - 1) RingRewind();
    bool changed;
    if (!ReadFrame(&changed)) return;

    // Taken after the alignment, so that the frame's size counts only its own bytes.
    const uint64_t start = BufFileTell(run.output);
    // Bit 1 of the type is set only when a chunk was really written; a palette marked as changed
    // need not produce one.
    if (changed && KorvaCompWritePaletteChunk(run.palette, run.output, key, n)) types[n] |= 1;
    const uint32_t soundBytes = BufFileReadU32(run.temp);
    if (soundBytes) {
      const int64_t pcm = CopySoundChunk(soundBytes, &chunk);
      if (pcm < 0) return FailWriting("Error reading the temporary file.");
      types[n] |= 2;
      // The header wants the largest chunk in decoded bytes, not in coded ones.
      largestChunk = std::max(largestChunk, static_cast<uint32_t>(pcm));
    }
    if (!KorvaCompReadBlockRecords(run.temp, run.blocks)) return FailWriting("Error reading the temporary file.");
    // The records carry no pixels for this pass; they are gathered from the frame just read, with
    // the same row step as in the first pass.
    KorvaCompGatherBlocks(run.frame, run.width, run.storedHeight, run.rowStep, run.blocks->pixels);
    KorvaCompWriteVideo(*run.blocks, run.trees, run.output);
    if (run.output->error) return FailWriting(kWriteError);
    // The caches are reset after each frame, so nothing in them carries over from one frame to the
    // next.
    for (KorvaHuffTree* tree : run.trees) KorvaHuffResetCache(tree);
    // The frame is filled up to a multiple of four, measured from its start. This leaves the two
    // lowest bits of the size zero before the key flag is merged into it.
    BufFileAlignByte(run.output);
    while ((BufFileTell(run.output) - start) % 4) BufFileWriteByte(run.output, 0);
    sizes[n] = static_cast<uint32_t>(BufFileTell(run.output) - start) | (key ? KORVA_SIZE_KEY_FRAME : 0);
  }
  qxAtomicStore64(&run.bytesWritten, BufFileTell(run.output));

  // Known only after all chunks are copied. Without sound both fields keep their zeros.
  if (run.audio) {
    header.largestAudioChunk[0] = largestChunk;
    header.audioRate[0] = KorvaAudioEncRateWord(run.audio);
  }
  BufFileSeek(run.output, 0);
  WriteTables(header, sizes, types);
}

// Runs on its own copy of the command text and may be called without a window. Each return goes
// through Finish, which leaves the global record ready for another run.
ToolExitCode KorvaCompWork(char* commandText, UiWindow dialog) {
  ResetRun();
  run.dialog = dialog;
  KorvaCompSwitches& s = run.switches;

  // Step 1 and 2: the switches and the two names.
  std::vector<char> text(commandText, commandText + std::strlen(commandText) + 1);
  // Never shorter than SWITCH_TEXT_SIZE, as the switch and path functions edit the text in place.
  text.resize(std::max<size_t>(text.size(), SWITCH_TEXT_SIZE));
  SwitchApplyNegations(text.data());
  KorvaCompTempographSwitch(text.data());
  // The result is held until the names are known as well, so that bad switches and missing names
  // lead to the same help.
  const bool switchesOk = KorvaCompParseSwitches(text.data(), &s);
  std::vector<char> inputName(SWITCH_TEXT_SIZE);
  // With the switches gone, the first name is the input and what remains of the text is the output
  // name.
  SwitchTakeFileName(inputName.data(), text.data(), inputName.size());
  PathStripQuotes(text.data());
  SwitchTrimBlanks(text.data());
  if (!switchesOk || !inputName[0] || !text[0]) {
    ToolShowSwitchHelp(kKorvaCompSyntax);
    return Finish(TOOL_EXIT_BAD_SWITCHES);
  }
  if (s.cpus) JobsSetWorkerLimit(static_cast<uint32_t>(std::max(s.cpus, 0)));

  // Steps 3 and 4: the job pool and the input.
  ToolSetTimer(KorvaCompStatusTimer, 500);
  InputUseJobPool(JobsDefaultWorkers(), 0);
  SetStatus("Opening input file...");
  const uint32_t openFlags = s.inputFlags | INPUT_DELIVER_8BIT;
  run.input = InputOpen(inputName.data(), openFlags, s.forcedNumerator, s.forcedDenominator, s.adjustNumerator,
                        s.adjustDenominator, s.filters, static_cast<uint32_t>(s.filterCount),
                        s.include.count ? &s.include : nullptr, "Analyzing", KorvaCompMessage);
  if (!run.input) return Finish(TOOL_EXIT_INPUT_FILE_ERROR);
  InputRecord* in = run.input;
  {
    std::lock_guard<std::mutex> guard(run.textLock);
    run.videoFormat = in->formatText;
  }

  // Step 5: geometry, frames, rate and the rate plan.
  run.width = (in->outputWidth + 3) & ~3u;
  // Sizes are rounded up to whole 4 x 4 blocks, so 718 x 478 becomes 720 x 480. With half height
  // the stored rows are halved and rounded down to blocks: 480 gives 240, while 1084 gives 542 and
  // then 540.
  run.fullHeight = (in->outputHeight + 3) & ~3u;
  run.storedHeight = s.heightMode == KORVA_HEIGHT_FULL ? run.fullHeight : (run.fullHeight / 2) & ~3u;
  run.rowStep = s.heightMode == KORVA_HEIGHT_FULL ? run.width : 2 * run.width;
  // Sixteen pixels make a block, so 720 x 480 has 21600 of them. Both passes and the work buffers
  // rely on this count.
  run.blockCount = static_cast<uint32_t>(uint64_t(run.width) * run.storedHeight / 16);
  // The ring frame is one more frame in the plan, the hashes and the tables, though the input does
  // not have it.
  run.frameCount = in->outputFrameCount + (s.ring ? 1 : 0);
  run.rateWord = FrameRateWord(in->outputRateNumerator, in->outputRateDenominator);
  run.inputBytes = in->totalInputBytes;
  if (!InputSetKeyFrameRanges(in, s.rateOptions, s.rateOptionCount)) return Finish(TOOL_EXIT_INPUT_FILE_ERROR);
  KorvaCompRatePlan& plan = run.plan;
  plan.frames = run.frameCount;
  plan.inputFrames = in->sourceFrameCountBeforeIncludes;
  plan.inputBytes = run.inputBytes;
  plan.inputRateNumerator = in->sourceRateNumerator;
  plan.inputRateDenominator = in->sourceRateDenominator;
  plan.rateNumerator = in->outputRateNumerator;
  plan.rateDenominator = in->outputRateDenominator;
  plan.width = run.width;
  plan.height = run.fullHeight;
  plan.storedHeight = run.storedHeight;
  plan.keyFrameEvery = static_cast<uint32_t>(s.keyFrameEvery);
  // The plan borrows this list, so the switches must stay unfreed until the plan is gone.
  plan.options = s.rateOptions;
  plan.optionCount = s.rateOptionCount;
  // Without a capture the lambda becomes a plain function pointer; the input record reaches it
  // through sourceContext.
  plan.sourceFrame = [](const void* context, uint32_t frame) {
    return InputSourceFrame(static_cast<const InputRecord*>(context), frame);
  };
  plan.sourceContext = in;

  // Step 6: the work buffers.
  if (!KorvaCompRatePlanStart(&plan) || !AllocateWork()) {
    ShowMessage(kOutOfMemory);
    return Finish(TOOL_EXIT_DISK_WRITE_ERROR);
  }
  // The divisor is 16 pixels per block times 100 percent: 95 percent of 720 x 480 is 20520 of the
  // 21600 blocks.
  run.autoKeyBlocks = static_cast<uint32_t>(uint64_t(s.autoKey) * uint64_t(run.width) * run.storedHeight / 1600);
  // The palette source opens the input a second time with the same flags, rates, filters and
  // ranges, so that it sees the same frames as the passes. The reader sits in the run record
  // because the palette state keeps using its address.
  run.paletteReader = {s.paletteFile, in->name, openFlags, s.forcedNumerator, s.forcedDenominator,
                       s.adjustNumerator, s.adjustDenominator, s.filters, static_cast<uint32_t>(s.filterCount),
                       s.include.count ? &s.include : nullptr, s.rateOptions, s.rateOptionCount, KorvaCompMessage,
                       nullptr};
  // The palette works at the input's unrounded size; ReadFrame adds the padding afterwards, so
  // repeated edge pixels do not count in the palette choice.
  run.palette = KorvaCompPaletteCreate(s.palette, in->outputWidth, in->outputHeight, JobsRunAll, JobsWorkerCount(),
                                       KorvaCompMessage, KorvaCompPaletteSourceOf(&run.paletteReader));
  if (!run.palette) {
    ShowMessage(kOutOfMemory);
    return Finish(TOOL_EXIT_DISK_WRITE_ERROR);
  }

  // Step 7: the output name.
  run.outputName = text.data();
  if (!PathFindExtension(run.outputName.c_str())) run.outputName += ".krv";
  // Tested before any file is created, since finishing the run would replace the input.
  if (!PathCheckOutputNotInput(run.outputName.c_str(), in->name)) return Finish(TOOL_EXIT_OUTPUT_FILE_ERROR);
  SetStatus("Creating output file...");
  std::vector<char> folder(PATH_TEXT_SIZE);
  std::snprintf(folder.data(), folder.size(), "%s", run.outputName.c_str());
  std::error_code error;
  // A folder of that name is refused now and not at the final rename, after all the work. The form
  // with an error code throws nothing, and a name that does not exist simply gives false.
  if (std::filesystem::is_directory(run.outputName, error)) {
    ShowMessage("Error creating Korvane file.");
    return Finish(TOOL_EXIT_OUTPUT_FILE_ERROR);
  }
  if (!s.overwrite && !PathConfirmOverwrite(run.outputName.c_str(), true)) return Finish(TOOL_EXIT_NO_OVERWRITE);

  // Step 8: the temporary file of the first pass, beside the output.
  std::vector<char> tempName(PATH_TEXT_SIZE);
  if (!PathCanonicalize(folder.data(), true, true, false, false) || !PathAddSlash(folder.data()) ||
      !PathMakeTempName(tempName.data(), folder.data(), "krv", TimerReadMs()) ||
      !(run.temp = BufFileCreate(kFileBuffer, tempName.data()))) {
    ShowMessage("Error creating temporary file.");
    return Finish(TOOL_EXIT_DISK_WRITE_ERROR);
  }
  // Stored only after the file was created; without a file pointer DiscardFile does nothing and
  // needs no name.
  run.tempName = tempName.data();

  // Step 9: the output, under a temporary name until it is complete, so that an old output survives
  // every failure.
  run.outputTemp = run.outputName + ".tmp";
  if (!(run.output = BufFileCreate(kFileBuffer, run.outputTemp.c_str()))) {
    ShowMessage("Error creating Korvane file.");
    return Finish(TOOL_EXIT_OUTPUT_FILE_ERROR);
  }

  // Step 10: the four video trees.
  for (KorvaHuffTree*& tree : run.trees) {
    tree = KorvaHuffCreate(true);
    // Trees made before the failing one are in the run record already, so FreeWork releases them.
    if (!tree) {
      ShowMessage(kOutOfMemory);
      return Finish(TOOL_EXIT_DISK_WRITE_ERROR);
    }
    // Needs the open output, hence the place of this step after step 9.
    KorvaHuffBindStream(tree, run.output);
  }

  // Steps 11 and 12: the sound, the window's fields and the status timer.
  OpenSound();
  // Comes after OpenSound because it writes "None." when there is no encoder.
  FillDialog();
  // The clock starts first and the flag follows, since the timer may run between the two lines.
  ToolElapsedStart(&run.clock);
  qxAtomicStore32(&run.clockRunning, 1u);

  // Step 13: the passes, then the output completed and put in place of any older one.
  FirstPass();
  if (!Failed()) KorvaCompSecondPass();
  if (Failed()) return Finish(Load(&run.diskOrMemory) ? TOOL_EXIT_DISK_WRITE_ERROR : TOOL_EXIT_USER_CANCELLED);
  // The size is asked for while the file is still open; the window shows it after the close.
  const uint64_t size = BufFileSize(run.output);
  // Closing may write what is still buffered, so it can fail where all earlier writes succeeded.
  // The old output is replaced only after this has gone well.
  const bool written = BufFileClose(run.output);
  run.output = nullptr;
  if (!written) {
    // The pointer is null by now, so Finish would not delete the temporary output; it is removed
    // by hand here and after a failed rename.
    std::remove(run.outputTemp.c_str());
    ShowMessage(kWriteError);
    return Finish(TOOL_EXIT_DISK_WRITE_ERROR);
  }
  if (std::rename(run.outputTemp.c_str(), run.outputName.c_str()) != 0) {
    std::remove(run.outputTemp.c_str());
    ShowMessage("Error creating Korvane file.");
    return Finish(TOOL_EXIT_OUTPUT_FILE_ERROR);
  }

  // Step 15: the texts of a finished run. A Cancel confirmed from here on changes nothing.
  qxAtomicStore32(&run.finished, 1u);
  while (Load(&run.timerBusy)) qxThreadSleep(1);
  char line[256], number[NUM_TEXT_SIZE];
  std::snprintf(line, sizeof line, "%u total frames compressed.", run.frameCount);
  SetStatus(line);
  // Kept in the run record because the window's thread may read the text after this function and
  // its local buffer are gone.
  run.finalStatus = line;
  if (run.dialog) ToolPostFinalStatus(run.dialog, ID_STATUS, run.finalStatus.c_str());
  SetControl(ID_ELAPSED_LABEL, "Total time:");
  SetControl(ID_ELAPSED, NumFormatDuration(number, TimerReadMs() - run.clock.start));
  SetControl(ID_REMAINING, "Done!");
  if (run.dialog) {
    ToolShowSizeRatio(run.dialog, ID_SIZE, "Final: ", size, run.inputBytes);
    UiSetProgressPosition(run.dialog, ID_PROGRESS, 100);
    // The button works only now, when the output exists under its final name.
    UiEnableControl(run.dialog, ID_VIEW, true);
  }
  return Finish(TOOL_EXIT_DONE);
}

namespace {

// The status update of the timer (post: the status line goes to its control through the tool window's
// log message) and of the work function's last call (set directly).
void StatusUpdate(UiWindow dialog, bool post) {
  // The timer and the call in Finish can meet on different threads. The lock lets one update run
  // at a time and so guards the last shown values and the posted status, which have no other
  // protection.
  static std::mutex updateLock;
  std::lock_guard<std::mutex> updateGuard(updateLock);
  if (!dialog) return;
  std::string status;
  {
    std::lock_guard<std::mutex> guard(run.textLock);
    // The swap takes the new text and leaves an empty one, so each text is shown once. The text
    // lock is released before the window is touched.
    status.swap(run.pendingStatus);
  }
  if (!status.empty()) ToolShowStatusLine(dialog, ID_STATUS, status, post, &run.postedStatus);
  // A finished or failed run still shows its last text, but no more progress that could overwrite
  // it.
  if (Load(&run.finished) || Failed()) return;
  if (Load(&run.clockRunning)) ToolShowElapsed(dialog, ID_ELAPSED, &run.clock);
  const uint32_t frame = Load(&run.frameCounter);
  const uint32_t percent = Load(&run.percent);
  if (frame != run.lastShownFrame) {
    run.lastShownFrame = frame;
    if (run.audio) {
      const KorvaAudioEnc* a = run.audio;
      char text[256];
      int n = std::snprintf(text, sizeof text, "%u hz, %u-bit, %s", a->source.rate, a->source.bits,
                            a->source.channels == 2 ? "stereo" : "mono");
      const uint64_t coded = qxAtomicLoad64(&a->totalChunkBytes);
      if (coded) {
        // The ratio in tenths, kept in whole numbers: 1000000 PCM bytes in 160000 coded ones give
        // 62, shown as "6.2 to 1". With nothing coded yet the ratio is left out, which avoids a
        // division by zero.
        const uint64_t tenths = qxAtomicLoad64(&a->totalPcmBytes) * 10 / coded;
        std::snprintf(text + n, sizeof text - n, " (%u.%01u to 1)", static_cast<uint32_t>(tenths / 10),
                      static_cast<uint32_t>(tenths % 10));
      }
      UiSetControlText(dialog, ID_SOUND, text);
    }
    ToolShowPercentCaption(dialog, static_cast<int32_t>(percent), kCaption);
    UiSetProgressPosition(dialog, ID_PROGRESS, static_cast<int32_t>(percent));
    const uint32_t lead = Load(&run.leadTime);
    // The time before the first frame was ready is taken off, since it says nothing about the
    // speed of the passes. The comparison also keeps the unsigned difference from wrapping.
    if (percent && run.clock.lastShown > lead)
      ToolShowRemaining(dialog, ID_REMAINING, run.clock.lastShown - lead, percent, 100);
  }
  const uint64_t bytes = qxAtomicLoad64(&run.bytesWritten);
  // The output grows in the second pass only.
  if (bytes && bytes != run.lastShownBytes && frame) {
    run.lastShownBytes = bytes;
    // Scales the bytes so far to all frames: 1000000 bytes at frame 50 of 200 project to 4000000.
    // Frame 0 is excluded above because it would divide by zero.
    ToolShowSizeRatio(dialog, ID_SIZE, "Projecting: ", bytes * run.frameCount / frame, run.inputBytes);
  }
}

}  // namespace

void KorvaCompStatusTimer(UiWindow dialog) {
  // Raised before finished is tested. In the other order Finish could see no busy timer and free
  // the run just as an update begins.
  qxAtomicAdd32(&run.timerBusy, 1u);
  if (!Load(&run.finished)) StatusUpdate(dialog, true);
  // Adding the wrapped -1 counts down by one.
  qxAtomicAdd32(&run.timerBusy, static_cast<uint32_t>(-1));
}

int32_t KorvaCompCommandProc(int32_t id, UiWindow dialog) {
  switch (id) {
    case ID_CANCEL:
      if (Load(&run.finished)) return 0;
      // The run goes on while the question is open, so finished is tested again after the answer;
      // a run that ended meanwhile is not failed afterwards.
      if (ToolAskYesNoCancel("Cancel the compression?", 0) != 1 || Load(&run.finished)) return 1;
      Fail();
      UiSetControlText(dialog, ID_CANCEL, "Cancelling...");
      UiEnableControl(dialog, ID_CANCEL, false);
      return 1;
    case ID_VIEW:
      ToolViewerStart(
          &run.viewer,
          [program = ToolProgramPath(), output = run.outputName] {
            return output.empty() ? std::string() : "\"" + program + "\" korvaplay \"" + output + "\" /!";
          },
          "Error loading the Korvane Player.");
      return 1;
    case ID_ABOUT: {
      std::string video, sound;
      {
        // The texts are copied under the lock and the box opens after its release; otherwise an
        // open box would block the work function at its next status text.
        std::lock_guard<std::mutex> guard(run.textLock);
        video = run.videoFormat;
        sound = run.soundFormat;
      }
      ToolShowAboutWithInput(video, sound, kKorvaCompAbout);
      return 1;
    }
    default:
      return 1;
  }
}

int32_t KorvaCompLastViewStatus() { return run.viewer.lastStatus; }
// The hook stays set from run to run, as ResetRun does not touch it; null turns it off.
void KorvaCompSetFrameHook(KorvaCompFrameHook hook) { frameHook = hook; }
// Reads the flag as it is, without turning a pending cancel request into a failure as Failed does.
bool KorvaCompRunFailed() { return Load(&run.failed) != 0; }

int32_t KorvaCompressCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  KivoInstallDecoders();  // main-format inputs decode through the run-time library's decoders
  UiWindow owner = static_cast<UiWindow>(SwitchGetInt(commandText, "#", 0));
  bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  int32_t result =
      ToolRunWindow(instance, owner, commandText, showCommand, autoClose, KorvaCompWork, KorvaCompCommandProc, "korva");
  // The viewer belongs to the global run record, so it is joined here, after the window has closed
  // and before the command returns.
  ToolViewerJoin(&run.viewer);
  return result;
}
