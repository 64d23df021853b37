// The system media video reader: every video that none of the program's own readers knows (MP4, MOV,
// M4V and AVI with H.264 or uncompressed RGB). Frames come out as 8-bit B, G, R, A rows or, for
// HDR video that a 10-bit decoder gives as P010, as float B, G, R, A rows of linear light in units of
// 80 nits. "ZELNOWMF" set to a non-empty value turns the reader off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "filters/frame_job.h"
#include "media/input.h"

struct MfVideoReaderState;

// The 10-bit to float conversion of one reader: the table and coefficients of its colour.
struct MfP010Converter {
  uint32_t codedHeight;
  uint32_t chromaPairs;
  float blackOffset, lumaScale, chromaScale;
  float crToR, cbToB, cbToG, crToG;
  int32_t hlg;
  float weightR, weightG, weightB;
  float table[65536];
};

struct MfVideoReader {
  uint32_t width, height;
  int32_t pitch;
  int32_t pixelSize;  // 32 or 128
  uint32_t frameCount;
  uint32_t rateNumerator, rateDenominator;
  int32_t hasAudio;
  int32_t alphaFlag;  // always 2
  void* currentFrame;
  int64_t sampleTime;  // 100-ns units
  float* conversionBuffer;
  MfP010Converter* converter;
  int32_t hdrKind;    // 0 none, 1 PQ, 2 HLG
  int32_t primaries;  // 2 BT.709, 9 BT.2020, 11 DCI-P3, 13 Display P3
  FrameJobDispatcher dispatcher;
  InputMessageCallback message;
  MfVideoReaderState* state;
};

// 1: the system media layer is part of this build.
int32_t MfLoadLibraries();
// 1 when "ZELNOWMF" holds a non-empty value.
bool MfTurnedOff();

// Why the reader refused a file that it takes for one of its containers: in words for the user, and
// whether the file is damaged rather than of a kind the reader does not take. Empty for other files and
// for files without video.
struct MfRefusal {
  std::string text;
  bool damaged = false;
};

MfVideoReader* MfVideoReaderOpen(const char* path, InputMessageCallback message, MfRefusal* refusal = nullptr);
void MfVideoReaderSetDispatcher(MfVideoReader* reader, FrameJobDispatcher dispatcher);
// 1 with the current frame and pitch valid until the next call, 0 when no frame could be had.
int32_t MfVideoReaderReadFrame(MfVideoReader* reader);
void MfVideoReaderSkipFrames(MfVideoReader* reader, uint32_t n);
void MfVideoReaderRewind(MfVideoReader* reader);
void MfVideoReaderClose(MfVideoReader* reader);

// Rows of width pixels of four IEEE halves R, G, B, A to rows of four floats B, G, R, A.
void MfHalfToFloat(const void* source, void* destination, uint32_t width, uint32_t height);

// Null when out of memory. Matrix, nominal range and primaries are the system media codes.
MfP010Converter* MfP010ConverterCreate(int32_t hdrKind, int32_t matrix, int32_t nominalRange, int32_t primaries,
                                       uint32_t width, uint32_t codedHeight);
// Row `row` of a P010 picture into float B, G, R, A (destination row `row`, width x 16 bytes apart).
void MfP010ConvertRow(const MfP010Converter* converter, const uint8_t* source, int32_t sourcePitch, uint32_t width,
                      uint32_t height, uint32_t row, float* destination);
