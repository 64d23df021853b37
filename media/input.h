// The input reader's record and its open: one frame source for every tool that reads video. InputOpen
// takes a file name and the consumer's wishes (open flags, frame rates, filter records, included
// frames, a progress verb, a message callback), picks the reader by the name's extension and then by
// content probes, and returns an InputRecord describing the source and the frames it will deliver.
//
// Names: a plain file; a name without extension, completed by each probe's default extensions; an
// executable (".exe", ".scr") with videos appended, read from the first offset its self-play text
// names; and "file|digits", the file from that byte on (the form in which the front end passes a
// video inside an executable), whatever its extension.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/filter_record.h"
#include "filters/frame_job.h"
#include "shell/frame_ranges.h"

struct KivoHandle;
struct KorvaHandle;
struct MfVideoReader;
struct MovVideo;
struct InputListState;

// InputFormatCode.
enum InputFormatCode : int32_t {
  INPUT_FORMAT_STILL = 9,
  INPUT_FORMAT_MF = 36,
  INPUT_FORMAT_KORVA = 129,
  INPUT_FORMAT_KIVO = 131,
  INPUT_FORMAT_EXR = 140,
  INPUT_FORMAT_MOV = 141,
  INPUT_FORMAT_LIST = 256,
  INPUT_FORMAT_SOUND_ONLY = 512,
};

// Open flags (the record keeps the bits 0x100 to 0x8000).
constexpr uint32_t INPUT_NO_ALPHA_WARN = 0x80;
constexpr uint32_t INPUT_WANT_ALPHA = 0x100;
constexpr uint32_t INPUT_TAKES_FLOAT = 0x200;
constexpr uint32_t INPUT_ALPHA_PREMUL_IN = 0x400;
constexpr uint32_t INPUT_ALPHA_PREMUL_OUT = 0x800;
constexpr uint32_t INPUT_NO_ALPHA_WEIGHT = 0x1000;
constexpr uint32_t INPUT_DELIVER_8BIT = 0x2000;
constexpr uint32_t INPUT_DELIVER_FLOAT = 0x4000;
constexpr uint32_t INPUT_FORCE_REC709 = 0x8000;
constexpr uint32_t INPUT_ALPHA_WEIGHT_DEFAULT = 0x40000;
constexpr uint32_t INPUT_KEPT_FLAGS = 0xFF00;

// Message kinds of InputMessageCallback.
constexpr int32_t INPUT_MESSAGE_STATUS = 0;
constexpr int32_t INPUT_MESSAGE_ERROR = 2;
constexpr int32_t INPUT_MESSAGE_NOTICE = 4;

// fn(text, kind): kind 0 a status line (a non-zero answer to the progress line cancels), 2 an error that
// ends the work, 4 a notice shown while work goes on.
using InputMessageCallback = int32_t (*)(const char* text, int32_t kind);

constexpr uint32_t INPUT_NAME_SIZE = 32768;
constexpr uint32_t INPUT_FORMAT_TEXT_SIZE = 1024;
constexpr uint32_t INPUT_MAX_SIDE = 16384;

// What the reader keeps per filter record: the size after the filter for the current frame, and the
// filter's history of float pixels.
struct InputFilterState {
  uint32_t width, height;
  void* scaler;
  float* history;
  uint32_t historyWidth, historyHeight;
  int32_t historyValid;
};

struct InputRecord {
  char name[INPUT_NAME_SIZE];  // as resolved by the probe (default extension, full path)
  char formatText[INPUT_FORMAT_TEXT_SIZE];
  // Why the probe that knew the file's kind refused it (a constant text; null when none did): the
  // open's "Error opening: ..." message gives it after the name.
  const char* refusal;
  int32_t alphaWanted;
  int32_t formatCode;  // InputFormatCode
  uint32_t outputWidth, outputHeight;
  int32_t outputPixelCode;  // FramePixelCode 1 to 4
  uint32_t sourceWidth, sourceHeight;
  int32_t hasAudio;
  int32_t hasAlpha;
  uint32_t flags;  // open flags & INPUT_KEPT_FLAGS
  int32_t korvaRate;  // -(100000 x output denominator / output numerator)
  uint32_t outputRateNumerator, outputRateDenominator;
  uint32_t readRateNumerator, readRateDenominator;
  uint32_t sourceRateNumerator, sourceRateDenominator;
  uint32_t sourceFrameCount;  // after the open: the included frames
  uint32_t nextIncludedIndex;
  uint32_t outputFrameCount;
  uint32_t nextOutputIndex;
  uint32_t* includedFrames;  // ascending source frame numbers, MemAlloc
  uint32_t includedCount;
  uint32_t decoderPosition;
  int32_t paletteDirty;
  uint32_t currentSourceFrame;
  uint32_t frameListRateNumerator, frameListRateDenominator;
  const FilterRecord* filters;  // the caller's
  uint32_t filterCount;
  InputFilterState* filterStates;  // one per record, MemAlloc
  uint32_t firstOutputWidth, firstOutputHeight;
  FrameRangeList* keyFrameRanges;
  int32_t* keyFrameIntervals;
  uint32_t keyFrameRangeCount;
  uint32_t currentWidth, currentHeight;
  int32_t currentPixelCode;
  int32_t currentInOutput;
  void* workBuffers[2];
  void* currentFrame;
  int32_t sourceBits;  // 8, 24, 32 or 128
  int32_t currentBits;
  int32_t sourceBitsAsOpened;
  void* outputBuffer;
  int32_t outputPitch;  // pixels until the buffer is allocated, then bytes
  uint32_t currentFrameBytes;
  uint64_t totalInputBytes;
  uint32_t sourceFrameCountBeforeIncludes;
  int32_t end;
  int32_t palettePresent;
  int32_t paletteChanged;
  uint8_t palette[256 * 3];  // R, G, B
  uint32_t* korvaPixels;
  KorvaHandle* korva;
  InputMessageCallback message;
  uint32_t firstIncludedFrame;
  uint32_t trackFormats[256];
  int32_t currentPitch;
  char progressVerb[32];
  int32_t started;
  int32_t stillType;  // StillType
  void* stillPixels;
  uint64_t executableOffset;  // where the video starts in its file; 0 for a plain file
  KivoHandle* kivo;
  void* kivoPixels;
  uint32_t trackIds[256];
  void* exrPixels;
  uint32_t exrBadLines;  // lines of the last OpenEXR read that did not decode and are 0
  uint32_t forcedRateNumerator, forcedRateDenominator;
  uint32_t adjustedRateNumerator, adjustedRateDenominator;
  int32_t alphaPremulIn, alphaPremulOut, noAlphaWeight;
  int32_t hdr;
  int32_t isFloat;
  int32_t whiteLevelNits;
  int32_t chromaticitiesPresent;
  float chromaticities[8];  // red x, y, green x, y, blue x, y, white x, y
  int32_t primariesDecided;
  int32_t convertPrimaries;
  float primariesMatrix[9];
  int32_t newFrameRead;
  int32_t currentIs8Bit;
  uint64_t workBufferCapacity[2];
  uint32_t sourceKind;  // the audio input's reader selector for the same file
  int32_t preloaded;
  int32_t preloadedResult;
  int64_t budgetCharge;
  int32_t readErrorSeen;
  int32_t outOfMemory;  // a read could not allocate its buffer; the frame in hand is not new
  uint8_t* korvaIndexes;  // the older-format handle's 8-bit destination, width x height
  void* soundOnlyPixels;  // a black 4 x 4 frame
  InputListState* list;   // a list or series (format 256): its entries and read-ahead
  int32_t readFailed;     // a list entry did not open, or an older-format frame did not read: the read ends
                          // with false after its message
  MfVideoReader* mfVideo;  // the system media reader (format 36)
  MovVideo* movVideo;      // the QuickTime reader (format 141)
};

// Opens an input. path: at most 32,767 characters; forced rate: the source's frames are taken at
// this rate (both terms non-zero, else ignored); adjusted rate: the output rate (likewise); filters
// may be null with a count of 0; include: the source frames to use (null for all); verb: the
// progress verb (null for "Processing"); message: may be null. Null on failure, after the message.
InputRecord* InputOpen(const char* path, uint32_t flags, uint32_t forcedNumerator, uint32_t forcedDenominator,
                       uint32_t adjustNumerator, uint32_t adjustDenominator, const FilterRecord* filters,
                       uint32_t filterCount, const FrameRangeList* include, const char* verb,
                       InputMessageCallback message);
// The work of InputOpen; also opens list entries (no filters, no adjusted rate, an empty verb).
InputRecord* InputOpenRecord(const char* path, uint32_t flags, uint32_t forcedNumerator, uint32_t forcedDenominator,
                             uint32_t adjustNumerator, uint32_t adjustDenominator, const FilterRecord* filters,
                             uint32_t filterCount, const FrameRangeList* include, const char* verb,
                             InputMessageCallback message);
// Closes what the record holds and frees it; null does nothing.
void InputClose(InputRecord* record);

// Float processing: 8-bit delivery not asked, and float asked or taken or the source HDR.
bool InputDoesFloat(const InputRecord* record);

// The source frame that output frame k shows.
uint32_t InputSourceFrame(const InputRecord* record, uint32_t outputIndex);

// A name ending in "|" and decimal digits: the length before the bar and the offset; *valid is false
// when the digits do not fit in 64 bits.
bool InputSplitOffset(const char* path, size_t* nameLength, uint64_t* offset, bool* valid);

// floor(value x a x b / (c x d)) in 128-bit arithmetic, at most UINT64_MAX; 0 when c or d is 0.
uint64_t InputScaleCount(uint64_t value, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
