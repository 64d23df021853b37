// The video-file writer behind the output writer: MP4 with H.264 and AAC-LC, or AVI with
// uncompressed RGB and PCM, through the system media layer's encoders and muxers. The file is written
// under a temporary name and renamed at close; any failed encode or write spoils it, and a spoiled
// file is removed, leaving an older file of the same name in place.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/media/aac_codec.h"
#include "host/media/h264_encoder.h"
#include "host/media/media_writers.h"
#include "host/media/yuv_kernels.h"
#include "media/mf_video_reader.h"
#include "media/output_backends.h"

namespace {

// Passed times 8 as the AAC bit rate, to the encoder and the muxer alike: 24000 x 8 = 192000 bits
// per second.
constexpr uint32_t kMp4SoundBytesPerSecond = 24000;
constexpr uint64_t kMaxMp4BitRate = 240000000;
constexpr const char* kAudioStreamFailed = "Couldn't create audio stream (invalid input format?).";

// Prints only when ZEL_DEBUG is set in the environment; the code shown is the same for each step.
void Debug(const char* step) {
  if (std::getenv("ZEL_DEBUG")) std::fprintf(stderr, "Error %s: %08X,\n", step, 0x80004005u);
}

}  // namespace

// State of one output file. After a successful open exactly one of `mp4` and `avi` is set, and
// `container` tells which. The caller asks MfWriterSetAudioFormat how much sound is due, passes
// that to MfWriterWriteAudio, adds frames with MfWriterWriteVideo and ends with MfWriterClose,
// which frees the struct.
struct MfWriter {
  uint32_t width, height;
  int32_t sourcePitch;
  uint32_t frameCount;
  uint32_t rateNumerator, rateDenominator;
  int32_t alpha;
  int32_t container;  // 0 AVI, 1 MP4
  uint32_t framesWritten = 0;
  InputMessageCallback message;
  // Cleared by the first accepted sound format or the first video frame. The sound stream can be
  // added only while this is 1, so sound must be set up before any picture is written.
  int32_t notBegun = 1;
  // Sticky: once set, later writes return at once and the close tells the muxer not to keep the
  // file.
  int32_t error = 0;
  uint64_t soundBytesWritten = 0;
  // Alignment, rate and chunk size describe the stored sound; soundInputBits describes the
  // caller's samples, which differ when 8-bit input is widened to 16.
  uint32_t soundBlockAlignment = 0, soundBytesPerSecond = 0, soundChunkBytes = 0, soundInputBits = 0;
  uint32_t soundChannels = 0;
  uint64_t soundTotalBytes = 0;
  uint32_t defaultSoundRate;
  bool hasSound = false;
  HostMp4Writer* mp4 = nullptr;
  HostAviWriter* avi = nullptr;
  HostH264Encoder* encoder = nullptr;
  HostAacEncoder* aac = nullptr;
  std::unique_ptr<uint8_t[]> planes;  // I420 of one frame, all of it written for each frame
  std::vector<uint8_t> rows;        // one stored AVI frame
  std::vector<uint8_t> chunk;       // one sound chunk
  std::vector<int16_t> pending;     // 16-bit sound waiting for a whole AAC frame
  // Encoder output, shared by sound and video; each unit goes to the muxer before the next encode
  // overwrites it.
  std::vector<uint8_t> unit;
};

namespace {

// The sample writes' results are not looked at where they are made, so a muxer failure reaches
// `error` only through this call.
void CheckMuxer(MfWriter* w) {
  if ((w->mp4 && HostMp4WriterFailed(w->mp4)) || (w->avi && HostAviWriterFailed(w->avi))) w->error = 1;
}

// Encodes every whole AAC frame of the pending sound (with `finish`, the rest padded with silence).
void EncodeSound(MfWriter* w, bool finish) {
  // Counted in 16-bit values over all channels, as `pending` is interleaved.
  const size_t frame = size_t(HOST_AAC_FRAME) * w->soundChannels;
  // Two and a half pending frames become three; an empty or exactly whole buffer gets no extra
  // silent frame.
  if (finish && !w->pending.empty() && w->pending.size() % frame)
    w->pending.resize((w->pending.size() / frame + 1) * frame, 0);
  size_t at = 0;
  for (; at + frame <= w->pending.size() && !w->error; at += frame) {
    if (!HostAacEncode(w->aac, w->pending.data() + at, &w->unit)) {
      w->error = 1;
      break;
    }
    // An encode may succeed without giving any output, and then there is nothing to mux. Track 1
    // is the sound, track 0 the video.
    if (!w->unit.empty()) HostMp4WriteSample(w->mp4, 1, w->unit.data(), w->unit.size(), true);
  }
  // Drops just what was encoded; the partial frame left over is joined by the next chunk.
  w->pending.erase(w->pending.begin(), w->pending.begin() + ptrdiff_t(at));
  CheckMuxer(w);
}

void WriteMp4Frame(MfWriter* w, const uint8_t* pixels) {
  // Odd sides are coded one pixel longer (the MP4's clean aperture names the picture).
  const uint32_t codedWidth = (w->width + 1) & ~1u, codedHeight = (w->height + 1) & ~1u;
  // A 5x3 picture is coded as 6x4: 24 bytes of Y and 3x2 = 6 each of Cb and Cr, 36 in all, which
  // is the coded area x 3 / 2 that MfWriterOpen allocates.
  const uint32_t cw = codedWidth / 2, ch = codedHeight / 2;
  uint8_t* y = w->planes.get();
  uint8_t* cb = y + size_t(codedWidth) * codedHeight;
  uint8_t* cr = cb + size_t(cw) * ch;
  static const HostRgbToYuv coefficients = HostRgbToYuvCoefficients(HOST_YUV_BT709);
  uint8_t* const planes[3] = {y, cb, cr};
  const int32_t strides[3] = {int32_t(codedWidth), int32_t(cw), int32_t(cw)};
  HostBgrxToI420(pixels, w->sourcePitch, w->width, w->height, planes, strides, &coefficients);
  bool key = false;
  if (!HostH264Encode(w->encoder, planes, strides, &w->unit, &key)) {
    w->error = 1;
    return;
  }
  // The configuration must reach the muxer before the key frame it belongs to.
  if (key) HostMp4SetVideoConfig(w->mp4, HostH264EncoderConfig(w->encoder));
  HostMp4WriteSample(w->mp4, 0, w->unit.data(), w->unit.size(), key);
}

void WriteAviFrame(MfWriter* w, const uint8_t* pixels) {
  const uint32_t bytes = w->alpha ? 4 : 3;
  // Rows are padded to 4 bytes: 5 pixels of 3 bytes take 15, stored as 16. MfWriterOpen sizes
  // `rows` by the same rule, so change both together. The padding stays at the zeros of that
  // resize.
  const size_t rowBytes = (size_t(w->width) * bytes + 3) & ~size_t(3);
  for (uint32_t row = 0; row < w->height; ++row) {
    // Stored bottom row first. The row number is made signed before the multiplication because
    // sourcePitch is signed.
    const uint8_t* in = pixels + ptrdiff_t(w->height - 1 - row) * w->sourcePitch;
    uint8_t* out = w->rows.data() + row * rowBytes;
    if (w->alpha) {
      std::memcpy(out, in, size_t(w->width) * 4);
    } else {
      for (uint32_t x = 0; x < w->width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
    }
  }
  HostAviWriteVideo(w->avi, w->rows.data(), w->rows.size());
}

}  // namespace

int32_t MfWriterAvailable() { return MfLoadLibraries(); }

// One bit per pixel: 640x480 at 25/1 gives 7680000, while 3840x2160 at 30/1 would give 248832000
// and is held to the cap. The product of three 32-bit values can pass 64 bits, hence the 128-bit
// type.
uint32_t MfWriterMp4BitRate(uint32_t width, uint32_t height, uint32_t rateNumerator, uint32_t rateDenominator) {
  if (!rateDenominator) return 0;
  const unsigned __int128 rate = (unsigned __int128)width * height * rateNumerator / rateDenominator;
  return uint32_t(rate < kMaxMp4BitRate ? rate : kMaxMp4BitRate);
}

uint64_t MfWriterAviVideoBytesPerSecond(uint32_t width, uint32_t height, int32_t alpha, uint32_t rateNumerator,
                                        uint32_t rateDenominator) {
  if (!rateDenominator) return 0;
  // Rounds the width to four pixels, not the row to four bytes: 62 pixels of 3 bytes count as 64 x
  // 3 = 192. This is a rate for the header; don't size row buffers by it.
  const uint64_t row = ((uint64_t(width) + 3) & ~uint64_t(3)) * (alpha ? 4 : 3);
  return uint64_t((unsigned __int128)row * height * rateNumerator / rateDenominator);
}

MfWriter* MfWriterOpen(const char* path, int32_t container, uint32_t frameCount, uint32_t rateNumerator,
                       uint32_t rateDenominator, uint32_t width, uint32_t height, int32_t sourcePitch, int32_t alpha,
                       InputMessageCallback message) {
  if (MfTurnedOff() || !MfLoadLibraries() || container < 0 || container >= 2) return nullptr;
  if (!rateNumerator || !rateDenominator || !width || !height) return nullptr;
  auto* w = new MfWriter{};
  w->width = width;
  w->height = height;
  w->sourcePitch = sourcePitch;
  w->frameCount = frameCount;
  w->rateNumerator = rateNumerator;
  w->rateDenominator = rateDenominator;
  w->alpha = alpha ? 1 : 0;
  w->container = container;
  w->message = message;
  w->defaultSoundRate = container == 1 ? 44100 : 22050;
  if (container == 1) {
    const HostMediaColour colour{1, 1, 1, 1, 0};
    w->planes.reset(new (std::nothrow) uint8_t[size_t((width + 1) & ~1u) * ((height + 1) & ~1u) * 3 / 2]);
    // The encoder is opened before the file, so when it fails no output has been started. The
    // muxer comes last, which leaves only the encoder to close on failure.
    if (w->planes)
      w->encoder = HostH264EncoderOpen((width + 1) & ~1u, (height + 1) & ~1u, double(rateNumerator) / rateDenominator,
                                       MfWriterMp4BitRate(width, height, rateNumerator, rateDenominator), colour);
    if (w->encoder) w->mp4 = HostMp4WriterOpen(path);
    if (!w->encoder || !w->mp4) {
      Debug(w->encoder ? "Error adding output video stream." : "Error setting output sub type.");
      HostH264EncoderClose(w->encoder);
      delete w;
      return nullptr;
    }
    HostMp4AddVideo(w->mp4, width, height, rateNumerator, rateDenominator, HostH264EncoderConfig(w->encoder), colour);
  } else {
    w->avi = HostAviWriterOpen(path, width, height, alpha ? 32 : 24, rateNumerator, rateDenominator, 0);
    if (!w->avi) {
      Debug("Error adding output video stream.");
      delete w;
      return nullptr;
    }
    HostAviSetVideoBytesPerSecond(w->avi,
                                  MfWriterAviVideoBytesPerSecond(width, height, alpha, rateNumerator, rateDenominator));
    w->rows.resize(((size_t(width) * (alpha ? 4 : 3) + 3) & ~size_t(3)) * height);
  }
  return w;
}

// Returns how many bytes of input the next MfWriterWriteAudio should bring, or 0 when no sound is
// wanted now or the writer has failed.
uint32_t MfWriterSetAudioFormat(MfWriter* w, uint32_t rate, uint32_t bits, uint32_t channels) {
  if (w->error) return 0;
  w->soundInputBits = bits;
  const uint32_t streamBits = bits == 8 ? 16 : bits;
  w->soundBlockAlignment = channels * streamBits / 8;
  // Sound may run ahead of the video by at most four frames before another chunk is taken. At 25/1
  // with 48000 Hz 16-bit stereo a frame lasts 7680 bytes, so after a first chunk of 192000 the
  // next is due once 21 frames are written, as (21 + 4) x 7680 = 192000.
  const uint64_t lead = uint64_t((unsigned __int128)(w->framesWritten + 4ull) * w->rateDenominator *
                                 w->soundBlockAlignment * rate / w->rateNumerator);
  if (lead < w->soundBytesWritten) return 0;
  if (w->notBegun) {
    if (w->container == 1) {
      // Only 8-bit input, widened, and 16-bit input can go to MP4; another depth leaves `aac` null
      // and fails below.
      w->aac = streamBits == 16 ? HostAacEncoderOpen(rate, channels, kMp4SoundBytesPerSecond * 8) : nullptr;
      if (w->aac) HostMp4AddAudio(w->mp4, rate, channels, kMp4SoundBytesPerSecond * 8, HostAacEncoderConfig(w->aac));
    } else if (channels && rate && streamBits && streamBits % 8 == 0) {
      HostAviSetAudio(w->avi, rate, channels, streamBits);
    } else {
      w->soundBlockAlignment = 0;
    }
    if ((w->container == 1 && !w->aac) || !w->soundBlockAlignment) {
      if (w->message) w->message(kAudioStreamFailed, INPUT_MESSAGE_STATUS);
      // A refused sound format spoils the whole file, not only its sound.
      w->error = 1;
      return 0;
    }
    w->notBegun = 0;
    w->hasSound = true;
    w->soundChannels = channels;
    w->soundBytesPerSecond = rate * w->soundBlockAlignment;
    // Sound is as long as the announced video. The division comes before the block size so that
    // the total holds whole blocks: 100 frames at 25/1 and 48000 Hz give 192000 x 4 = 768000
    // bytes.
    w->soundTotalBytes = uint64_t(w->soundBlockAlignment) *
                         uint64_t((unsigned __int128)w->frameCount * w->rateDenominator * rate / w->rateNumerator);
  }
  uint64_t chunk = w->soundBytesPerSecond;
  // Also ends here when video came first: no stream was added and the total is still 0.
  if (w->soundBytesWritten >= w->soundTotalBytes) return 0;
  if (w->soundBytesWritten + chunk > w->soundTotalBytes) chunk = w->soundTotalBytes - w->soundBytesWritten;
  w->soundChunkBytes = uint32_t(chunk);
  return w->soundInputBits < 16 ? w->soundChunkBytes / 2 : w->soundChunkBytes;
}

void MfWriterWriteAudio(MfWriter* w, const void* data, uint32_t length) {
  if (w->error || !w->hasSound || !w->soundChunkBytes) return;
  // Filled with zeros first, so input shorter than the chunk is followed by silence and the stored
  // length stays as planned.
  w->chunk.assign(w->soundChunkBytes, 0);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  if (w->soundInputBits >= 16) {
    std::memcpy(w->chunk.data(), in, std::min(length, w->soundChunkBytes));
  } else {
    const uint32_t samples = std::min(length, w->soundChunkBytes / 2);
    for (uint32_t i = 0; i < samples; ++i) {
      // Unsigned 8-bit to signed 16-bit: 0 gives -32768, 128 gives 0, 255 gives 32512.
      const int16_t v = int16_t(int32_t(in[i]) * 256 - 32768);
      std::memcpy(&w->chunk[2 * size_t(i)], &v, 2);
    }
  }
  if (w->container == 1) {
    const size_t before = w->pending.size();
    w->pending.resize(before + w->chunk.size() / 2);
    std::memcpy(w->pending.data() + before, w->chunk.data(), w->chunk.size() / 2 * 2);
    EncodeSound(w, false);
  } else {
    HostAviWriteAudio(w->avi, w->chunk.data(), w->chunk.size());
    CheckMuxer(w);
  }
  if (!w->error) w->soundBytesWritten += w->soundChunkBytes;
}

void MfWriterWriteVideo(MfWriter* w, const void* pixels) {
  if (w->error) return;
  w->notBegun = 0;
  if (w->container == 1) WriteMp4Frame(w, static_cast<const uint8_t*>(pixels));
  else WriteAviFrame(w, static_cast<const uint8_t*>(pixels));
  CheckMuxer(w);
  // Only good frames count, as this number sets how far the sound may lead.
  if (!w->error) ++w->framesWritten;
}

int32_t MfWriterFailed(const MfWriter* w) { return w->error; }

// Lets the caller have the file discarded at close though no write failed.
void MfWriterSpoil(MfWriter* w) { w->error = 1; }

uint32_t MfWriterSoundRate(const MfWriter* w) { return w->defaultSoundRate; }

uint64_t MfWriterBytes(const MfWriter* w) { return w->mp4 ? HostMp4WriterBytes(w->mp4) : HostAviWriterBytes(w->avi); }

int32_t MfWriterClose(MfWriter* w) {
  bool done;
  if (w->container == 1) {
    // The flush comes before the muxer closes, and `error` is read again after it, so a failed
    // last encode also discards the file.
    if (w->aac && !w->error) EncodeSound(w, true);
    done = HostMp4WriterClose(w->mp4, !w->error);
  } else {
    done = HostAviWriterClose(w->avi, !w->error);
  }
  HostH264EncoderClose(w->encoder);
  HostAacEncoderClose(w->aac);
  delete w;
  return done ? 1 : 0;
}
