#include "tools/kivo_compress/kivo_compress_command.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo_comp_rate.h"
#include "kivo/encode/kivo_compressor.h"
#include "media/audio_input.h"
#include "media/filter_switches.h"
#include "media/input.h"
#include "media/input_budget.h"
#include "media/input_read.h"
#include "media/input_switches.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"
#include "platform/mem_alloc.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/settings.h"
#include "shell/switches.h"
#include "shell/tool_progress.h"
#include "shell/tool_start.h"

const char* const kKivoCompSyntax =
    "Syntax:  Kivo <Input Graphics File> <Kivo File>[.KVO/.KV2] [/Switches]\n"
    "\n"
    "The input is a Kivo or Korvane video, a still image (PNG, JPEG, TGA, TIFF, BMP), a numbered series of\n"
    "stills written with \"?\" for the digits (shot???.png, with \"*first-last\" for a part of it), or a list\n"
    "file (.lst). Frame lists are ranges in parentheses: (10-20,30,e5) or (t1.5-te).\n"
    "\n"
    "Video switches:\t\n"
    "/V\t1 first generation, 2 second, 3 second generation HDR, or a whole codec code\n"
    "/Kivo2HDR\tsecond-generation HDR video\n"
    "/Slices\t2, 3, 4 (default) or 8 slices of the second generation\n"
    "/NoDeblock\tno deblocking (/NoDeblockUpDown, /NoDeblockLeftRight for one direction)\n"
    "/NoVAQ\tno variable quantisation (/LightVAQ, /HeavyVAQ for more)\n"
    "/DataRate (/D)\tbytes per second, or 1 to 200 percent of the automatic rate, with a frame list\n"
    "/DataRateAutomatic\tthe automatic data rate, with a frame list\n"
    "/DataRateByPercent\tpercent of the automatic data rate, with a frame list\n"
    "/DataRateByQuality\tcompress at a quality instead of a data rate (one pass)\n"
    "/PeakDataRateMult (/M)\tthe peak data rate as a multiple of the data rate\n"
    "/PeakDataRate\tthe peak data rate in bytes per second\n"
    "/KeyFrameEvery (/K)\ta key frame every so many frames\n"
    "/KeyFrames\tkey frames on the frames of a frame list\n"
    "/KeyRate\textra bytes per second for key frames (one pass)\n"
    "/Nits ($)\tbrightest nits of HDR video, 80 to 10000\n"
    "/Text\tuser text of the file; - takes the rest of the command line\n"
    "Audio switches:\t\n"
    "/SoundCompress (/L)\tsound quality level -1 (no sound) to 99, default 4\n"
    "/NoSound\tno sound tracks\n"
    "/TrackID (/T)\tid of the first sound track\n"
    "/InputTrack\tsound track of the input to read\n"
    "/OutputSndRate\tsample rate of the sound tracks\n"
    "/AudioStartOffset\tmilliseconds to shift the sound by\n"
    "/NormalizePeak\tnormalise the sound to a peak level\n"
    "/NormalizeLoudness\tnormalise the sound to a loudness\n"
    "Filter switches:\t\n"
    "/Crop /Scale /PointScale /Pad\tcut, resize and pad the frames\n"
    "/FlipH /FlipV /RotateLeft /RotateRight\tmirror and turn the frames\n"
    "/Smooth /Deinterlace /Denoise /TemporalDenoise\tclean the frames\n"
    "/Contrast /BlackClamp /Brightness /Gamma /Saturation\tchange the tones\n"
    "Other switches:\t\n"
    "/Include (/I)\tthe input frames to use, as a frame list\n"
    "/ForceFrameRate (/F)\ttake the input's frames at this rate\n"
    "/AdjustFrameRate (/A)\tmake the output this many frames per second\n"
    "/Alpha\tcompress the alpha channel (/AlphaPremulIn, /AlphaPremulOut, /NoAlphaWeight, /NoAlphaWarn)\n"
    "/ForceRec709Input\tread the input's colours as Rec. 709\n"
    "/CPUs\tuse at most this many processors\n"
    "/Overwrite (/O)\treplace an existing output file without asking\n"
    "/AutoClose (/#)\tclose the window when done\n"
    "Deprecated switches:\t\n"
    "/Kivo1 /Kivo1Old /Kivo2\tfirst-generation (101, 100) or second-generation video\n"
    "/KivoAudio1Deprecated\tsound coding 1.0\n"
    "/KivoAudio11Deprecated\tsound coding 1.1 with the second generation\n"
    "/KivoAudio2\tsound coding 2 when the /V code asked for 1.1\n"
    "/Tempograph\tread and ignored";

const char* const kKivoCompAbout =
    "About\t\n"
    "\tCompresses video and sound into main-format .kv2 and .kvo files,\n"
    "\tin one pass or with an analysis pass first.";

namespace {

constexpr int32_t ID_INPUT = 300, ID_OUTPUT = 301, ID_PROPERTIES = 302, ID_FRAME = 303, ID_STATUS = 304,
                  ID_ELAPSED = 305, ID_REMAINING = 306, ID_SIZE = 307, ID_SOUND = 308, ID_RATE = 309,
                  ID_ELAPSED_LABEL = 105, ID_PROGRESS = 200, ID_PREVIEW = 500, ID_ABOUT = 501, ID_ANALYZE = 502;
constexpr const char* kCaption = "Kivo Video Compressor";

// Run states: 0 running, 1 cancel or failure (the output is deleted), 2 stop and keep what is written.
enum : int32_t { RUN = 0, RUN_CANCEL = 1, RUN_KEEP = 2 };

// What the work function, the status timer, the command function and the preview thread share; one
// run per process.
struct CompressState {
  UiWindow dialog = UI_NO_WINDOW;
  KivoCompOptions* options = nullptr;
  InputRecord* input = nullptr;
  std::mutex compressorLock;  // the compressor pointer against the preview's checkpoint
  KivoCompressor* compressor = nullptr;
  uint32_t runState = RUN;
  uint32_t pass = 0, passCount = 1;
  uint32_t done = 0, betweenPasses = 0;
  // How a stop that the user asks for meets the end of the work: a question of Cancel may still be
  // open when the work ends, and the answer is then judged by how the work ended. Under endLock:
  // done is set as the end takes the run state it goes by, and the fields below.
  std::mutex endLock;
  int32_t endOutcome = -1;  // -1 not known yet, 1 a complete file, 0 anything else
  bool lateStop = false;    // a stop asked after the end, before its outcome was known
  uint32_t timerBusy = 0;
  ToolViewer preview;  // the preview player; joined before the command returns
  std::mutex statusLock;
  std::string status;        // the status line, written by the callbacks
  std::string postedStatus;  // what the status control was last given (UI thread)
  int32_t percent = 0;
  uint32_t lastShownFrames = UINT32_MAX;
  uint64_t lastShownBytes = UINT64_MAX;
  uint32_t progressShift = 0;
  ToolElapsedClock clock;
  std::string videoFormat, soundFormat;  // for the About box, under statusLock
  std::string trackText;  // the preview player's track switches
  std::string outputName;
  std::string tempName;
  bool noAlphaWarn = false;
  std::vector<AudioInRecord*> audioInputs;  // one per sound track
};

CompressState state;
KivoCompFrameHook frameHook = nullptr;

uint32_t Load(const uint32_t* word) { return qxAtomicLoad32(word); }

void SetStatus(const std::string& text) {
  std::lock_guard<std::mutex> guard(state.statusLock);
  state.status = text;
}

void SetControl(int32_t id, const char* text) {
  if (state.dialog) UiSetControlText(state.dialog, id, text);
}

// The run state, where a stop that the tool runner asks for (the window gone, or an interrupt of the
// process that nobody can be asked about) counts as a cancel.
uint32_t RunState() {
  if (ToolCancelRequested()) qxAtomicCompareExchange32(&state.runState, uint32_t(RUN_CANCEL), uint32_t(RUN));
  return Load(&state.runState);
}

// Shows a message over the tool window.
void ShowMessage(const char* text) { ToolAskOkCancel(text, 0); }

constexpr const char* kFinishedBeforeCancel = "Kivo finished compressing successfully before you cancelled!";

// The work ends: from here on its run state no longer changes what happens to the file.
uint32_t EndRun() {
  std::lock_guard<std::mutex> guard(state.endLock);
  qxAtomicStore32(&state.done, 1);
  return Load(&state.runState);
}

// How the work ended; a stop that the user asked for meanwhile learns that the file is complete.
void ReportEnd(bool complete) {
  bool tell;
  {
    std::lock_guard<std::mutex> guard(state.endLock);
    state.endOutcome = complete;
    tell = complete && state.lateStop;
  }
  if (tell) ShowMessage(kFinishedBeforeCancel);
}

// The user's answer to Cancel: the stop takes effect while the work runs (true). Once it has ended,
// the answer changes nothing; when the file is complete the user is told so, here or, while the
// outcome is not known yet, by ReportEnd.
bool StopUnlessEnded(uint32_t stop) {
  bool tell = false;
  {
    std::lock_guard<std::mutex> guard(state.endLock);
    if (!Load(&state.done)) {
      qxAtomicStore32(&state.runState, stop);
      return true;
    }
    if (state.endOutcome < 0)
      state.lateStop = true;
    else
      tell = state.endOutcome == 1;
  }
  if (tell) ShowMessage(kFinishedBeforeCancel);
  return false;
}

// ---- Callbacks given away ----

int32_t KivoCompMessage(int32_t kind, void* pointer, const char* text) {
  if (kind == KIVO_COMP_PROGRESS) {
    const KivoCompressor* c = static_cast<const KivoCompressor*>(pointer);
    if (c && c->totalFrames) state.percent = static_cast<int32_t>(uint64_t(c->framesWritten) * 100 / c->totalFrames);
    char line[256];
    if (!c || c->progressFrame < 0)
      std::snprintf(line, sizeof line, "%s...", text);
    else
      std::snprintf(line, sizeof line, "%s frame %i...", text, c->progressFrame + 1);
    SetStatus(line);
  } else if (kind == KIVO_COMP_MESSAGE) {
    if (text[0] == '@') {
      if (!state.noAlphaWarn) ShowMessage(text + 1);
    } else {
      ShowMessage(text);
    }
  }
  return static_cast<int32_t>(RunState());
}

int32_t KivoCompInputMessage(const char* text, int32_t kind) {
  if (kind == INPUT_MESSAGE_ERROR) {
    ToolShowError(text);
  } else if (kind == INPUT_MESSAGE_NOTICE) {
    ShowMessage(text);
  } else if (kind == 3) {
    qxAtomicStore32(&state.runState, RUN_CANCEL);
    return 1;
  } else {
    SetStatus(text);
  }
  return static_cast<int32_t>(RunState());
}

int32_t KivoCompAudioMessage(const char* text, int32_t kind) {
  if (kind == 2 || kind == 4) ShowMessage(text);
  return static_cast<int32_t>(RunState());
}

uint32_t KivoCompAudioRead(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  return AudioInRead(static_cast<AudioInRecord*>(userData), buffer, bytes);
}


// ---- Switches ----

// "/Text -" written with a blank before the "-": removes the switch and its "-" and returns true.
bool TakeTextDash(char* text) {
  for (char* at = SwitchFindNext(text); at; at = SwitchFindNext(SwitchSkip(at))) {
    char* value = SwitchMatchName(at, "Text");
    if (!value || *value == 0 || static_cast<unsigned char>(*value) > ' ') continue;
    char* p = value;
    while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
    if (p[0] == '-' && static_cast<unsigned char>(p[1]) <= ' ') {
      SwitchCutText(text, at, p + 1);
      return true;
    }
  }
  return false;
}

bool OptionValueIsLossless(const RangeOption& option) {
  return option.kind == RANGE_OPTION_DATA_RATE && option.valueNumerator == UINT32_MAX;
}

}  // namespace

void KivoCompTempographSwitch(char* commandText) { SwitchRemoveGroup(commandText, "Tempograph"); }

void KivoCompFreeOptions(KivoCompOptions* o) {
  RangeOptionsFree(o->rateOptions, o->rateOptionCount);
  o->rateOptions = nullptr;
  o->rateOptionCount = 0;
  FilterFreeList(o->filters, o->filterCount);
  o->filters = nullptr;
  o->filterCount = 0;
  RangeListFree(&o->include);
}

bool KivoCompReadSwitches(char* text, KivoCompOptions* o) {
  *o = {};
  SwitchApplyNegations(text);
  KivoCompTempographSwitch(text);

  std::vector<char> userText(SWITCH_TEXT_SIZE);
  bool dash = TakeTextDash(text);
  if (dash || SwitchGetString(text, "Text", userText.data(), "", userText.size())) {
    if (dash || std::strcmp(userText.data(), "-") == 0) {
      SwitchTrimBlanks(text);
      std::snprintf(userText.data(), userText.size(), "%s", text);
    }
    size_t length = std::min<size_t>(std::strlen(userText.data()), KIVO_COMP_TEXT_MAX);
    std::memcpy(o->text, userText.data(), length);
    o->text[length] = 0;
    o->textLength = static_cast<uint32_t>(length + 1);
  }
  o->cpus = SwitchGetInt(text, "CPUs", 0);
  o->keyInterval = SwitchGetInt(text, "KeyFrameEvery;K", 0);
  if (o->keyInterval <= 0) o->keyInterval = 0x10000000;
  o->audio10 = SwitchPresent(text, "KivoAudio1Deprecated");
  o->codec = KivoCompParseCodecSwitches(text);
  int32_t qualityNumerator;
  uint32_t qualityDenominator;
  SwitchGetRational(text, "DataRateByQuality", &qualityNumerator, &qualityDenominator, 0, 1);
  o->quality = qualityDenominator ? static_cast<float>(qualityNumerator) / static_cast<float>(qualityDenominator) : 0;
  if (o->quality < 0) o->quality = 0;
  o->keyRate = static_cast<uint32_t>(std::max(SwitchGetInt(text, "KeyRate", 0), 0));
  o->trackId = SwitchGetInt(text, "TrackID;T", 0);
  o->inputTrack = SwitchGetInt(text, "InputTrack", 0);
  o->overwrite = SwitchPresent(text, "Overwrite;O");
  o->level = SwitchGetInt(text, "SoundCompress;L", 4);
  bool levelOk = o->level >= -1 && o->level <= 99;
  if (SwitchPresent(text, "NoSound")) o->level = -1;
  int32_t nits = SwitchGetInt(text, "Nits;$", INT32_MIN);
  o->nits = nits == INT32_MIN ? 0 : std::clamp(nits, 80, 10000);
  SwitchTrimBlanks(text);

  o->version = static_cast<int32_t>(KivoCodecVersion(o->codec));
  if (o->version == 0) o->version = 200;
  if (o->audio10 && o->level >= 0) {
    o->level += 100;
    if (o->version >= 200) o->version |= 1;
  }

  o->rateOptionCount = RangeOptionsParseDataRate(text, &o->rateOptions);
  bool ratesOk = o->rateOptionCount >= 0;
  if (!ratesOk) o->rateOptionCount = 0;
  for (int32_t i = 0; i < o->rateOptionCount; ++i)
    if (OptionValueIsLossless(o->rateOptions[i])) ratesOk = false;
  o->filterCount = FilterParseSwitches(text, &o->filters);
  bool filtersOk = o->filterCount >= 0;
  if (!filtersOk) o->filterCount = 0;
  bool inputOk = InputParseSwitches(text, &o->inputFlags, &o->forcedNumerator, &o->forcedDenominator,
                                    &o->adjustNumerator, &o->adjustDenominator, &o->include);
  AudioInParseSwitches(text, &o->soundRate, nullptr, nullptr, nullptr, &o->soundStartOffsetMs, &o->normalizeMode,
                       &o->normalizeTarget);
  SwitchTakeFileName(o->input, text, sizeof o->input);
  // A "/" outside double quotes is a switch nothing read; a quoted absolute path is a name.
  bool leftover = SwitchFindNext(text) != nullptr;
  PathStripQuotes(text);
  std::snprintf(o->output, sizeof o->output, "%s", text);
  return levelOk && ratesOk && filtersOk && inputOk && o->input[0] && o->output[0] && !leftover;
}

namespace {

// ---- The work ----

struct ReadJob {
  InputRecord* input;
  KivoCompressor* compressor;
  KivoCompRatePlan* plan;
  KivoCompKeptFrames* keep;        // an analysis pass keeps the frames it reads here (null: it does not)
  const KivoCompKeptFrames* kept;  // a final pass takes its frames from here instead of the input
  uint32_t index;                  // the frame to read
  KivoCompFrameGoal goal;
  KivoCompInputFrame* frame;
  bool read;
};

void KivoCompReadJob(void* argument, uint32_t) {
  ReadJob* job = static_cast<ReadJob*>(argument);
  job->goal = KivoCompFrameTargets(job->plan);
  job->frame = nullptr;
  if (job->kept) {
    job->read = true;
    job->frame = KivoCompressGetKeptFrame(job->compressor, job->kept, job->index);
    return;
  }
  job->read = InputReadFrame(job->input);
  if (job->read)
    job->frame = KivoCompressGetFrame(job->compressor, job->input->outputBuffer, job->input->outputPitch, false,
                                      FramePixelIsFloat(job->input->outputPixelCode), false);
  // A frame that does not fit leaves the kept frames short, and the final pass reads its input again.
  if (job->frame && job->keep) KivoCompressKeepFrame(job->keep, job->frame);
}

// The memory the analysis pass may fill with converted frames for the final pass: half of what the
// input reader's budget allows the whole process.
uint64_t KeptFramesLimit() { return InputBudgetLimit() / 2; }

struct FreeKeptFrames {
  void operator()(KivoCompKeptFrames* kept) const { KivoCompressFreeKeptFrames(kept); }
};

uint32_t SourceFrameOf(const void* context, uint32_t outputFrame) {
  return InputSourceFrame(static_cast<const InputRecord*>(context), outputFrame);
}

void WaitTimerIdle() {
  while (Load(&state.timerBusy)) qxThreadSleep(1);
}

// The progress bar at a frame count, shifted like its range.
void SetProgress(uint32_t frames) {
  if (state.dialog) UiSetProgressPosition(state.dialog, ID_PROGRESS, static_cast<int32_t>(frames >> state.progressShift));
}

const char* ChannelsText(uint32_t trackCount, uint32_t channels) {
  if (trackCount == 6) return "5.1";
  if (trackCount == 8) return "7.1";
  return channels == 2 ? "stereo" : "mono";
}

// Opens the input's sound: one audio input for the chosen track, and one more for every further
// channel track of a 6- or 8-channel group, each a sound track of the output. False after a message
// when the sound cannot be opened.
bool OpenSound(const KivoCompOptions& o, InputRecord* input, std::vector<KivoCompSoundTrack>* tracks) {
  tracks->clear();
  if (o.level == -1 || !input->hasAudio) return true;
  uint32_t flags = o.normalizeMode | (input->sourceKind & AUDIOIN_SELECTOR_MASK) | AUDIOIN_SINGLE_CHANNEL;
  auto open = [&](uint32_t track) -> AudioInRecord* {
    AudioInRecord* audio = AudioInOpen(input->name, o.soundRate, track, flags, 0, o.soundStartOffsetMs,
                                       KivoCompAudioMessage);
    if (!audio) return nullptr;
    AudioInSetNormalizeTarget(audio, o.normalizeTarget);
    AudioInSetRanges(audio, o.include.count ? &o.include : nullptr, input->sourceFrameCountBeforeIncludes,
                     input->sourceRateNumerator, input->sourceRateDenominator, o.forcedNumerator, o.forcedDenominator);
    state.audioInputs.push_back(audio);
    return audio;
  };
  AudioInRecord* first = open(static_cast<uint32_t>(o.inputTrack));
  if (!first) return false;
  uint32_t group[8] = {};
  int32_t count = std::clamp(AudioInGroupChannels(first, static_cast<uint32_t>(o.inputTrack), group), 1, 8);
  for (int32_t i = 1; i < count; ++i)
    if (!open(group[i])) break;
  if (state.audioInputs.size() > 1) {
    state.trackText = "/t" + std::to_string(o.trackId);
    for (size_t i = 1; i < state.audioInputs.size(); ++i) state.trackText += ";" + std::to_string(o.trackId + int32_t(i));
  }
  for (size_t i = 0; i < state.audioInputs.size(); ++i) {
    AudioInRecord* audio = state.audioInputs[i];
    KivoCompSoundTrack track = {};
    track.id = static_cast<uint32_t>(o.trackId + int32_t(i));
    track.sampleRate = audio->outputRate;
    track.bits = audio->sourceBits <= 8 ? 8 : 16;
    track.channels = audio->outputChannels;
    track.level = o.level;
    track.userData = audio;
    track.read = KivoCompAudioRead;
    tracks->push_back(track);
  }
  return true;
}

void CloseSound() {
  for (AudioInRecord* audio : state.audioInputs) AudioInClose(audio);
  state.audioInputs.clear();
}

void StatusUpdate(UiWindow dialog, bool post);

// The end of a run: the last status, the input closed, the file finished (or deleted after a cancel),
// the texts of a finished file; the exit code.
ToolExitCode Finish(ToolExitCode result, KivoCompPrepass* summary) {
  StatusUpdate(state.dialog, false);
  const uint32_t endState = EndRun();
  WaitTimerIdle();
  if (state.dialog) {
    UiEnableControl(state.dialog, ID_PREVIEW, true);
    UiEnableControl(state.dialog, ID_ANALYZE, true);
  }
  uint64_t inputBytes = state.input ? state.input->totalInputBytes : 0;
  InputClose(state.input);
  state.input = nullptr;
  KivoCompressFreePrepass(summary);
  bool complete = false;  // a file of every frame, as the user left the work to run
  KivoCompressor* compressor;
  {
    std::lock_guard<std::mutex> guard(state.compressorLock);
    compressor = state.compressor;
  }
  if (compressor) {
    while (ToolViewerRunning(&state.preview)) {
      SetStatus(endState == RUN_CANCEL ? "Close the preview window to cancel the compression..."
                                       : "Compression is done, close the preview window to save the Kivo file.");
      qxThreadSleep(100);
    }
    {
      std::lock_guard<std::mutex> guard(state.compressorLock);
      state.compressor = nullptr;
    }
    uint32_t frames = compressor->framesWritten, totalFrames = compressor->totalFrames;
    uint64_t size = KivoCompressClose(compressor, endState == RUN_CANCEL);
    if (endState != RUN_CANCEL) {
      if (size) {
        char text[256], number[NUM_TEXT_SIZE];
        std::snprintf(text, sizeof text, "%u total frames compressed.", frames);
        SetControl(ID_FRAME, text);
        SetControl(ID_ELAPSED_LABEL, "Total time:");
        SetControl(ID_ELAPSED, NumFormatDuration(number, TimerReadMs() - state.clock.start));
        // The status text too, or the timer would bring back the last step's text (posted behind its lines).
        SetStatus("Done!");
        if (state.dialog) ToolPostFinalStatus(state.dialog, ID_STATUS, "Done!");
        SetControl(ID_REMAINING, "Done!");
        if (state.dialog) UiSetControlText(state.dialog, ID_PREVIEW, "&View");
        if (state.dialog) ToolShowSizeRatio(state.dialog, ID_SIZE, "Final: ", size, inputBytes);
        SetProgress(totalFrames);
        complete = endState == RUN && result == TOOL_EXIT_DONE;
      } else if (result == TOOL_EXIT_DONE) {
        result = TOOL_EXIT_DISK_WRITE_ERROR;
      }
    }
  }
  if (endState == RUN_CANCEL && result == TOOL_EXIT_DONE) result = TOOL_EXIT_USER_CANCELLED;
  CloseSound();
  InputStopDecodeThreads();
  ReportEnd(complete);
  return result;
}

// One run per process; tests run several, each from a fresh state.
void ResetState() {
  std::lock_guard<std::mutex> guard(state.compressorLock);
  state.dialog = UI_NO_WINDOW;
  state.options = nullptr;
  state.input = nullptr;
  state.compressor = nullptr;
  state.runState = RUN;
  state.pass = 0;
  state.passCount = 1;
  state.done = state.betweenPasses = 0;
  {
    std::lock_guard<std::mutex> guard(state.endLock);
    state.endOutcome = -1;
    state.lateStop = false;
  }
  state.status.clear();
  state.postedStatus.clear();
  state.percent = 0;
  state.lastShownFrames = UINT32_MAX;
  state.lastShownBytes = UINT64_MAX;
  state.progressShift = 0;
  ToolElapsedStart(&state.clock);
  state.videoFormat.clear();
  state.soundFormat.clear();
  state.trackText.clear();
  state.outputName.clear();
  state.tempName.clear();
  state.noAlphaWarn = false;
  state.audioInputs.clear();
  state.preview.lastStatus = -1;
}

}  // namespace

ToolExitCode KivoCompWork(char* commandText, UiWindow dialog) {
  ResetState();
  state.dialog = dialog;
  if (dialog) UiEnableControl(dialog, ID_ANALYZE, false);
  std::vector<char> text(commandText, commandText + std::strlen(commandText) + 1);
  text.resize(std::max<size_t>(text.size(), SWITCH_TEXT_SIZE));
  static KivoCompOptions options;
  KivoCompOptions& o = options;
  state.options = &o;
  bool switchesOk = KivoCompReadSwitches(text.data(), &o);
  state.noAlphaWarn = (o.inputFlags & INPUT_NO_ALPHA_WARN) != 0;
  if (!switchesOk) {
    KivoCompFreeOptions(&o);
    ToolShowSwitchHelp(kKivoCompSyntax);
    return TOOL_EXIT_BAD_SWITCHES;
  }
  if (o.cpus > 0) JobsSetWorkerLimit(static_cast<uint32_t>(o.cpus));

  // Open the input.
  SetStatus("Opening input file...");
  ToolSetTimer(KivoCompStatusTimer, 500);
  uint32_t workers = JobsDefaultWorkers();
  InputUseJobPool(std::max(workers / 4, 1u), std::max(workers / 2, 1u));
  uint32_t inputFlags = o.inputFlags | (o.version >= 270 ? INPUT_TAKES_FLOAT : INPUT_DELIVER_8BIT);
  InputRecord* input = InputOpen(o.input, inputFlags, o.forcedNumerator, o.forcedDenominator, o.adjustNumerator,
                                 o.adjustDenominator, o.filters, static_cast<uint32_t>(o.filterCount),
                                 o.include.count ? &o.include : nullptr, "Reading", KivoCompInputMessage);
  if (!input) {
    KivoCompFreeOptions(&o);
    qxAtomicStore32(&state.done, 1);
    return TOOL_EXIT_INPUT_FILE_ERROR;
  }
  state.input = input;
  KivoCompRatePlan plan = {};
  plan.version = o.version;
  plan.width = input->outputWidth;
  plan.height = input->outputHeight;
  plan.rateNumerator = input->outputRateNumerator;
  plan.rateDenominator = input->outputRateDenominator;
  plan.outputFrames = input->outputFrameCount;
  plan.inputBytes = input->totalInputBytes;
  plan.inputFrames = static_cast<int32_t>(input->sourceFrameCountBeforeIncludes);
  plan.inputRateNumerator = input->sourceRateNumerator;
  plan.inputRateDenominator = input->sourceRateDenominator;
  plan.options = o.rateOptions;
  plan.optionCount = o.rateOptionCount;
  plan.sourceFrame = SourceFrameOf;
  plan.sourceContext = input;
  KivoCompRatePlanStart(&plan);

  // Sound.
  std::vector<KivoCompSoundTrack> tracks;
  if (!OpenSound(o, input, &tracks)) {
    ToolExitCode result = Finish(TOOL_EXIT_INPUT_FILE_ERROR, nullptr);
    KivoCompFreeOptions(&o);
    return result;
  }
  {
    std::lock_guard<std::mutex> guard(state.statusLock);
    state.videoFormat = input->formatText;
    if (!state.audioInputs.empty()) state.soundFormat = state.audioInputs[0]->formatText;
  }

  // The output name.
  std::string output = o.output;
  if (!PathFindExtension(output.c_str())) output += o.version >= 200 ? ".kv2" : ".kvo";
  state.outputName = output;
  state.tempName = output + ".tmp";
  auto stop = [&](ToolExitCode code) {
    qxAtomicStore32(&state.runState, RUN_CANCEL);
    ToolExitCode result = Finish(code, nullptr);
    KivoCompFreeOptions(&o);
    return result;
  };
  if (!o.overwrite && !PathConfirmOverwrite(output.c_str(), true)) return stop(TOOL_EXIT_NO_OVERWRITE);
  ToolElapsedStart(&state.clock);

  // Alpha.
  bool alpha = input->alphaWanted != 0;
  if (alpha && !input->hasAlpha) {
    alpha = false;
    if (!state.noAlphaWarn &&
        ToolAskYesNoCancel("You asked to use the alpha channel, but the input file doesn't seem to have one.  Cancel "
                           "the compression (if you don't cancel, Kivo will turn off alpha)?",
                           0) == 1)
      return stop(TOOL_EXIT_NO_ALPHA);
  }
  bool alphaWeight = alpha && !(input->flags & INPUT_NO_ALPHA_WEIGHT);

  // Compressor flags.
  uint32_t flags = KivoCodecDeblock(o.codec) << 14;
  flags |= KivoCodecVaq(o.codec) << 24;
  uint32_t slices = KivoCodecSlices(o.codec);
  flags |= slices ? slices - 1 : 2;
  if (alpha) flags |= KivoCompFlagAlpha;
  if (alphaWeight) flags |= KivoCompFlagAlphaWeight;
  if ((input->flags & INPUT_ALPHA_PREMUL_OUT) ||
      ((input->flags & INPUT_ALPHA_PREMUL_IN) && (input->flags & INPUT_NO_ALPHA_WEIGHT)))
    flags |= KivoCompFlagExactColour;
  int32_t version = o.version;
  if (version == 200 || version == 270) flags |= KivoCompFlagSound2;
  int32_t inputNits = input->hdr ? 10000 : 80;
  if (version >= 270) {
    version -= 70;
    flags |= KivoCompFlagHdr;
    if (!input->hdr) {
      if (!state.noAlphaWarn &&
          ToolAskYesNoCancel("You asked for HDR video conversion, but the input file isn't an HDR file itself.\n\n"
                             "Compress it as HDR anyway (SDR white becomes 80 nits)?",
                             0) != 1)
        return stop(TOOL_EXIT_NOT_HDR);
      inputNits = 80;
    }
  }
  inputNits = std::min(inputNits, o.nits ? o.nits : 10000);

  // Passes.
  state.passCount = KivoCompUseTwoPasses(&plan, o.quality, o.keyRate) ? 2 : 1;
  if (state.passCount == 2)
    for (AudioInRecord* audio : state.audioInputs) AudioInMeasureDuringRead(audio);
  ToolExitCode result = TOOL_EXIT_DONE;
  KivoCompPrepass* summary = nullptr;
  // The analysis pass's frames, when they all fit, so that the final pass reads none of them again.
  std::unique_ptr<KivoCompKeptFrames, FreeKeptFrames> kept;
  bool rewindInput = false;
  for (uint32_t pass = 1; pass <= state.passCount; ++pass) {
    bool analysis = pass < state.passCount;
    qxAtomicStore32(&state.pass, pass);
    int32_t maxNits = inputNits;
    if (!analysis && state.passCount == 2 && !o.nits) {
      int32_t found = KivoCompressGetPrepassMaxNits(summary);
      if (found != 0 && found < maxNits) maxNits = found;
    }
    float quality = analysis ? 0.2f : o.quality;
    uint32_t passFlags = flags;
    if (!analysis && KivoCompressGetPrepassAlpha(summary) >= 0) passFlags &= ~KivoCompFlagAlpha;
    KivoCompressor* compressor = KivoCompressOpen(
        analysis ? nullptr : output.c_str(), passFlags, version, input->outputWidth, input->outputHeight,
        input->outputFrameCount, o.textLength, o.textLength ? reinterpret_cast<const uint8_t*>(o.text) : nullptr,
        o.keyInterval, input->outputRateNumerator, input->outputRateDenominator,
        static_cast<uint32_t>(tracks.size()), tracks.data(), static_cast<uint32_t>(maxNits), nullptr, o.keyRate,
        quality, KivoCompMessage);
    if (!compressor) {
      result = TOOL_EXIT_OUTPUT_FILE_ERROR;
      qxAtomicStore32(&state.runState, RUN_CANCEL);
      break;
    }
    if (!analysis && summary && KivoCompressUsePrepass(compressor, summary)) summary = nullptr;
    if (analysis && state.passCount == 2)
      kept.reset(KivoCompressKeepFrames(compressor, input->outputFrameCount, KeptFramesLimit()));
    if (!analysis && kept && !KivoCompressCanUseKept(compressor, kept.get())) {
      kept.reset();
      rewindInput = true;
    }
    if (rewindInput) {
      InputRewind(input);
      rewindInput = false;
    }
    {
      std::lock_guard<std::mutex> guard(state.compressorLock);
      state.compressor = compressor;
    }
    if (dialog) UiEnableControl(dialog, ID_PREVIEW, !analysis);
    SetControl(ID_INPUT, input->name);
    SetControl(ID_OUTPUT, output.c_str());
    char line[256];
    uint32_t hundredths = input->outputRateDenominator
                              ? static_cast<uint32_t>(uint64_t(input->outputRateNumerator) * 100 /
                                                      input->outputRateDenominator)
                              : 0;
    std::snprintf(line, sizeof line, "%u x %u, %u.%02u frames per second", input->outputWidth, input->outputHeight,
                  hundredths / 100, hundredths % 100);
    SetControl(ID_PROPERTIES, line);
    state.progressShift = 0;
    while ((input->outputFrameCount >> state.progressShift) > 0xFFFF) ++state.progressShift;
    if (dialog) UiSetProgressRange(dialog, ID_PROGRESS, 0, static_cast<int32_t>(input->outputFrameCount >> state.progressShift));
    if (tracks.empty())
      std::snprintf(line, sizeof line, "None.");
    else
      std::snprintf(line, sizeof line, "%u hz, %u-bit, %s.", tracks[0].sampleRate, tracks[0].bits,
                    ChannelsText(1, tracks[0].channels));
    SetControl(ID_SOUND, line);

    // The frame loop: the next frame is read on a pool worker while this thread codes. A kept frame is
    // only copied, in well under a millisecond; it is taken here, since a worker copying it would miss
    // the start of the frame's first macroblock pass and stay out of it.
    ReadJob job = {input, compressor, &plan, analysis ? kept.get() : nullptr, analysis ? nullptr : kept.get(), 0, {},
                   nullptr, false};
    JobsDoneHandle pending = nullptr;
    uint32_t framesHanded = 0;
    auto inputEnded = [&] { return job.kept ? framesHanded >= KivoCompressKeptCount(job.kept) : input->end != 0; };
    auto readNext = [&] {
      if (job.kept)
        KivoCompReadJob(&job, 0);
      else
        JobsRunOnWorker(KivoCompReadJob, &job, &pending);
    };
    bool atEnd = inputEnded();
    bool reading = !atEnd;
    if (reading) readNext();
    while (reading) {
      JobsWait(&pending);
      reading = false;
      if (job.frame) {
        KivoCompressSubmitFrame(compressor, job.goal.target, job.goal.peak, job.goal.keyRequest, job.frame);
        job.frame = nullptr;
        job.index = ++framesHanded;
        if (frameHook) frameHook(dialog, pass, framesHanded, input);
        atEnd = inputEnded();
        reading = !atEnd && RunState() == RUN;
        if (reading) readNext();
        KivoCompressFrame(compressor);
        if (compressor->errorFlag) {
          if (pending) JobsWait(&pending);
          ShowMessage(analysis ? "Error compressing the video - probably out of memory."
                               : "Error writing to disk - probably out of disk space.");
          qxAtomicStore32(&state.runState, RUN_KEEP);
          result = TOOL_EXIT_DISK_WRITE_ERROR;
          break;
        }
        if (atEnd || RunState() != RUN) break;
      } else if (job.read) {
        ShowMessage("Out of memory.");
        qxAtomicStore32(&state.runState, RUN_CANCEL);
        result = TOOL_EXIT_DISK_WRITE_ERROR;
        break;
      } else {
        // A read that fails while nobody cancelled is an input error: the output is not finished.
        if (RunState() == RUN) {
          qxAtomicStore32(&state.runState, RUN_CANCEL);
          result = TOOL_EXIT_INPUT_FILE_ERROR;
        }
        break;
      }
    }
    // A frame read after the loop ended stays in the compressor's pool, which close frees.
    if (pending) JobsWait(&pending);
    if (RunState() != RUN) {
      if (analysis) {
        qxAtomicStore32(&state.runState, RUN_CANCEL);
        qxAtomicStore32(&state.betweenPasses, 1);
        WaitTimerIdle();
        {
          std::lock_guard<std::mutex> guard(state.compressorLock);
          state.compressor = nullptr;
        }
        KivoCompressFreePrepass(KivoCompressEndPrepass(compressor));
      }
      break;
    }
    if (analysis) {
      qxAtomicStore32(&state.betweenPasses, 1);
      WaitTimerIdle();
      {
        std::lock_guard<std::mutex> guard(state.compressorLock);
        state.compressor = nullptr;
      }
      summary = KivoCompressEndPrepass(compressor);
      if (!summary) {
        ShowMessage("Out of memory.");
        qxAtomicStore32(&state.runState, RUN_CANCEL);
        result = TOOL_EXIT_DISK_WRITE_ERROR;
        break;
      }
      // The final pass takes the kept frames when the analysis pass kept every frame of the input and
      // the final compressor converts alike; otherwise it reads the input again from the start.
      if (kept && (!input->end || KivoCompressKeptCount(kept.get()) != framesHanded)) kept.reset();
      rewindInput = !kept;
      for (AudioInRecord* audio : state.audioInputs) {
        AudioInFinishMeasure(audio);
        AudioInRewind(audio);
      }
      KivoCompRatePlanStart(&plan);
      state.lastShownFrames = UINT32_MAX;
      state.lastShownBytes = UINT64_MAX;
      qxAtomicStore32(&state.betweenPasses, 0);
    }
  }
  result = Finish(result, summary);
  KivoCompFreeOptions(&o);
  return result;
}

void KivoCompSetFrameHook(KivoCompFrameHook hook) { frameHook = hook; }
void KivoCompSetToolsProgram(const char* path) { ToolSetProgramPath(path); }
int32_t KivoCompRunState() { return static_cast<int32_t>(Load(&state.runState)); }
int32_t KivoCompLastPreviewStatus() { return state.preview.lastStatus; }

namespace {

// The status update of the timer (post: the status line goes to its control through the tool
// window's log message, on the window's thread) and of the work function's last call (set directly).
// One update at a time.
void StatusUpdate(UiWindow dialog, bool post) {
  static std::mutex updateLock;
  std::lock_guard<std::mutex> updateGuard(updateLock);
  KivoCompressor* c;
  {
    std::lock_guard<std::mutex> guard(state.compressorLock);
    c = state.compressor;
  }
  if (dialog && c && !Load(&state.done) && !Load(&state.betweenPasses) && Load(&state.runState) == RUN &&
      !ToolCancelRequested()) {
    uint32_t elapsed = TimerReadMs() - state.clock.start;
    char text[512], number[NUM_TEXT_SIZE];
    ToolShowElapsed(dialog, ID_ELAPSED, &state.clock);
    // The coding thread stores the counters atomically while this runs.
    uint32_t written = Load(&c->framesWritten), total = c->totalFrames, pass = Load(&state.pass),
             passes = state.passCount;
    uint64_t bytes = qxAtomicLoad64(&c->bytesWritten);
    // The bar moves last, so that a text view of the window that takes the bar's moves as steps sees
    // the other fields of the same update. It shows the frames written: full when the last is.
    uint32_t barFrames = UINT32_MAX;
    if (written != state.lastShownFrames && total) {
      state.lastShownFrames = written;
      uint64_t p = written + uint64_t(total) * (pass - 1), all = uint64_t(total) * passes;
      int32_t percent = static_cast<int32_t>(p * 100 / all);
      uint32_t first = state.input ? state.input->firstIncludedFrame : 0;
      if (passes == 1)
        std::snprintf(text, sizeof text, "Processing %u of %u (%i%%)...", first + written, first + total, percent);
      else
        std::snprintf(text, sizeof text, "Pass %u of %u: %u of %u (%i%%)...", pass, passes, first + written,
                      first + total, percent);
      UiSetControlText(dialog, ID_FRAME, text);
      ToolShowPercentCaption(dialog, percent, kCaption);
      barFrames = static_cast<uint32_t>(p / passes);
      ToolShowRemaining(dialog, ID_REMAINING, elapsed, p, all);
      if (c->trackCount) {
        uint64_t in = 0, out = 0;
        for (uint32_t t = 0; t < c->trackCount; ++t) {
          in += qxAtomicLoad64(&c->tracks[t].inputCounter);
          out += qxAtomicLoad64(&c->tracks[t].outputCounter);
        }
        uint64_t tenths = out ? in * 10 / out : 0;
        std::snprintf(text, sizeof text, "%u hz, %u-bit, %s (%u.%01u to 1)", c->tracks[0].sampleRate,
                      c->tracks[0].bits, ChannelsText(c->trackCount, c->tracks[0].channels),
                      static_cast<uint32_t>(tenths / 10), static_cast<uint32_t>(tenths % 10));
        UiSetControlText(dialog, ID_SOUND, text);
      }
    }
    // Projections need a frame written: the header goes to the file before the first frame.
    bool finalPass = pass == passes;
    if (finalPass && bytes != state.lastShownBytes && written) {
      state.lastShownBytes = bytes;
      uint64_t projected = bytes * total / written;
      ToolShowSizeRatio(dialog, ID_SIZE, "Projecting: ", projected, state.input ? state.input->totalInputBytes : 0);
      uint64_t rate = c->rateDenominator ? uint64_t(c->rateNumerator) * bytes /
                                               (uint64_t(c->rateDenominator) * written)
                                         : 0;
      std::snprintf(text, sizeof text, "%s bytes per second", NumFormatThousands(number, rate));
      UiSetControlText(dialog, ID_RATE, text);
    }
    if (barFrames != UINT32_MAX) SetProgress(barFrames);
  }
  if (dialog) {
    std::string status;
    {
      std::lock_guard<std::mutex> guard(state.statusLock);
      status = state.status;
    }
    ToolShowStatusLine(dialog, ID_STATUS, status, post, &state.postedStatus);
  }
}

}  // namespace

void KivoCompStatusTimer(UiWindow dialog) {
  qxAtomicAdd32(&state.timerBusy, 1u);
  StatusUpdate(dialog, true);
  qxAtomicAdd32(&state.timerBusy, static_cast<uint32_t>(-1));
}

namespace {

// The preview's command line, made on its thread: the growing (or finished) output once the file is
// playable, else none.
std::string KivoCompPreviewLine(const std::string& program, const std::string& outputName, const std::string& tempName,
                                const std::string& trackText) {
  if (outputName.empty()) return "";
  const std::string* name = &tempName;
  {
    std::lock_guard<std::mutex> guard(state.compressorLock);
    if (Load(&state.done) || !state.compressor)
      name = &outputName;
    else if (!KivoCompressCheckpoint(state.compressor))
      return "";
  }
  std::string line = "\"" + program + "\" kivoplay \"" + *name + "\" " + BrowserQuickPlayLoopSwitch(SETTINGS_SECTION);
  if (!trackText.empty()) line += " " + trackText;
  return line;
}

}  // namespace

int32_t KivoCompCommandHandler(int32_t id, UiWindow dialog) {
  switch (id) {
    case 2: {
      if (Load(&state.done)) return 0;
      if (!state.compressor) return 1;
      if (ToolAskYesNoCancel("Cancel the compression?", 0) != 1) return 1;
      // The analysis pass has nothing worth keeping; the final pass may keep what it has written.
      uint32_t stop = RUN_CANCEL;
      if (!Load(&state.done) && Load(&state.pass) == state.passCount) {
        int32_t keep = ToolAskYesNoCancel("Keep the frames that you've compressed so far?", 33);
        if (keep == 2) return 1;
        stop = keep == 1 ? RUN_KEEP : RUN_CANCEL;
      }
      if (StopUnlessEnded(stop) && stop == RUN_CANCEL) {
        UiSetControlText(dialog, 2, "Cancelling...");
        UiEnableControl(dialog, 2, false);
      }
      return 1;
    }
    case ID_PREVIEW:
      if (Load(&state.done) || Load(&state.pass) == state.passCount) {
        ToolViewerStart(
            &state.preview,
            [program = ToolProgramPath(), output = state.outputName, temp = state.tempName, tracks = state.trackText] {
              return KivoCompPreviewLine(program, output, temp, tracks);
            },
            "Error loading the Kivo Player.");
      }
      return 1;
    case ID_ABOUT: {
      std::string video, sound;
      {
        std::lock_guard<std::mutex> guard(state.statusLock);
        video = state.videoFormat;
        sound = state.soundFormat;
      }
      ToolShowAboutWithInput(video, sound, kKivoCompAbout);
      return 1;
    }
    case ID_ANALYZE:
      if (Load(&state.done) && !state.outputName.empty()) {
        std::string line = "\"" + ToolProgramPath() + "\" ZELAna \"" + state.outputName + "\"";
        ToolDlgRunCommand("Analyze...", line.c_str());
      }
      return 1;
    default:
      return 1;
  }
}

int32_t KivoCompressCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  KivoInstallDecoders();  // main-format inputs decode through the run-time library's decoders
  UiWindow owner = static_cast<UiWindow>(SwitchGetInt(commandText, "#", 0));
  bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  int32_t result = ToolRunWindow(instance, owner, commandText, showCommand, autoClose, KivoCompWork,
                                 KivoCompCommandHandler, "kivoc");
  ToolViewerJoin(&state.preview);
  return result;
}
