/*
 * Runs the main-format sound mixer: parses the command line, opens the sound, has
 * KivoCompressMixTracks write the output and reports to a window. MixKivoWorker does this in
 * order, and the mixing call reaches back through MixKivoReadSound for samples and MixKivoProgress
 * for display and cancelling. The worker, the callbacks, the status timer and the window's buttons
 * share one file-scope state, so the code handles one run at a time. Once command-line parsing has
 * succeeded, the worker leaves through Finish, which closes the sound sources.
 */
#include "tools/mixers/mix_kivo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/encode/kivo_track_mixer.h"
#include "kivo/runtime/kivo_revision.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/input_switches.h"
#include "platform/buf_file.h"
#include "platform/timer.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/settings.h"
#include "shell/switches.h"
#include "shell/tool_start.h"
#include "tools/mixers/mix_window.h"

const char* const kMixKivoSyntax =
    "Syntax:  KivoMix <Input Kivo File>[.KVO] <Input Sound File> <Output Kivo File>[.KVO] [/Switches]\n"
    "\n"
    "The sound file is a WAV or RF64 file, a Kivo or Korvane video with sound, a list file, or \"-\" to\n"
    "remove the sound track named by /TrackID. A 5.1 or 7.1 sound becomes one track per channel.\n"
    "\n"
    "/SoundCompress (/L)\tsound quality level -1 to 99 (100 and up: sound coding 1.0), default 4\n"
    "/TrackID (/T)\tid of the first new track (or of the track to remove)\n"
    "/StartFrame\tthe video frame where the sound starts, or, negative, milliseconds of silence first\n"
    "/Loop\trepeat the sound when it is shorter than the video\n"
    "/ForceFrameRate (/F)\tlay the sound out for this frame rate, which the file then gets\n"
    "/OutputSndRate\tsample rate of the new tracks\n"
    "/AudioStartOffset\tmilliseconds to shift the sound by\n"
    "/NormalizePeak\tnormalise the sound to a peak level\n"
    "/NormalizeLoudness\tnormalise the sound to a loudness\n"
    "/InputTrack\tsound track of the sound file to read\n"
    "/InputForceType\tread the sound file as raw samples: 1 8-bit mono, 2 8-bit stereo, 3 16-bit mono,\n"
    "\t4 16-bit stereo\n"
    "  /InputForceRate\tsample rate of the raw samples\n"
    "  /InputSkip\tbytes to skip at the start of the raw samples\n"
    "/Overwrite (/O)\treplace an existing output file without asking\n"
    "/AutoClose (/#)\tclose the window when done";

const char* const kMixKivoAbout =
    "About\t\n"
    "\tPuts new sound tracks into a main-format video, or removes one,\n"
    "\tcopying the video and the other tracks unchanged.";

namespace {

constexpr int32_t ID_INPUT = 300, ID_OUTPUT = 301, ID_PROPERTIES = 302, ID_PROGRESS = 200, ID_VIEW = 500,
                  ID_ABOUT = 501;
// Enough for 7.1 sound, which takes one source per channel.
constexpr uint32_t MAX_SOURCES = 8;

// The worker resets this at its start. The open sound sources belong to it until Finish closes
// them, while the track text outlives the run for the view button.
struct MixKivoState {
  MixWindow window{"Kivo Audio Mixer"};
  bool loop = false, firstProgress = true;
  std::vector<AudioInRecord*> sources;
  std::string trackText;
};

MixKivoState state;
MixKivoFrameHook frameHook = nullptr;

// Does nothing when the run has no window.
void SetControl(int32_t id, const char* text) {
  if (state.window.dialog) UiSetControlText(state.window.dialog, id, text);
}

// Receives what the sound reader has to say. Kind 2 shows a box and cancels the run, kind 3
// cancels without a word, and other kinds go to the sound line of the window. A result of 1 tells
// the caller that the run is cancelled.
int32_t MixKivoMessage(const char* text, int32_t kind) {
  if (kind == 2) {
    ToolAskOkCancel(text, 0);
    state.window.cancel = true;
  } else if (kind == 3) {
    state.window.cancel = true;
  } else {
    MixSetSoundInfo(&state.window, text);
  }
  return MixCancelled(&state.window) ? 1 : 0;
}

// The read callback of every new track: with "Loop" the sound starts again when it runs out, until a
// start yields nothing.
uint32_t MixKivoReadSound(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  // The user data is the source stored with the track in MixKivoWorker, so tracks of a group read
  // and rewind independently.
  AudioInRecord* audio = static_cast<AudioInRecord*>(userData);
  uint32_t got = 0;
  // Marks a rewind that has not yielded data yet; without it an empty sound would loop forever.
  // Asked for 1000 bytes with 600 left, a looping sound gives 600, then nothing, is rewound and
  // fills the other 400 from its start.
  bool rewound = false;
  while (got < bytes) {
    const uint32_t read = AudioInRead(audio, buffer + got, bytes - got);
    if (read) {
      got += read;
      rewound = false;
      continue;
    }
    if (!state.loop || rewound) break;
    AudioInRewind(audio);
    rewound = true;
  }
  // Fewer bytes than asked for means the sound has ended.
  return got;
}

// The number of tracks is looked at first, because a 5.1 or 7.1 sound arrives as six or eight
// single-channel tracks, which would otherwise read as "mono".
const char* ChannelsText(uint32_t tracks, uint32_t channels) {
  if (tracks == 6) return "5.1";
  if (tracks == 8) return "7.1";
  return channels == 2 ? "stereo" : "mono";
}

// Called by the mixing code with progress or a message; returning 1 asks it to stop. The pointer
// is read as progress data for that kind alone.
int32_t MixKivoProgress(int32_t kind, void* pointer, const char* text) {
  const KivoCompMixProgress* p = static_cast<const KivoCompMixProgress*>(pointer);
  MixWindow& w = state.window;
  if (kind == KIVO_COMP_PROGRESS && p) {
    w.bytesWritten = p->bytesWritten;
    w.frameCount = p->frameCount;
    w.framesDone = p->frame;
    char line[256];
    // Removing a track passes no sound format, so a rate of 0 selects the other text.
    if (p->soundRate) {
      // The ratio is kept in whole tenths and cut off, not rounded: 1,000,000 bytes in and 300,000
      // out give 33, shown as "3.3 to 1". Before any output exists it shows 0.0 instead of
      // dividing by zero.
      const uint64_t tenths = p->soundOutputBytes ? p->soundInputBytes * 10 / p->soundOutputBytes : 0;
      std::snprintf(line, sizeof line, "%u hz, %u-bit, %s (%u.%01u to 1)", p->soundRate, p->soundBits,
                    ChannelsText(uint32_t(state.sources.size()), p->soundChannels), uint32_t(tenths / 10),
                    uint32_t(tenths % 10));
      MixSetSoundInfo(&w, line);
    } else {
      MixSetSoundInfo(&w, "Removing sound track.");
    }
    // The picture format and the names are written once, at the first progress call.
    if (state.firstProgress) {
      state.firstProgress = false;
      // Cut to tenths like the ratio: 30000/1001 gives 299 and shows as "29.9". The 64-bit product
      // keeps a large numerator from overflowing.
      const uint64_t tenths = p->rateDenominator ? uint64_t(p->rateNumerator) * 10 / p->rateDenominator : 0;
      std::snprintf(line, sizeof line, "%u x %u, %u.%01u frames per second", p->width, p->height, uint32_t(tenths / 10),
                    uint32_t(tenths % 10));
      SetControl(ID_PROPERTIES, line);
      SetControl(ID_INPUT, p->inputPath);
      SetControl(ID_OUTPUT, p->outputPath);
      w.inputSize = p->inputSize;
      w.controlsKnown = true;
    }
    if (frameHook) frameHook(w.dialog, p->frame);
  } else if (kind == KIVO_COMP_MESSAGE) {
    ToolAskOkCancel(text, 0);
  }
  return MixCancelled(&w) ? 1 : 0;
}

// The exit code of a run that wrote nothing (or left the file under its temporary name).
ToolExitCode FailureCode(KivoCompMixFailure failure) {
  // A failure without a case of its own counts as a write error, and so does a run that reports
  // success with a size of 0.
  switch (failure) {
    case KIVO_MIX_BAD_INPUT:
      return TOOL_EXIT_INPUT_FILE_ERROR;
    case KIVO_MIX_NO_OUTPUT:
      return TOOL_EXIT_OUTPUT_FILE_ERROR;
    case KIVO_MIX_BAD_LAYOUT:
      return TOOL_EXIT_BAD_SWITCHES;
    default:
      return TOOL_EXIT_DISK_WRITE_ERROR;
  }
}

// The first four bytes of the video, which starts `offset` bytes into the file; 0 when unreadable.
uint32_t VideoMagic(const char* name, uint64_t offset) {
  BufFile* file = BufFileOpen(4096, name, BUF_FILE_READ_ONLY);
  if (!file) return 0;
  uint8_t bytes[4] = {};
  BufFileSeek(file, offset);
  const bool read = BufFileRead(file, bytes, 4) == 4;
  BufFileClose(file);
  // The bytes are joined lowest first, so 01 02 03 04 gives 0x04030201. The last one is made
  // unsigned before its shift, as it could otherwise reach the sign bit of an int. A short read
  // gives 0.
  return read ? bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24 : 0;
}

// The end of every run: the sound sources closed after the window's last update.
ToolExitCode Finish(ToolExitCode result, uint64_t size) {
  // The window's closing step may replace the result, so its answer is the one returned.
  result = MixFinish(&state.window, result, size);
  for (AudioInRecord* audio : state.sources) AudioInClose(audio);
  state.sources.clear();
  return result;
}

}  // namespace

void MixKivoSetFrameHook(MixKivoFrameHook hook) { frameHook = hook; }
int32_t MixKivoLastViewStatus() { return state.window.lastViewStatus; }

// Carries out one run and returns its exit code. The switches are read first, then the two input
// names are taken off the text, and what remains is the output name.
ToolExitCode MixKivoWorker(char* commandText, UiWindow dialog) {
  MixWindowReset(&state.window, dialog);
  state.loop = false;
  state.firstProgress = true;
  state.sources.clear();
  state.trackText.clear();
  std::vector<char> text(commandText, commandText + std::strlen(commandText) + 1);
  // The switch functions edit the text in place, so it gets at least the size of a full switch
  // buffer. The pointer is taken after this because resizing can move the data.
  text.resize(std::max<size_t>(text.size(), SWITCH_TEXT_SIZE));
  char* t = text.data();
  SwitchApplyNegations(t);
  state.loop = SwitchPresent(t, "Loop");
  uint32_t soundRate = 0, inputTrack = 0, forceWord = 0, normalizeMode = 0;
  uint64_t skip = 0;
  float startOffset = 0, normalizeTarget = 0;
  AudioInParseSwitches(t, &soundRate, nullptr, &forceWord, &skip, &startOffset, &normalizeMode, &normalizeTarget);
  const int32_t level = SwitchGetInt(t, "SoundCompress;L", 4);
  int32_t rateNumerator = 0;
  uint32_t rateDenominator = 0, numerator = 0, denominator = 0;
  SwitchGetRational(t, "ForceFrameRate;F", &rateNumerator, &rateDenominator, 0, 0);
  // Without the switch both parts of the rate start as 0.
  InputNormaliseRate(rateNumerator, rateDenominator, &numerator, &denominator);
  const uint32_t trackId = uint32_t(SwitchGetInt(t, "TrackID;T", 0));
  inputTrack = uint32_t(SwitchGetInt(t, "InputTrack", 0));
  const bool overwrite = SwitchPresent(t, "Overwrite;O");
  const int32_t startFrame = SwitchGetInt(t, "StartFrame", 0);

  std::vector<char> input(SWITCH_TEXT_SIZE), sound(SWITCH_TEXT_SIZE);
  SwitchTakeFileName(input.data(), t, input.size());
  SwitchTakeFileName(sound.data(), t, sound.size());
  // The switches read so far are gone from the text, so one still found here is unknown or
  // misspelt and leads to the syntax help.
  const bool leftover = SwitchFindNext(t) != nullptr;
  PathStripQuotes(t);
  std::string output = t;
  if (level < -1 || level > 199 || leftover || !input[0] || !sound[0] || output.empty()) {
    // This return does not pass through Finish, so the window is marked finished by hand; no sound
    // source is open yet.
    state.window.finished = true;
    ToolShowSwitchHelp(kMixKivoSyntax);
    return TOOL_EXIT_BAD_SWITCHES;
  }

  // The sound: one source, or one per channel of a 5.1 or 7.1 group.
  const bool removing = std::strcmp(sound.data(), "-") == 0;
  if (!removing) {
    const uint32_t flags = forceWord | normalizeMode | AUDIOIN_SINGLE_CHANNEL;
    // Opens one track of the sound file and adds it to the shared list on success, which makes
    // Finish responsible for closing it.
    auto open = [&](uint32_t track) {
      AudioInRecord* audio = AudioInOpen(sound.data(), soundRate, track, flags, skip, startOffset, MixKivoMessage);
      if (audio) {
        AudioInSetNormalizeTarget(audio, normalizeTarget);
        state.sources.push_back(audio);
      }
      return audio;
    };
    AudioInRecord* first = open(inputTrack);
    if (!first) return Finish(TOOL_EXIT_INPUT_FILE_ERROR, 0);
    uint32_t group[MAX_SOURCES] = {};
    // The clamp keeps the loop inside the group array and guarantees at least the source already
    // open. The loop starts at 1 for the same reason, and a channel that fails to open ends the
    // group with the sources opened so far.
    const int32_t count = std::clamp(AudioInGroupChannels(first, inputTrack, group), 1, int32_t(MAX_SOURCES));
    for (int32_t i = 1; i < count; ++i)
      if (!open(group[i])) break;
    if (state.sources.size() > 1) {
      // Six sources from id 2 give "/t2;3;4;5;6;7", the ids the tracks get below. With one source
      // the text stays empty and the player is given no track switch.
      state.trackText = "/t" + std::to_string(trackId);
      for (size_t i = 1; i < state.sources.size(); ++i) state.trackText += ";" + std::to_string(trackId + uint32_t(i));
    }
  }

  // The names: "|offset" marks where the video starts in its file.
  std::string inputName = input.data();
  uint64_t offset = 0;
  size_t nameLength = 0;
  bool offsetValid = true;
  // "x.exe|8192" becomes the name "x.exe" and the offset 8192. This must come before the extension
  // is added, which belongs to the name and not to the offset.
  if (InputSplitOffset(inputName.c_str(), &nameLength, &offset, &offsetValid)) inputName.resize(nameLength);
  if (!offsetValid) offset = UINT64_MAX;  // past any file's end: not a video
  if (!PathFindExtension(inputName.c_str())) inputName += ".kvo";
  // A bare output name follows the generation of the input video, found from its first bytes. It
  // is completed before the overwrite question, so that the question is about the file really
  // written.
  if (!PathFindExtension(output.c_str()))
    output += KivoMagicIsSecondGen(VideoMagic(inputName.c_str(), offset)) ? ".kv2" : ".kvo";
  if (!overwrite && !PathConfirmOverwrite(output.c_str(), true)) return Finish(TOOL_EXIT_NO_OVERWRITE, 0);
  state.window.output = output;

  // The new tracks.
  state.window.startTime = state.window.lastElapsedShown = TimerReadMs();
  std::vector<KivoCompSoundTrack> tracks;
  // A track to remove is an entry with its id but no rate, bits, channels or read callback.
  if (removing) tracks.push_back({trackId, 0, 0, 0, level, nullptr, nullptr});
  for (size_t i = 0; i < state.sources.size(); ++i) {
    AudioInRecord* audio = state.sources[i];
    // Ids count up from the first. Sources of up to 8 bits stay at 8 and deeper ones are taken as
    // 16, so a 24-bit sound is read as 16-bit.
    tracks.push_back({trackId + uint32_t(i), audio->outputRate, audio->sourceBits <= 8 ? 8u : 16u,
                      audio->outputChannels, level, audio, MixKivoReadSound});
  }
  if (dialog) UiSetProgressRange(dialog, ID_PROGRESS, 0, 99);
  ToolSetTimer(MixKivoUpdateStatus, 500);
  KivoCompMixFailure failure = KIVO_MIX_WRITTEN;
  const uint64_t size = KivoCompressMixTracks(inputName.c_str(), output.c_str(), offset, numerator, denominator,
                                              startFrame, uint32_t(tracks.size()), tracks.data(), MixKivoProgress,
                                              &failure);
  // Cancelling is checked before the result, so that a run the user stopped is not reported as a
  // disk or input error.
  if (MixCancelled(&state.window)) return Finish(TOOL_EXIT_USER_CANCELLED, 0);
  if (!size || failure != KIVO_MIX_WRITTEN) return Finish(FailureCode(failure), 0);
  return Finish(TOOL_EXIT_DONE, size);
}

void MixKivoUpdateStatus(UiWindow) { MixUpdateStatus(&state.window); }

// Handles the window's buttons; unknown ids are answered with 1 like the handled ones.
int32_t MixKivoCommandHandler(int32_t id, UiWindow) {
  switch (id) {
    case 2:
      return MixCancelButton(&state.window, "The mixer finished successfully before you cancelled!");
    case ID_VIEW: {
      std::string switches = BrowserQuickPlayLoopSwitch(SETTINGS_SECTION);
      // Names the tracks of a 5.1 or 7.1 group, so that the player is asked for all the new
      // channels together.
      if (!state.trackText.empty()) switches += " " + state.trackText;
      MixViewStart(&state.window, "kivoplay", switches, "Error loading the Kivo Player.");
      return 1;
    }
    case ID_ABOUT:
      ToolShowTextBox(kMixKivoAbout);
      return 1;
    default:
      return 1;
  }
}

// The owner window and the close-when-done choice are read here, because MixKivoWorker does not
// know these switches and refuses any it finds left over.
int32_t MixKivoCommand(InstanceHandle instance, char* commandText, int32_t showCommand) {
  UiWindow owner = static_cast<UiWindow>(SwitchGetInt(commandText, "#", 0));
  bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  const int32_t result = ToolRunWindow(instance, owner, commandText, showCommand, autoClose, MixKivoWorker,
                                       MixKivoCommandHandler, "kivomix");
  // Comes after the window has closed, as a view may have been started from its button and works
  // with the same shared window state.
  MixViewJoin(&state.window);
  return result;
}
