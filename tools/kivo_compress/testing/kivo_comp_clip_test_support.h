// Tests and the end-to-end check program only: the sample clip of the compressor command and the
// checks of what the command wrote.
//
// The clip is a pan in sub-pixel steps over a photo of the wallpaper package at 30 frames per second,
// written three ways into a folder: a numbered PNG series shot001.png, shot002.png, ...; a 2 s stereo
// WAV made by sox (clip.wav, two tones, dithered the same way each time); and clip.kv2, the same frames with the WAV as its sound
// track, compressed through the compressor library by the second-generation encoder (the command
// takes sound only from its input, and a still series has none).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kivo/encode/testing/kivo2_pan_test_support.h"

struct KivoCompClip {
  std::string error;  // empty when the clip was made
  bool missingTool = false;  // the error is a missing photo, ImageMagick or sox: skip, not fail
  uint32_t width = 0, height = 0, frames = 0;
  Kivo2PanPhoto photo;
  Kivo2PanOptions pan;
};

constexpr uint32_t KIVO_COMP_CLIP_RATE = 30;
constexpr uint32_t KIVO_COMP_CLIP_SOUND_RATE = 44100;

// Writes the series, the WAV and clip.kv2 into folder.
KivoCompClip KivoCompMakeClip(const std::string& folder, uint32_t width, uint32_t height, uint32_t frames);
// Only the series, shot001.png ... (what KivoCompMakeClip writes first).
KivoCompClip KivoCompMakeSeries(const std::string& folder, uint32_t width, uint32_t height, uint32_t frames);

// B, G, R, A pixels of frame n (0-based) of the clip.
std::vector<uint8_t> KivoCompClipFrame(const KivoCompClip& clip, uint32_t n);

// What the run-time library makes of a compressed file.
struct KivoCompOutputFacts {
  std::string error;  // empty when the file opened and every frame decoded
  uint32_t width = 0, height = 0, frames = 0;
  uint32_t rateNumerator = 0, rateDenominator = 0;
  int32_t tracks = 0;
  // The sound track, decoded frame by frame: its samples (channels interleaved), sample frames, rate,
  // channels and its RMS level on the 16-bit scale.
  std::vector<int16_t> sound;
  uint64_t soundFrames = 0;
  uint32_t soundRate = 0, soundChannels = 0;
  double soundRms = 0;
  // With a clip given: the PSNR of the frames converted to B, G, R against the clip's, the lowest
  // (and its frame) and the mean.
  double worstPsnr = 0, meanPsnr = 0;
  uint32_t worstFrame = 0;
};

// A run of the tools program: its exit status (-1 when a signal ended it, and that signal), what it
// printed (stdout and stderr) and how long it took.
struct KivoCompProgramRun {
  int status = -1;
  int signal = 0;
  std::string printed;
  double seconds = 0;
  uint64_t peakResidentKb = 0;  // the most memory the program held at once
};

// Where the program's stderr goes: with its stdout into what it printed, onto a pseudo-terminal
// of that many columns (0: one that tells no width) whose output is what it printed, or nowhere
// (closed before the program starts).
constexpr int32_t KIVO_COMP_STDERR_WITH_STDOUT = -1, KIVO_COMP_STDERR_CLOSED = -2;

// Runs program with the arguments in folder, headless, with folder as its settings folder and answers
// (null: none) as its scripted answers to questions; fileLimit > 0 caps the size of the files it
// writes (SIGXFSZ ignored, so writes past it fail); stderr as above.
KivoCompProgramRun KivoCompRunProgram(const std::string& program, const std::string& folder,
                                      const std::vector<std::string>& arguments, const char* answers,
                                      uint64_t fileLimit = 0, int32_t stderrTerminal = KIVO_COMP_STDERR_WITH_STDOUT);
// The same in two steps, stderr with stdout: the started process (-1 when it cannot be started), then
// its end. addressLimit > 0 caps the program's address space (as "ulimit -v" does). A program still
// running after killAfterSeconds (> 0) is killed (SIGKILL), which its run's signal then shows.
pid_t KivoCompStartProgram(const std::string& program, const std::string& folder,
                           const std::vector<std::string>& arguments, const char* answers, uint64_t fileLimit = 0,
                           uint64_t addressLimit = 0);
KivoCompProgramRun KivoCompWaitProgram(pid_t pid, const std::string& folder, double killAfterSeconds = 0);

// Opens path through the run-time library, decodes every frame and one sound track (a file-track
// number, the first by default); compares the frames with the clip's when one is given.
KivoCompOutputFacts KivoCompReadOutput(const std::string& path, const KivoCompClip* clip, uint32_t soundTrack = 0);

// Runs a shell command; its standard output, or empty when it failed.
std::string KivoCompShell(const std::string& command);
// Writes a sound file with sox (no dither): its format options, then the synth effect's arguments.
// False when sox fails or is missing.
bool KivoCompSoxSynth(const std::string& path, const std::string& format, const std::string& synth);
