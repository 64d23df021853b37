// What the JPEG stream layer, decoder and encoder share: the per-thread codec state, Huffman tables,
// the byte buffer with its bit reader, the marker walk and the kernel table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stillimage/jpeg.h"

// A fault inside the codec: thrown with a detail code and caught by the entry point that owns the work.
struct ImgJpegFault {
  int32_t detail;
};
[[noreturn]] void ImgJpegRaise(int32_t detail);

// End of image reached by the decoding walk (never returned by an entry point).
constexpr int32_t IMG_JPEG_EOI = -15;
constexpr uint32_t IMG_JPEG_BUFFER_BYTES = 65536;
constexpr int32_t IMG_JPEG_MAX_BLOCKS = 10;

// Zigzag (coding) order to natural order, with 16 more entries of 63 so positions up to 79 read safely.
extern const uint8_t ImgJpegZigzag[80];

struct ImgJpegHuffTable {
  // Decoding form.
  uint8_t lookLength[256];  // length (1 to 8) of the code an 8-bit prefix begins with, 0 when longer
  uint8_t lookSymbol[256];
  uint8_t values[256];      // in code order
  int32_t maxcode[18];      // largest code of each length, -1 when none; [17] is a sentinel
  int32_t mincode[17];
  int32_t valueIndex[17];
  uint8_t counts[16];
  int32_t valueCount;
  // An AC symbol and its extra bits together within a 9-bit prefix: value << 8 | run << 4 | bits
  // consumed; 0 where the prefix holds no such pair.
  int16_t fastAc[512];
  // Encoding form, by symbol.
  uint16_t code[256];
  uint8_t size[256];
  int32_t loadedOffset;     // the definition the table was last built from (0 = none)
};

// Builds the decoding (decoding = true) or encoding form from the counts and values held in the table;
// IMG_OK, or IMG_BAD_DATA (detail IMG_JPEG_HUFFMAN) for more than 256 values or counts that over-fill
// the code space. A table that fails is left empty: every code in it fails.
int32_t ImgJpegBuildHuffman(ImgJpegHuffTable* table, bool decoding);
// Empties a table: maxcode -1 for every length, so decoding any code raises IMG_JPEG_HUFFMAN.
void ImgJpegClearHuffman(ImgJpegHuffTable* table);

struct ImgJpegComponent {
  uint16_t h, v;    // sampling factors
  uint16_t tq;      // quantisation table selector
  const uint16_t* quant;
  uint16_t td;
  const ImgJpegHuffTable* dc;
  uint16_t ta;
  const ImgJpegHuffTable* ac;
  int32_t dcPrediction;
  uint32_t id;
  int32_t blocksAcross, blocksDown;  // blocks holding picture samples
  int32_t arrayAcross, arrayDown;    // blocks of the coefficient array (the padded MCU grid)
  int16_t* coefficients;             // raster order of blocks, 64 per block (progressive, multi-scan)
  uint8_t* plane;                    // the component's samples of one MCU row (stride = plane stride)
};

struct ImgJpegScan {
  int32_t count;       // Ns
  uint32_t ids[4];
  int32_t components[4];  // index of each scan component among the frame's
  int32_t ss, se, ah, al;
};

struct ImgJpegState {
  // Bit reader (and the encoder's bit writer).
  uint64_t bitAccumulator;
  int32_t bitCount;
  int32_t progressive;     // decoding: 1 for SOF2
  uint32_t stripRows = 0xFFFFFFFF;
  // Encoder: the JFIF density, set back to 1, 1, no units after every header written.
  int32_t densityX = 1, densityY = 1, densityUnits = 0;
  // Tables recorded by the marker walk: DC slots, AC slots, quantisation slots.
  ImgJpegTableSlot dcSlots[4], acSlots[4], quantSlots[4];
  int32_t detail;
  uint16_t restartInterval, restartCountdown;
  // Byte buffer.
  uint8_t* buffer;
  ImgIoCallbacks io;
  int32_t position, threshold, held;
  int64_t bufferOffset;    // file offset of buffer[0]
  int32_t zeroFill;        // zero bytes shifted in beyond the data, this decode
  int32_t pixelKind;       // 0 colour, 1 palette (encoder), 2 grey
  int32_t adobeTransform;
  // Frame.
  int32_t frameSeen;       // a frame header was read by this walk
  int32_t scanSeen;        // the decoding walk has passed an SOS
  int32_t componentCount;
  int32_t hmax, vmax;
  int32_t mcuWidth, mcuHeight, mcusAcross, mcusDown;
  int32_t scansDecoded;    // complete progressive scans
  int32_t multiScan;
  uint64_t coefficientBytes;  // what the coefficient arrays of the frame need
  int32_t eobRun;
  ImgJpegComponent components[4];
  ImgJpegScan scan;
  ImgJpegInfo info;
  ImgJpegHuffTable* dcTables[4];
  ImgJpegHuffTable* acTables[4];
  uint16_t* quantTables[4];
};

// The calling thread's codec state.
ImgJpegState& ImgJpegThread();

// Binds the source, allocates the buffer and resets the state for a header pass or decode.
int32_t ImgJpegOpen(ImgJpegState& s, const ImgSource& source);
// Frees every table, the buffer and the coefficient arrays, and closes the source.
void ImgJpegFreeState(ImgJpegState& s);
// Walks segments from the current position. Header pass (header = true): stops in front of the first
// SOS with IMG_OK. Decoding walk: stops after each SOS with the scan record filled; IMG_JPEG_EOI at
// EOI, and also (with detail IMG_JPEG_END) when the data ends after a finished progressive scan.
int32_t ImgJpegReadMarkers(ImgJpegState& s, bool header);
// Brings every table that a component selects up to date (once per scan).
void ImgJpegLoadHuffmanTables(ImgJpegState& s);
// Loads the four quantisation slots (once per decode).
void ImgJpegLoadQuantTables(ImgJpegState& s);
// Reads the next `size` bytes of the buffer, refilling it when the position passes the threshold.
void ImgJpegRefill(ImgJpegState& s);
// Returns the whole bytes still held in the bit accumulator to the stream.
void ImgJpegReturnBytes(ImgJpegState& s);
// Consumes a restart marker: drops the partial byte, skips to the marker, resets DC predictions,
// the end-of-band run and the countdown.
void ImgJpegRestart(ImgJpegState& s);

// Tops the bit accumulator up from the buffer; beyond the data, zero bytes until `need` bits are held.
void ImgJpegFillBits(ImgJpegState& s, int32_t need);

// The fast path of filling: eight bytes without a 0xFF among them, well inside the buffer, are
// shifted in whole; anything else goes through ImgJpegFillBits.
inline void ImgJpegTopUp(ImgJpegState& s, int32_t need) {
  if (s.position + 8 <= s.threshold) {
    uint64_t word;
    __builtin_memcpy(&word, s.buffer + s.position, 8);
    word = __builtin_bswap64(word);
    const uint64_t inverted = ~word;
    // No byte of the word is 0xFF when no byte of its inverse is zero.
    if (!((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull)) {
      const int32_t bytes = (63 - s.bitCount) >> 3;
      s.bitAccumulator = s.bitAccumulator << (8 * bytes) | word >> (64 - 8 * bytes);
      s.bitCount += 8 * bytes;
      s.position += bytes;
      return;
    }
  }
  ImgJpegFillBits(s, need);
}

inline uint32_t ImgJpegGetBits(ImgJpegState& s, int32_t n) {
  if (s.bitCount < n) ImgJpegTopUp(s, n);
  s.bitCount -= n;
  return static_cast<uint32_t>(s.bitAccumulator >> s.bitCount) & ((1u << n) - 1);
}

// The signed value of an s-bit magnitude category.
inline int32_t ImgJpegExtend(uint32_t v, int32_t s) {
  return v < (1u << (s - 1)) ? static_cast<int32_t>(v) + 1 - (1 << s) : static_cast<int32_t>(v);
}

inline int32_t ImgJpegDecodeSymbol(ImgJpegState& s, const ImgJpegHuffTable* t) {
  if (s.bitCount < 16) ImgJpegTopUp(s, 16);
  uint32_t peek = static_cast<uint32_t>(s.bitAccumulator >> (s.bitCount - 8)) & 0xFF;
  if (int32_t length = t->lookLength[peek]) {
    s.bitCount -= length;
    return t->lookSymbol[peek];
  }
  int32_t l = 9;
  int32_t code = static_cast<int32_t>(s.bitAccumulator >> (s.bitCount - 9)) & 0x1FF;
  while (code > t->maxcode[l]) {
    if (++l > 16) ImgJpegRaise(IMG_JPEG_HUFFMAN);
    code = static_cast<int32_t>(s.bitAccumulator >> (s.bitCount - l)) & ((1 << l) - 1);
  }
  s.bitCount -= l;
  return t->values[(t->valueIndex[l] + code - t->mincode[l]) & 0xFF];
}

// Annex K tables (counts then values) shared with the encoder.
extern const uint8_t ImgJpegLumaDcCodes[16 + 12], ImgJpegChromaDcCodes[16 + 12];
extern const uint8_t ImgJpegLumaAcCodes[16 + 162], ImgJpegChromaAcCodes[16 + 162];

// ---- Kernels ----
struct ImgJpegKernels {
  // Dequantises 64 coefficients (natural order; products wrap to 16 bits) and writes the 8 x 8 samples
  // of their inverse transform at `out`, `stride` bytes between rows.
  void (*idct)(const int16_t* coefficients, const uint16_t* quant, uint8_t* out, ptrdiff_t stride);
  // YCbCr samples to blue-green-red pixels.
  void (*ycbcrToBgr)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int32_t count);
  // Forward transform of 8 x 8 samples and quantisation by divisors (8 x the written values) to 64
  // coefficients in natural order.
  void (*fdctQuantize)(const uint8_t* samples, ptrdiff_t stride, const uint16_t* divisors, int16_t* out);
  // Blue-green-red pixels to Y, Cb and Cr samples.
  void (*bgrToYcbcr)(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t count);
};

void ImgJpegKernelsScalar(ImgJpegKernels* k);
// The sample every position of a block takes when only its DC coefficient is nonzero: what `idct`
// gives for such a block.
uint8_t ImgJpegIdctFlat(int16_t coefficient, uint16_t quant);
void ImgJpegKernelsSse2(ImgJpegKernels* k);
void ImgJpegKernelsAvx2(ImgJpegKernels* k);
// The table for a CPU feature word (CPU_SSE2, CPU_AVX2 bits), and for this processor.
void ImgJpegKernelsFill(ImgJpegKernels* k, uint32_t featureWord);
const ImgJpegKernels& ImgJpegKernelsForCpu();

// Colour tables of the decoder (rounded down, as libjpeg does).
struct ImgJpegColourTables {
  int32_t crR[256], cbB[256], crG[256], cbG[256];
};
const ImgJpegColourTables& ImgJpegColour();
