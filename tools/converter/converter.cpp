/*
 * Converts one input to a video file, numbered stills or a sound file on a worker thread, while a
 * window shows progress. ConvCommand hands ConvWorker and ConvCommandHandler to the tool runner;
 * the worker parses the command text, opens inputs and output, runs WriteFrames or WriteSoundFile
 * and leaves through Finish, which closes what is open. Worker, timer and buttons meet only in the
 * global state: atomics carry progress and stop requests, a mutex guards the texts. The order
 * matters at both ends: controlsKnown is set after the totals, and finished before the inputs are
 * closed.
 */
#include "tools/converter/converter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "media/audio_input.h"
#include "media/filter_switches.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/input_switches.h"
#include "media/output_writer.h"
#include "platform/buf_file.h"
#include "platform/file_paths.h"
#include "platform/job_pool.h"
#include "platform/threads.h"
#include "platform/timer.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/switches.h"
#include "tools/converter/conv_wave.h"
#include "tools/front/shell_open.h"

// Shown when ReadSwitches fails, so a switch added to the parsing needs its line here too.
const char* const kConvSyntax =
    "Syntax:  KivoConv <Input File> <Output File> [/Switches]\n"
    "\n"
    "Input video and audio files:\t\n"
    "\tKivo and Korvane videos, AVI, MP4 and QuickTime files, OpenEXR, PNG, JPEG, TGA, TIFF and BMP\n"
    "\tstills, and WAV or RF64 sound files (or raw samples with /InputForceType and /InputForceRate).\n"
    "\tA numbered series of stills is written with \"?\" for the digits, with \"*first-last\" for a part\n"
    "\tof it: Exam???.BMP*1-149. A list file (.lst) names one input per line, read one after another.\n"
    "\tFrame lists are ranges in parentheses: (10-20,30,e5) or (t1.5-te).\n"
    "Output files:\t\n"
    "\t.AVI and .MP4 video files (keep AVIs under 2 GB), .PNG, .TGA, .BMP, .TIF, .JPG and .EXR numbered\n"
    "\tstill images, and sound-only .WAV files (RF64 above 4 GB) or .RAW samples. Without an extension\n"
    "\tthe output is an .mp4 file (a .wav file for sound inputs and with /NoVideo).\n"
    "Video switches:\t\n"
    "/Include (/I)\tthe input frames to use, as a frame list\n"
    "/ForceFrameRate (/F)\ttake the input's frames at this rate\n"
    "/AdjustFrameRate (/A)\tmake the output this many frames per second\n"
    "/Crop\tcut the frames: left, top, right, bottom\n"
    "/Scale\tresize the frames\n"
    "/PointScale\tresize the frames without filtering\n"
    "/Alpha\tkeep the alpha channel where the output can\n"
    "/AlphaPremulIn\tthe input's colours are premultiplied by alpha\n"
    "/AlphaPremulOut\tpremultiply the output's colours by alpha\n"
    "/NoAlphaWeight\tresize colours without weighting them by alpha\n"
    "/NoAlphaWarn\tdo not ask when alpha cannot be kept\n"
    "/ForceRec709Input\tread the input's colours as Rec. 709\n"
    "Audio switches:\t\n"
    "/NoVideo\tconvert only the sound\n"
    "/InputTrack\tsound track of the input to read\n"
    "/NoAudio\tconvert only the video\n"
    "/OutputSndRate\tsample rate of the output's sound\n"
    "/AudioStartOffset\tmilliseconds to shift the sound by\n"
    "/NormalizePeak\tnormalise the sound to a peak level\n"
    "/NormalizeLoudness\tnormalise the sound to a loudness\n"
    "/InputForceType\tread the input as raw samples: 1 8-bit mono, 2 8-bit stereo, 3 16-bit mono,\n"
    "\t4 16-bit stereo, 5 16-bit stereo\n"
    "/InputForceRate\tsample rate of the raw samples\n"
    "/InputSkip\tbytes to skip at the start of the raw samples\n"
    "Filter switches:\t\n"
    "/Denoise\tremove noise within each frame\n"
    "/TemporalDenoise\tremove noise across frames\n"
    "/Saturation\tchange the colour saturation\n"
    "/Pad\tadd borders around the frames\n"
    "/FlipH\tmirror the frames left to right\n"
    "/FlipV\tmirror the frames top to bottom\n"
    "/RotateLeft\tturn the frames a quarter to the left\n"
    "/RotateRight\tturn the frames a quarter to the right\n"
    "/Smooth\tsoften the frames\n"
    "/Deinterlace\tjoin the fields of interlaced frames\n"
    "/Contrast\tchange the contrast\n"
    "/BlackClamp\tclamp dark values to black\n"
    "/Brightness\tchange the brightness\n"
    "/Gamma\tchange the gamma\n"
    "Other switches:\t\n"
    "/CPUs\tuse at most this many processors\n"
    "/Overwrite (/O)\treplace an existing output file without asking\n"
    "/AutoClose (/#)\tclose the window when done";

const char* const kConvAbout =
    "About\t\n"
    "\tConverts videos, stills and sounds into video files, numbered stills\n"
    "\tor sound files, through the reader's filters.";

namespace {

// ID_OPEN and ID_ABOUT also arrive as command ids in ConvCommandHandler; the others are only
// written to.
constexpr int32_t ID_INPUT = 300, ID_OUTPUT = 301, ID_VIDEO = 302, ID_FRAME = 303, ID_STATUS = 304,
                  ID_ELAPSED = 305, ID_REMAINING = 306, ID_SIZE = 307, ID_AUDIO = 308, ID_ELAPSED_LABEL = 105,
                  ID_PROGRESS = 200, ID_OPEN = 500, ID_ABOUT = 501;
// Serves as the read size, the buffer size and the BufFile size of a sound output.
constexpr uint32_t SOUND_BLOCK = 65536;
constexpr const char* kCaption = "Kivo Converter";
constexpr const char* kWriteError = "Error writing to output file.";

// What the worker, the status timer and the buttons share; one conversion per process (tests run
// several, each from a fresh state).
struct ConvState {
  // May be UI_NO_WINDOW; the worker then runs without touching a control.
  UiWindow dialog = UI_NO_WINDOW;
  std::atomic<bool> stop{false};           // cancelled or failed: every loop ends
  std::atomic<bool> userCancelled{false};  // the user's cancel (errors stop without it)
  // Set once the last progress update is out. From then on StatusUpdate does nothing, Cancel asks
  // no question and Open works.
  std::atomic<bool> finished{false};
  std::atomic<bool> succeeded{false};
  // Holds the timer off until the worker has settled noVideo and total, which are plain fields.
  std::atomic<bool> controlsKnown{false};
  // Number of timer callbacks now inside ConvUpdateStatus; Finish waits for it to drop to 0.
  std::atomic<int32_t> timerBusy{0};
  bool noVideo = false;
  uint32_t startTime = 0, lastElapsedShown = 0;
  // done counts frames for a video or stills output and sound bytes for a sound output, the same
  // unit as total.
  std::atomic<uint64_t> done{0}, bytesWritten{0};
  uint64_t total = 0;
  // -1 is no possible count, so the first update is shown even while done is still 0.
  int64_t lastShown = -1;
  uint64_t lastBytesShown = 0;
  std::mutex lock;  // the texts below
  std::string status, postedStatus;
  std::string videoFormat, soundFormat;
  std::string openName;  // what Open shows: the output, or the first still
};

ConvState state;
ConvProgressHook progressHook = nullptr;

void SetStatus(const char* text) {
  std::lock_guard<std::mutex> guard(state.lock);
  state.status = text;
}

void SetControl(int32_t id, const char* text) {
  if (state.dialog) UiSetControlText(state.dialog, id, text);
}

// A stop that the tool runner asks for (the window gone, an interrupt) is the user's cancel.
bool Stopped() {
  // userCancelled is set before stop, so a thread that sees the stop and asks StopCode for the
  // reason finds the user's cancel, not an input error.
  if (ToolCancelRequested() && !state.userCancelled) {
    state.userCancelled = true;
    state.stop = true;
  }
  return state.stop;
}

// The result of a loop that stopped: the user's cancel, else the input's failure.
ToolExitCode StopCode() { return state.userCancelled ? TOOL_EXIT_USER_CANCELLED : TOOL_EXIT_INPUT_FILE_ERROR; }

// The text stays in the status as well as in the box, so the status line agrees with what the user
// was told.
void ShowError(const char* text) {
  SetStatus(text);
  ToolAskOkCancel(text, 0);
}

// Gives JobsRunAll the signature that WriterSetParallelFor takes.
void ConvParallelFor(FrameJobParticipant participant, void* job) { JobsRunAll(participant, job); }

// A name without an extension gives an empty string. The cast to unsigned char is needed because
// toupper is undefined for negative char values, as in non-ASCII names.
std::string UpperExtension(const char* name) {
  const char* extension = PathFindExtension(name);
  std::string upper = extension ? extension : "";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Call it only after finished is set: a callback that starts later then returns from StatusUpdate
// at once, and the wait has to outlast only the one already running.
void WaitTimerIdle() {
  while (state.timerBusy.load()) qxThreadSleep(1);
}

void StatusUpdate(UiWindow dialog, bool post);

// The switches and names of one run.
struct ConvOptions {
  // Freed by the destructor. ConvWorker keeps these options alive until Finish has closed the
  // input that was opened with this list.
  FilterRecord* filters = nullptr;
  int32_t filterCount = 0;
  FrameRangeList include = {};
  uint32_t inputFlags = 0;
  uint32_t forcedNumerator = 0, forcedDenominator = 0, adjustNumerator = 0, adjustDenominator = 0;
  // A nonzero forceWord means the input is raw samples; it then takes the place of normalizeMode
  // in the call that opens the sound.
  uint32_t soundRate = 0, track = 0, forceWord = 0, normalizeMode = 0;
  uint64_t skip = 0;
  float startOffsetMs = 0, normalizeTarget = 0;
  bool noVideo = false, noAudio = false, overwrite = false;
  int32_t cpus = 0;
  std::vector<char> input = std::vector<char>(SWITCH_TEXT_SIZE);
  std::string output;

  ~ConvOptions() {
    FilterFreeList(filters, filterCount);
    RangeListFree(&include);
  }
};

// Reads the switches and the names from the command text (which it changes). False for a switch
// error or a missing name.
bool ReadSwitches(char* text, ConvOptions* o) {
  // The parsers work one after another on the same text and take out what they recognise, so the
  // names must be read last. What remains then is the input name, the output name and switches
  // nobody knew.
  SwitchApplyNegations(text);
  SwitchRemoveGroup(text, "Tempograph");
  o->filterCount = FilterParseSwitches(text, &o->filters);
  bool ok = o->filterCount >= 0;
  // A negative count reports a switch error; it is set to 0 so that the destructor never passes it
  // to FilterFreeList.
  if (!ok) o->filterCount = 0;
  // ok stands on the right of the && so that this parser still runs after a filter error.
  ok = InputParseSwitches(text, &o->inputFlags, &o->forcedNumerator, &o->forcedDenominator, &o->adjustNumerator,
                          &o->adjustDenominator, &o->include) &&
       ok;
  AudioInParseSwitches(text, &o->soundRate, &o->track, &o->forceWord, &o->skip, &o->startOffsetMs,
                       &o->normalizeMode, &o->normalizeTarget);
  o->noVideo = SwitchPresent(text, "NoVideo");
  o->noAudio = SwitchPresent(text, "NoAudio");
  o->overwrite = SwitchPresent(text, "Overwrite;O");
  o->cpus = SwitchGetInt(text, "CPUs", 0);
  // Takes the first name out of the text, at most the buffer's size; the output name is what is
  // left.
  SwitchTakeFileName(o->input.data(), text, o->input.size());
  // A "/" outside double quotes is a switch nothing read; a quoted absolute path is a name.
  const bool leftover = SwitchFindNext(text) != nullptr;
  PathStripQuotes(text);
  o->output = text;
  // Both names are required. For "clip.avi" alone the output is empty and the result is false.
  return ok && !leftover && o->input[0] && !o->output.empty();
}

// The sound of a video file: the bytes due with each frame, read and handed to the writer.
void WriteFrameSound(WriterRecord* writer, AudioInRecord* audio, std::vector<uint8_t>* buffer) {
  // Asked anew for each frame, because the share can differ from frame to frame; 0 means no sound
  // goes with this one.
  const uint32_t due = WriterSetAudioFormat(writer, audio->outputRate, 16, audio->outputChannels);
  if (!due) return;
  // The buffer belongs to the caller and only grows, so after the first frames it is seldom
  // allocated again.
  if (buffer->size() < due) buffer->resize(due);
  uint32_t got = 0;
  // A read may bring less than was asked for, so it is repeated until the share is full. A read of
  // 0 bytes ends the sound, and the last frame with sound gets the shorter rest.
  while (got < due) {
    const uint32_t read = AudioInRead(audio, buffer->data() + got, due - got);
    if (!read) break;
    got += read;
  }
  if (got) WriterWriteAudio(writer, buffer->data(), got);
}

// The sound-only output: written under a temporary name, its header completed by the final size, and
// put in place of the output at the end; after any failure the temporary file goes and an older
// output stays.
ToolExitCode WriteSoundFile(AudioInRecord* audio, const std::string& output, bool raw) {
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(SOUND_BLOCK);
  } catch (const std::bad_alloc&) {
    return TOOL_EXIT_USER_CANCELLED;
  }
  const std::string temp = ConvSoundTempName(output.c_str());
  BufFile* file = BufFileCreate(int32_t(SOUND_BLOCK), temp.c_str());
  if (!file) {
    ShowError("Error opening output file.");
    return TOOL_EXIT_OUTPUT_FILE_ERROR;
  }
  const uint32_t channels = audio->outputChannels, rate = audio->outputRate, bits = 16;
  uint8_t header[CONV_WAVE_HEADER_SIZE];
  ToolExitCode result = TOOL_EXIT_DONE;
  // A write counts only when the whole length was taken and the file reports no error. On failure
  // it sets result, which ends the copy loop and skips the final header, and stop, which silences
  // the timer.
  auto write = [&](const void* data, uint32_t length) {
    if (uint32_t(BufFileWriteBytes(file, data, int32_t(length))) == length && !file->error) return true;
    ShowError("Error writing to disk - probably out of disk space.");
    state.stop = true;
    result = TOOL_EXIT_DISK_WRITE_ERROR;
    return false;
  };
  // Raw output has no header at all, so its file holds samples from byte 0.
  if (!raw) {
    ConvWaveHeader(header, channels, rate, bits, 0, false);
    write(header, CONV_WAVE_HEADER_SIZE);
  }
  uint64_t consumed = 0;
  // The condition also covers a placeholder header that could not be written: the loop is then not
  // entered.
  while (result == TOOL_EXIT_DONE) {
    const uint32_t length = AudioInRead(audio, buffer.data(), SOUND_BLOCK);
    // Tested before the length: a read that broke off because of a stop may return 0 bytes and
    // would otherwise pass for the normal end, putting a cut-off file in the output's place.
    if (Stopped()) {
      result = StopCode();
      break;
    }
    if (!length) break;
    if (!write(buffer.data(), length)) break;
    consumed += length;
    // bytesWritten is the file position and so includes the header, while done counts samples
    // only, to match the total from AudioInOutputBytes.
    state.bytesWritten = BufFileTell(file);
    state.done = consumed;
    if (progressHook) progressHook(state.dialog, consumed);
  }
  if (result == TOOL_EXIT_DONE && !raw) {
    // The file position is the final size and has to be taken before the seek. With 1000 bytes of
    // samples it is 1080, and the header gets a RIFF size of 1072 and a data size of 1000.
    ConvWaveHeader(header, channels, rate, bits, BufFileTell(file), true);
    BufFileSeek(file, 0);
    write(header, CONV_WAVE_HEADER_SIZE);
  }
  // Closing can fail too, as buffered data goes out then. The close stands first in the condition,
  // so it happens after errors as well, but a second message is shown only if nothing failed
  // before.
  if (!BufFileClose(file) && result == TOOL_EXIT_DONE) {
    ShowError("Error writing to disk - probably out of disk space.");
    result = TOOL_EXIT_DISK_WRITE_ERROR;
  }
  // Comes after the close, when the temporary file is complete; until this succeeds an older
  // output is untouched.
  if (result == TOOL_EXIT_DONE && PathReplaceFile(output.c_str(), temp.c_str()) != PATH_DONE) {
    ShowError("Error opening output file.");
    result = TOOL_EXIT_OUTPUT_FILE_ERROR;
  }
  // Also reached when the replacement itself failed.
  if (result != TOOL_EXIT_DONE) PathDeleteFile(temp.c_str());
  return result;
}

// The frame loop of a video or stills output. Returns the result and the frames written.
ToolExitCode WriteFrames(InputRecord* input, WriterRecord* writer, AudioInRecord* audio) {
  std::vector<uint8_t> sound;
  // The hook hears 0 before the first frame, then the count after each frame written.
  if (progressHook) progressHook(state.dialog, 0);
  while (!input->end) {
    const bool read = InputReadFrame(input);
    // A failed read and a stop end the same way; StopCode tells the user's cancel from an input
    // error.
    if (!read || Stopped()) return StopCode();
    // The sound due with a frame goes to the writer ahead of the frame itself.
    if (audio) WriteFrameSound(writer, audio, &sound);
    WriterWriteFrame(writer, input->outputBuffer);
    // Loaded atomically because the writer was given the job pool, so the flag may be set from
    // another thread. The error can therefore belong to an earlier frame than the one just handed
    // over.
    if (__atomic_load_n(&writer->writeError, __ATOMIC_ACQUIRE)) {
      ShowError(kWriteError);
      state.stop = true;
      return TOOL_EXIT_DISK_WRITE_ERROR;
    }
    // Only the worker changes done during a run, so a separate load and store lose no count.
    state.done = state.done + 1;
    state.bytesWritten = writer->bytesWritten;
    if (progressHook) progressHook(state.dialog, state.done);
  }
  return TOOL_EXIT_DONE;
}

// Runs before anything else in the worker, because state outlives a conversion and a later one in
// the same process would start out stopped or finished.
void ResetState(UiWindow dialog) {
  state.dialog = dialog;
  state.stop = false;
  state.userCancelled = false;
  state.finished = false;
  state.succeeded = false;
  state.controlsKnown = false;
  state.noVideo = false;
  state.startTime = state.lastElapsedShown = TimerReadMs();
  state.done = 0;
  state.bytesWritten = 0;
  state.total = 0;
  state.lastShown = -1;
  state.lastBytesShown = 0;
  std::lock_guard<std::mutex> guard(state.lock);
  state.status.clear();
  state.postedStatus.clear();
  state.videoFormat.clear();
  state.soundFormat.clear();
  state.openName.clear();
}

// The open inputs and output of a run, closed at its end in the order the end needs.
struct ConvRun {
  InputRecord* input = nullptr;
  AudioInRecord* audio = nullptr;
  WriterRecord* writer = nullptr;
};

// The end of every path: the last status, the inputs closed, the writer finished; the texts of a
// finished conversion.
ToolExitCode Finish(ConvRun* run, ToolExitCode result) {
  // Has to come before finished is set, since StatusUpdate returns at once afterwards. It is
  // likewise silent after a stop, so a cancelled run shows no further progress.
  StatusUpdate(state.dialog, false);
  state.finished = true;
  if (state.dialog) UiEnableControl(state.dialog, ID_OPEN, true);
  // Without this wait a timer update that started before finished was set could still write its
  // "Processing" text over the final texts below.
  WaitTimerIdle();
  AudioInClose(run->audio);
  InputClose(run->input);
  run->audio = nullptr;
  run->input = nullptr;
  uint64_t written = state.bytesWritten;
  if (run->writer) {
    // Copied now because the writer record is given up below. It stays empty for a video file,
    // where openName is already the output itself.
    std::string first = run->writer->kind == WRITER_KIND_VIDEO ? "" : run->writer->firstName;
    int32_t writeError = 0;
    // A cancelled video leaves nothing under the output's name.
    if (result == TOOL_EXIT_USER_CANCELLED)
      WriterDiscard(run->writer);
    else
      written = WriterClose(run->writer, &writeError);
    run->writer = nullptr;
    // Closing completes the output, so a write error may show up only here. An earlier failure
    // keeps its own code and gets no second message.
    if (writeError && result == TOOL_EXIT_DONE) {
      ShowError(kWriteError);
      result = TOOL_EXIT_DISK_WRITE_ERROR;
    }
    if (!first.empty()) {
      // For stills, Open should show the first picture: the folder is worked out from the output
      // name and the writer's first name is added. PathCanonicalize works in place, hence the copy
      // in a buffer of at least PATH_TEXT_SIZE; if it fails, openName stays as it was.
      std::vector<char> folder(state.openName.begin(), state.openName.end());
      folder.push_back(0);
      folder.resize(std::max<size_t>(folder.size(), PATH_TEXT_SIZE));
      if (PathCanonicalize(folder.data(), true, true, false, false, folder.size()))
        state.openName = std::string(folder.data()) + first;
    }
  }
  // Follows InputClose, so no input is open when the decode threads end.
  InputStopDecodeThreads();
  // A stop that arrived after the last frame still counts: the result changes and "Done!" is not
  // shown.
  if (result == TOOL_EXIT_DONE && Stopped()) result = StopCode();
  if (result != TOOL_EXIT_DONE) return result;

  char text[256], number[NUM_TEXT_SIZE];
  // Without a writer, written keeps the last bytesWritten, so the byte count of a .wav file
  // includes its header.
  const uint64_t count = state.noVideo ? written : state.done.load();
  std::snprintf(text, sizeof text, "%s total %s.", NumFormatThousands(number, count),
                state.noVideo ? "bytes written" : "frames converted");
  // From here on the controls are set directly, because StatusUpdate ignores calls once finished
  // is set.
  SetControl(ID_FRAME, text);
  SetControl(ID_ELAPSED_LABEL, "Total time:");
  SetControl(ID_ELAPSED, NumFormatDuration(number, TimerReadMs() - state.startTime));
  SetStatus("Done!");
  SetControl(ID_REMAINING, "Done!");
  if (state.dialog) ToolPostFinalStatus(state.dialog, ID_STATUS, "Done!");
  std::snprintf(text, sizeof text, "Final: %s bytes", NumFormatThousands(number, written));
  SetControl(ID_SIZE, text);
  if (state.dialog) UiSetProgressPosition(state.dialog, ID_PROGRESS, 100);
  // Read by the Cancel button, to tell a user who confirmed too late that the conversion had
  // already succeeded.
  state.succeeded = true;
  return TOOL_EXIT_DONE;
}

}  // namespace

bool ConvOutputIsExr(const char* name) { return UpperExtension(name) == ".EXR"; }

// Case does not matter: "a.Wav" gives CONV_SOUND_WAVE, while "a.mp4" or a name without extension
// gives CONV_SOUND_NONE.
int32_t ConvSoundOutputType(const char* name) {
  const std::string extension = UpperExtension(name);
  return extension == ".WAV" ? CONV_SOUND_WAVE : extension == ".RAW" ? CONV_SOUND_RAW : CONV_SOUND_NONE;
}

// "out.wav" becomes "out.wav.tmp", in the same folder as the output it is to replace.
std::string ConvSoundTempName(const char* output) { return std::string(output) + ".tmp"; }

void ConvSetProgressHook(ConvProgressHook hook) { progressHook = hook; }

// The callback given to the inputs and the writer. Each text becomes the status; kind 2 also shows
// a box and stops the run, a declined question stops it without a box, and a notice shows a box
// and goes on. The result is 1 when the caller should give up, including for a cancel that came in
// meanwhile.
int32_t ConvMessage(const char* text, int32_t kind) {
  SetStatus(text);
  if (kind == 2) {
    ToolAskOkCancel(text, 0);
    state.stop = true;
  } else if (kind == WRITER_MESSAGE_DECLINED) {
    state.stop = true;
  } else if (kind == INPUT_MESSAGE_NOTICE) {
    ToolAskOkCancel(text, 0);
  }
  return Stopped() ? 1 : 0;
}

// Runs one conversion from start to end. Once the switches are read, each return goes through
// Finish, which closes whatever run holds at that point; a new early exit must do the same or the
// inputs and writer stay open.
ToolExitCode ConvWorker(char* commandText, UiWindow dialog) {
  ResetState(dialog);
  // The parsers change the text in place, so they get a copy of at least SWITCH_TEXT_SIZE and the
  // caller's command text stays as it was.
  std::vector<char> text(commandText, commandText + std::strlen(commandText) + 1);
  text.resize(std::max<size_t>(text.size(), SWITCH_TEXT_SIZE));
  ConvOptions o;
  if (!ReadSwitches(text.data(), &o)) {
    // Nothing is open yet, so Finish is not needed, but finished must still be set or Cancel would
    // ask about a conversion that never began.
    state.finished = true;
    ToolShowSwitchHelp(kConvSyntax);
    return TOOL_EXIT_BAD_SWITCHES;
  }
  // Set before the worker counts are read below for the input and the writer.
  if (o.cpus > 0) JobsSetWorkerLimit(uint32_t(o.cpus));
  const char* inputName = o.input.data();

  // The output kind by the extension.
  std::string output = o.output;
  bool noVideo = o.noVideo;
  // "clip.avi out" gives "out.mp4"; "song.wav out", or "clip.avi out /NoVideo", gives "out.wav".
  if (!PathFindExtension(output.c_str())) {
    const int32_t inputSound = ConvSoundOutputType(inputName);
    output += inputSound != CONV_SOUND_NONE || noVideo ? ".wav" : ".mp4";
  }
  // A .wav or .raw output turns the video off even without /NoVideo, and the frames are then never
  // opened for conversion.
  const int32_t soundType = ConvSoundOutputType(output.c_str());
  if (soundType != CONV_SOUND_NONE) noVideo = true;
  const bool exr = ConvOutputIsExr(output.c_str());
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.openName = output;
  }

  ConvRun run;
  const uint32_t workers = JobsDefaultWorkers();
  InputUseJobPool(workers, 0);
  WriterSetParallelFor(ConvParallelFor, JobsWorkerCount());
  WriterSetThreadPool(JobsStartAsync, JobsWait);

  // The video.
  if (!noVideo) {
    // Stills in OpenEXR take float frames as the source gives them: an SDR source stays in BT.709, an
    // HDR one is processed in BT.2020.
    const uint32_t flags = o.inputFlags | (exr ? 0u : INPUT_DELIVER_8BIT);
    // An empty include list is passed as null. A null result is not yet the end, since the sound
    // may still open; that is decided further down.
    run.input = InputOpen(inputName, flags, o.forcedNumerator, o.forcedDenominator, o.adjustNumerator,
                          o.adjustDenominator, o.filters, uint32_t(o.filterCount),
                          o.include.count ? &o.include : nullptr, "Converting", ConvMessage);
    if (run.input) {
      std::lock_guard<std::mutex> guard(state.lock);
      state.videoFormat = run.input->formatText;
    }
  }

  // The sound.
  if (!o.noAudio && (!run.input || run.input->hasAudio)) {
    // With the video open, the bits of its source kind travel in the same word as the mode; a
    // sound-only run passes 0 for them.
    const uint32_t selector = run.input ? run.input->sourceKind & AUDIOIN_SELECTOR_MASK : 0;
    run.audio = AudioInOpen(inputName, o.soundRate, o.track, (o.forceWord ? o.forceWord : o.normalizeMode) | selector,
                            o.skip, o.startOffsetMs, ConvMessage);
    if (run.audio) {
      AudioInSetNormalizeTarget(run.audio, o.normalizeTarget);
      {
        std::lock_guard<std::mutex> guard(state.lock);
        state.soundFormat = run.audio->formatText;
      }
      // The included frames as sample ranges, by the video's rate and length.
      InputRecord* video = run.input;
      // In a sound-only run the video is opened just for its length and rate, which turn frame
      // numbers into sample ranges. No callback is passed, so an input without video gives no
      // message and the ranges are simply not set. Raw samples have no frames to ask for.
      if (!video && !o.forceWord)
        video = InputOpen(inputName, INPUT_DELIVER_8BIT, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
      if (video)
        AudioInSetRanges(run.audio, o.include.count ? &o.include : nullptr, video->sourceFrameCountBeforeIncludes,
                         video->sourceRateNumerator, video->sourceRateDenominator, o.forcedNumerator,
                         o.forcedDenominator);
      // Closes only the helper opened above; the run's own input is still needed for the frames.
      if (video != run.input) InputClose(video);
    }
  }
  if (!run.input && !run.audio) return Finish(&run, state.userCancelled ? TOOL_EXIT_USER_CANCELLED
                                                                         : TOOL_EXIT_INPUT_FILE_ERROR);
  // A video output of a file whose video did not open ends here: what goes on alone would be its sound,
  // written as a sound file under the video's name. Sound read as raw samples (a force word) has no
  // video to open and goes on.
  if (!run.input && !noVideo && !o.forceWord)
    return Finish(&run, state.userCancelled ? TOOL_EXIT_USER_CANCELLED : TOOL_EXIT_INPUT_FILE_ERROR);
  // Whichever did not open has told why; the other goes on alone.
  if (!state.userCancelled) state.stop = false;
  // From here on, noVideo false means that run.input is open and noVideo true means that run.audio
  // is open. The code below uses them without null checks on that ground.
  if (!run.input) noVideo = true;
  state.noVideo = noVideo;

  // Alpha of the input.
  bool alpha = run.input && run.input->alphaWanted;
  const bool noAlphaWarn = (o.inputFlags & INPUT_NO_ALPHA_WARN) != 0;
  if (alpha && !run.input->hasAlpha) {
    alpha = false;
    // Answer 1 cancels; with another answer, or with /NoAlphaWarn, the run goes on without alpha.
    if (!noAlphaWarn &&
        ToolAskYesNoCancel("You asked to use the alpha channel, but the input file doesn't seem to have one.  Cancel "
                           "the conversion (if you don't cancel, we will turn off alpha)?",
                           0) == 1)
      return Finish(&run, TOOL_EXIT_NO_ALPHA);
  }

  // The output against the inputs, and an existing output.
  if ((run.audio && !PathCheckOutputNotInput(output.c_str(), run.audio->name)) ||
      (run.input && !PathCheckOutputNotInput(output.c_str(), run.input->name)) ||
      !PathCheckOutputNotInput(output.c_str(), inputName))
    return Finish(&run, TOOL_EXIT_OUTPUT_FILE_ERROR);
  // Asked here, before the output is created, which is why the writer is later opened with
  // WRITER_NO_OVERWRITE_QUESTION.
  if (!o.overwrite && !PathConfirmOverwrite(output.c_str(), true)) return Finish(&run, TOOL_EXIT_NO_OVERWRITE);

  // The window's fields.
  state.startTime = state.lastElapsedShown = TimerReadMs();
  char line[512];
  SetControl(ID_INPUT, run.input ? run.input->name : run.audio->name);
  SetControl(ID_OUTPUT, output.c_str());
  if (noVideo) {
    SetControl(ID_VIDEO, "No video.");
  } else {
    const InputRecord* in = run.input;
    // 30000/1001 gives 3000000 / 1001 = 2997, shown as "29.97". The product is taken in 64 bits,
    // and a zero denominator shows 0.00.
    const uint64_t hundredths =
        in->outputRateDenominator ? uint64_t(in->outputRateNumerator) * 100 / in->outputRateDenominator : 0;
    std::snprintf(line, sizeof line, "%u x %u, %u.%02u frames per second", in->outputWidth, in->outputHeight,
                  uint32_t(hundredths / 100), uint32_t(hundredths % 100));
    SetControl(ID_VIDEO, line);
  }
  // Called again further down whenever the writer changes the rate or drops the sound, so that the
  // field shows what is really written.
  auto showSound = [&] {
    if (!run.audio) {
      SetControl(ID_AUDIO, "No audio.");
      return;
    }
    std::snprintf(line, sizeof line, "%u hz, %u-bit, %s.", run.audio->outputRate, 16u,
                  run.audio->outputChannels == 2 ? "stereo" : "mono");
    SetControl(ID_AUDIO, line);
  };
  showSound();
  // Must be in place before controlsKnown is set, because the timer divides by it without a lock.
  state.total = noVideo ? AudioInOutputBytes(run.audio) : run.input->outputFrameCount;
  if (dialog) UiSetProgressRange(dialog, ID_PROGRESS, 0, 99);
  state.controlsKnown = true;
  ToolSetTimer(ConvUpdateStatus, 500);

  if (noVideo) return Finish(&run, WriteSoundFile(run.audio, output, soundType == CONV_SOUND_RAW));

  // Video file or stills.
  SetStatus("Creating output file...");
  InputRecord* in = run.input;
  uint32_t writerFlags = WRITER_NO_OVERWRITE_QUESTION | (alpha ? WRITER_ALPHA : 0u);
  // Float frames are in BT.2020 primaries exactly when the input processes in float, else in BT.709;
  // an OpenEXR output is labelled with the primaries its values are in.
  if (FramePixelIsFloat(in->outputPixelCode))
    writerFlags |= WRITER_FLOAT_INPUT | (InputDoesFloat(in) ? WRITER_HDR : 0u);
  run.writer = WriterOpen(nullptr, output.c_str(), in->outputFrameCount, in->outputRateNumerator,
                          in->outputRateDenominator, in->outputWidth, in->outputHeight, uint32_t(in->outputPitch),
                          ConvMessage, writerFlags);
  if (!run.writer) return Finish(&run, state.userCancelled ? TOOL_EXIT_USER_CANCELLED : TOOL_EXIT_OUTPUT_FILE_ERROR);

  // The writer's sound rate: inputs at or above it come down to 11,025, 22,050 or 44,100 Hz, lower
  // ones go up to it.
  const uint32_t limit = run.writer->audioRateLimit;
  if (limit && run.audio) {
    // With a limit of 44,100, a rate of 48,000 becomes 44,100; with a limit of 11,025, a rate of
    // 8,000 becomes 11,025, while 22,050 stays and no call is made. A limit of 0 leaves the rate
    // alone.
    const uint32_t rate = run.audio->outputRate;
    const uint32_t wanted = rate < limit ? limit : rate <= 11025 ? 11025 : rate <= 22050 ? 22050 : 44100;
    if (wanted != rate) AudioInSetRate(run.audio, wanted);
    showSound();
  }
  // Only the open writer knows whether its format keeps alpha, so this question cannot be asked
  // together with the one about the input.
  if (alpha && !run.writer->keepsAlpha) {
    if (!noAlphaWarn &&
        ToolAskYesNoCancel("You asked to use the alpha channel, but the output file exporter doesn't support alpha.  "
                           "Cancel the conversion (if you don't cancel, we will turn off alpha)?",
                           0) == 1)
      return Finish(&run, TOOL_EXIT_ALPHA_UNSUPPORTED);
  }
  // The pointer is cleared so that WriteFrames skips the sound and Finish does not close the
  // record a second time.
  if (!run.writer->hasSound && run.audio) {
    AudioInClose(run.audio);
    run.audio = nullptr;
    showSound();
  }
  return Finish(&run, WriteFrames(in, run.writer, run.audio));
}

namespace {

// The status update of the timer (post: the status line goes to its control through the tool
// window's log message) and of the worker's last call (set directly). One update at a time.
void StatusUpdate(UiWindow dialog, bool post) {
  // Timer and worker can both get here, and the last-shown fields and postedStatus are not atomic;
  // this lock is what protects them.
  static std::mutex updateLock;
  std::lock_guard<std::mutex> updateGuard(updateLock);
  if (!dialog || state.finished || state.stop || !state.controlsKnown || ToolCancelRequested()) return;
  const uint32_t now = TimerReadMs();
  // Unsigned subtraction stays right when the millisecond counter wraps around between the two
  // readings.
  const uint32_t elapsed = now - state.startTime;
  char text[512], number[NUM_TEXT_SIZE], second[NUM_TEXT_SIZE];
  bool showStatus = false;
  // The elapsed time is refreshed at this pace even when no frame was finished, so a slow frame
  // does not look like a hang.
  if (now - state.lastElapsedShown > 1500) {
    state.lastElapsedShown = now;
    UiSetControlText(dialog, ID_ELAPSED, NumFormatDuration(number, elapsed));
    showStatus = true;
  }
  const uint64_t done = state.done, total = state.total;
  if (int64_t(done) != state.lastShown) {
    state.lastShown = int64_t(done);
    // Counts in 64 bits; nothing to do counts as done.
    const uint32_t percent = total ? uint32_t(std::min<uint64_t>(done * 100 / total, 100)) : 100;
    // Sound shows the kilobytes done, video the frame in work: with 9 of 240 done it says
    // "Processing 10 of 240 (3%)". The min keeps the last text at 240 of 240.
    if (state.noVideo)
      std::snprintf(text, sizeof text, "Converting %llu kb of %llu kb (%u%%)...",
                    static_cast<unsigned long long>(done / 1024), static_cast<unsigned long long>(total / 1024),
                    percent);
    else
      std::snprintf(text, sizeof text, "Processing %llu of %llu (%u%%)...",
                    static_cast<unsigned long long>(std::min(done + 1, total)), static_cast<unsigned long long>(total),
                    percent);
    UiSetControlText(dialog, ID_FRAME, text);
    std::snprintf(text, sizeof text, "%u%% - %s", percent, kCaption);
    UiSetWindowText(dialog, text);
    if (done) {
      // Assumes that the rest runs at the average speed so far: 25 of 100 done in 10,000 ms leaves
      // 75 * 10000 / 25 = 30,000 ms. The test above keeps done from being 0 here.
      const uint64_t remaining = done >= total ? 0 : (total - done) * elapsed / done;
      UiSetControlText(dialog, ID_REMAINING, NumFormatDuration(number, uint32_t(std::min<uint64_t>(remaining, UINT32_MAX))));
    }
    const uint64_t bytes = state.bytesWritten;
    if (done && bytes != state.lastBytesShown) {
      state.lastBytesShown = bytes;
      // 1,000,000 bytes after 50 of 200 frames project to 4,000,000. The product needs 128 bits:
      // for a sound file both factors are byte counts, and two of 8 GB each already pass 64 bits.
      const unsigned __int128 projected = static_cast<unsigned __int128>(total) * bytes / done;
      std::snprintf(text, sizeof text, "Projecting: %s bytes",
                    NumFormatThousands(second, uint64_t(std::min<unsigned __int128>(projected, UINT64_MAX))));
      UiSetControlText(dialog, ID_SIZE, text);
    }
    // Held at 99 so that the bar reaches its end only in Finish, after the output has been closed.
    UiSetProgressPosition(dialog, ID_PROGRESS, int32_t(std::min<uint32_t>(percent, 99)));
    showStatus = true;
  }
  if (!showStatus) return;
  std::string status;
  {
    // Locked only for the copy, so no window call is made while the worker may be waiting to set a
    // status.
    std::lock_guard<std::mutex> guard(state.lock);
    status = state.status;
  }
  ToolShowStatusLine(dialog, ID_STATUS, status, post, &state.postedStatus);
}

}  // namespace

void ConvUpdateStatus(UiWindow dialog) {
  // Raised before StatusUpdate looks at finished. Finish sets finished first and reads the count
  // afterwards, so an update either sees finished or is waited for.
  state.timerBusy += 1;
  StatusUpdate(dialog, true);
  state.timerBusy -= 1;
}

// Returns 0 only for Cancel (id 2) after the conversion has ended; each other command returns 1.
int32_t ConvCommandHandler(int32_t id, UiWindow dialog) {
  switch (id) {
    case 2:
      if (state.finished) return 0;
      if (ToolAskYesNoCancel("Cancel the conversion?", 0) != 1) return 1;
      // Looked at again because the worker keeps running while the question is open and may have
      // finished in the meantime.
      if (!state.finished) {
        // In this order, so that a worker that sees stop also finds the user's cancel and reports
        // it as such.
        state.userCancelled = true;
        state.stop = true;
        UiSetWindowText(dialog, "Cancelling...");
        // The worker notices the stop only at its next check, so the window takes no more clicks
        // until then.
        UiEnableWindow(dialog, false);
      } else if (state.succeeded) {
        ToolAskOkCancel("Kivo finished the conversion successfully before you cancelled!", 0);
      }
      return 1;
    case ID_OPEN: {
      // Before the end the output may be incomplete or still under its temporary name.
      if (!state.finished) return 1;
      std::string name;
      {
        std::lock_guard<std::mutex> guard(state.lock);
        // Copied under the lock, so the lock is not held while another program is started.
        name = state.openName;
      }
      ToolShellOpen(name.c_str(), nullptr, [](bool opened) {
        if (!opened) ToolAskOkCancel("Windows didn't know how to open this type of file.", 0);
      });
      return 1;
    }
    case ID_ABOUT: {
      std::string video, sound;
      {
        std::lock_guard<std::mutex> guard(state.lock);
        video = state.videoFormat;
        sound = state.soundFormat;
      }
      // Either text is empty when that part of the input was not opened.
      ToolShowAboutWithInput(video, sound, kConvAbout);
      return 1;
    }
    default:
      return 1;
  }
}

int32_t ConvCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  KivoInstallDecoders();  // main-format inputs decode through the run-time library's decoders
  // The number after "#" is read as the owner window, 0 when there is none, before "#" is looked
  // for as the short form of AutoClose.
  UiWindow owner = static_cast<UiWindow>(SwitchGetInt(commandText, "#", 0));
  bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  // The runner gets ConvWorker for the conversion and ConvCommandHandler for the window's buttons;
  // its exit code is returned unchanged.
  return ToolRunWindow(instance, owner, commandText, showCommand, autoClose, ConvWorker, ConvCommandHandler,
                       "kivoconv");
}
