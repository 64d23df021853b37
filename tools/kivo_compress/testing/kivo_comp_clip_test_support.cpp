/*
 * Makes a moving test clip out of a photo, runs the compressor program on it as a child process,
 * and decodes the result to measure it. Frames are computed from the photo and the pan whenever
 * they are needed, so the PNG series, clip.kv2 and the later comparison share one source and no
 * frames are kept in memory. A run leaves its text in printed.txt in the test's folder, and
 * waiting for the child reads and then deletes that file, so a folder serves one run at a time.
 * Problems come back as text or status fields, which the tests turn into skips or failures.
 */
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "media/audio_input.h"
#include "stillimage/png.h"

namespace {

int32_t QuietCallback(int32_t, void*, const char*) { return 0; }

// Adapts the WAV reader to the compressor's sound callback. The user data is the AudioInRecord
// stored in the track, so CompressClip closes it only after KivoCompressClose.
uint32_t ReadWav(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  return AudioInRead(static_cast<AudioInRecord*>(userData), buffer, bytes);
}

// clip.kv2: the frames and the WAV through the compressor library, about a tenth of a byte a pixel.
std::string CompressClip(const KivoCompClip& clip, const std::string& folder) {
  AudioInRecord* audio = AudioInOpen((folder + "/clip.wav").c_str(), 0, 0, 0, 0, 0, nullptr);
  if (!audio) return "the WAV does not open";
  AudioInSetRanges(audio, nullptr, clip.frames, KIVO_COMP_CLIP_RATE, 1, 0, 0);
  const KivoCompSoundTrack track = {0, audio->outputRate, 16, audio->outputChannels, 4, audio, ReadWav};
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, nullptr);
  KivoCompressor* c = KivoCompressOpen((folder + "/clip.kv2").c_str(), 2 | KivoCompFlagSound2, 200, clip.width,
                                       clip.height, clip.frames, 0, nullptr, 0x10000000, KIVO_COMP_CLIP_RATE, 1, 1,
                                       &track, 80, nullptr, 0, 0, QuietCallback);
  if (!c) {
    AudioInClose(audio);
    return "the compressor did not open";
  }
  // A 160 x 96 picture gets 15360 / 10 = 1536 here, and four times that, 6144, goes along as the
  // second figure.
  const uint32_t target = clip.width * clip.height / 10;
  for (uint32_t n = 0; n < clip.frames && !c->errorFlag; ++n) {
    const std::vector<uint8_t> pixels = KivoCompClipFrame(clip, n);
    KivoCompInputFrame* f = KivoCompressGetFrame(c, pixels.data(), int64_t{clip.width} * 4, false, false, false);
    if (!f) break;
    KivoCompressSubmitFrame(c, target, 4 * target, n == 0, f);
    KivoCompressFrame(c);
  }
  // The returned size decides the result: 0 becomes the error text, and an empty string means
  // success.
  const uint64_t size = KivoCompressClose(c, 0);
  AudioInClose(audio);
  return size ? "" : "clip.kv2 was not written";
}

}  // namespace

std::vector<uint8_t> KivoCompClipFrame(const KivoCompClip& clip, uint32_t n) {
  return Kivo2PanFrame(clip.photo, clip.pan, n);
}

// On failure error is set and the clip is returned early. missingTool is set as well when the
// photo can't be had, which lets a test skip instead of fail.
KivoCompClip KivoCompMakeSeries(const std::string& folder, uint32_t width, uint32_t height, uint32_t frames) {
  KivoCompClip clip;
  clip.width = width;
  clip.height = height;
  clip.frames = frames;
  clip.pan.width = width;
  clip.pan.height = height;
  clip.pan.frames = frames;
  // Room for the pan's whole path over the photo.
  clip.photo = Kivo2PanLoadPhoto(width + uint32_t(std::ceil(frames * clip.pan.dx)) + 2,
                                 height + uint32_t(std::ceil(frames * clip.pan.dy)) + 2);
  if (clip.photo.pixels.empty()) {
    clip.missingTool = true;
    clip.error = "needs the wallpaper package (plasma-workspace-wallpapers) and ImageMagick";
    return clip;
  }
  for (uint32_t n = 0; n < frames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/shot%03u.png", n + 1);
    const std::vector<uint8_t> pixels = KivoCompClipFrame(clip, n);
    if (ImgPngSaveBuffer((folder + name).c_str(), pixels.data(), int32_t(width * 4), int32_t(width), int32_t(height),
                         IMG_PNG_DEFAULT_FLAGS, 0) != 0) {
      clip.error = std::string("cannot write ") + name;
      return clip;
    }
  }
  return clip;
}

KivoCompClip KivoCompMakeClip(const std::string& folder, uint32_t width, uint32_t height, uint32_t frames) {
  KivoCompClip clip = KivoCompMakeSeries(folder, width, height, frames);
  if (!clip.error.empty()) return clip;
  // A 440 Hz and a 660 Hz tone, one per channel, at half scale. The sound lasts 2 s whatever the
  // number of frames. The quotes let the folder's name hold spaces, but it must not hold a single
  // quote. The WAV has to exist before CompressClip opens it.
  const std::string sox = "sox -R -n -r " + std::to_string(KIVO_COMP_CLIP_SOUND_RATE) + " -c 2 -b 16 '" + folder +
                          "/clip.wav' synth 2 sine 440 sine 660 vol 0.5 2>/dev/null";
  // Any failing status counts as a missing tool, including the shell's own when it finds no sox.
  if (std::system(sox.c_str()) != 0) {
    clip.missingTool = true;
    clip.error = "needs sox";
    return clip;
  }
  clip.error = CompressClip(clip, folder);
  return clip;
}

// Decodes the whole file in order and stops at the first frame that fails, leaving the facts
// gathered so far beside the error. Pictures are compared only if a clip is given and its size
// equals the file's; otherwise both PSNR values stay 0, so a wrong size also fails a test's lower
// bound.
KivoCompOutputFacts KivoCompReadOutput(const std::string& path, const KivoCompClip* clip, uint32_t soundTrack) {
  KivoCompOutputFacts facts;
  KivoInstallDecoders();
  HKIVO h = KivoOpen(path.c_str(), KIVO_OPEN_NEVER_SKIP);
  if (!h) {
    facts.error = std::string("does not open: ") + KivoLastError();
    return facts;
  }
  facts.width = h->width;
  facts.height = h->height;
  facts.frames = h->frameCount;
  facts.rateNumerator = h->rateNumerator;
  facts.rateDenominator = h->rateDenominator;
  facts.tracks = h->fileTrackCount;
  KivoTrackReader* sound = facts.tracks > int32_t(soundTrack) ? KivoOpenTrack(h, soundTrack) : nullptr;
  if (sound) {
    facts.soundRate = sound->sampleRate;
    facts.soundChannels = sound->channels;
  }
  const bool compare = clip && clip->width == h->width && clip->height == h->height;
  std::vector<uint8_t> picture(size_t{h->width} * h->height * 4), pcm(sound ? sound->bufferBytes : 0);
  double sumOfSquares = 0;
  // 99 dB stands for an identical frame, so the worst value starts there and can only fall.
  facts.worstPsnr = compare ? 99.0 : 0.0;
  for (uint32_t n = 0; n < h->frameCount && facts.error.empty(); ++n) {
    if (KivoDecodeFrame(h) != 1 || h->errorFlag) {
      facts.error = "frame " + std::to_string(n) + " does not decode: " + KivoLastError();
      break;
    }
    if (compare) {
      KivoConvertFrame(h, picture.data(), int32_t(h->width * 4), int32_t(h->height), 0, 0,
                       KIVO_SURFACE_BGRA | KIVO_CONVERT_NEVER_SKIP);
      const std::vector<uint8_t> source = KivoCompClipFrame(*clip, n);
      double error = 0;
      for (size_t i = 0; i < picture.size(); ++i) {
        // The fourth byte of each pixel is not compared, which is why the mean below divides by
        // three quarters of the buffer: 46080 of 61440 bytes at 160 x 96.
        if (i % 4 == 3) continue;
        const double d = double(picture[i]) - double(source[i]);
        error += d * d;
      }
      const double mse = error / (double(picture.size()) * 3 / 4);
      // An error of 5 in every colour byte gives a mean square of 25 and 10 * log10(65025 / 25),
      // about 34.2 dB. Equal pictures would divide by zero, hence the fixed 99.
      const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
      facts.meanPsnr += psnr / h->frameCount;
      if (psnr < facts.worstPsnr) {
        facts.worstPsnr = psnr;
        facts.worstFrame = n;
      }
    }
    if (sound) {
      // The count is in bytes and the samples are 16 bits wide, so got / 2 samples are used, with
      // the channels interleaved.
      const uint32_t got = KivoReadTrackAudio(sound, pcm.data(), uint32_t(pcm.size()));
      const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
      for (uint32_t i = 0; i < got / 2; ++i) sumOfSquares += double(s[i]) * s[i];
      facts.sound.insert(facts.sound.end(), s, s + got / 2);
    }
    KivoAdvanceFrame(h);
  }
  if (sound && sound->channels) {
    const uint64_t samples = facts.sound.size();
    // One sound frame holds a sample for each channel: 88200 stereo samples are 44100 frames. The
    // RMS is taken over all channels together.
    facts.soundFrames = samples / sound->channels;
    facts.soundRms = samples ? std::sqrt(sumOfSquares / double(samples)) : 0;
  }
  // The track reader was opened from h, so it is freed before h is closed.
  KivoFreeTrack(sound);
  KivoClose(h);
  return facts;
}

namespace {

// Forks the program in folder, headless, with stdout into printed.txt and stderr there too, closed, or
// on the terminal `terminal` (stderrTerminal >= 0; the child closes the other side, terminalOutput).
pid_t StartChild(const std::string& program, const std::string& folder, const std::vector<std::string>& arguments,
                 const char* answers, uint64_t fileLimit, int32_t stderrTerminal, int terminal, int terminalOutput,
                 uint64_t addressLimit = 0) {
  // The folder must be an absolute path: the child opens this name after its chdir, while the
  // parent later opens it from its own directory. The same goes for the program, which execv does
  // not look up in PATH.
  const std::string log = folder + "/printed.txt";
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves with _exit, so it neither flushes stdio buffers copied from the test
    // program nor runs its exit handlers.
    if (chdir(folder.c_str()) != 0) _exit(120);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    if (stderrTerminal >= 0) {
      dup2(terminal, 2);
      close(terminalOutput);
    } else if (stderrTerminal == KIVO_COMP_STDERR_CLOSED) {
      close(2);
    } else {
      dup2(fd, 2);
    }
    // The environment is changed after the fork, so the test program's own stays as it was.
    // Answers inherited from it are removed when none are given.
    setenv("ZEL_HEADLESS", "1", 1);
    setenv("ZEL_CONFIG_DIR", folder.c_str(), 1);
    if (answers)
      setenv("ZEL_HEADLESS_ANSWERS", answers, 1);
    else
      unsetenv("ZEL_HEADLESS_ANSWERS");
    if (fileLimit) {
      // By default SIGXFSZ would end the program at the limit. An ignored signal stays ignored
      // across execv, so the write fails with an error the program can report.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (addressLimit) {
      rlimit limit = {addressLimit, addressLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails.
    _exit(121);
  }
  return pid;
}

}  // namespace

pid_t KivoCompStartProgram(const std::string& program, const std::string& folder,
                           const std::vector<std::string>& arguments, const char* answers, uint64_t fileLimit,
                           uint64_t addressLimit) {
  return StartChild(program, folder, arguments, answers, fileLimit, KIVO_COMP_STDERR_WITH_STDOUT, -1, -1,
                    addressLimit);
}

KivoCompProgramRun KivoCompWaitProgram(pid_t pid, const std::string& folder, double killAfterSeconds) {
  const auto start = std::chrono::steady_clock::now();
  KivoCompProgramRun run;
  int status = 0;
  rusage usage = {};
  pid_t ended = -1;
  if (pid > 0) {
    const auto deadline = start + std::chrono::duration<double>(killAfterSeconds);
    // Without a time limit wait4 blocks and never returns 0, so the body is skipped. With one it
    // is polled every 20 ms until the deadline, then the child is killed and reaped.
    while ((ended = wait4(pid, &status, killAfterSeconds > 0 ? WNOHANG : 0, &usage)) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        ended = wait4(pid, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (ended == pid) {
    // A normal exit gives its status and signal 0; a child ended by SIGINT gives status -1 and
    // signal 2.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.peakResidentKb = uint64_t(usage.ru_maxrss);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log = folder + "/printed.txt";
  std::ifstream in(log, std::ios::binary);
  run.printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(log);
  return run;
}

// A stderrTerminal of 0 or more puts stderr on a new terminal of that many columns; the negative
// constants choose the file or a closed stderr.
KivoCompProgramRun KivoCompRunProgram(const std::string& program, const std::string& folder,
                                      const std::vector<std::string>& arguments, const char* answers,
                                      uint64_t fileLimit, int32_t stderrTerminal) {
  int terminal = -1, terminalOutput = -1;
  if (stderrTerminal >= 0) {
    // A raw terminal: what the program writes comes back as it is.
    if (openpty(&terminalOutput, &terminal, nullptr, nullptr, nullptr) != 0) return {};
    termios raw;
    tcgetattr(terminal, &raw);
    // With output processing left on, each "\n" would arrive as "\r\n" and spoil a count of "\r".
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(stderrTerminal);
    ioctl(terminal, TIOCSWINSZ, &size);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid =
      StartChild(program, folder, arguments, answers, fileLimit, stderrTerminal, terminal, terminalOutput);
  std::string onTerminal;
  if (terminal >= 0) {
    // The terminal is read while the program runs, until its last writer has gone.
    close(terminal);
    char buffer[4096];
    // Reading comes before waiting, since a full terminal buffer would block the child for good.
    // On Linux the read fails with EIO once the other side is closed everywhere, which is why the
    // parent closed its own copy first.
    for (ssize_t n; (n = read(terminalOutput, buffer, sizeof buffer)) != 0;) {
      if (n > 0)
        onTerminal.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR)
        break;
    }
    close(terminalOutput);
  }
  KivoCompProgramRun run = KivoCompWaitProgram(pid, folder);
  // Terminal text is put ahead of the text from stdout, whatever order they were written in.
  run.printed.insert(0, onTerminal);
  // Replaces the time measured by KivoCompWaitProgram, which starts only after the terminal has
  // been read to its end.
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// Output is returned only if the command ends with status 0, so a failure and a silent success
// both give an empty string.
std::string KivoCompShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
  return pclose(pipe) == 0 ? out : std::string();
}

// The echo makes success visible: a silent sox run yields "ok" and true, while a failing one skips
// the echo and yields an empty string. -D turns dithering off.
bool KivoCompSoxSynth(const std::string& path, const std::string& format, const std::string& synth) {
  return !KivoCompShell("sox -D -n " + format + " '" + path + "' synth " + synth + " 2>&1 && echo ok").empty();
}
