/*
 * Turns a path into an open InputRecord by running probe functions until one accepts the file.
 * RunProbes tries the probes whose extension list matches the name, then a fixed series that goes
 * by content. A probe settles record->name, opens the file with its reader and fills in the source
 * format, size, rate and sound fields; InputFinishOpen then completes the record. Names of the
 * form "file|digits" and list files take their own routes past the probe tables. The older format
 * works through a service table that must be registered first, and that table is the state shared
 * between opens.
 */
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "filters/colour_primaries.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_revision.h"
#include "media/audio_input.h"
#include "media/exr_header.h"
#include "media/input.h"
#include "media/input_filters.h"
#include "media/input_internal.h"
#include "media/input_list.h"
#include "media/korva_services.h"
#include "media/mf_audio_reader.h"
#include "media/mf_video_reader.h"
#include "media/mov_video.h"
#include "media/still_front.h"
#include "platform/file_paths.h"
#include "platform/mem_alloc.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/self_play.h"

namespace {

// Null until InputRegisterKorva sets it; while it is null, the older-format probe refuses and
// ProbeAtOffset goes straight to the main format.
const KorvaServices* gKorva = nullptr;

constexpr uint32_t kKivoOpenByName = KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_ALPHA | KIVO_OPEN_TRACK_LIST;
// Added by the frame-size reader, which reads the header and the frame index alone: no frame buffers,
// no frame data read at the open.
constexpr uint32_t kKivoOpenIndexOnly = KIVO_OPEN_NO_FRAME_BUFFERS | KIVO_OPEN_NO_FILL;
// At an offset inside a larger file; the Windows form opened a positioned file handle.
constexpr uint32_t kKivoOpenAtOffset = KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_FILE_OFFSET | KIVO_OPEN_NO_FILL |
                                       KIVO_OPEN_ALPHA | KIVO_OPEN_TRACK_LIST;
// The limit itself is refused: ProbeJpeg takes files strictly smaller than this.
constexpr uint64_t kJpegMaxBytes = 12500000;
constexpr uint32_t kSourceKindKorva = 0x20000000;

constexpr const char* kQuickTimeText =
    "You specified a QuickTime video file and we couldn't open it.\n\nThe ZEL Video Tools read ProRes, Animation, PNG, "
    "JPEG and uncompressed QuickTime files, plus whatever Windows Media Foundation decodes (H.264, HEVC...). "
    "Re-export the video in one of those formats.";
constexpr const char* kKorvaMissingText = "Korvane files are not supported in this build.";

// The callback is optional, so a record opened without one drops the text here.
void Message(const InputRecord* record, const std::string& text) {
  if (record->message) record->message(text.c_str(), INPUT_MESSAGE_ERROR);
}

bool FileOpens(const char* name) {
  int fd = PathOpenForReading(name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The name's extension, or "" (a "." in a folder name is no extension).
const char* Extension(const char* name) {
  const char* extension = PathFindExtension(name);
  return extension ? extension : "";
}

// True when the extension is one of the ";"-separated list, without regard to case.
bool ExtensionIn(const char* name, const char* list) {
  // Entries and extension are compared with their dots, and the lengths must be equal, so ".ts"
  // does not match ".tsx". For "a.QT" in ".mov;.qt" the first entry fails on length (4 against 3)
  // and the second matches without regard to case.
  const char* extension = Extension(name);
  const size_t length = std::strlen(extension);
  // A name without an extension matches no list, so RunProbes goes directly to the content probes
  // for it.
  if (!length) return false;
  for (const char* entry = list; *entry;) {
    const char* end = std::strchr(entry, ';');
    const size_t entryLength = end ? size_t(end - entry) : std::strlen(entry);
    if (entryLength == length && strncasecmp(entry, extension, length) == 0) return true;
    if (!end) break;
    entry = end + 1;
  }
  return false;
}

// Default-extension naming: the path as the record's name when it has an extension; otherwise the path
// with the first default extension that names a file that opens.
bool DefaultName(InputRecord* record, const char* path, const char* first, const char* second = nullptr) {
  // The copy has no bound of its own: the path must be shorter than INPUT_NAME_SIZE, which
  // InputOpenRecord checks before any probe runs.
  std::strcpy(record->name, path);
  // A name that has an extension is accepted without a test that it opens; the reader that follows
  // finds that out.
  if (*Extension(path)) return true;
  for (const char* extension : {first, second}) {
    // The >= keeps one byte for the terminating zero; an extension that would not fit is skipped,
    // as is an absent second one.
    if (!extension || std::strlen(path) + std::strlen(extension) >= INPUT_NAME_SIZE) continue;
    std::strcpy(record->name, path);
    std::strcat(record->name, extension);
    if (FileOpens(record->name)) return true;
  }
  // Puts the bare path back, so that a refusal does not leave the last name tried in the record.
  std::strcpy(record->name, path);
  return false;
}

// Main format.

const char* KivoRevisionText(uint32_t magic) {
  // VK2k, which adds the colour block to VK2j, reads as its own revision.
  static const struct {
    uint32_t magic;
    const char* text;
  } revisions[] = {{KivoMagic("VK2f"), "Kivo 2 (deprecated)"}, {KivoMagic("VK2g"), "Kivo 2.2"},
                   {KivoMagic("VK2h"), "Kivo 2.3"},            {KivoMagic("VK2i"), "Kivo 2.3d"},
                   {KivoMagic("VK2j"), "Kivo 2.5"},            {KivoMagic("VK2k"), "Kivo 2.6"},
                   {KivoMagic("VK2m"), "Kivo 2.7"},            {KivoMagic("VK2n"), "Kivo 2.8"},
                   {KivoMagic("KVOk"), "Kivo 1.1"}};
  for (const auto& r : revisions)
    if (magic == r.magic) return r.text;
  // Any magic outside the table reads as the first generation; KVOi and KVOf, for example, end up
  // here.
  return "Kivo 1";
}

// Hands the open handle to the record and copies what the header says. Both the by-name and the
// at-offset probe end here, so they fill in the same fields.
void KivoSetup(InputRecord* record, HKIVO h) {
  record->kivo = h;
  std::strcpy(record->formatText, KivoRevisionText(h->magic));
  record->sourceWidth = h->width;
  record->sourceHeight = h->height;
  // A fifth plane marks high dynamic range video: pixels are 128 bits, 16 bytes each, instead of
  // 4. A width of 64 gives a pitch of 1024 here and 256 in the other branch.
  if (h->headerFlags & KIVO_FLAG_FIFTH_PLANE) {
    record->hdr = 1;
    record->isFloat = 1;
    // For these files the white level is read from element 5 of the header's colour matrix.
    record->whiteLevelNits = int32_t(h->colourMatrix.m[5]);
    record->sourceBits = 128;
    record->currentPitch = int32_t(h->width * 16);
  } else {
    record->sourceBits = 32;
    record->currentPitch = int32_t(h->width * 4);
  }
  record->hasAlpha = (h->flags & KIVO_FLAG_ALPHA) ? 1 : 0;
  record->sourceFrameCount = h->frameCount;
  record->sourceRateNumerator = h->rateNumerator;
  record->sourceRateDenominator = h->rateDenominator;
  record->formatCode = INPUT_FORMAT_KIVO;
  InputStartDecodeThreads();
  // A negative track count is taken as 0, since the cast alone would turn it into a huge unsigned
  // number.
  const uint32_t tracks = h->fileTrackCount > 0 ? uint32_t(h->fileTrackCount) : 0;
  if (tracks) record->hasAudio = 1;
  // At most 256 tracks are copied; a file with more still counts as having sound.
  for (uint32_t t = 0; t < tracks && t < 256; ++t) {
    record->trackFormats[t] = h->trackFormats[t];
    record->trackIds[t] = h->trackIds[t];
  }
}

int32_t ProbeKivoWith(InputRecord* record, const char* path, uint32_t extraFlags) {
  if (!DefaultName(record, path, ".kvo", ".kv2")) return 0;
  // KivoOpen takes no track list or offset as arguments, so such settings are made by separate
  // calls that have to come before it.
  KivoPresetSoundTracks(0, nullptr);
  HKIVO h = KivoOpen(record->name, kKivoOpenByName | extraFlags);
  if (!h) return 0;
  KivoSetup(record, h);
  return 1;
}

int32_t ProbeKivo(InputRecord* record, const char* path) { return ProbeKivoWith(record, path, 0); }

// Older format.

// Takes an open handle into the record; a picture past the largest side of any input is refused
// (the handle closed), as its buffers would be.
bool KorvaSetup(InputRecord* record, KorvaHandle* handle) {
  KorvaInfo info{};
  gKorva->describe(handle, &info);
  // The size is tested before the record takes the handle. On refusal the handle is closed here,
  // so callers must not close or use it after a false return.
  if (info.width > INPUT_MAX_SIDE || info.height > INPUT_MAX_SIDE) {
    gKorva->close(handle);
    return false;
  }
  record->korva = handle;
  std::strcpy(record->formatText, "Korvane");
  record->sourceFrameCount = info.frameCount;
  // A rate word of 0 gives no rate; the open refuses it unless a forced rate replaces it.
  if (info.rateWord < 0) {
    // A negative rate word counts in units of 1/100000 second per frame: -4000 gives 100000/4000,
    // which is 25 frames per second.
    record->sourceRateNumerator = 100000;
    // Widening to 64 bits before the sign change keeps the most negative 32-bit value from
    // overflowing.
    record->sourceRateDenominator = uint32_t(-int64_t(info.rateWord));
  } else {
    // A positive rate word is milliseconds per frame: 40 gives 1000/40, again 25 frames per
    // second.
    record->sourceRateNumerator = info.rateWord ? 1000 : 0;
    record->sourceRateDenominator = uint32_t(info.rateWord);
  }
  record->sourceWidth = info.width;
  record->sourceHeight = info.height;
  record->sourceBits = 8;
  record->formatCode = INPUT_FORMAT_KORVA;
  record->currentPitch = int32_t(info.width * 4);
  // A track word of 0 means no track in that slot; one nonzero word among the seven is enough to
  // mark the record as having sound.
  for (int t = 0; t < 7; ++t) {
    record->trackFormats[t] = info.trackWords[t];
    if (info.trackWords[t]) record->hasAudio = 1;
  }
  record->sourceKind = kSourceKindKorva;
  return true;
}

int32_t ProbeKorva(InputRecord* record, const char* path) {
  // The table is tested first, so without it the name in the record stays as it was.
  if (!gKorva || !DefaultName(record, path, ".krv")) return 0;
  KorvaHandle* handle = gKorva->open(record->name, 0);
  return handle && KorvaSetup(record, handle);
}

// A video that starts at `offset` of the record's file: older format, then main format.
int32_t ProbeAtOffset(InputRecord* record, uint64_t offset, uint32_t extraFlags = 0) {
  // Works on record->name as it stands, so the caller must have put the file's name there; no
  // default extension is tried.
  if (gKorva) {
    if (KorvaHandle* handle = gKorva->open(record->name, offset)) {
      // Once the older format has opened the place, a refusal for size is final and the main
      // format is not tried.
      if (!KorvaSetup(record, handle)) return 0;
      record->executableOffset = offset;
      return 1;
    }
  }
  // Both presets must come before KivoOpen. The offset is passed this way because the open call
  // itself has no parameter for it, and KIVO_OPEN_FILE_OFFSET is among the flags of
  // kKivoOpenAtOffset.
  KivoPresetSoundTracks(0, nullptr);
  KivoPresetFileOffset(offset);
  HKIVO h = KivoOpen(record->name, kKivoOpenAtOffset | extraFlags);
  if (!h) return 0;
  KivoSetup(record, h);
  record->executableOffset = offset;
  return 1;
}

int32_t ProbeExecutableWith(InputRecord* record, const char* path, uint32_t extraFlags) {
  if (!DefaultName(record, path, ".exe", ".scr")) return 0;
  // Rewrites the name in place, so the record ends up with the full path of the executable and not
  // the name the caller gave.
  if (!PathCanonicalize(record->name, true, true, true, true, INPUT_NAME_SIZE)) return 0;
  uint64_t offset;
  // The offset is written by the search, and the && makes sure it is used only after the search
  // has succeeded.
  return SelfPlayFindVideoOffset(record->name, &offset) && ProbeAtOffset(record, offset, extraFlags);
}

int32_t ProbeExecutable(InputRecord* record, const char* path) { return ProbeExecutableWith(record, path, 0); }

// Stills.

int32_t StillCheck(InputRecord* record, int32_t type, const char* text) {
  ImageInfo info;
  // Reads record->name, not the path, so DefaultName has to run first; the probes below do this
  // through the order of their && operands.
  if (StillGetInfo(record->name, type, &info) != 0) return 0;
  // Both sides must lie in 1 to INPUT_MAX_SIDE. The test comes before any field is written, so a
  // refused picture leaves the record clean for the next probe.
  if (info.width < 1 || info.width > int32_t(INPUT_MAX_SIDE) || info.height < 1 || info.height > int32_t(INPUT_MAX_SIDE))
    return 0;
  std::strcpy(record->formatText, text);
  record->sourceWidth = uint32_t(info.width);
  record->sourceHeight = uint32_t(info.height);
  // Palette and grey pictures count as 8 bits; everything else is 24, with or without alpha.
  record->sourceBits = (info.paletteCount || info.isGrey) ? 8 : 24;
  record->formatCode = INPUT_FORMAT_STILL;
  record->stillType = info.type;
  record->hasAlpha = info.hasAlpha;
  if (info.paletteCount) {
    for (int i = 0; i < 256; ++i) {
      // The picture's entries and the record's palette hold the first and third components in
      // opposite order, so they are swapped: an entry {1, 2, 3} is stored as 3, 2, 1.
      record->palette[3 * i] = info.palette[i][2];
      record->palette[3 * i + 1] = info.palette[i][1];
      record->palette[3 * i + 2] = info.palette[i][0];
    }
    record->palettePresent = 1;
  }
  // A still has no rate of its own; it counts as one frame at 15 per second, the rate that EXR and
  // sound-only input use too.
  record->sourceRateNumerator = 15;
  record->sourceRateDenominator = 1;
  record->sourceFrameCount = 1;
  return 1;
}

int32_t ProbePng(InputRecord* r, const char* path) {
  return DefaultName(r, path, ".png") && StillCheck(r, STILL_TYPE_PNG, "PNG still image");
}
int32_t ProbeTga(InputRecord* r, const char* path) {
  return DefaultName(r, path, ".tga") && StillCheck(r, STILL_TYPE_TGA, "TGA still image");
}
int32_t ProbeTiff(InputRecord* r, const char* path) {
  return DefaultName(r, path, ".tif", ".tiff") && StillCheck(r, STILL_TYPE_TIF, "TIF still image");
}
int32_t ProbeBmp(InputRecord* r, const char* path) {
  return DefaultName(r, path, ".bmp") && StillCheck(r, STILL_TYPE_BMP, "BMP still image");
}
int32_t ProbeJpeg(InputRecord* r, const char* path) {
  // JPEG is also a content probe and comes after the QuickTime readers. Without this test a .mov
  // or .qt name that those readers refused could still be opened as a single picture.
  if (ExtensionIn(path, ".mov;.qt") || !DefaultName(r, path, ".jpg", ".jpeg")) return 0;
  return PathGetFileSize(r->name) < kJpegMaxBytes && StillCheck(r, STILL_TYPE_JPEG, "JPEG still image");
}

// Sound without video: what the audio input opens, delivered as black 4 x 4 frames at 15 per second
// for the sound's length. Only files without a video track: sound files, and media files that hold
// sound alone. The sound of a file whose video does not open is no sound-only input: that file is
// refused, never read as black frames.
constexpr uint32_t kSoundOnlyRate = 15;

int32_t ProbeSoundOnly(InputRecord* record, const char* path) {
  if (!DefaultName(record, path, ".wav")) return 0;
  AudioInRecord* audio = AudioInOpen(record->name, 0, 0, 0, 0, 0, nullptr);
  if (!audio) return 0;
  // Sound that came from a media file counts only when that file has no video track. Any other
  // source is closed and refused.
  if (audio->sourceKind != AUDIOIN_SOURCE_WAVE && !(audio->sourceKind == AUDIOIN_SOURCE_MF && !audio->mf->hasVideo)) {
    AudioInClose(audio);
    return 0;
  }
  std::strcpy(record->formatText, "Sound-only");
  // The audio input may have settled on a name of its own, so its name replaces the one chosen
  // above. This must happen before AudioInClose.
  std::snprintf(record->name, sizeof record->name, "%s", audio->name);
  record->formatCode = INPUT_FORMAT_SOUND_ONLY;
  const uint64_t bytesPerSecond = uint64_t(audio->sourceRate) * audio->sourceBytesPerFrame;
  // Whole frames, rounded down: 2.5 seconds of 8000 Hz 16-bit stereo is 80000 bytes at 32000 per
  // second, so 80000 * 15 / 32000 gives 37. A byte rate of 0 gives 0 instead of a division by
  // zero.
  const uint64_t frames = bytesPerSecond ? audio->dataSize * kSoundOnlyRate / bytesPerSecond : 0;
  // One more frame covers the part left at the end, 38 in that example, and gives even empty sound
  // one frame. Clamping to UINT32_MAX - 1 first keeps the addition from wrapping to 0.
  record->sourceFrameCount = uint32_t(std::min<uint64_t>(frames, UINT32_MAX - 1)) + 1;
  record->sourceWidth = 4;
  record->sourceHeight = 4;
  record->sourceRateNumerator = kSoundOnlyRate;
  record->sourceRateDenominator = 1;
  record->sourceBits = 8;
  record->hasAudio = 1;
  AudioInClose(audio);
  return 1;
}

// A RIFF file of the WAVE form, then as sound only.
int32_t ProbeWav(InputRecord* record, const char* path) {
  if (!DefaultName(record, path, ".wav")) return 0;
  char head[12] = {};
  const int fd = PathOpenForReading(record->name);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, head, sizeof head);
  close(fd);
  // A file shorter than 12 bytes is refused as well. Bytes 4 to 7 hold the RIFF size and are not
  // compared.
  if (got != ssize_t(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return 0;
  return ProbeSoundOnly(record, path);
}

// OpenEXR: its header describes the data window, an alpha channel named "A" and the chromaticities.
int32_t ProbeExr(InputRecord* record, const char* path) {
  if (!DefaultName(record, path, ".exr")) return 0;
  // The unique_ptr frees the structure itself, while what ExrReadHeader stored in it needs
  // ExrFreeHeader on each path after a successful read.
  std::unique_ptr<ExrHeader> header(new (std::nothrow) ExrHeader);
  const char* reason = nullptr;
  if (!header || ExrReadHeader(header.get(), record->name, &reason) != EXR_OK) {
    // Kept for RefusalText, which shows it in place of the media reader's reason; it stays null
    // when the allocation failed.
    record->refusal = reason;
    return 0;
  }
  const ExrHeader* h = header.get();
  const int64_t width = ExrDataWidth(h), height = ExrDataHeight(h);
  if (width < 1 || width > int64_t(INPUT_MAX_SIDE) || height < 1 || height > int64_t(INPUT_MAX_SIDE)) {
    ExrFreeHeader(header.get());
    return 0;
  }
  for (int32_t c = 0; c < h->channelCount; ++c)
    if (!std::strcmp(h->channels[c].name, "A")) record->hasAlpha = 1;
  for (int32_t a = 0; a < h->customAttributeCount; ++a) {
    const ExrAttribute& attribute = h->customAttributes[a];
    // The standard attribute is eight 4-byte floats, an x and y pair each for red, green, blue and
    // white. Another size is ignored, and the record then has no chromaticities.
    if (!std::strcmp(attribute.name, "chromaticities") && attribute.size == 32) {
      std::memcpy(record->chromaticities, attribute.value, 32);
      record->chromaticitiesPresent = 1;
    }
  }
  ExrFreeHeader(header.get());
  std::strcpy(record->formatText, "OpenEXR still image");
  record->sourceWidth = uint32_t(width);
  record->sourceHeight = uint32_t(height);
  record->formatCode = INPUT_FORMAT_EXR;
  record->sourceBits = 128;
  record->sourceRateNumerator = 15;
  record->sourceRateDenominator = 1;
  record->sourceFrameCount = 1;
  record->hdr = 1;
  record->isFloat = 1;
  record->whiteLevelNits = 10000;
  return 1;
}

// The system media reader (MP4, MOV, M4V, AVI); it opens the name as given.
constexpr uint32_t kSourceKindMf = 0x40000000;

int32_t ProbeMf(InputRecord* record, const char* path) {
  // No default extension is tried, so a bare name reaches the system reader unchanged.
  std::strcpy(record->name, path);
  MfVideoReader* reader = MfVideoReaderOpen(record->name, record->message);
  if (!reader) return 0;
  record->mfVideo = reader;
  std::strcpy(record->formatText, "Windows Media");
  record->formatCode = INPUT_FORMAT_MF;
  record->sourceWidth = reader->width;
  record->sourceHeight = reader->height;
  record->sourceRateNumerator = reader->rateNumerator;
  record->sourceRateDenominator = reader->rateDenominator;
  record->sourceFrameCount = reader->frameCount;
  record->sourceBits = reader->pixelSize;
  record->currentPitch = reader->pitch;
  if (reader->pixelSize == 128) {
    record->isFloat = 1;
    if (reader->hdrKind) {
      record->hdr = 1;
      // Kind 2 gets a white level of 1000 nits and any other nonzero kind 10000.
      record->whiteLevelNits = reader->hdrKind == 2 ? 1000 : 10000;
      static const struct {
        int32_t code;
        const float* values;
      } kPrimaries[] = {{2, INPUT_PRIMARIES_BT709}, {11, INPUT_PRIMARIES_DCI_P3}, {13, INPUT_PRIMARIES_P3_D65}};
      // Primaries codes outside this table leave chromaticitiesPresent at 0.
      for (const auto& p : kPrimaries) {
        if (p.code != reader->primaries) continue;
        std::memcpy(record->chromaticities, p.values, sizeof record->chromaticities);
        record->chromaticitiesPresent = 1;
      }
    }
  }
  record->hasAudio = reader->hasAudio;
  record->hasAlpha = reader->alphaFlag ? 1 : 0;
  record->sourceKind = kSourceKindMf;
  return 1;
}

// QuickTime through the program's own reader (ProRes, Animation, PNG, JPEG and uncompressed video).
constexpr uint32_t kSourceKindMov = 0x30000000;

int32_t ProbeMov(InputRecord* record, const char* path) {
  if (!DefaultName(record, path, ".mov", ".qt")) return 0;
  MovVideo* video = MovOpenVideo(record->name, 0);
  if (!video) return 0;
  record->movVideo = video;
  record->formatCode = INPUT_FORMAT_MOV;
  record->sourceWidth = video->width;
  record->sourceHeight = video->height;
  record->sourceFrameCount = video->frameCount;
  // A track without durations keeps a rate of 0, which the open refuses unless a rate is forced.
  if (video->rateNumerator && video->rateDenominator)
    NumRatioFit32(&record->sourceRateNumerator, &record->sourceRateDenominator, video->rateNumerator,
                  video->rateDenominator);
  record->hdr = video->hdr;
  record->isFloat = video->pixelSize == 128;
  record->sourceBits = uint32_t(video->pixelSize);
  if (video->hdr) record->whiteLevelNits = video->whiteLevel;
  // P3 with D65 white is code 12 here but 13 in ProbeMf: the two readers number their primaries
  // differently, so the tables cannot be shared.
  if (video->colourPresent && (video->primaries == 11 || video->primaries == 12)) {
    std::memcpy(record->chromaticities, video->primaries == 11 ? INPUT_PRIMARIES_DCI_P3 : INPUT_PRIMARIES_P3_D65,
                sizeof record->chromaticities);
    record->chromaticitiesPresent = 1;
  }
  record->hasAudio = video->hasAudio;
  record->hasAlpha = video->alpha ? 1 : 0;
  record->sourceKind = kSourceKindMov;
  std::snprintf(record->formatText, sizeof record->formatText, "%s", video->codecName);
  return 1;
}

// The message for a file that no probe accepted. A probe that said why it refused (an EXR's compression)
// gives that reason; otherwise a file that the system media reader takes for one of its containers gets
// the reason that reader gives. A QuickTime name gets the QuickTime text unless the reason is damage.
std::string RefusalText(const char* name, bool atOffset, const char* probeReason) {
  MfRefusal refusal;
  // Without a probe's reason, the media reader is opened once more just to fill in the refusal,
  // and closed at once. It gets no callback, so the user sees one message instead of two.
  if (probeReason) refusal.text = probeReason;
  else if (!atOffset) MfVideoReaderClose(MfVideoReaderOpen(name, nullptr, &refusal));
  // This comes after the reader has run because it needs the damaged flag: a damaged .mov gets the
  // general text with the reason, since re-exporting advice would mislead.
  if (!atOffset && ExtensionIn(name, ".mov;.qt") && !refusal.damaged) return kQuickTimeText;
  std::string text = std::string("Error opening: ") + name;
  if (!refusal.text.empty()) text += "\n\n" + refusal.text;
  return text;
}

using Probe = int32_t (*)(InputRecord* record, const char* path);

// Rows are tried from top to bottom and an extension may stand in several: .mov goes to the
// program's own reader first and to the system reader second. PNG, EXR and executables appear here
// and not among the content probes, so they are found by extension alone.
const struct {
  const char* extensions;
  Probe probe;
} kExtensionTable[] = {
    {".png", ProbePng},
    {".jpg;.jpeg", ProbeJpeg},
    {".tif;.tiff", ProbeTiff},
    {".tga", ProbeTga},
    {".mov;.qt", ProbeMov},
    {".mp4;.mkv;.avi;.wmv;.asf;.mpg;.m4v;.ts;.m2ts;.mov", ProbeMf},
    {".krv", ProbeKorva},
    {".kvo;.kv2", ProbeKivo},
    {".exr", ProbeExr},
    {".exe;.scr", ProbeExecutable},
    {".wav", ProbeWav},
};

// Main format, older format, WAV, BMP, TGA, QuickTime, system media reader, TIFF, JPEG, sound-only.
const Probe kContentProbes[] = {ProbeKivo,     ProbeKorva, ProbeWav,  ProbeBmp,  ProbeTga,
                                ProbeMov,      ProbeMf,    ProbeTiff, ProbeJpeg, ProbeSoundOnly};

// Runs the probes for the name; 1 when one accepted.
int32_t RunProbes(InputRecord* record, const char* name) {
  for (const auto& entry : kExtensionTable)
    if (ExtensionIn(name, entry.extensions) && entry.probe(record, name)) return 1;
  // Reached also when a probe for the extension refused, so a misnamed file can still open. This
  // relies on a refusing probe changing nothing but the record's name and, for EXR, the refusal
  // text.
  for (Probe probe : kContentProbes)
    if (probe(record, name)) return 1;
  return 0;
}

}  // namespace

// Splits at the last bar: "clip.kv2|512" gives a name length of 8 and an offset of 512. Without
// digits after the bar it returns false and leaves the outputs untouched. A number too large for
// 64 bits still returns true, with valid set to false.
bool InputSplitOffset(const char* path, size_t* nameLength, uint64_t* offset, bool* valid) {
  const char* bar = std::strrchr(path, '|');
  if (!bar || !bar[1] || std::strspn(bar + 1, "0123456789") != std::strlen(bar + 1)) return false;
  *nameLength = size_t(bar - path);
  *offset = 0;
  *valid = true;
  for (const char* digit = bar + 1; *digit; ++digit) {
    const uint64_t value = uint64_t(*digit - '0');
    // Tests before multiplying whether offset * 10 + value would pass UINT64_MAX. With
    // 1844674407370955161 so far, a digit 5 just fits and a digit 6 does not.
    if (*offset > (UINT64_MAX - value) / 10) *valid = false;
    *offset = *offset * 10 + value;
  }
  return true;
}

// The entry points from here to InputProbeAtOffset serve the frame-size reader: main-format files
// open with the index-only flags, so the handle is not fit for decoding frames.
int32_t InputProbeKivo(InputRecord* record, const char* path) { return ProbeKivoWith(record, path, kKivoOpenIndexOnly); }
int32_t InputProbeKorva(InputRecord* record, const char* path) { return ProbeKorva(record, path); }
int32_t InputProbeExecutable(InputRecord* record, const char* path) {
  return ProbeExecutableWith(record, path, kKivoOpenIndexOnly);
}
// record->name must already hold the file's name.
int32_t InputProbeAtOffset(InputRecord* record, uint64_t offset) {
  return ProbeAtOffset(record, offset, kKivoOpenIndexOnly);
}

// Keeps the pointer and not a copy, so the table must outlive its registration; null takes it out
// again.
void InputRegisterKorva(const KorvaServices* services) { gKorva = services; }
const KorvaServices* InputKorvaServices() { return gKorva; }

// Returns a record that the caller must release with InputClose, or null after everything has been
// released here. The adjusted rate, the include list and the verb play no part in choosing a
// probe.
InputRecord* InputOpenRecord(const char* path, uint32_t flags, uint32_t forcedNumerator, uint32_t forcedDenominator,
                             uint32_t adjustNumerator, uint32_t adjustDenominator, const FilterRecord* filters,
                             uint32_t filterCount, const FrameRangeList* include, const char* verb,
                             InputMessageCallback message) {
  InputRecord* record = static_cast<InputRecord*>(MemAlloc(sizeof(InputRecord)));
  if (!record) return nullptr;
  // Zeroing lets InputClose run on a half-filled record after a failure, and ends the name copied
  // in below with a zero.
  std::memset(record, 0, sizeof *record);
  record->forcedRateNumerator = forcedNumerator;
  record->forcedRateDenominator = forcedDenominator;
  record->adjustedRateNumerator = adjustNumerator;
  record->adjustedRateDenominator = adjustDenominator;
  record->alphaWanted = (flags & INPUT_WANT_ALPHA) ? 1 : 0;
  record->alphaPremulIn = (flags & INPUT_ALPHA_PREMUL_IN) ? 1 : 0;
  record->alphaPremulOut = (flags & INPUT_ALPHA_PREMUL_OUT) ? 1 : 0;
  record->noAlphaWeight = (flags & INPUT_NO_ALPHA_WEIGHT) ? 1 : 0;
  record->flags = flags & INPUT_KEPT_FLAGS;
  record->filters = filters;
  // A count without a filter array is dropped, so later code can go by the count alone.
  record->filterCount = filters ? filterCount : 0;
  record->message = message;
  // Reports, closes the record and yields null. An empty text closes without a message. The
  // message goes first because it needs the callback held in the record.
  auto fail = [&](const std::string& text) {
    if (!text.empty()) Message(record, text);
    InputClose(record);
    return nullptr;
  };
  if (record->filterCount) {
    // The product is formed in 64 bits so that a large filter count cannot wrap to a small
    // allocation.
    const uint64_t bytes = uint64_t(record->filterCount) * sizeof(InputFilterState);
    record->filterStates = static_cast<InputFilterState*>(MemAlloc(bytes));
    if (!record->filterStates) return fail("");
    std::memset(record->filterStates, 0, size_t(bytes));
  }
  const size_t pathLength = std::strlen(path);
  if (pathLength >= INPUT_NAME_SIZE) return fail(std::string("Error opening: ") + path);

  // "file|digits": that file from that byte on, whatever its extension.
  size_t nameLength = 0;
  uint64_t offset = 0;
  bool offsetValid = false;
  const bool atOffset = InputSplitOffset(path, &nameLength, &offset, &offsetValid);
  std::memcpy(record->name, path, atOffset ? nameLength : pathLength);
  // A separate copy is needed because the probes rewrite record->name while they try default
  // extensions, and the messages must show the name as given.
  const std::string name = record->name;
  // Starting values for the source rate. An accepting probe writes the file's own rate over them,
  // except ProbeMov, which leaves them when the track has no rate.
  record->sourceRateNumerator = forcedNumerator;
  record->sourceRateDenominator = forcedDenominator;
  if (!atOffset && InputIsListName(name.c_str())) {
    if (!InputOpenList(record, flags, include, verb)) return fail("");
    return record;
  }
  // A name without an extension passes even when no such file exists, since a probe may still find
  // it with a default extension.
  if (*Extension(name.c_str()) && !FileOpens(name.c_str())) return fail("File not found: " + name);

  int32_t accepted = 0;
  if (atOffset) {
    // An offset that did not fit 64 bits counts as a refusal and gives the ordinary "Error
    // opening" text.
    accepted = offsetValid && FileOpens(name.c_str()) && ProbeAtOffset(record, offset);
  } else {
    // Checked before the probes, which would otherwise end in a general message that does not name
    // the cause.
    if (ExtensionIn(name.c_str(), ".krv") && !gKorva) return fail(kKorvaMissingText);
    accepted = RunProbes(record, name.c_str());
  }
  if (!accepted) {
    // Without a callback the text would be lost, so the extra open in RefusalText is spared.
    if (!message) return fail("");
    return fail(RefusalText(name.c_str(), atOffset, record->refusal));
  }
  if (!record->hasAlpha) record->noAlphaWeight = 1;
  // Uses the record's name as the accepting probe left it, with any default extension added.
  record->totalInputBytes = PathGetFileSize(record->name);
  // No text is added here when finishing fails; the record is just closed.
  if (!InputFinishOpen(record, include, verb)) {
    InputClose(record);
    return nullptr;
  }
  return record;
}

InputRecord* InputOpen(const char* path, uint32_t flags, uint32_t forcedNumerator, uint32_t forcedDenominator,
                       uint32_t adjustNumerator, uint32_t adjustDenominator, const FilterRecord* filters,
                       uint32_t filterCount, const FrameRangeList* include, const char* verb,
                       InputMessageCallback message) {
  return InputOpenRecord(path, flags, forcedNumerator, forcedDenominator, adjustNumerator, adjustDenominator, filters,
                         filterCount, include, verb, message);
}
