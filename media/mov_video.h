// The video of QuickTime files: picks the video track of a parsed file, derives frame count and rate,
// chooses a decoder by the track's format and delivers each frame as 8-bit B, G, R, A pixels or, for
// the 10- and 16-bit codecs and ProRes, as float B, G, R, A in linear light (PQ and HLG files on the
// 80-nit scale, BT.709 primaries lifted into BT.2020 for HDR output).
#pragma once

#include <cstdint>
#include <vector>

#include "filters/frame_job.h"
#include "media/mov_kernels.h"
#include "media/mov_parse.h"
#include "prores/prores.h"

enum MovCodecKind : int32_t {
  MOV_CODEC_ANIMATION = 0,
  MOV_CODEC_RGB8 = 1,
  MOV_CODEC_2VUY = 2,
  MOV_CODEC_YUVS = 3,
  MOV_CODEC_V308 = 4,
  MOV_CODEC_V408 = 5,
  MOV_CODEC_V210 = 6,
  MOV_CODEC_R210 = 7,
  MOV_CODEC_R10K = 8,
  MOV_CODEC_B64A = 9,
  MOV_CODEC_B48R = 10,
  MOV_CODEC_PNG = 11,
  MOV_CODEC_JPEG = 12,
};

struct MovCodec {
  int32_t kind;  // MovCodecKind
  uint32_t format;
  uint32_t depth, width, height;
  int32_t littleEndian;  // 'R10g'
  int32_t signedChroma;  // 'yuv2'
  int32_t offsetB, offsetG, offsetR, offsetA;  // bytes of a raw RGB pixel; A -1 when absent
  int32_t alpha;
  int32_t outputBits;  // 8 or 16
  MovYuvCoefficients yuv;
};

struct MovCodecInfo {
  const char* name;
  int32_t alpha;
  int32_t outputBits;
  int32_t sequential;
};

struct MovVideo {
  uint32_t width, height;
  uint32_t outputPitch;  // width x 4 for 8-bit frames, even width x 16 for float frames
  uint32_t frameCount;
  uint64_t rateNumerator, rateDenominator;
  uint32_t lastSampleSize;
  int32_t alpha;
  uint32_t codec;
  int32_t hasAudio;
  int32_t hdr;
  int32_t whiteLevel;     // nits: 1000 HLG, 10000 PQ, 0 SDR
  uint32_t stagingPitch;  // bytes of a 'b64a' staging row, 0 for 8-bit frames
  int32_t pixelSize;      // 32 or 128
  const char* codecName;
  uint8_t* frame;    // the delivered frame, then the staging area (MemAlloc)
  FrameJobDispatcher dispatcher;
  uint32_t nextFrame;
  std::vector<uint8_t> readBuffer;
  ProResDecoderHandle prores;
  MovCodec* codecObject;
  int32_t sequential;
  uint32_t nextDecodable;
  MovFile* file;
  int32_t colourPresent, primaries, transfer, matrix, fullRange;
};

// Null for files that do not parse, have no video track, an unknown codec (or ProRes the decoder
// cannot deliver as 'b64a') or a zero size, or whose buffers cannot be had. ProRes decodes on
// `proresThreads` workers (0: one per processor).
MovVideo* MovOpenVideo(const char* path, int32_t proresThreads);
// The same over a parsed file, which the video then owns (freed with it, also on failure).
MovVideo* MovOpenVideoFile(MovFile* file, int32_t proresThreads);
void MovSetTaskRunner(MovVideo* video, FrameJobDispatcher dispatcher);
// The next read delivers frame n.
void MovSetVideoFrame(MovVideo* video, uint32_t n);
// 1 with the frame in video->frame at the output pitch and pixel size; 0 on failure (the frame
// buffer and the next frame stay as they were).
int32_t MovReadVideoFrame(MovVideo* video);
void MovCloseVideo(MovVideo* video);

// Null for a zero size and formats outside the reader's table.
MovCodec* MovCodecCreate(uint32_t format, uint32_t depth, uint32_t width, uint32_t height, int32_t bt709,
                         int32_t fullRange, MovCodecInfo* info);
void MovCodecFree(MovCodec* codec);
// 1 decoded, 0 refused (too little data, an image of the wrong size).
int32_t MovCodecDecode(MovCodec* codec, const uint8_t* data, uint64_t size, uint8_t* destination, uint32_t pitch);
void MovYuvCoefficientsFor(MovYuvCoefficients* c, int32_t bits, int32_t bt709, int32_t fullRange);

// The 65536-entry table of IEC 61966-2-1 decoding of i / 65535, built once per process.
const float* MovSrgbTable();
