/*
 * Builds a tab-separated text report on one media file, other file or folder and shows it in a
 * text box. The command handler prepares the process and the file name, then the builder tries the
 * video reader, the sound reader and finally the file system, each adding its lines to one shared
 * string. A reader may replace the name, and the later steps work with the replacement. Reader
 * messages arrive through a callback that writes a file-wide string, cleared at the start of each
 * build, so two builds must not run at once.
 */
#include "tools/file_info/file_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"
#include "korvane/korva_library.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/input_read.h"
#include "shell/number_text.h"
#include "shell/switches.h"
#include "shell/text_box.h"
#include "shell/tool_runner.h"

namespace {

std::string errorText;  // the reader's last message other than a status line

// A later message with a nonzero kind replaces an earlier one, so only the last survives for
// FileInfoBuild to hand out.
int32_t FileInfoMessage(const char* text, int32_t kind) {
  if (kind != 0) errorText = text;
  return 1;
}

// Appends one printf-formatted piece.
void Add(std::string* text, const char* format, ...) {
  va_list args, copy;
  va_start(args, format);
  // The measuring pass uses up the argument list it is given, so it gets a copy and the original
  // stays fresh for the second pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty result or a negative length from a formatting error adds nothing. The buffer has one
  // extra byte for the terminator, which is not appended.
  if (length > 0) {
    std::vector<char> piece(size_t(length) + 1);
    std::vsnprintf(piece.data(), piece.size(), format, args);
    text->append(piece.data(), size_t(length));
  }
  va_end(args);
}

// The result owns its characters, so several calls can serve one Add call; each temporary lives
// until that statement ends.
std::string Commas(uint64_t value) {
  char number[NUM_TEXT_SIZE];
  return NumFormatThousands(number, value);
}

const char* YesNo(bool yes) { return yes ? "Yes" : "No"; }

void AddVideo(std::string* text, const InputRecord* in) {
  const uint64_t frames = in->sourceFrameCount;
  // The rate is held in hundredths, cut rather than rounded: 30000/1001 gives 2997, printed as
  // 29.97. The frame time below then becomes 10000000 / 2997 = 3336, printed as 33.36.
  const uint64_t rate = in->outputRateDenominator ? uint64_t(in->outputRateNumerator) * 100 / in->outputRateDenominator : 0;
  // Inputs without frames or below 0.01 frames per second show 0 where they would divide by it.
  const uint64_t msPerFrame = rate ? 10000000 / rate : 0;
  const uint64_t seconds = in->outputRateNumerator ? uint64_t(in->outputRateDenominator) * frames / in->outputRateNumerator : 0;
  const uint64_t total = in->totalInputBytes;
  // Bytes per second is total * numerator / (denominator * frames): 3,000,000 bytes in 300 frames
  // at 30/1 gives 300,000. The products are 128 bits wide because 64 bits could overflow, and a
  // zero divisor covers both no frames and a zero denominator.
  const unsigned __int128 rateDivisor = static_cast<unsigned __int128>(in->sourceRateDenominator) * frames;
  const uint64_t dataRate =
      rateDivisor ? uint64_t(static_cast<unsigned __int128>(total) * in->sourceRateNumerator / rateDivisor) : 0;
  const uint64_t frameSize = frames ? total / frames : 0;
  // Each piece starts with its own line break and puts a tab between label and value. HDR takes
  // precedence over the bit count; otherwise 24 bits and up print as 32 and anything less as 8.
  Add(text,
      "\n    Width:\t%u\n    Height:\t%u\n    Frames:\t%s\n    Color depth:\t%s\n    Alpha plane:\t%s\n"
      "    Frames per second:\t%llu.%02llu\n    Milliseconds per frame:\t%llu.%02llu\n"
      "    Total time:\t%llu minutes %llu seconds\n    Total size:\t%s\n    Average data rate:\t%s\n"
      "    Average frame size:\t%s",
      in->sourceWidth, in->sourceHeight, Commas(frames).c_str(), in->hdr ? "HDR" : in->sourceBits > 23 ? "32" : "8",
      in->hasAlpha ? "Yes." : "No.", static_cast<unsigned long long>(rate / 100),
      static_cast<unsigned long long>(rate % 100), static_cast<unsigned long long>(msPerFrame / 100),
      static_cast<unsigned long long>(msPerFrame % 100), static_cast<unsigned long long>(seconds / 60),
      static_cast<unsigned long long>(seconds % 60), Commas(total).c_str(), Commas(dataRate).c_str(),
      Commas(frameSize).c_str());
}

void AddKorva(std::string* text, const KorvaHandle* korva) {
  // A negative start frame is raised to 0 first, since the unsigned cast would turn it into a huge
  // number.
  Add(text,
      "\n    Largest frame size:\t%s\n    Highest one second data rate:\t%s\n"
      "    Highest one second data rate start frame:\t%s",
      Commas(korva->largestFrame).c_str(), Commas(korva->peakOneSecondBytes).c_str(),
      Commas(uint64_t(std::max(korva->peakOneSecondStart, 0))).c_str());
  const uint32_t flags = korva->header.flags;
  Add(text, "\n    Ring frame:\t%s\n    Y-interlaced:\t%s\n    Y-doubled:\t%s", YesNo(flags & KORVA_FLAG_RING_FRAME),
      YesNo(flags & KORVA_FLAG_INTERLACED), YesNo(flags & KORVA_FLAG_DOUBLED));
  for (uint32_t t = 0; t < KorvaTrackCount; ++t) {
    const uint32_t word = korva->header.audioRate[t];
    // A zero word marks an unused slot. Skipping it does not renumber the others, so a lone second
    // track still prints as Track 2.
    if (!word) continue;
    Add(text, "\n    Track %u:\t%u Hz, %u bit, %s sound data%s.", t + 1, word & KORVA_RATE_HZ_MASK,
        word & KORVA_RATE_16BIT ? 16u : 8u, word & KORVA_RATE_STEREO ? "Stereo" : "Mono",
        word & KORVA_RATE_KIVO_OTHER ? " (Old Kivo Audio)" : word & KORVA_RATE_KIVO ? " (Kivo Audio)" : "");
  }
}

void AddKivo(std::string* text, const KivoHandle* kivo, int32_t whiteLevelNits) {
  const uint32_t flags = kivo->headerFlags;
  Add(text, "\n    File type:\t%s%s", flags & KIVO_FLAG_GRAYSCALE ? "Grayscale" : "Color",
      flags & KIVO_FLAG_ALPHA ? " with alpha plane" : "");
  if (flags & KIVO_FLAG_FIFTH_PLANE) {
    Add(text, "\n    Colorspace:\tHDR I-Ct-Cp\n    Max HDR nits:\t%d", whiteLevelNits);
  } else {
    Add(text, "\n    Colorspace:\t%s", flags & KIVO_FLAG_FULL_RANGE ? "Full range Y-Cr-Cb" : "Video range Y-Cr-Cb");
  }
  // The compressor's version word, then the user text, both bounded by the extension's length.
  if ((KivoMagicIsKVOk(kivo->magic) || KivoMagicIsVK2iToN(kivo->magic)) && kivo->extension &&
      kivo->extensionLength >= 4) {
    const uint8_t* e = kivo->extension;
    // The bytes are read lowest first. The last is widened before its shift so that its top bit
    // cannot land in the sign bit of an int.
    const uint32_t v = e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24;
    // The top bit selects the layout. With it set, 0x80020304 prints 2.3.4, and 0x80020301 prints
    // just 2.3 because a last part of 1 is dropped. With it clear, 0x01090300 prints 1.9d, the
    // third byte counting letters from a.
    if (v & 0x80000000u) {
      Add(text, "\n    Compressed with:\tKivo %u.%u", (v >> 16) & 0x7FFF, (v >> 8) & 0xFF);
      if ((v & 0xFF) != 1) Add(text, ".%u", v & 0xFF);
    } else {
      Add(text, "\n    Compressed with:\tKivo %u.%u%c", v >> 24, (v >> 16) & 0xFF, char('a' + ((v >> 8) & 0xFF)));
    }
    // The text ends at its first zero or at the extension's end; an empty one (a line with an empty
    // value would show as a heading) is left out.
    const char* user = reinterpret_cast<const char*>(e + 4);
    // The check for at least 4 bytes above keeps this subtraction from going below zero.
    const std::string extra(user, strnlen(user, kivo->extensionLength - 4));
    if (!extra.empty()) Add(text, "\n    Extra text:\t%s", extra.c_str());
  }
  Add(text, "\n    Video slices:\t%u (max simultaneous CPUs)", kivo->slices.sliceCount);
  Add(text,
      "\n    Largest frame size:\t%s\n    Highest one second data rate:\t%s\n"
      "    Highest one second data rate start frame:\t%s",
      Commas(kivo->largestFrame).c_str(), Commas(kivo->peakBytesPerSecond).c_str(),
      Commas(uint64_t(kivo->peakWindowStart) + 1).c_str());
  // The clamp turns a negative count into no tracks and caps the index into both track arrays.
  const uint32_t tracks = uint32_t(std::clamp(kivo->fileTrackCount, 0, 256));
  for (uint32_t t = 0; t < tracks; ++t) {
    const uint32_t word = kivo->trackFormats[t];
    if (!word) continue;
    // The file-wide flag overrides the track's own bits. Without it, a word of 0x7000BB80 prints
    // as 48000 Hz, 16 bit, Stereo sound (KA1.1).
    const char* coding = flags & KIVO_FLAG_NEW_AUDIO                        ? "KA2.0"
                         : !(word & 0x80000000u) && (word & 0x10000000u) ? "KA1.1"
                                                                           : "KA1.0";
    Add(text, "\n    Track ID %u:\t%u Hz, %u bit, %s sound (%s)", kivo->trackIds[t], word & 0xFFFF,
        word & 0x40000000u ? 16u : 8u, word & 0x20000000u ? "Stereo" : "Mono", coding);
  }
}

// The file part: size (or folder) when no video opened, then the date and the attributes.
bool AddFilePart(std::string* text, const std::string& name, bool videoOpened) {
  struct stat st = {};
  if (stat(name.c_str(), &st) != 0) return false;
  // AddVideo has already printed a total size, so a size line here would repeat it.
  if (!videoOpened) {
    if (S_ISDIR(st.st_mode))
      Add(text, "\n    Type:\tDirectory");
    else
      Add(text, "\n    Size:\t%s bytes", Commas(uint64_t(st.st_size)).c_str());
  }
  struct tm local = {};
  const time_t modified = st.st_mtime;
  localtime_r(&modified, &local);
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  Add(text, "\n    Last modified:\t%i/%i/%02i at %i:%02i %s", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
      hour, local.tm_min, local.tm_hour >= 12 ? "pm" : "am");
  const size_t slash = name.find_last_of('/');
  // A name ending in a slash reads the string's terminator here, which is allowed and counts as
  // not hidden.
  const bool hidden = name[slash == std::string::npos ? 0 : slash + 1] == '.';
  // Read only means that no write bit is set for owner, group or others, not that the current user
  // lacks access.
  Add(text, "\n    Attributes:\tarchive-no  read only-%s  hidden-%s  system-no", (st.st_mode & 0222) ? "no" : "yes",
      hidden ? "yes" : "no");
  return true;
}

}  // namespace

// Returns true when at least one part could report. The name is both input and output, and error
// may be null; it can hold a message even on success.
bool FileInfoBuild(std::string* name, std::string* text, std::string* error) {
  errorText.clear();
  *text = "Information on " + *name + "\t";
  // Only regular files and folders go to the readers: a FIFO or a device could block them.
  struct stat st = {};
  const bool exists = stat(name->c_str(), &st) == 0;
  // A name that stat cannot find still goes to the readers.
  const bool readable = !exists || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);

  bool videoOpened = false, soundWanted = true, opened = false;
  uint32_t soundKind = 0;
  InputRecord* input = readable ? InputOpen(name->c_str(), INPUT_WANT_ALPHA, 0, 0, 0, 0, nullptr, 0, nullptr, "Reading",
                                            FileInfoMessage)
                                : nullptr;
  if (input) {
    opened = true;
    Add(text, "\n    Video format:\t%s", input->formatText);
    *name = input->name;
    // These values are copied out because the record is gone after InputClose, while the sound
    // step still needs them.
    soundKind = input->sourceKind;
    soundWanted = input->hasAudio != 0;
    if (input->formatCode != INPUT_FORMAT_SOUND_ONLY) {
      videoOpened = true;
      AddVideo(text, input);
      if (input->formatCode == INPUT_FORMAT_KORVA && input->korva) AddKorva(text, input->korva);
      if (input->formatCode == INPUT_FORMAT_KIVO && input->kivo) AddKivo(text, input->kivo, input->whiteLevelNits);
      // AddKorva and AddKivo list the tracks themselves, so the general sound step is skipped for
      // these formats.
      if (input->formatCode == INPUT_FORMAT_KORVA || input->formatCode == INPUT_FORMAT_KIVO) soundWanted = false;
    }
    InputClose(input);
  }
  if (readable && soundWanted) {
    AudioInRecord* audio = AudioInOpen(name->c_str(), 0, 0, soundKind & AUDIOIN_SELECTOR_MASK, 0, 0, nullptr);
    if (audio) {
      opened = true;
      Add(text, "\n    Sound format:\t%s", audio->formatText);
      // Once a video has opened, its reader's name stays in force.
      if (!videoOpened) *name = audio->name;
      Add(text, "\n    Sound data:\t%u Hz, %u bit%s, %u channel", audio->sourceRate, audio->sourceBits,
          audio->sourceIsFloat ? " (float)" : "", audio->sourceChannels);
      AudioInClose(audio);
    }
  }
  // This success alone is enough, so a plain document or an empty folder still gets a report.
  if (AddFilePart(text, *name, videoOpened)) opened = true;
  if (error) *error = errorText;
  return opened;
}

// Returns 1 on every path, including after an error message. Decoders are installed before any
// file is opened.
int32_t FileInfoCommand(InstanceHandle instance, char* commandText, int32_t) {
  KivoInstallDecoders();
  const UiWindow owner = static_cast<UiWindow>(SwitchGetInt(commandText, "#", 0));
  const int32_t autoClose = SwitchPresent(commandText, "AutoClose;#") ? 1 : 0;
  ToolSetOwner(instance, owner, autoClose);
  ToolPumpMessages();
  SwitchTrimBlanks(commandText);
  PathStripQuotes(commandText);
  if (std::strcmp(commandText, "/?") == 0) {
    TextBoxShow(UI_NO_WINDOW, "ZEL File Info Help", "Syntax:  ZELInfo <File>\t");
    return 1;
  }
  std::string name = commandText, text, error;
  if (FileInfoBuild(&name, &text, &error))
    TextBoxShow(UI_NO_WINDOW, "ZEL File Info...", text.c_str());
  else
    ToolShowMessage(error.empty() ? "Error opening file." : error.c_str(), "Error", true);
  // Reached after success and failure alike; the help branch returns earlier, before any input is
  // opened.
  InputStopDecodeThreads();
  return 1;
}
