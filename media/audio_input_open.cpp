// Opening and closing an audio input: the readers in their order (WAV, RF64 or raw samples; the older
// format and executables; the main format; QuickTime; the system media reader), the channel selection
// of 6- and 8-channel sources and the acceptance test.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "media/audio_input.h"
#include "media/audio_input_internal.h"
#include "media/input_internal.h"
#include "media/korva_services.h"
#include "media/mf_audio_reader.h"
#include "media/mov_sound.h"
#include "platform/file_paths.h"
#include "platform/mem_alloc.h"
#include "shell/file_names.h"
#include "shell/number_text.h"
#include "shell/self_play.h"

namespace {

constexpr const char* kErrorOpening = "Error opening the audio input file.";
constexpr const char* kUnsupported = "Unsupported audio format in the input file.";
constexpr const char* kNoKivoSound = "No sound found in the Kivo file.";
constexpr const char* kNoKorvaSound = "No sound found in the Korvane file.";
constexpr const char* kNoKorvaTrack = "No sound found in the specified Korvane track.";
constexpr const char* kKorvaMissing = "Korvane files are not supported in this build.";

constexpr uint32_t kKivoOpenByName = KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_TRACK_LIST;
// The Windows form opened a file handle positioned at the video; we give the offset instead.
constexpr uint32_t kKivoOpenAtOffset =
    KIVO_OPEN_NO_IO_THREAD | KIVO_OPEN_FILE_OFFSET | KIVO_OPEN_NO_FILL | KIVO_OPEN_TRACK_LIST;

// Tests by really opening the file for reading, then closes it; nothing is kept open for the
// readers that follow.
bool FileOpens(const char* name) {
  const int fd = PathOpenForReading(name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool HasExtension(const char* name) { return PathFindExtension(name) != nullptr; }

// Ignores case; a name without an extension matches nothing.
bool ExtensionIs(const char* name, const char* extension) {
  const char* e = PathFindExtension(name);
  return e && strcasecmp(e, extension) == 0;
}

// The name with `extension` added when it has none; false when that does not fit.
bool WithDefaultExtension(const char* name, const char* extension, std::string* out) {
  *out = name;
  // An existing extension is kept, whatever it is, so each reader also gets to try files with
  // foreign extensions. The strict comparison below leaves room for the terminating zero in a
  // buffer of AUDIOIN_NAME_SIZE bytes.
  if (!HasExtension(name)) *out += extension;
  return out->size() < AUDIOIN_NAME_SIZE;
}

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run into
// the sign bit at << 24.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

// A short read counts as failure, so callers never use a partly filled buffer.
bool ReadAt(BufFile* file, uint64_t position, void* out, int32_t bytes) {
  BufFileSeek(file, position);
  return BufFileRead(file, out, bytes) == bytes;
}

// The WAV and RF64 header: format, then the sample data's start and size. False when the file is not
// one the parse accepts.
bool ParseWav(AudioInRecord* r, BufFile* file) {
  const uint64_t fileSize = BufFileSize(file);
  uint8_t head[12];
  if (fileSize < 12 || !ReadAt(file, 0, head, 12)) return false;
  if ((std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  // The first chunk follows the 12-byte file header. Positions are 64-bit, so adding a 32-bit
  // chunk size cannot wrap.
  uint64_t position = 12, ds64DataSize = 0;
  bool haveFormat = false;
  // Walks the chunks up to the format. Anything else, a data chunk included, is stepped over, so
  // the sample data is only looked for behind the format.
  while (!haveFormat) {
    uint8_t chunk[8];
    if (position + 8 > fileSize || !ReadAt(file, position, chunk, 8)) return false;
    const uint32_t size = U32(chunk + 4);
    // Up to the format every chunk has to lie wholly inside the file.
    if (position + 8 + size > fileSize) return false;
    // Keeps the second 64-bit value of the chunk, the data size, for use when the data chunk's
    // 32-bit field cannot hold it. It has to come before the format chunk to be seen.
    if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
      uint8_t ds64[16];
      if (!ReadAt(file, position + 8, ds64, 16)) return false;
      ds64DataSize = U64(ds64 + 8);
    } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // At most 28 bytes are read, enough to reach the sub-format at byte 24; the rest of a longer
      // chunk is ignored.
      uint8_t fmt[28] = {};
      if (size < 16 || !ReadAt(file, position + 8, fmt, int32_t(std::min<uint32_t>(size, 28)))) return false;
      const uint16_t tag = U16(fmt);
      // The extensible tag: the real format is the first word of the sub-format at byte 24. As
      // with the plain tags, 1 means integer and 3 float; other values are refused.
      if (tag == 0xFFFE) {
        if (size < 28) return false;
        const uint16_t sub = U16(fmt + 24);
        if (sub != 1 && sub != 3) return false;
        r->sourceIsFloat = sub == 3;
      } else if (tag == 1 || tag == 3) {
        r->sourceIsFloat = tag == 3;
      } else {
        return false;
      }
      r->sourceChannels = U16(fmt + 2);
      r->sourceRate = U32(fmt + 4);
      r->sourceBits = U16(fmt + 14);
      haveFormat = true;
    }
    // Chunks are padded to an even length, and the pad byte is not part of the size: a chunk of 17
    // bytes moves the position by 8 + 17 + 1 = 26.
    position += 8 + uint64_t(size) + (size & 1);
  }
  for (;;) {
    uint8_t chunk[8];
    if (position + 8 > fileSize || !ReadAt(file, position, chunk, 8)) return false;
    const uint32_t size = U32(chunk + 4);
    // Tested before the check that the chunk fits the file, so a data chunk that claims more than
    // the file holds is shortened and not refused.
    if (std::memcmp(chunk, "data", 4) == 0) {
      r->dataStart = position + 8;
      // Only the marker 0xFFFFFFFF together with a nonzero ds64 size selects the 64-bit size. The
      // subtraction below cannot wrap, because the chunk's 8 header bytes were found to lie within
      // the file.
      uint64_t dataSize = size == 0xFFFFFFFF && ds64DataSize ? ds64DataSize : size;
      r->dataSize = std::min(dataSize, fileSize - r->dataStart);
      return true;
    }
    if (position + 8 + size > fileSize) return false;
    position += 8 + uint64_t(size) + (size & 1);
  }
}

// WAV, RF64 or raw samples; false (the file closed) when the source is not taken.
bool OpenWave(AudioInRecord* r, const char* path, uint32_t flags, uint64_t skip) {
  BufFile* file = BufFileOpen(65536, path, BUF_FILE_READ_ONLY);
  if (!file) return false;
  // A nonzero rate in the flags means raw samples: no header is parsed, and rate, channels and
  // width all come from the flags.
  const uint32_t rawRate = (flags & AUDIOIN_FORCE_WORD_MASK) >> 3;
  if (rawRate) {
    // An empty file, or a skip at or past its end, leaves no samples.
    const uint64_t size = BufFileSize(file);
    r->dataStart = std::min(skip, size);
    r->dataSize = size - r->dataStart;
    r->sourceRate = rawRate;
    r->sourceChannels = (flags & AUDIOIN_RAW_STEREO) ? 2 : 1;
    r->sourceBits = (flags & AUDIOIN_RAW_16BIT) ? 16 : 8;
    r->sourceIsFloat = 0;
  } else if (!ParseWav(r, file)) {
    BufFileClose(file);
    // The parse may have set the float mark before it failed, and TakeKorva and TakeKivo do not
    // set it. Without the reset, their integer samples would be tested as floats.
    r->sourceIsFloat = 0;
    return false;
  }
  // Catches only what makes a frame size meaningless. A WAV with, say, 9 channels is taken here
  // and refused later by SelectAndAccept, without trying the other readers.
  if (r->sourceChannels < 1 || r->sourceBits < 8) {
    BufFileClose(file);
    r->sourceIsFloat = 0;
    return false;
  }
  BufFileSeek(file, r->dataStart);
  // From here the record owns the file, and AudioInClose closes it.
  r->wav = file;
  std::strcpy(r->formatText, "Wave");
  r->sourceBytesPerFrame = r->sourceChannels * r->sourceBits / 8;
  r->sourceKind = AUDIOIN_SOURCE_WAVE;
  // The largest whole number of frames within 32768 bytes: 6-byte frames give 32766.
  r->chunkSize = r->sourceBytesPerFrame ? 32768 - 32768 % r->sourceBytesPerFrame : 32768;
  return true;
}

// Fills the record from the main-format handle's track with the requested id; 1 taken, 0 no such
// track (the handle closed after the message), -1 not used.
int32_t TakeKivo(AudioInRecord* r, HKIVO h, uint32_t track) {
  KivoSetVideoOn(h, 0);
  // Runs through all tracks without stopping at a match: a later track with the same id replaces
  // the earlier one, whose reader is freed. A match that fails to open leaves the earlier reader
  // in place.
  for (int32_t n = 0; n < h->fileTrackCount; ++n) {
    if (KivoGetTrackId(h, uint32_t(n)) != track) continue;
    if (KivoTrackReader* reader = KivoOpenTrack(h, uint32_t(n))) {
      KivoFreeTrack(r->kivoTrack);
      r->kivoTrack = reader;
      r->kivoTrackIndex = uint32_t(n);
    }
  }
  // The handle is not in the record yet, so it has to be closed here; AudioInClose would not reach
  // it.
  if (!r->kivoTrack) {
    AudioInMessage(r, kNoKivoSound);
    KivoClose(h);
    return 0;
  }
  r->kivo = h;
  std::strcpy(r->formatText, "Kivo Audio");
  r->sourceKind = AUDIOIN_SOURCE_KIVO;
  r->sourceRate = r->kivoTrack->sampleRate;
  r->sourceChannels = r->kivoTrack->channels;
  r->sourceBits = 16;
  r->sourceBytesPerFrame = r->sourceChannels * 2;
  // Room for the largest packet after the part of a frame left over from the last one.
  r->chunkSize = std::max<uint32_t>(r->kivoTrack->bufferBytes + 8, 16384);
  r->videoRateNumerator = h->rateNumerator;
  r->videoRateDenominator = h->rateDenominator;
  r->videoFrameCount = h->frameCount;
  // Whole sample frames are worked out first and then multiplied by the frame size, so the size
  // never ends inside a frame: 30 video frames at 25/1 and 44100 Hz give 52920, times 4 bytes for
  // stereo 211680. A zero rate numerator gives 0.
  r->dataSize = AudioInMulDiv(uint64_t(h->frameCount) * h->rateDenominator, r->sourceRate, h->rateNumerator) *
                r->sourceBytesPerFrame;
  return 1;
}

// Fills the record from an older-format handle; 1 taken, 0 failed after its message (the handle closed).
int32_t TakeKorva(AudioInRecord* r, KorvaHandle* handle, uint32_t track, const KorvaServices* s) {
  KorvaInfo info{};
  s->describe(handle, &info);
  int32_t index = -1;
  // Track 0 asks for the first of the seven tracks whose word is nonzero; other numbers count from
  // 1.
  if (track == 0) {
    for (int32_t i = 0; i < 7 && index < 0; ++i)
      if (info.trackWords[i]) index = i;
    if (index < 0) {
      AudioInMessage(r, kNoKorvaSound);
      s->close(handle);
      return 0;
    }
    std::strcpy(r->formatText, "Korvane");
  } else {
    // Numbers above 7 are taken as 7, which keeps the index within 0..6.
    index = int32_t(std::min<uint32_t>(track, 7) - 1);
    if (!info.trackWords[index]) {
      AudioInMessage(r, kNoKorvaTrack);
      s->close(handle);
      return 0;
    }
  }
  if (!s->trackData) {
    AudioInMessage(r, kKorvaMissing);
    s->close(handle);
    return 0;
  }
  // The low 24 bits are the rate, bit 29 selects 16-bit samples and bit 28 stereo: 0x3000AC44 is
  // 44100 Hz, 16 bits, stereo.
  const uint32_t word = info.trackWords[index];
  r->korva = handle;
  // One bit per track, from 0x2000 for index 0 to 0x80000 for index 6.
  r->korvaTrackMask = 0x2000u << index;
  r->sourceKind = AUDIOIN_SOURCE_KORVA;
  r->sourceRate = word & 0xFFFFFF;
  r->sourceBits = (word & 0x20000000) ? 16 : 8;
  r->sourceChannels = (word & 0x10000000) ? 2 : 1;
  r->sourceBytesPerFrame = r->sourceChannels * r->sourceBits / 8;
  const uint64_t bitsPerSecond = uint64_t(r->sourceRate) * r->sourceChannels * r->sourceBits;
  r->chunkSize = uint32_t(std::min<uint64_t>(std::max<uint64_t>(bitsPerSecond, 16384), 1u << 30));
  // Milliseconds per frame, or minus the frame duration in 10-microsecond units.
  uint64_t duration = 0;  // 1/100000 s
  // A word of 40 gives the rate 1000/40 and a duration of 4000 units, and a word of -4000 gives
  // 100000/4000 with the same duration: both are 25 frames a second. A word of 0 leaves rate and
  // duration at zero, which makes the data size 0.
  if (info.rateWord > 0) {
    r->videoRateNumerator = 1000;
    r->videoRateDenominator = uint32_t(info.rateWord);
    duration = uint64_t(info.rateWord) * 100;
  } else if (info.rateWord < 0) {
    r->videoRateNumerator = 100000;
    // Widened before the negation, because the lowest 32-bit value has no positive counterpart in
    // 32 bits.
    r->videoRateDenominator = uint32_t(-int64_t(info.rateWord));
    duration = r->videoRateDenominator;
  }
  r->videoFrameCount = info.frameCount;
  // Compressed or not, the sound covers the frames: frames x bytes per second x frame duration.
  r->dataSize = AudioInMulDiv(uint64_t(info.frameCount) * r->sourceBytesPerFrame * r->sourceRate, duration, 100000) &
                ~uint64_t(3);
  return 1;
}

// The video that starts at `offset` of the named file: older format, then main format. 1 taken, 0 not
// a video there, -1 failed after a message.
int32_t OpenAtOffset(AudioInRecord* r, const char* name, uint64_t offset, uint32_t track) {
  if (const KorvaServices* s = InputKorvaServices()) {
    // TakeKorva has then given its message and closed the handle, so its 0 becomes -1. A plain 0
    // would make the caller report a second error.
    if (KorvaHandle* handle = s->open(name, offset)) return TakeKorva(r, handle, track, s) ? 1 : -1;
  }
  KivoPresetSoundTracks(0, nullptr);
  // KivoOpen itself gets only the name and the flags, so the offset has to be preset before the
  // call.
  KivoPresetFileOffset(offset);
  HKIVO h = KivoOpen(name, kKivoOpenAtOffset);
  if (!h) return 0;
  return TakeKivo(r, h, track) ? 1 : -1;
}

// Step of the older format and executables; 1 taken, 0 not taken, -1 failed after a message.
int32_t OpenKorvaOrExecutable(AudioInRecord* r, const char* name, uint32_t track) {
  std::string path;
  if (!WithDefaultExtension(name, ".krv", &path)) return 0;
  const KorvaServices* s = InputKorvaServices();
  // With the services present, any name is offered to them, whatever its extension. Without them
  // only a .krv name ends with the message; others go on to the executable test.
  if (s) {
    if (KorvaHandle* handle = s->open(path.c_str(), 0)) {
      std::strcpy(r->name, path.c_str());
      return TakeKorva(r, handle, track, s) ? 1 : -1;
    }
  } else if (ExtensionIs(path.c_str(), ".krv")) {
    AudioInMessage(r, kKorvaMissing);
    return -1;
  }
  // Looks at the name as given, not at the path with the added extension.
  if (ExtensionIs(name, ".exe") || ExtensionIs(name, ".scr")) {
    char full[AUDIOIN_NAME_SIZE];
    std::strcpy(full, name);
    uint64_t offset;
    // Resolves the name in place, then searches the player for its video. When either fails the
    // file is merely not taken, and the readers after this one still get their turn.
    if (!PathCanonicalize(full, true, true, true, true, sizeof full) || !SelfPlayFindVideoOffset(full, &offset))
      return 0;
    const int32_t taken = OpenAtOffset(r, full, offset, track);
    // The record's name changes to the full path only once the video has been taken.
    if (taken > 0) std::strcpy(r->name, full);
    return taken;
  }
  return 0;
}

// Step of the main format; as above.
int32_t OpenKivo(AudioInRecord* r, const char* name, uint32_t track) {
  std::string path;
  if (!WithDefaultExtension(name, ".kvo", &path)) return 0;
  KivoPresetSoundTracks(0, nullptr);
  HKIVO h = KivoOpen(path.c_str(), kKivoOpenByName);
  if (!h) return 0;
  // The file was recognized but lacks the track; -1 keeps the message already given and stops the
  // later readers.
  if (!TakeKivo(r, h, track)) return -1;
  std::strcpy(r->name, path.c_str());
  return 1;
}

// The system media reader: the name with ".mp4" when it has none; 1 taken, 0 not.
// The sound track of a QuickTime file with video, as long as the video.
int32_t OpenMov(AudioInRecord* r, const char* name) {
  std::string path;
  if (!WithDefaultExtension(name, ".mov", &path)) return 0;
  MovSound* sound = MovOpenSound(path.c_str());
  if (!sound) return 0;
  // Ownership passes to the record, so that AudioInClose frees the sound should the acceptance
  // test refuse it.
  r->mov = sound;
  std::strcpy(r->name, path.c_str());
  std::strcpy(r->formatText, "QuickTime");
  r->sourceKind = AUDIOIN_SOURCE_MOV;
  r->sourceRate = sound->sampleRate;
  r->sourceChannels = sound->channels;
  r->sourceBits = sound->bits;
  r->sourceIsFloat = sound->isFloat;
  r->sourceBytesPerFrame = sound->outputBytesPerFrame;
  r->dataSize = sound->totalBytes;
  NumRatioFit32(&r->videoRateNumerator, &r->videoRateDenominator, sound->videoRateNumerator,
                sound->videoRateDenominator);
  r->chunkSize = 65536;
  r->mediaStartMs = 0;
  MovSeekSound(sound, 0);
  return 1;
}

int32_t OpenMf(AudioInRecord* r, const char* name) {
  std::string path;
  if (!WithDefaultExtension(name, ".mp4", &path)) return 0;
  MfAudioReader* reader = MfAudioReaderOpen(path.c_str());
  if (!reader) return 0;
  r->mf = reader;
  std::strcpy(r->name, path.c_str());
  std::strcpy(r->formatText, "Windows Media");
  r->sourceKind = AUDIOIN_SOURCE_MF;
  r->sourceRate = reader->sampleRate;
  r->sourceChannels = reader->channels;
  r->sourceBits = reader->bitsPerSample;
  r->sourceIsFloat = reader->isFloat;
  r->sourceBytesPerFrame = r->sourceChannels * r->sourceBits / 8;
  r->dataSize = reader->totalBytes;
  r->videoRateNumerator = reader->videoRateNumerator;
  r->videoRateDenominator = reader->videoRateDenominator;
  // Whole frames only: six 16-bit channels make 12 bytes a frame and a chunk of 65532. The zero
  // case avoids a division by zero for a format that SelectAndAccept then refuses.
  r->chunkSize = r->sourceBytesPerFrame ? 65536 - 65536 % r->sourceBytesPerFrame : 65536;
  r->mediaStartMs = 0;
  MfAudioReaderSeek(reader, 0);
  return 1;
}

// Channel selection of 6- and 8-channel sources and the acceptance test; false after the message.
bool SelectAndAccept(AudioInRecord* r, uint32_t track, uint32_t flags) {
  // Needs outputRate and outputChannels set beforehand and may reduce the latter to 1. The track
  // number selects channels in 6- and 8-channel sources only; for other sources the offset stays
  // 0.
  const uint64_t sampleBytes = r->sourceBits / 8;
  uint64_t offset = 0;
  if (r->sourceChannels == 6 || r->sourceChannels == 8) {
    // The track number is the channel itself, from 0: track 4 with 16-bit samples starts at byte 8
    // of the frame.
    if (flags & AUDIOIN_SINGLE_CHANNEL) {
      offset = uint64_t(track) * sampleBytes;
      r->outputChannels = 1;
    } else if (track == 1 || track == 2) {
      offset = (uint64_t(track) + 1) * sampleBytes;
      r->outputChannels = 1;
    } else if (track >= 3) {
      offset = (uint64_t(track) - 1) * 2 * sampleBytes;
    }
  }
  // Worked out again, because the selection above may have turned the output to mono.
  r->outputBytesPerFrame = r->outputChannels * 2;
  const bool rateOk = r->sourceRate >= 1 && r->sourceRate <= 1000000;
  const bool channelsOk = r->sourceChannels >= 1 && r->sourceChannels <= 8;
  const bool bitsOk = r->sourceIsFloat ? (r->sourceBits == 32 || r->sourceBits == 64)
                                       : (r->sourceBits == 8 || r->sourceBits == 16 || r->sourceBits == 24 ||
                                          r->sourceBits == 32);
  // The end of the last sample used within a frame. For 16-bit stereo output from 6 channels,
  // track 3 needs 8 + 4 = 12 bytes and just fits, while track 4 needs 16 of 12 and is refused.
  const uint64_t used = sampleBytes * ((r->sourceChannels >= 2 && r->outputChannels == 2) ? 2 : 1) + offset;
  // The rate test compares 64-bit products and bounds the reduction below 511 to 1: an output of
  // 1000 Hz accepts sources under 511000 Hz. An output rate of 0 is refused as well.
  if (!rateOk || !channelsOk || !bitsOk || r->sourceBytesPerFrame != r->sourceChannels * r->sourceBits / 8 ||
      uint64_t(r->sourceRate) >= 511 * uint64_t(r->outputRate) || used > r->sourceBytesPerFrame) {
    AudioInMessage(r, kUnsupported);
    return false;
  }
  r->channelOffset = uint32_t(offset);
  return true;
}

}  // namespace

// Silent without a callback. List entries are opened that way, so only the list itself reports a
// failure.
void AudioInMessage(const AudioInRecord* record, const char* text) {
  if (record->message) record->message(text, 2);
}

uint64_t AudioInMulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // A missing rate or duration thus yields a size of 0 and no division fault.
  if (c == 0) return 0;
  // The product of two 64-bit values fits in 128 bits, so nothing is lost before the division; a
  // quotient beyond 64 bits is held at the maximum.
  const unsigned __int128 q = (unsigned __int128)a * b / c;
  return q > UINT64_MAX ? UINT64_MAX : uint64_t(q);
}

AudioInRecord* AudioInOpenRecord(const char* name, uint32_t outputRate, uint32_t outputChannels, uint32_t track,
                                 uint32_t flags, uint64_t skip, float startOffsetMs, AudioInMessageCallback message) {
  AudioInRecord* r = static_cast<AudioInRecord*>(MemAlloc(sizeof(AudioInRecord)));
  if (!r) return nullptr;
  // The zeroing has to come before the first possible failure: `fail` closes the record, and
  // AudioInClose goes by its pointers.
  std::memset(r, 0, sizeof *r);
  r->message = message;
  // Null text is for failures that were already reported or that stay silent. The record is closed
  // after the message, since the message uses its callback.
  auto fail = [&](const char* text) -> AudioInRecord* {
    if (text) AudioInMessage(r, text);
    AudioInClose(r);
    return nullptr;
  };
  std::string path;
  if (!name || !WithDefaultExtension(name, ".wav", &path)) return fail(nullptr);
  std::strcpy(r->name, path.c_str());

  int32_t taken = 0;
  // Comes before the other readers; a negative result is a list name whose list did not open.
  const int32_t list = AudioInListProbe(r, name);
  if (list < 0) return fail(nullptr);
  if (list > 0) {
    if (!AudioInOpenList(r, outputRate, outputChannels)) return fail(nullptr);
    // Zeros in the request have by now been replaced with the format of the list's entries, and
    // the common finish below has to use that format.
    outputRate = r->outputRate;
    outputChannels = r->outputChannels;
    std::strcpy(r->name, name);
    taken = 1;
  }

  // "file|digits": the video that starts at that byte of the file.
  size_t nameLength = 0;
  uint64_t offset = 0;
  bool offsetValid = false;
  if (!taken && InputSplitOffset(name, &nameLength, &offset, &offsetValid)) {
    const std::string file(name, nameLength);
    taken = offsetValid ? OpenAtOffset(r, file.c_str(), offset, track) : 0;
    if (taken < 0) return fail(nullptr);
    if (!taken) return fail(kErrorOpening);
    std::strcpy(r->name, file.c_str());
  }

  const uint32_t selector = flags & AUDIOIN_SELECTOR_MASK;
  if (!taken && selector != AUDIOIN_ONLY_MF && selector != AUDIOIN_ONLY_MOV) {
    if (selector != AUDIOIN_ONLY_KORVA) {
      // A name that does not open ends the open at once.
      if (!FileOpens(path.c_str())) return fail(nullptr);
      taken = OpenWave(r, path.c_str(), flags, skip) ? 1 : 0;
    }
    if (!taken) taken = OpenKorvaOrExecutable(r, name, track);
    // A negative result has already given its message, so none is added; the same holds after
    // OpenKivo.
    if (taken < 0) return fail(nullptr);
    if (!taken && selector == AUDIOIN_ONLY_KORVA) return fail(nullptr);
    if (!taken) taken = OpenKivo(r, name, track);
    if (taken < 0) return fail(nullptr);
  }
  if (!taken && selector != AUDIOIN_ONLY_KORVA && selector != AUDIOIN_ONLY_MF) taken = OpenMov(r, name);
  if (!taken && selector != AUDIOIN_ONLY_KORVA) taken = OpenMf(r, name);
  if (!taken) return fail(kErrorOpening);

  // Common finish.
  r->bytesRemaining = r->includedSize = r->dataSize;
  r->startOffsetMs = startOffsetMs;
  r->normalizeMode = int32_t(flags & AUDIOIN_NORMALIZE_MASK);
  r->gain = 1.0f;
  // Keeps what is needed to open the same source a second time. The normalize bits are removed
  // from the stored flags, so an open with them does not set up another measurement. The name is
  // the record's own copy, freed in AudioInClose.
  if (r->normalizeMode) {
    const size_t length = std::strlen(name);
    r->measureName = static_cast<char*>(MemAlloc(length + 1));
    if (!r->measureName) return fail(nullptr);
    std::memcpy(r->measureName, name, length + 1);
    r->measureTrack = track;
    r->measureFlags = flags & ~AUDIOIN_NORMALIZE_MASK;
    r->measureSkip = skip;
  }
  // A source without data still opens, but is at its end from the start.
  if (r->dataSize == 0) r->end = 1;
  // Zero means the source's own rate. For channels, zero gives stereo from any source with more
  // than one channel and mono otherwise; a request above 1 becomes 2.
  r->outputRate = outputRate ? outputRate : r->sourceRate;
  r->outputBits = 16;
  r->outputChannels = outputChannels == 0 ? (r->sourceChannels > 1 ? 2 : 1) : outputChannels == 1 ? 1 : 2;
  r->outputBytesPerFrame = r->outputChannels * 2;
  // Lists are exempt because each entry passed this test when AudioInOpenList opened it. It has to
  // follow the output settings above, which it reads and may change.
  if (r->sourceKind != AUDIOIN_SOURCE_LIST && !SelectAndAccept(r, track, flags)) return fail(nullptr);
  return r;
}

AudioInRecord* AudioInOpen(const char* name, uint32_t outputRate, uint32_t track, uint32_t flags, uint64_t skip,
                           float startOffsetMs, AudioInMessageCallback message) {
  return AudioInOpenRecord(name, outputRate, 0, track, flags, skip, startOffsetMs, message);
}

// Also handles records that were only partly opened: they start zeroed, so a source that was never
// opened is a null pointer here.
void AudioInClose(AudioInRecord* r) {
  if (!r) return;
  BufFileClose(r->wav);
  MfAudioReaderClose(r->mf);
  MovCloseSound(r->mov);
  // The services are fetched only for a record that holds a handle, because InputKorvaServices can
  // return null.
  if (r->korva) InputKorvaServices()->close(r->korva);
  // The track reader goes before the handle it was opened from.
  KivoFreeTrack(r->kivoTrack);
  KivoClose(r->kivo);
  MemFree(r->raw);
  MemFree(r->history);
  MemFree(r->output);
  MemFree(r->decimationInput);
  MemFree(r->coefficients);
  MemFree(r->ranges);
  MemFree(r->measureName);
  AudioInFreeMeter(r);
  // Closes the entry being read through AudioInClose again, then the list. This and the frees
  // above need the record's pointers, so the clearing comes after them.
  AudioInCloseList(r);
  std::memset(r, 0, sizeof *r);
  MemFree(r);
}
