// TIFF reading and writing. The reader takes baseline TIFF files of either byte order: uncompressed,
// PackBits and LZW strips (with horizontal differencing) of grey, palette, RGB, RGBA, grey with alpha
// and CMYK images, and JPEG strips (compression 7, and old-style compression 6 with one stream), into
// an ImgDescriptor, and CCITT fax strips (Modified Huffman, T.4, T.6) into 1-bit descriptors. The writer stores 32-bit rows
// as LZW-compressed RGB or RGBA with horizontal differencing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "stillimage/image_frame.h"

// Result codes of the TIFF reader beside the library's own.
enum : int32_t {
  IMG_TIFF_BAD = -6,         // not a TIFF, a malformed directory, a zero size, a read failure while decoding
  IMG_TIFF_RUNS_FULL = -44,  // a fax row holds more changes than its width allows
  IMG_TIFF_NO_PAGE = -51,    // the chain has no such page
};

// One directory as read (the starting values in brackets).
struct ImgTiffDirectory {
  int32_t byteOrder;          // 18761 little-endian, 19789 big-endian [0]
  int32_t width;              // [0]
  int32_t height;             // [0]
  int32_t bitsPerSample;      // [1]
  int32_t compression;        // [1]
  int32_t samplesPerPixel;    // [1]
  int32_t photometric;        // [1]
  int32_t planarConfig;       // [1]
  int32_t bitsPerPixel;       // [1]
  int32_t xResolution;        // [0]
  int32_t yResolution;        // [0]
  int32_t resolutionUnit;     // [2]
  int32_t fillOrder;          // [1]
  int32_t rowsPerStrip;       // [1]
  int32_t orientation;        // [1]
  int32_t entriesOffset;      // file offset of the directory's entries [0]
  int32_t pageIndex;          // [0]
};

// What ImgTiffGetInfo reports of the first directory.
struct ImgTiffInfo {
  int32_t byteOrder, width, height, bitsPerSample, compression, samplesPerPixel, photometric, planarConfig,
      bitsPerPixel;
};

// The largest image the reader decodes (pixels), and the largest row of raw samples; larger ones give
// IMG_NO_MEMORY before anything is allocated.
constexpr uint64_t IMG_TIFF_MAX_PIXELS = uint64_t{1} << 28;
constexpr uint64_t IMG_TIFF_MAX_ROW_BYTES = uint64_t{1} << 28;

int32_t ImgTiffGetInfo(const char* path, ImgTiffInfo* info);
// Fills up to 256 entries blue, green, red, 0 from the ColorMap; returns how many.
int32_t ImgTiffGetPalette(const char* path, uint8_t* palette);
// Loads the first page into rows of 32-bit blue, green, red, alpha pixels, top row first.
int32_t ImgTiffLoad(const char* path, void* destination, int32_t pitch, int32_t width, int32_t height);

// The general forms over a path or a memory block. Page mode 0 takes the directory whose page index
// (its position in the chain, or its PageNumber) equals `page`; page mode 1 the directory `page` links
// down the chain. Page -1 is the first directory either way.
int32_t ImgTiffReadDirectoryFrom(const ImgSource& source, ImgTiffDirectory* directory, int32_t page, int32_t pageMode);
int32_t ImgTiffReadDirectoryMem(const void* pointer, uint32_t size, ImgTiffDirectory* directory, int32_t page);
int32_t ImgTiffLoadFrom(const ImgSource& source, void* destination, int32_t pitch, int32_t width, int32_t height);
// Loads into a descriptor of 1 bit (bilevel), 8 bits (4- to 8-bit grey and palette), 16 or 32 bits
// (one sample of that size) or 24 bits (RGB, RGBA, CMYK). An 8-bit alpha descriptor, when given and
// large enough, receives the alpha samples of RGBA and grey-with-alpha images.
int32_t ImgTiffLoadDescriptor(const ImgSource& source, ImgDescriptor* descriptor, int32_t page, int32_t pageMode,
                              ImgDescriptor* alpha);
int32_t ImgTiffPaletteFrom(const ImgSource& source, uint8_t* palette, int32_t page, int32_t pageMode);

// JPEG strips whose tables lie in the JPEGTables field: while the reader decodes them, the JPEG decoder
// reads those tables through this call. Reads `bytes` bytes at the offset a table slot records from the
// TIFF file being decoded (zeros past its end) and leaves the file's read position as it was. Returns
// the bytes read from the file, or IMG_TIFF_BAD outside such a decode or when a read fails.
int32_t ImgTiffReadRecorded(const ImgJpegTableSlot* slot, void* buffer, uint32_t bytes);
// Empties the thread's TIFF quantisation and Huffman table slots.
void ImgTiffClearJpegSlots();

// PackBits: decodes into out[0, count) from in[0, available); header 128 is a no-op and runs past
// `count` are cut. Returns the input bytes consumed.
uint32_t ImgPackBitsDecode(const uint8_t* in, uint32_t available, uint8_t* out, uint32_t count);

// LZW decoding (TIFF variant, codes most significant bit first, early change). The work area of one
// image: the string table, a batch of extracted codes, the input window and the row buffer.
constexpr uint32_t IMG_TIFF_LZW_BATCH = 16384;  // codes extracted at a time
constexpr uint32_t IMG_TIFF_LZW_INPUT = 65536;  // bytes read at a time
struct ImgTiffLzwDecoder {
  uint64_t tail[4096];    // an entry's last 1 to 8 string bytes (from a multiple of 8 on), first byte lowest
  uint16_t head[4096];    // the entry whose string is what comes before those bytes
  uint16_t length[4096];  // string length
  uint8_t first[4096];    // first byte of the string
  uint16_t codes[IMG_TIFF_LZW_BATCH];
  uint8_t input[IMG_TIFF_LZW_INPUT];
  std::unique_ptr<uint8_t[]> row;  // one row of raw samples and room for the longest string
  uint64_t rowBytes;
};
// A work area for rows of `rowBytes` bytes (throws std::bad_alloc).
std::unique_ptr<ImgTiffLzwDecoder> ImgTiffLzwDecoderCreate(uint64_t rowBytes);
// Supplies up to `bytes` bytes of the strip into buffer; returns how many, 0 when none are left.
using ImgTiffLzwRead = std::function<uint32_t(uint8_t* buffer, uint32_t bytes)>;
// Decodes one strip, which must begin with a Clear code: every complete row goes to deliver(row index
// in the strip, bytes), which may change the bytes, until `rows` rows are out or the data ends.
// Returns the rows delivered, or IMG_CORRUPT.
int64_t ImgTiffLzwDecodeStrip(ImgTiffLzwDecoder* decoder, const ImgTiffLzwRead& read, uint32_t rows,
                              const std::function<void(uint32_t, uint8_t*)>& deliver);

// Fax strips. The lookup tables, built once per image: run-length codes by their leading 13 bits
// (code length << 8 | code index, 0 where no code begins) and two-dimensional modes by their leading 7.
struct ImgTiffFaxTables {
  uint16_t white[8192], black[8192];
  uint8_t modes[128];
};
void ImgTiffFaxBuildTables(ImgTiffFaxTables* tables);
// Decodes `rows` rows of `width` pixels from one strip of compression 2 (Modified Huffman), 3 (T.4,
// two-dimensional when T4Options bit 0 is set) or 4 (T.6); each strip starts against an all-white line.
// Every row goes to deliver(row index, bits) as whole bytes, most significant bit first, white bits 1.
// Returns IMG_OK, IMG_CORRUPT (no code matches, a change backwards or past the width, data ending
// early), IMG_TIFF_RUNS_FULL (more changes than the row allows) or IMG_TOO_LARGE (two-dimensional
// coding wider than 65535).
int32_t ImgTiffFaxDecodeStrip(const ImgTiffFaxTables& tables, int32_t compression, bool twoDimensional,
                              const uint8_t* in, uint32_t size, uint32_t width, uint32_t rows,
                              const std::function<void(uint32_t, uint8_t*)>& deliver);

// The LZW encoder's state: a hash table of (prefix, byte) keys and their codes, reused for every strip.
constexpr uint32_t IMG_TIFF_LZW_SLOTS = 9001;
struct ImgTiffLzwState {
  int32_t keys[IMG_TIFF_LZW_SLOTS];
  uint16_t codes[IMG_TIFF_LZW_SLOTS];
};

// Encodes `count` bytes (at least one) as one complete LZW stream (Clear first, End of Information
// last); returns the bytes written to output, which needs room for count * 3 / 2 + 32 bytes.
uint32_t ImgTiffLzwEncode(ImgTiffLzwState* state, const uint8_t* bytes, uint32_t count, uint8_t* output);

// Saves rows of 32-bit blue, green, red, alpha pixels (top row first, the pitch may be negative) as a
// little-endian LZW TIFF with horizontal differencing: RGB, or RGBA with an unassociated alpha sample.
// The resolution comes from the thread's TIFF resolution fields, which a successful save sets back to
// 300 pixels per inch. A failed save leaves no file and an existing one untouched.
int32_t ImgTiffSaveBuffer(const char* path, const void* rows, int32_t pitch, int32_t width, int32_t height, int32_t alpha);
int32_t ImgTiffSaveFrom(const ImgTarget& target, const void* rows, int32_t pitch, int32_t width, int32_t height,
                        int32_t alpha);
