// Records and routines that the parts of the ProRes decoder share: the frame as a chain of byte
// blocks, the destination and converter records, the picture, job and slice records, the bit reader
// and coefficient decoder, the inverse transforms and the worker pool.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cpu_features.h"
#include "prores/prores.h"

// ---- The frame's bytes ---------------------------------------------------------------------------

// The frame is the concatenation of the nodes of a chain; a byte past the end of the chain reads as 0.
struct ProResBufferChain {
  const uint8_t* data;
  uint64_t size;
  const ProResBufferChain* next;
};

// A position in a chain: the byte at ptr, left bytes to the end of its node, then the nodes from next.
struct ProResChainCursor {
  const uint8_t* ptr;
  uint64_t left;
  const ProResBufferChain* next;
};

ProResChainCursor ProResChainStart(const ProResBufferChain* chain);
// The byte `offset` bytes after the cursor, 0 past the end of the chain.
uint8_t ProResChainByte(ProResChainCursor cursor, uint64_t offset);
uint32_t ProResChainBe16(ProResChainCursor cursor, uint64_t offset);
uint32_t ProResChainBe32(ProResChainCursor cursor, uint64_t offset);
// The cursor moved on by n bytes; past the end of the chain it stands on an empty node.
ProResChainCursor ProResChainAdvance(ProResChainCursor cursor, uint64_t n);
// Bytes from the cursor to the end of the chain.
uint64_t ProResChainBytesLeft(ProResChainCursor cursor);

// ---- Destination and converters ------------------------------------------------------------------

// Bytes per pixel of a pixel format as a fraction (v210: 8 / 3); 0 / 1 for a code outside the table.
struct ProResPixelSize {
  int32_t numerator;
  int32_t denominator;
};
ProResPixelSize ProResBytesPerPixel(uint32_t pixelFormat);

// The caller's buffer as the decoder keeps it, with the output table of the 8-bit RGB converters.
struct ProResDestination {
  uint8_t* base;
  int32_t rowBytes;
  uint32_t pixelFormat;
  int32_t width;
  int32_t height;
  const void* outputLut;
};

// One macroblock's samples into its output pixels: destination of its top-left pixel, the samples
// (blocks of (8 >> h) x (8 >> v) values at the picture's precision), destination row bytes, rows to
// write, alpha of its top-left pixel (or null) and alpha row bytes, matrix code, output table.
using ProResConvertFn = void (*)(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows,
                                 const uint8_t* alpha, int32_t alphaRowBytes, int32_t matrixCode,
                                 const void* outputLut);

struct ProResOutputConverter {
  const ProResDestination* buffer;
  int32_t chromaFormat;    // 2 = 4:2:2, 3 = 4:4:4
  uint8_t alpha;           // an alpha plane is decoded for this frame
  uint8_t direct;          // 1: writes the caller's rows; 0: writes a band a second pass finishes
  uint32_t effectiveCode;  // the format the converter writes
  int32_t bytesPer16;      // output bytes of one macroblock column in one row
  ProResConvertFn general;
  ProResConvertFn aligned;  // for destinations, row bytes and bytesPer16 at multiples of 16
  int32_t storeFence;
};

// Fills the converter record for a destination, the frame's chroma format, the reduction shifts (h, v)
// (v already lowered for one field) and whether an alpha plane is decoded. Returns 0, -1 when the
// format has no converter for this frame, or -3 for a reduced decode into a format whose converters
// only write full-size macroblocks.
int32_t ProResSelectConverter(ProResOutputConverter* converter, const ProResDestination* buffer, int32_t chromaFormat,
                              int32_t h, int32_t v, uint8_t alpha);

// A converter family's table of this process: filled once from the CPU feature word (probed first if
// nobody has), by fill(table, featureWord).
template <class Table>
const Table& ProResKernelsOfProcess(void (*fill)(Table*, uint32_t)) {
  static const Table table = [fill] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    Table filled;
    fill(&filled, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return filled;
  }();
  return table;
}

// A family of general and aligned members: the scalar twins, each replaced by the SSE2 member where
// the feature word has SSE2.
template <class Table, size_t N>
void ProResFillMembers(Table* table, const ProResConvertFn (&scalar)[N], const Table& sse2, uint32_t featureWord) {
  for (size_t m = 0; m < N; ++m) {
    table->general[m] = table->aligned[m] = scalar[m];
    if (!CpuHasAll(featureWord, CPU_SSE2)) continue;
    CpuUpgradeKernel(table->general[m], sse2.general[m]);
    CpuUpgradeKernel(table->aligned[m], sse2.aligned[m]);
  }
}

// Output precision in bits of the inverse transforms for a converter's effective code; 0 when the
// code has no converter.
int32_t ProResPrecisionForCode(uint32_t effectiveCode);

// ---- Bit reader and coefficients ----------------------------------------------------------------

struct ProResBitReader {
  uint64_t buffer;  // unread bits, most significant first; the top 32 are the window
  int32_t valid;    // bits below the window
  const uint8_t* read;
  const uint8_t* wordsEnd;
  const uint8_t* end;
  int32_t zeroFill;  // zero bits supplied past the end of the data, at most 63
};

void ProResBitReaderInit(ProResBitReader* reader, const uint8_t* data, uint32_t length);

// A reader's state in locals while one component or plane is decoded: the window is the top 32 bits of
// buffer; Consume refills once when the bits below the window run out.
struct ProResBits {
  uint64_t buffer;
  int32_t valid;
  const uint8_t* read;
  const uint8_t* wordsEnd;
  const uint8_t* end;
  int32_t zeroFill;

  uint32_t Window() const { return uint32_t(buffer >> 32); }

  // Consumes n bits (1 to 32).
  void Consume(int32_t n) {
    buffer <<= n;
    valid -= n;
    if (valid >= 0) return;
    uint32_t word;
    if (read < wordsEnd) {
      word = uint32_t(read[0]) << 24 | uint32_t(read[1]) << 16 | uint32_t(read[2]) << 8 | read[3];
      read += 4;
    } else {
      word = 0;
      const int32_t bytes = int32_t(end - read);
      for (int32_t i = 0; i < bytes; ++i) word |= uint32_t(read[i]) << (24 - 8 * i);
      read = end;
      zeroFill += 32 - 8 * bytes;
      if (zeroFill > 63) zeroFill = 63;
    }
    buffer |= uint64_t(word) << -valid;
    valid += 32;
  }

  // The next n bits (1 to 16), consumed.
  uint32_t Take(int32_t n) {
    const uint32_t bits = Window() >> (32 - n);
    Consume(n);
    return bits;
  }
};

inline ProResBits ProResBitsOf(const ProResBitReader& r) {
  return {r.buffer, r.valid, r.read, r.wordsEnd, r.end, r.zeroFill};
}

// Decodes one component's coefficients into 2^blockExp blocks at blocks + k * 2^strideExp, keeping
// `count` scan positions per block. The slots must be zero on entry.
void ProResDecodeCoefficients(ProResBitReader* reader, int16_t* blocks, int32_t blockExp, int32_t count,
                              int32_t strideExp, const int8_t* scan);

// The scan table of an interlace mode at horizontal reduction h, or null.
const int8_t* ProResSelectScanTable(int32_t interlaceMode, int32_t h);

// Codebook descriptors by index, and a codeword decoded by the codeword rule from a 32-bit window.
extern const uint8_t kProResCodebooks[10];
struct ProResCodeword {
  int32_t length;  // bits; 0 when the codeword does not end within the window
  uint32_t value;
};
ProResCodeword ProResDecodeCodeword(uint32_t window, uint8_t descriptor);

// One entry of the run/level pair table.
struct ProResPairEntry {
  uint16_t length;  // bits of both codewords without the sign; 0 = not both within 10 bits
  uint8_t run;
  uint8_t levelMinus1;
};
// [run codebook index][level codebook index][next 10 bits], built once.
const ProResPairEntry* ProResPairTable();

// ---- Inverse transforms -------------------------------------------------------------------------

// (coefficients, samples, precision p, scaled quantisation matrix): one block of the kept corner.
using ProResTransformFn = void (*)(const int16_t* coefficients, int16_t* samples, int32_t precision,
                                   const int16_t* quant);

void ProResIdct8x8C(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct8x8FloatC(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct8x4(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct4x8(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct4x4(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct4x2(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct2x4(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct2x2(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct2x1(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct1x2(const int16_t*, int16_t*, int32_t, const int16_t*);
void ProResIdct1x1(const int16_t*, int16_t*, int32_t, const int16_t*);

// The two full-size transforms of one processor level: the 128-bit integer one (idct8x8) and the
// 256-bit single-precision one (idct8x8Float). They are not bit-identical to each other.
struct ProResIdctKernels {
  ProResTransformFn idct8x8;
  ProResTransformFn idct8x8Float;
};
void ProResIdctKernelsFill(ProResIdctKernels* kernels, uint32_t featureWord);

// The transform for reduction shifts (h, v); null for a pair the frame decode never forms.
ProResTransformFn ProResSelectTransform(int32_t h, int32_t v, bool avx);

// ---- Frame, pictures, jobs, slices ----------------------------------------------------------------

struct ProResFrameHeader {
  int32_t headerSize;
  int32_t width;
  int32_t height;
  int32_t chromaFormat;
  int32_t interlaceMode;
  int32_t matrixCode;
  int32_t alphaType;
  uint8_t loadLuma;
  uint8_t loadChroma;
  uint8_t lumaMatrix[64];
  uint8_t chromaMatrix[64];
};

// The header of the frame at the cursor (header offset already applied) in the standard layout, or
// in the second layout when `second` is set; returns the header size, 0 when malformed.
int32_t ProResParseFrameHeader(ProResFrameHeader* header, ProResChainCursor cursor, bool second);

using ProResAlphaDecodeFn = bool (*)(ProResBitReader* reader, uint8_t* destination, int32_t rowBytes, int32_t width,
                                     int32_t height);

struct ProResAlphaDecoder {
  int32_t alphaType;       // the frame's, kept even when nothing is decoded
  int32_t bytesPerSample;  // 0 when no alpha plane is decoded
  ProResAlphaDecodeFn decode;
};

// Fills the record: the frame's alpha type always; the sample size of the requested pixel format and
// the decoder for alpha types 1 and 2 unless alpha is discarded.
void ProResSelectAlphaDecoder(ProResAlphaDecoder* decoder, int32_t alphaType, uint32_t pixelFormat, uint8_t discard);
// The eight decoders: one slice's plane into 8-bit, video-range 8-bit, 16-bit or float samples from
// 8-bit or 16-bit codes; true when every value the codes produced is the maximum.
bool ProResAlphaDecode8To8(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);
bool ProResAlphaDecode16To8(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);
bool ProResAlphaDecode8ToVideo8(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);
bool ProResAlphaDecode16ToVideo8(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);
bool ProResAlphaDecode8To16(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);
bool ProResAlphaDecode16To16(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);
bool ProResAlphaDecode8ToFloat(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);
bool ProResAlphaDecode16ToFloat(ProResBitReader*, uint8_t*, int32_t, int32_t, int32_t);

struct ProResPictureParams {
  ProResChainCursor cursor;
  uint8_t* destination;
  int32_t destRowBytes;
  int32_t destRows;
  int32_t width;
  int32_t height;
  int32_t h;
  int32_t v;
  int32_t chromaFormat;
  int32_t blocksPerMacroblock;
  const int8_t* scanTable;
  int32_t coefficientLimit;
  const ProResAlphaDecoder* alphaDecoder;
  ProResTransformFn transform;
  int32_t precision;
  const ProResOutputConverter* converter;
  int32_t matrixCode;
  const uint8_t* lumaMatrix;
  const uint8_t* chromaMatrix;
  const void* outputLut;
};

struct ProResPictureHeader {
  const ProResPictureParams* params;
  int32_t headerSize;
  int32_t mbColumns;
  int32_t mbRows;
  int32_t log2SliceWidth;
  int32_t slicesPerRow;
  int32_t sliceCount;
};

// Fills the picture header of params' picture; rows and slice count stay 0 when it is refused (a
// header size below 8 or past the data, or a slice index that runs past the data).
void ProResReadPictureHeader(ProResPictureHeader* header, const ProResPictureParams* params);
int32_t ProResSlicesPerRow(int32_t columns, int32_t log2Size);

struct ProResSlice {
  ProResChainCursor cursor;
  int32_t size;
  int32_t mbCount;
  int32_t rows;
  const ProResPictureParams* params;
  ProResConvertFn converter;
  uint8_t* destination;
  int32_t rowBytes;
  uint8_t* alpha;
  int32_t alphaRowBytes;
};

struct ProResJob {
  ProResSlice* firstSlice;
  int32_t sliceCount;
  int32_t mbColumns;
  uint8_t* destination;
  uint8_t opaque;
};

void ProResBuildSliceList(const ProResPictureHeader* header, ProResJob* jobs, ProResSlice* slices);

// ---- Slices ---------------------------------------------------------------------------------------

// Per-worker slice state: the matrices scaled for the last quantiser, and the working storage of one
// slice (coefficients of up to 8 macroblocks of 12 blocks, one macroblock's samples, and room to gather a component
// whose bytes cross chain nodes: a slice is at most 65535 bytes).
struct alignas(64) ProResSliceContext {
  int16_t lumaQuant[64];
  int16_t chromaQuant[64];
  int32_t quantiser;
  alignas(32) int16_t coefficients[96 * 64];
  alignas(32) int16_t samples[12 * 64];  // one macroblock, converted right after its transforms
  uint8_t gather[65536];
};

ProResSliceContext* ProResSliceContextInit(ProResSliceContext* context);

// The slice header: its size in bytes, or 0 when invalid.
int32_t ProResParseSliceHeader(const ProResSlice* slice, int32_t* qscale, int32_t* lumaSize, int32_t* cbSize,
                               int32_t* crSize, int32_t* alphaSize);
bool ProResDecodeSlice(ProResSliceContext* context, const ProResSlice* slice);

// ---- Worker pool -----------------------------------------------------------------------------------

struct ProResMutex {
  pthread_mutex_t mutex;
  uint32_t owner;  // the thread that last asked for the lock, for the debug message
};
struct ProResCondition {
  pthread_cond_t cond;
};

int32_t ProResMutexInit(ProResMutex* mutex);
int32_t ProResMutexLock(ProResMutex* mutex);
int32_t ProResMutexUnlock(ProResMutex* mutex);
int32_t ProResMutexDestroy(ProResMutex* mutex);
int32_t ProResCondInit(ProResCondition* cond);
int32_t ProResCondDestroy(ProResCondition* cond);
int32_t ProResCondWait(ProResCondition* cond, ProResMutex* mutex);
int32_t ProResCondBroadcast(ProResCondition* cond);
int32_t ProResCondSignal(ProResCondition* cond);

struct alignas(64) ProResWorkerScratch {
  uint8_t* band;
  int32_t bandCapacity;
  int32_t bandRowBytes;
  uint8_t* alphaBand;
  int32_t alphaCapacity;
  int32_t alphaRowBytes;
  ProResSliceContext* sliceContext;
};

struct ProResThreadPool;
struct ProResWorkerRecord {
  pthread_t thread;
  bool started;
  ProResThreadPool* pool;
  ProResWorkerScratch* scratch;  // set by the worker before it first goes idle
};

struct alignas(64) ProResThreadPool {
  int32_t threadCount;
  int32_t workerTotal;
  int32_t throttleLimit;
  int32_t idleWorkers;
  int32_t throttleWaiters;
  ProResWorkerRecord* workers;
  ProResMutex lock;
  ProResCondition work;
  ProResCondition throttle;
  ProResCondition done;
  uint8_t batchActive;
  ProResJob* jobCursor;
  ProResJob* jobEnd;
  uint8_t exiting;
  uint8_t startFailed;
  void (**hookSlot)();
};

ProResThreadPool* ProResPoolCreate(int32_t count, void (**hookSlot)());
void ProResPoolDestroy(ProResThreadPool* pool);
// Grows every worker's band and alpha band to 16 rows of the given row bytes while the workers are
// parked; false when memory runs out (what was had is kept).
bool ProResPoolReserve(ProResThreadPool* pool, int32_t bandRowBytes, int32_t alphaRowBytes);
// Publishes jobs [first, end) and waits until every worker is idle again.
void ProResPoolRun(ProResThreadPool* pool, ProResJob* first, ProResJob* end);
void ProResRunJob(ProResWorkerScratch* scratch, ProResJob* job);

struct ProResDecoder {
  std::vector<ProResJob> jobs;
  std::vector<ProResSlice> slices;
  ProResThreadPool* pool;
  void (*startHook)();
  uint8_t avx;
};

struct ProResDecoderCell {
  ProResDecoder* decoder;
};

// The frame decode behind ProResDecodeFrame. internalScale 1 to 11 (see ProResReductionShifts);
// opaque, when not null, receives whether the frame is fully opaque; converterOverride, when not null,
// replaces the converter selection (its chroma format must be the frame's, else -1).
int32_t ProResDecodeFrameInternal(ProResDecoder* decoder, const ProResBufferChain* chain,
                                  const ProResDestination* destination, int32_t internalScale, uint8_t discardAlpha,
                                  uint8_t* opaque, const ProResOutputConverter* converterOverride);

// Reduction shifts (h, v') of an internal scale for a frame that is interlaced or not; false for a
// scale outside 1 to 11.
bool ProResReductionShifts(int32_t internalScale, bool interlaced, int32_t* h, int32_t* v);
