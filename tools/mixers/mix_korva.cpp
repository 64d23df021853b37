/*
 * Rewrites a Korvane video with one sound track replaced, added or removed, copying the palettes,
 * the other tracks' chunks and the video bytes as they stand. The worker parses the switches,
 * checks the input's header and tables, settles the frame duration and the track, and opens the
 * new sound before it touches the output. It then writes the header and tables as placeholders to
 * a temporary file, lets CopyFrames stream the frames and correct the tables in memory, and writes
 * the head again over the placeholders. The finished file takes the output's name only in the last
 * step, so a failed or cancelled run leaves an old output in place. Progress and the chosen track
 * live in one file-level state that the copying loop, the status timer and the button handler
 * share.
 */
#include "tools/mixers/mix_korva.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "korvane/korva_format.h"
#include "tools/korva_compress/korva_comp_audio.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/input_switches.h"
#include "platform/buf_file.h"
#include "platform/file_paths.h"
#include "platform/timer.h"
#include "shell/file_names.h"
#include "shell/switches.h"
#include "tools/mixers/mix_window.h"

const char* const kMixKorvaSyntax =
    "Syntax:  KorvaMix <Input Korvane File>[.KRV] <Input Sound File> <Output Korvane File>[.KRV] [/Switches]\n"
    "\n"
    "The sound file is a WAV or RF64 file, a Kivo or Korvane video with sound, a list file, or \"-\" to\n"
    "remove the sound track named by /TrackID.\n"
    "\n"
    "/SoundCompress (/L)\tsound quality level 0 to 99, default 4\n"
    "/KorvaneAudio\tcode with the Korvane sound coder only\n"
    "/TrackID (/T)\tthe track to replace, add or remove, 1 to 7 (default 1)\n"
    "/StartFrame\tthe video frame where the sound starts, or, negative, milliseconds of silence first\n"
    "/Loop\trepeat the sound when it is shorter than the video\n"
    "/ForceFrameRate (/F)\tthe frame rate the output gets, and the sound is laid out for\n"
    "/OutputSndRate\tsample rate of the new track\n"
    "/AudioStartOffset\tmilliseconds to shift the sound by\n"
    "/NormalizePeak\tnormalise the sound to a peak level\n"
    "/NormalizeLoudness\tnormalise the sound to a loudness\n"
    "/InputTrack\tsound track of the sound file to read\n"
    "/InputForceType\tread the sound file as raw samples: 1 8-bit mono, 2 8-bit stereo, 3 16-bit mono,\n"
    "\t4 16-bit stereo, 5 data that is not sound\n"
    "  /InputForceRate\tsample rate of the raw samples\n"
    "  /InputSkip\tbytes to skip at the start of the raw samples\n"
    "/Overwrite (/O)\treplace an existing output file without asking\n"
    "/AutoClose (/#)\tclose the window when done";

const char* const kMixKorvaAbout =
    "About\t\n"
    "\tReplaces, adds or removes one sound track of a Korvane video,\n"
    "\tcopying the video and the other tracks unchanged.";

namespace {

constexpr int32_t ID_INPUT = 300, ID_OUTPUT = 301, ID_PROPERTIES = 302, ID_PROGRESS = 200, ID_VIEW = 500,
                  ID_ABOUT = 501;
constexpr int32_t FILE_BUFFER = 256000;
constexpr uint32_t TREE_PIECE = 32768;
constexpr uint32_t ALL_TRACKS = 8;  // the track number that copies every track unchanged
constexpr const char* kDiskFull = "Error writing to disk - probably out of disk space.";
constexpr const char* kDamagedChunk = "The Korvane file is damaged: a frame's parts run past its end.";
constexpr const char* kCutShort = "The Korvane file is cut short.";
constexpr const char* kFramesTooLong = "The frames are too long for the sound: one frame would carry more than 64 MB of it.";
constexpr const char* kTooComplex = "The sound is too complex for the Korvane sound coder's trees.";
// The most decoded bytes one frame's new chunk may ask for (6 minutes of 48 kHz 16-bit stereo).
constexpr uint64_t kMaxChunkRequest = uint64_t(64) << 20;

// Kept at file level because the timer and button callbacks receive only a window handle. It
// outlives a run, so the worker resets it at its start.
struct MixKorvaState {
  MixWindow window{"Korvane Audio Mixer"};
  uint32_t track = 1;  // T: 1 to 7, or ALL_TRACKS
};

MixKorvaState state;
// Called on the worker's thread after a frame has been written and counted; null means no call.
MixKorvaFrameHook frameHook = nullptr;

// Does nothing when the run has no dialog, so the worker can call it without a test.
void SetControl(int32_t id, const char* text) {
  if (state.window.dialog) UiSetControlText(state.window.dialog, id, text);
}

void ShowError(const char* text) { ToolAskOkCancel(text, 0); }

// Reads a little-endian number from any alignment: bytes 10 00 01 00 (hex) give 65552. The top
// byte is widened first because shifting an int of 128 or more by 24 would overflow it.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// One run: the files, the header and tables, and the copy.
struct KorvaMix {
  BufFile* input = nullptr;
  // Non-null means an unfinished temporary file that the destructor must close and delete.
  BufFile* output = nullptr;
  std::string tempName;
  KorvaFileHeader header{};
  // One word per frame: the bits under KORVA_SIZE_MASK are the chunk's byte count, the others are
  // flags that must survive a change of size.
  std::vector<uint32_t> sizes;
  // One byte per frame telling what its chunk holds: a palette bit, and bit b for a sound chunk of
  // track b.
  std::vector<uint8_t> types;
  // Sized once by readInput to the largest frame chunk, so CopyFrames can read any frame into it
  // without growing it.
  std::vector<uint8_t> chunk;
  uint64_t offset = 0;  // where the video starts in the input file
  KorvaAudioEnc* encoder = nullptr;  // the new track's coder; none when removing
  uint64_t duration = 0;             // of a frame, in 10-microsecond units
  // Sums over the new track: the largest single chunk goes into the header at the end, and the
  // running total tells NewChunkRequest how far ahead the sound already is.
  uint64_t largestDecoded = 0, decodedGiven = 0;

  // Every early return of the worker relies on this clean-up. The output is closed before its
  // temporary file is deleted; on the success path the worker has already set output to null.
  ~KorvaMix() {
    KorvaAudioEncClose(encoder);
    BufFileClose(input);
    if (output) {
      BufFileClose(output);
      PathDeleteFile(tempName.c_str());
    }
  }

  // Callers in CopyFrames drop this result and test the output's error flag once per frame
  // instead.
  bool put(const void* bytes, uint64_t count) {
    return uint64_t(BufFileWriteBytes(output, bytes, int32_t(count))) == count && !output->error;
  }
  // Written twice to the same place: the number of entries never changes during a run, so the
  // second head covers the first exactly. It leaves the file position behind the tables, not at
  // the end of the file.
  bool putHead() {
    const uint64_t entries = sizes.size();
    BufFileSeek(output, 0);
    return put(&header, sizeof header) && put(sizes.data(), 4 * entries) && put(types.data(), entries);
  }

  // Reads the header, the tables and checks that every chunk lies inside the file; a message and false
  // when the input is not a whole older-format file.
  bool readInput(uint64_t fileSize) {
    // The first comparison keeps the unsigned subtraction from wrapping when the offset lies past
    // the end, as with the UINT64_MAX the worker sets for an unreadable offset.
    bool read = fileSize >= offset && fileSize - offset >= sizeof header;
    if (read) {
      BufFileSeek(input, offset);
      read = BufFileRead(input, &header, sizeof header) == int32_t(sizeof header);
    }
    // A header that could not be read in full is reported in the same way as one with the wrong
    // magic.
    const KorvaHeaderCheck check = read ? KorvaCheckHeader(header) : KorvaHeaderCheck::BadMagic;
    if (check != KorvaHeaderCheck::Ok) {
      ShowError(KorvaHeaderCheckText(check));
      return false;
    }
    const uint64_t entries = KorvaTableEntries(header);
    // Each entry takes 5 table bytes, 4 for the size and 1 for the type: 30 entries and 1000 bytes
    // of tree data put the first frame 1150 bytes after the header.
    const uint64_t firstFrame = sizeof header + 5 * entries + header.treeDataSize;
    if (fileSize - offset < firstFrame) {
      ShowError(kCutShort);
      return false;
    }
    // The length test above comes first, so a header claiming more entries than the file can hold
    // never leads to a huge allocation.
    sizes.resize(entries);
    types.resize(entries);
    // Both reads continue from the header's end, sizes before types. They leave the input at the
    // tree data, where the worker's copy goes on without a seek.
    if (BufFileRead(input, sizes.data(), int32_t(4 * entries)) != int32_t(4 * entries) ||
        BufFileRead(input, types.data(), int32_t(entries)) != int32_t(entries)) {
      ShowError(kCutShort);
      return false;
    }
    // Summed in 64 bits so that many large frames cannot wrap the total and pass the length test.
    uint64_t total = firstFrame, largest = 0;
    for (uint32_t size : sizes) {
      total += size & KORVA_SIZE_MASK;
      largest = std::max<uint64_t>(largest, size & KORVA_SIZE_MASK);
    }
    if (total > fileSize - offset) {
      ShowError(kCutShort);
      return false;
    }
    chunk.resize(largest);
    return true;
  }
};

// The sound info line while new sound is coded: its format and how far it is compressed.
void ShowCodingInfo(const KorvaAudioEnc* e) {
  // Kept in tenths, and 0 until something has been coded: 88200 sound bytes in 12000 chunk bytes
  // give 73, shown as "7.3 to 1".
  const uint64_t ratio = e->totalChunkBytes ? e->totalPcmBytes * 10 / e->totalChunkBytes : 0;
  char line[128];
  std::snprintf(line, sizeof line, "%u hz, %u-bit, %s (%llu.%01llu to 1)", e->source.rate, e->source.bits,
                e->source.channels == 2 ? "stereo" : "mono", static_cast<unsigned long long>(ratio / 10),
                static_cast<unsigned long long>(ratio % 10));
  MixSetSoundInfo(&state.window, line);
}

// The decoded bytes wanted in frame i's new chunk: one second ahead of the video's time at the frame's
// end, in whole 4-byte steps; for data that is not sound, the input's rate value per frame.
uint64_t NewChunkRequest(const KorvaMix& mix, uint32_t i) {
  const KorvaAudioEnc* e = mix.encoder;
  if (e->raw) return e->source.rate;
  const uint64_t perSecond = uint64_t(e->source.rate) * e->frameBytes;
  // At 44100 bytes per second and a duration of 3333, frame 0 has the target 44100 + 1469 = 45569
  // and asks for 45572. If all of that was given, frame 1 has the target 47039 and asks for 1468.
  // The first frame thus carries the one-second lead and later ones only keep it up.
  const uint64_t target = perSecond + perSecond * (i + 1) * mix.duration / 100000;
  return target > mix.decodedGiven ? (target - mix.decodedGiven + 3) & ~uint64_t(3) : 0;
}

// Codes frame i's chunk of the new track at the output's position; false with its message shown.
bool CodeNewChunk(KorvaMix* mix, uint32_t i, uint32_t* size, uint8_t* type, ToolExitCode* failure) {
  KorvaAudioEnc* e = mix->encoder;
  const uint64_t request = NewChunkRequest(*mix, i);
  // Tested while still 64 bits wide, before the request is narrowed for the coder.
  if (request > kMaxChunkRequest) {
    ShowError(kFramesTooLong);
    *failure = TOOL_EXIT_INPUT_FILE_ERROR;
    return false;
  }
  if (!KorvaAudioEncCompress(e, uint32_t(request))) {
    ShowError(kTooComplex);
    *failure = TOOL_EXIT_INPUT_FILE_ERROR;
    return false;
  }
  const uint32_t bit = 1u << state.track;
  // No decoded bytes means the sound has nothing for this frame, so the frame gets no chunk and
  // its type must not announce one.
  if (e->lastPcmBytes == 0) {
    *type = uint8_t(*type & ~bit);
    return true;
  }
  // Written as a subtraction so it cannot overflow. A larger sum would spill out of the size bits
  // into the flags of the table word.
  if (e->lastChunkBytes > KORVA_SIZE_MASK - *size) {
    ShowError(kFramesTooLong);
    *failure = TOOL_EXIT_INPUT_FILE_ERROR;
    return false;
  }
  *type = uint8_t(*type | bit);
  *size += uint32_t(e->lastChunkBytes);
  // Both sums use what the coder delivered, not what was requested, so a shortfall is asked for
  // again with the next frame.
  mix->largestDecoded = std::max(mix->largestDecoded, e->lastPcmBytes);
  mix->decodedGiven += e->lastPcmBytes;
  return true;
}

// Copies every frame chunk, dropping the chosen track's old sound chunks and, with an encoder, coding
// the new chunk in their place. 0 when done.
ToolExitCode CopyFrames(KorvaMix* mix) {
  // Zero when all tracks are copied; no track's bit equals zero, so the loop below then neither
  // drops nor codes anything.
  const uint32_t trackBit = state.track < ALL_TRACKS ? 1u << state.track : 0;
  for (uint32_t i = 0; i < mix->sizes.size(); ++i) {
    if (MixCancelled(&state.window)) return TOOL_EXIT_USER_CANCELLED;
    // The flag bits are set aside here and joined to the new size after the frame is done.
    const uint32_t key = mix->sizes[i] & ~KORVA_SIZE_MASK;
    const uint32_t size = mix->sizes[i] & KORVA_SIZE_MASK;
    if (BufFileRead(mix->input, mix->chunk.data(), int32_t(size)) != int32_t(size)) {
      ShowError(kCutShort);
      return TOOL_EXIT_INPUT_FILE_ERROR;
    }
    const uint8_t* chunk = mix->chunk.data();
    uint8_t type = mix->types[i];
    uint32_t newSize = size, at = 0;
    if (type & KORVA_TYPE_PALETTE) {
      // The palette's first byte is its length in 4-byte units, itself included: 5 means 20 bytes.
      // An empty chunk or a zero length counts as damage.
      const uint32_t length = size ? uint32_t(chunk[0]) * 4 : 0;
      if (length == 0 || length > size) {
        ShowError(kDamagedChunk);
        return TOOL_EXIT_INPUT_FILE_ERROR;
      }
      mix->put(chunk, length);
      at = length;
    }
    // The walk through the chunk follows the bits the input had, while type is changed to describe
    // the output.
    const uint8_t oldType = type;
    // Sound chunks lie in track order without any track number of their own, so a new one must go
    // into its track's place. Adding track 2 to a frame with tracks 1 and 3 copies 1, codes 2,
    // then copies 3.
    for (uint32_t b = 1; b <= KorvaTrackCount; ++b) {
      if (oldType & (1u << b)) {
        // The length word counts its own 4 bytes, so less than 4 is damage. Since at never passes
        // size, the subtraction cannot wrap.
        const uint32_t length = size - at >= 4 ? Le32(chunk + at) : 0;
        if (length < 4 || length > size - at) {
          ShowError(kDamagedChunk);
          return TOOL_EXIT_INPUT_FILE_ERROR;
        }
        if ((1u << b) == trackBit)
          newSize -= length;
        else
          mix->put(chunk + at, length);
        at += length;
      }
      // Reached for the chosen track even when the frame had no chunk of it, which is how a track
      // is added.
      if ((1u << b) != trackBit) continue;
      // Cleared first, so removal needs nothing more; CodeNewChunk sets the bit again when it
      // writes a chunk.
      type = uint8_t(type & ~trackBit);
      ToolExitCode failure = TOOL_EXIT_DONE;
      if (mix->encoder && !CodeNewChunk(mix, i, &newSize, &type, &failure)) return failure;
    }
    mix->types[i] = type;
    // A frame of 1000 bytes that loses an old chunk of 200 and gains a new one of 150 is entered
    // as 950. Only the table in memory changes; the last putHead writes it out.
    mix->sizes[i] = newSize | key;
    // What is left after the palette and sound chunks is the video data, copied untouched.
    mix->put(chunk + at, size - at);
    if (mix->output->error) {
      ShowError(kDiskFull);
      return TOOL_EXIT_DISK_WRITE_ERROR;
    }
    if (mix->encoder) ShowCodingInfo(mix->encoder);
    state.window.framesDone = i + 1;
    state.window.bytesWritten = BufFileTell(mix->output);
    if (frameHook) frameHook(state.window.dialog, i);
  }
  // After a removal the largest decoded size is still 0, which clears the track's header entry.
  // When all tracks are copied the header keeps its own values.
  if (state.track < ALL_TRACKS)
    mix->header.largestAudioChunk[state.track - 1] = uint32_t(std::min<uint64_t>(mix->largestDecoded, UINT32_MAX));
  return TOOL_EXIT_DONE;
}

}  // namespace

void MixKorvaSetFrameHook(MixKorvaFrameHook hook) { frameHook = hook; }

ToolExitCode MixKorvaWorker(char* commandText, UiWindow dialog) {
  MixWindow& w = state.window;
  MixWindowReset(&w, dialog);
  state.track = 1;
  // A working copy, because parsing takes switches and names out of the text as it goes; it is
  // grown to the size the switch functions work with.
  std::vector<char> text(commandText, commandText + std::strlen(commandText) + 1);
  text.resize(std::max<size_t>(text.size(), SWITCH_TEXT_SIZE));
  char* t = text.data();
  SwitchApplyNegations(t);
  KorvaAudioEncOptions sound;
  KorvaAudioEncSwitches(t, &sound, true, true);
  int32_t rateNumerator = 0;
  uint32_t rateDenominator = 0, numerator = 0, denominator = 0;
  SwitchGetRational(t, "ForceFrameRate;F", &rateNumerator, &rateDenominator, 0, 0);
  InputNormaliseRate(rateNumerator, rateDenominator, &numerator, &denominator);
  const int32_t trackId = SwitchGetInt(t, "TrackID;T", 1);
  const bool overwrite = SwitchPresent(t, "Overwrite;O");
  const int32_t startFrame = SwitchGetInt(t, "StartFrame", 1);
  std::vector<char> input(SWITCH_TEXT_SIZE), soundName(SWITCH_TEXT_SIZE);
  // The names are taken in order, input then sound, and what remains of the text is the output's
  // name. All switches must be read before this, or they would count as leftovers.
  SwitchTakeFileName(input.data(), t, input.size());
  SwitchTakeFileName(soundName.data(), t, soundName.size());
  const bool leftover = SwitchFindNext(t) != nullptr;
  PathStripQuotes(t);
  std::string output = t;
  // The frame duration in 10-microsecond units, from a forced rate; one that rounds to 0 or does not
  // fit the header is a switch error.
  uint64_t forcedDuration = 0;
  // 30 frames per second give 3333 and 30000/1001 give 3336, both cut down; 200000 per second
  // gives 0 and is refused. The upper limit is there because the header stores the value negated
  // in 32 signed bits.
  if (numerator && denominator) forcedDuration = uint64_t(denominator) * 100000 / numerator;
  const bool rateOk = !numerator || !denominator || (forcedDuration > 0 && forcedDuration <= 0x7FFFFFFF);
  if (sound.level < 0 || sound.level > 199 || !rateOk || leftover || !input[0] || !soundName[0] || output.empty()) {
    w.finished = true;
    ToolShowSwitchHelp(kMixKorvaSyntax);
    return TOOL_EXIT_BAD_SWITCHES;
  }

  // Names: ".krv" where there is no extension; "|offset" marks where the video starts in its file.
  std::string inputName = input.data();
  size_t nameLength = 0;
  bool offsetValid = true;
  KorvaMix mix;
  if (InputSplitOffset(inputName.c_str(), &nameLength, &mix.offset, &offsetValid)) inputName.resize(nameLength);
  // No file is that long, so readInput refuses it with its usual message.
  if (!offsetValid) mix.offset = UINT64_MAX;
  // Done after the offset is cut off, so that its text is not searched for an extension.
  if (!PathFindExtension(inputName.c_str())) inputName += ".krv";
  if (!PathFindExtension(output.c_str())) output += ".krv";

  mix.input = BufFileOpen(FILE_BUFFER, inputName.c_str(), BUF_FILE_READ_ONLY);
  if (!mix.input) {
    ShowError("Error opening the input Korvane file.");
    return MixFinish(&w, TOOL_EXIT_INPUT_FILE_ERROR, 0);
  }
  w.inputSize = BufFileSize(mix.input);
  if (!mix.readInput(w.inputSize)) return MixFinish(&w, TOOL_EXIT_INPUT_FILE_ERROR, 0);
  w.frameCount = uint32_t(mix.sizes.size());

  // Frame duration f (10-microsecond units).
  uint64_t& duration = mix.duration;
  if (forcedDuration) {
    duration = forcedDuration;
    mix.header.frameRate = -int32_t(forcedDuration);
  } else {
    // A negative header rate is already in 10-microsecond units, a positive one in milliseconds:
    // -3333 gives 3333 and 33 gives 3300. The value is widened before it is negated because the
    // lowest 32-bit number has no positive counterpart.
    duration = mix.header.frameRate < 0 ? uint64_t(-int64_t(mix.header.frameRate)) : uint64_t(mix.header.frameRate) * 100;
  }
  const uint64_t entries = mix.sizes.size();
  // The track: "-" removes it (0 is track 1, 8 and above copy every track); new sound goes into
  // track 1 to 7 (any other number is 1).
  const bool removing = std::strcmp(soundName.data(), "-") == 0;
  if (removing) {
    state.track = trackId <= 0 ? 1 : trackId >= int32_t(ALL_TRACKS) ? ALL_TRACKS : uint32_t(trackId);
  } else {
    state.track = trackId >= 1 && trackId < int32_t(ALL_TRACKS) ? uint32_t(trackId) : 1;
    // Only new sound needs a frame duration, to know how much goes with each frame; a removal
    // works without one.
    if (duration == 0) {
      ShowError("The Korvane file has no frame rate: give one with /ForceFrameRate.");
      return MixFinish(&w, TOOL_EXIT_INPUT_FILE_ERROR, 0);
    }
    // The sound starts at frame StartFrame (0 and 1 both the first, past the last the last) or after
    // -StartFrame milliseconds of silence, and lasts as long as the video.
    const uint64_t leadInMs =
        startFrame < 0 ? uint64_t(-int64_t(startFrame))
                       : (std::min<uint64_t>(uint64_t(std::max(startFrame, 1)), entries) - 1) * duration / 100;
    // With 30 entries of duration 3333, StartFrame 31 is held to frame 30 and gives 29 * 3333 /
    // 100 = 966 ms of silence, in a track of 999 ms. Both times are capped to fit 32 bits.
    const KorvaAudioEncOpen open{soundName.data(),
                                 (mix.header.flags & KORVA_FLAG_RING_FRAME) != 0,
                                 uint32_t(std::min<uint64_t>(leadInMs, UINT32_MAX)),
                                 uint32_t(std::min<uint64_t>(entries * duration / 100, UINT32_MAX)),
                                 nullptr, 0, 0, 0, 0, 0, nullptr};
    // Opened before the overwrite question, so an unreadable sound ends the run without asking or
    // creating anything.
    mix.encoder = KorvaAudioEncOpenInput(sound, open);
    if (!mix.encoder) {
      ShowError("Error opening the sound file.");
      return MixFinish(&w, TOOL_EXIT_INPUT_FILE_ERROR, 0);
    }
  }

  char line[256];
  // In hundredths of a frame: duration 3336 gives 2997, shown as 29.9. A missing rate shows as
  // 0.0.
  const uint64_t perSecond = duration ? 10000000 / duration : 0;
  std::snprintf(line, sizeof line, "%u x %u, %llu.%01llu frames per second", mix.header.width, mix.header.height,
                static_cast<unsigned long long>(perSecond / 100), static_cast<unsigned long long>(perSecond / 10 % 10));
  SetControl(ID_PROPERTIES, line);
  SetControl(ID_INPUT, inputName.c_str());
  SetControl(ID_OUTPUT, output.c_str());
  // Compared after the offset has been cut from the input's name. The sound's name is left out
  // when removing, as "-" is not a file.
  if (!PathCheckOutputNotInput(output.c_str(), inputName.c_str()) ||
      (!removing && !PathCheckOutputNotInput(output.c_str(), soundName.data())))
    return MixFinish(&w, TOOL_EXIT_OUTPUT_FILE_ERROR, 0);
  if (!overwrite && !PathConfirmOverwrite(output.c_str(), true)) return MixFinish(&w, TOOL_EXIT_NO_OVERWRITE, 0);
  mix.tempName = output + ".tmp";
  mix.output = BufFileCreate(FILE_BUFFER, mix.tempName.c_str());
  if (!mix.output) {
    ShowError("Error creating output Korvane file.");
    return MixFinish(&w, TOOL_EXIT_OUTPUT_FILE_ERROR, 0);
  }
  w.output = output;

  // The new track's rate word; removing a track that is not there copies every track.
  if (mix.encoder) {
    // The coder writes its chunks straight into the output, between the pieces CopyFrames puts
    // there.
    KorvaAudioEncSetStream(mix.encoder, mix.output);
    const KorvaAudioEnc* e = mix.encoder;
    // Data that is not sound keeps its plain rate value, which players skip; coded sound keeps the
    // own coder's bit beside the main-format codec's.
    mix.header.audioRate[state.track - 1] =
        e->raw ? e->source.rate : KorvaAudioEncRateWord(e) | KORVA_RATE_COMPRESSED | KORVA_RATE_OWN_CODEC;
    ShowCodingInfo(e);
  } else {
    if (state.track < ALL_TRACKS) {
      uint32_t& rate = mix.header.audioRate[state.track - 1];
      // A rate word of 0 marks a track that does not exist, so clearing it is what removes the
      // track from the header.
      if (rate)
        rate = 0;
      else
        state.track = ALL_TRACKS;
    }
    MixSetSoundInfo(&w, state.track == ALL_TRACKS ? "Copying all tracks." : "Removing sound track.");
  }

  // Header and tables as placeholders, the tree data, the frames, then the final header and tables.
  bool written = mix.putHead();
  std::vector<uint8_t> piece(TREE_PIECE);
  for (uint32_t left = mix.header.treeDataSize; left && written;) {
    const int32_t got = BufFileRead(mix.input, piece.data(), int32_t(std::min(left, TREE_PIECE)));
    if (got <= 0) break;
    written = mix.put(piece.data(), uint32_t(got));
    left -= uint32_t(got);
  }
  if (!written) {
    ShowError(kDiskFull);
    return MixFinish(&w, TOOL_EXIT_DISK_WRITE_ERROR, 0);
  }
  w.startTime = w.lastElapsedShown = TimerReadMs();
  if (dialog) UiSetProgressRange(dialog, ID_PROGRESS, 0, 99);
  w.controlsKnown = true;
  ToolSetTimer(MixKorvaUpdateStatus, 500);
  ToolExitCode result = CopyFrames(&mix);
  // Taken before the head is rewritten, since putHead moves the position back to the start of the
  // file.
  const uint64_t size = BufFileTell(mix.output);
  if (result == TOOL_EXIT_DONE && !mix.putHead()) {
    ShowError(kDiskFull);
    result = TOOL_EXIT_DISK_WRITE_ERROR;
  }
  // A last chance to cancel, still before the old output is replaced.
  if (result == TOOL_EXIT_DONE && MixCancelled(&w)) result = TOOL_EXIT_USER_CANCELLED;
  if (result == TOOL_EXIT_DONE) {
    BufFile* file = mix.output;
    // Takes the file out of the destructor's hands, as it must be closed before the rename and not
    // a second time afterwards.
    mix.output = nullptr;
    // Closing can still fail while writing out buffered bytes, so its result decides whether the
    // old output may be replaced.
    if (!BufFileClose(file)) {
      ShowError(kDiskFull);
      result = TOOL_EXIT_DISK_WRITE_ERROR;
    } else if (PathReplaceFile(output.c_str(), mix.tempName.c_str()) != PATH_DONE) {
      ShowError("Error creating output Korvane file.");
      result = TOOL_EXIT_OUTPUT_FILE_ERROR;
    }
    // The destructor no longer knows about the temporary file here, so a failed close or rename
    // has to delete it by hand.
    if (result != TOOL_EXIT_DONE) PathDeleteFile(mix.tempName.c_str());
  }
  return MixFinish(&w, result, result == TOOL_EXIT_DONE ? size : 0);
}

void MixKorvaUpdateStatus(UiWindow) { MixUpdateStatus(&state.window); }

// Control 2 is the cancel button, and its answer comes from MixCancelButton; the other controls
// return 1.
int32_t MixKorvaCommandHandler(int32_t id, UiWindow) {
  switch (id) {
    case 2:
      return MixCancelButton(&state.window, "Korvane finished mixing successfully before you cancelled!");
    case ID_VIEW:
      MixViewStart(&state.window, "korvaplay", "/!", "Error loading the Korvane Player.");
      return 1;
    case ID_ABOUT:
      ToolShowTextBox(kMixKorvaAbout);
      return 1;
    default:
      return 1;
  }
}

int32_t MixKorvaCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  UiWindow owner = static_cast<UiWindow>(SwitchGetInt(commandText, "#", 0));
  bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  const int32_t result = ToolRunWindow(instance, owner, commandText, showCommand, autoClose, MixKorvaWorker,
                                       MixKorvaCommandHandler, "korvamix");
  // Comes after the window has ended, when no further press of View can start a player.
  MixViewJoin(&state.window);
  return result;
}
