/*
 * Opens a movie's sound track, derives its length from the video's timing and delivers PCM through
 * a converter that is chosen once, at opening. Data goes from the file into a fixed buffer of
 * stored blocks, then through the converter into the caller's memory. A seek reads nothing: it
 * records how much to skip, and the next read uses that up while it walks the chunks. The IMA4
 * predictor and step index live in the sound object, so blocks have to be decoded in order once a
 * seek has reset them.
 */
#include "media/mov_sound.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/media/iso_box.h"

const int16_t MovIma4StepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t MovIma4IndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

void Copy(MovSound* s, uint8_t* d, const uint8_t* in, uint32_t blocks) {
  std::memcpy(d, in, size_t(blocks) * s->inputBlockBytes);
}

// Big-endian samples of `Width` bytes reversed in place order.
template <int Width>
void Reverse(MovSound* s, uint8_t* d, const uint8_t* in, uint32_t blocks) {
  // For PCM a block is one frame: 24-bit stereo has 6-byte blocks, so 10 blocks hold 20 values of
  // 3 bytes.
  const size_t values = size_t(blocks) * s->inputBlockBytes / Width;
  for (size_t v = 0; v < values; ++v, d += Width, in += Width)
    for (int i = 0; i < Width; ++i) d[i] = in[Width - 1 - i];
}

// Signed 8-bit samples as the unsigned ones the audio input reads.
void FlipSign8(MovSound* s, uint8_t* d, const uint8_t* in, uint32_t blocks) {
  const size_t bytes = size_t(blocks) * s->inputBlockBytes;
  // Flipping the top bit adds 128 modulo 256: -128 (0x80) becomes 0 and silence (0x00) becomes
  // 0x80.
  for (size_t i = 0; i < bytes; ++i) d[i] = in[i] ^ 0x80;
}

// Closing frees the movie file too, so a refused open leaves nothing for the caller to release.
MovSound* Refuse(MovSound* s) {
  MovCloseSound(s);
  return nullptr;
}

}  // namespace

// A 4-bit code adds a signed difference, scaled by the current step, to the predictor and then
// moves the index that picks the next step. With index 0 the step is 7; code 5 gives 0 + 7 + 1 = 8
// and raises the index by 4.
void MovIma4Decode(MovSound* s, uint8_t* d, const uint8_t* in, uint32_t blocks) {
  const uint32_t channels = s->channels;
  for (uint32_t b = 0; b < blocks; ++b, d += 128 * channels) {
    for (uint32_t c = 0; c < channels; ++c, in += 34) {
      // The header holds the predictor's top 9 bits and a 7-bit step index: 0x1285 gives predictor
      // 0x1280 (4736) and index 5. Indexes above 88 are cut to the last table entry.
      const uint32_t h = uint32_t(in[0]) << 8 | in[1];
      int32_t predictor = int16_t(h & 0xFF80);
      int32_t index = std::min<int32_t>(int32_t(h & 0x7F), 88);
      // The header lacks the predictor's low 7 bits. When it agrees with the running state to
      // within them, the exact running value carries on and the block edge makes no jump;
      // otherwise the header wins. A stored index of -1 matches no header, which forces the
      // header's value after opening or seeking.
      if (index == s->stepIndex[c] && std::abs(predictor - s->predictor[c]) <= 127) predictor = s->predictor[c];
      for (int k = 0; k < 64; ++k) {
        // The low nibble of a byte comes first.
        const uint32_t code = k % 2 ? in[2 + k / 2] >> 4 : in[2 + k / 2] & 15u;
        const int32_t step = MovIma4StepTable[index];
        int32_t diff = step >> 3;
        if (code & 4) diff += step;
        if (code & 2) diff += step >> 1;
        if (code & 1) diff += step >> 2;
        predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        index = std::clamp(index + MovIma4IndexTable[code], 0, 88);
        // A channel's 64 samples lie together in the input but are interleaved by frame in the
        // output.
        uint8_t* out = d + (size_t(k) * channels + c) * 2;
        out[0] = uint8_t(predictor & 0xFF);
        out[1] = uint8_t(uint32_t(predictor) >> 8 & 0xFF);
      }
      s->predictor[c] = predictor;
      s->stepIndex[c] = index;
    }
  }
}

MovSound* MovOpenSoundFile(MovFile* f) {
  MovSound* s = new (std::nothrow) MovSound{};
  if (!s) {
    MovFreeFile(f);
    return nullptr;
  }
  s->file = f;
  if (f->videoTrack >= uint32_t(f->trackCount) || f->tracks[f->videoTrack].kind != MOV_TRACK_VIDEO) return Refuse(s);
  MovVideoTiming(f, &s->videoFrameCount, &s->videoRateNumerator, &s->videoRateDenominator);
  if (f->soundTrack >= uint32_t(f->trackCount)) return Refuse(s);
  const MovTrack& t = f->tracks[f->soundTrack];
  if (t.kind != MOV_TRACK_SOUND) return Refuse(s);
  s->sampleRate = t.sampleRate;
  s->channels = t.channels;
  s->bits = t.bits;
  s->isFloat = t.isFloat;
  s->bigEndian = t.bigEndian;
  s->format = t.descriptions.empty() ? 0 : t.descriptions[0].format;
  if (t.plainPcm) {
    // One frame is one block for PCM, so input and output blocks have equal size and a seek leaves
    // no partial block.
    s->outputBytesPerFrame = s->inputBlockBytes = s->outputBlockBytes = uint32_t(uint64_t(s->bits) * s->channels / 8);
    s->converter = Copy;
    // Signed 8-bit sound is tested first because single bytes have no order to reverse, whatever
    // the track says.
    if (t.signed8) {
      s->converter = FlipSign8;
    } else if (s->bigEndian) {
      switch (s->bits) {
        case 16: s->converter = Reverse<2>; break;
        case 24: s->converter = Reverse<3>; break;
        case 32: s->converter = Reverse<4>; break;
        case 64: s->converter = Reverse<8>; break;
        default: break;
      }
    }
  } else {
    if (s->format != HostFourcc("ima4") || s->channels > MOV_IMA4_MAX_CHANNELS) return Refuse(s);
    s->bits = 16;
    s->isFloat = s->bigEndian = 0;
    s->outputBytesPerFrame = 2 * s->channels;
    s->inputBlockBytes = 34 * s->channels;
    s->outputBlockBytes = 128 * s->channels;
    s->converter = MovIma4Decode;
  }
  // This also keeps the divisor of blocksPerBuffer above zero and makes sure that at least one
  // block fits the buffer.
  if (!s->outputBytesPerFrame || !s->channels || s->inputBlockBytes > MOV_SOUND_BUFFER_BYTES) return Refuse(s);
  // With a zero rate the length stays 0 and reads deliver nothing. Otherwise 48000 Hz at 4 bytes a
  // frame and 250 video frames at 25/1 give 1,920,000 bytes.
  if (s->videoRateNumerator) {
    const unsigned __int128 total = (unsigned __int128)s->sampleRate * s->outputBytesPerFrame * s->videoFrameCount *
                                    s->videoRateDenominator / s->videoRateNumerator;
    s->totalBytes = total > UINT64_MAX ? UINT64_MAX : uint64_t(total);
  }
  s->remaining = s->totalBytes;
  s->blocksPerBuffer = MOV_SOUND_BUFFER_BYTES / s->inputBlockBytes;
  s->buffer.assign(MOV_SOUND_BUFFER_BYTES, 0);
  s->scratch.assign(s->outputBlockBytes, 0);
  s->input = s->buffer.data();
  for (int32_t& index : s->stepIndex) index = -1;
  return s;
}

MovSound* MovOpenSound(const char* path) {
  MovFile* f = MovParseFile(path);
  return f ? MovOpenSoundFile(f) : nullptr;
}

void MovSeekSound(MovSound* s, uint32_t ms) {
  s->chunkIndex = 0;
  s->runBytes = 0;
  s->blocksBuffered = 0;
  s->pendingSkip = 0;
  s->partialOffset = 0;
  s->remaining = s->totalBytes;
  for (uint32_t c = 0; c < MOV_IMA4_MAX_CHANNELS; ++c) {
    s->predictor[c] = 0;
    s->stepIndex[c] = -1;
  }
  if (ms == 0) return;
  // The time is rounded down to a whole frame, then split into whole blocks and a rest. For stereo
  // IMA4 at 48000 Hz, 10 ms is 480 frames or 1920 output bytes: 7 blocks of 256, so 476 stored
  // bytes to skip, and 128 bytes to drop.
  const uint64_t d = uint64_t(s->outputBytesPerFrame) * (uint64_t(ms) * s->sampleRate / 1000);
  s->pendingSkip = uint64_t(s->inputBlockBytes) * (d / s->outputBlockBytes);
  s->partialOffset = uint32_t(d % s->outputBlockBytes);
  s->remaining = d < s->totalBytes ? s->totalBytes - d : 0;
}

uint32_t MovReadSound(MovSound* s, void* destination, uint32_t n) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t written = 0;
  const uint32_t block = s->outputBlockBytes;
  if (n < block) return 0;
  const std::vector<MovSampleEntry>& chunks = s->file->tracks[s->file->soundTrack].samples;
  // Each pass does one of three things: convert buffered blocks, else refill from the current run,
  // else find the next run. Progress is kept in the object, so the next call goes on from here. A
  // final rest shorter than one block is not delivered.
  while (s->remaining >= block && n - written >= block) {
    if (s->blocksBuffered) {
      uint32_t k = std::min(s->blocksBuffered, (n - written) / block);
      if (uint64_t(k) * block > s->remaining) k = uint32_t(s->remaining / block);
      uint32_t bytes;
      // Converters write whole blocks, so the block that a seek landed in goes through scratch and
      // loses its head there.
      if (s->partialOffset) {
        s->converter(s, s->scratch.data(), s->input, 1);
        bytes = block - s->partialOffset;
        std::memcpy(out + written, s->scratch.data() + s->partialOffset, bytes);
        s->partialOffset = 0;
        k = 1;
      } else {
        s->converter(s, out + written, s->input, k);
        bytes = k * block;
      }
      s->blocksBuffered -= k;
      s->input += size_t(k) * s->inputBlockBytes;
      s->remaining -= std::min<uint64_t>(bytes, s->remaining);
      written += bytes;
      continue;
    }
    if (s->runBytes >= s->inputBlockBytes) {
      uint64_t want = std::min<uint64_t>(s->runBytes, uint64_t(s->inputBlockBytes) * s->blocksPerBuffer);
      want -= want % s->inputBlockBytes;
      const uint64_t got = MovReadAt(s->file, s->fileOffset, s->buffer.data(), want);
      const uint32_t blocks = uint32_t(got / s->inputBlockBytes);
      // The run is left untouched, so a later call tries the same place again.
      if (!blocks) break;
      s->input = s->buffer.data();
      s->fileOffset += uint64_t(blocks) * s->inputBlockBytes;
      s->blocksBuffered = blocks;
      s->runBytes -= uint64_t(blocks) * s->inputBlockBytes;
      continue;
    }
    if (s->chunkIndex >= chunks.size()) break;
    s->runBytes = chunks[s->chunkIndex].size;
    s->fileOffset = chunks[s->chunkIndex].offset;
    // Chunks at 1000 and 1400 of 400 bytes each become one run of 800, which saves reads and lets
    // a block span the border.
    for (++s->chunkIndex; s->chunkIndex < chunks.size() && chunks[s->chunkIndex].offset == s->fileOffset + s->runBytes;
         ++s->chunkIndex)
      s->runBytes += chunks[s->chunkIndex].size;
    // A skip of 1000 over runs of 800 and 600 drops the first and enters the second at byte 200.
    // An empty run takes this branch as well and is passed over.
    if (s->pendingSkip >= s->runBytes) {
      s->pendingSkip -= s->runBytes;
      s->runBytes = 0;
    } else {
      s->fileOffset += s->pendingSkip;
      s->runBytes -= s->pendingSkip;
      s->pendingSkip = 0;
    }
    // A rest shorter than one block at the end of a run is dropped, so refills deal in whole
    // blocks.
    s->runBytes -= s->runBytes % s->inputBlockBytes;
  }
  return written;
}

void MovCloseSound(MovSound* s) {
  if (!s) return;
  MovFreeFile(s->file);
  delete s;
}
