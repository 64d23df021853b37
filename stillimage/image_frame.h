// The frame of the still-image library: result codes, the per-thread state, sources and targets
// (files and memory blocks) behind one set of I/O callbacks, the bottom-up image descriptor and the
// bit-level row functions that the format readers share.
//
// Every entry point returns an int32: 0 or a count on success, a negative IMG_ code on failure.
// All state lives in the calling thread's block, so threads load and save stills at once without locks.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes of the library.
enum : int32_t {
  IMG_OK = 0,
  IMG_BAD_SIZE = -1,          // zero width or height, short pitch, rectangle outside the image
  IMG_WRITE_SHORT = -3,       // a write was short; the target is not replaced
  IMG_CANNOT_OPEN = -4,       // the source cannot be opened for reading
  IMG_UNSUPPORTED = -9,       // compression or layout not supported
  IMG_CANNOT_CREATE = -10,    // the target cannot be created
  IMG_COMPRESSED = -12,       // the descriptor is compressed
  IMG_NO_MEMORY = -14,        // out of memory (also: compressor cannot be made, target cannot be collected)
  IMG_TGA_BAD = -25,          // TGA header not supported or data missing
  IMG_BAD_DEPTH = -26,        // bit depth not supported for this operation
  IMG_NOT_BMP = -27,          // no "BM" signature, or a header shorter than 40 bytes
  IMG_NULL_POINTER = -42,     // a required pointer is null
  IMG_BAD_DATA = -43,         // bad or unsupported data (JPEG); the cause is in the codec's detail code
  IMG_MEM_UNREADABLE = -52,   // a memory source is missing (BMP, JPEG)
  IMG_CORRUPT = -62,          // a fault while decoding image data (JPEG)
  IMG_PNG_FAULT = -63,        // a PNG fault; the detail is in the thread's last error
  IMG_PNG_DEFLATE_EMPTY = -64, // PNG compression produced nothing
  IMG_TOO_LARGE = -73         // too large for the format (TGA above 65535 pixels a side)
};

// Detail codes that the PNG reader and writer leave in the thread's last error.
enum : int32_t {
  IMG_PNG_UNKNOWN_CRITICAL = -100,
  IMG_PNG_IHDR_LENGTH = -102,
  IMG_PNG_BIT_DEPTH = -103,
  IMG_PNG_COLOUR_TYPE = -104,
  IMG_PNG_DEPTH_FOR_TYPE = -105,  // reader: depth not allowed for the colour type; writer: no PNG form
  IMG_PNG_INTERLACE = -106,
  IMG_PNG_COMPRESSION = -107,
  IMG_PNG_FILTER_METHOD = -108,
  IMG_PNG_ZERO_SIZE = -109,
  IMG_PNG_SIGNATURE = -110,
  IMG_PNG_CRC = -111,
  IMG_PNG_READ = -113,            // a read or seek failed, or the data ended early
  IMG_PNG_MEMORY = -114,          // out of memory, or the image exceeds the pixel budget
  IMG_PNG_INFLATE = -115,         // inflating failed or gave another size than the image needs
  IMG_PNG_DEFLATE = -116,
  IMG_PNG_WRITE = -117,
};

// The binding of one open source or target. Positions are 32-bit: files of 4 GiB or more are not
// supported. read and write return nonzero on success; a read that delivers fewer bytes than asked
// has met the end of the data. seek returns the new position or IMG_SEEK_FAILED; method 0 counts
// from the start, 1 from the current position, 2 from the end.
struct ImgIoCallbacks {
  intptr_t handle;
  int (*read)(intptr_t handle, void* buffer, uint32_t bytes, uint32_t* bytesRead);
  int (*write)(intptr_t handle, const void* buffer, uint32_t bytes, uint32_t* bytesWritten);
  uint32_t (*seek)(intptr_t handle, int32_t distance, int method);
  void (*close)(intptr_t handle);
};
constexpr uint32_t IMG_SEEK_FAILED = 0xFFFFFFFF;

// Memory slots: four sources and four targets per thread.
constexpr int IMG_MEM_SLOTS = 4;
constexpr uint32_t IMG_MEM_READ_ACCESS = 0x80000000;

struct ImgMemSource {
  int32_t inUse;  // the slot number while open
  const uint8_t* base;
  uint32_t size;
  int32_t position;
};
struct ImgMemPiece;
struct ImgMemTarget {
  int32_t inUse;
  ImgMemPiece* pieces;  // in the order written
  uint32_t pieceCount;
  uint32_t pieceCapacity;
  uint32_t position;
  uint32_t size;  // highest position reached
};

// The BMP reader's and writer's values for the image at hand (set up by each call).
struct ImgBmpState {
  ImgIoCallbacks io;
  int32_t width, rows;        // columns and rows to transfer
  int32_t kind;               // decode kind (bmp.cpp)
  uint32_t masks[3];          // red, green, blue bit fields
  uint8_t* work;              // the work buffer: unread bytes from `cursor` to `fill`
  uint32_t cursor, threshold, fill, capacity;
  int32_t longHeader;         // 0 for the 12-byte OS/2 header
  int32_t topDown;
  uint32_t paletteCount;      // biClrUsed as normalised
  uint64_t paletteOffset;     // header size + 14
  uint32_t pixelOffset;       // bfOffBits
};

// Where a JPEG table's definition lies in a file: for Huffman tables the offset of its 16 counts and
// its value count, for quantisation tables the offset of its first value and its precision (0 = 8-bit
// entries). Offset 0 = never defined.
struct ImgJpegTableSlot {
  void* table;
  int32_t offset;
  uint16_t count;
};

// What the TIFF reader holds while it decodes JPEG strips whose tables lie in its JPEGTables field.
struct ImgTiffState {
  const ImgIoCallbacks* io;  // the TIFF file being decoded, null outside such a decode
  uint32_t size;             // its size
  int32_t tablesMode;        // 1 while strip streams take the tables they lack from the slots below
  ImgJpegTableSlot quantSlots[4], dcSlots[4], acSlots[4];
};

// The per-thread block: created with the thread from the template values, never freed explicitly.
struct ImgThreadState {
  int32_t pngResolutionX = 11812;  // pixels per unit written into pHYs
  int32_t pngResolutionY = 11812;
  int32_t pngResolutionUnit = 1;   // 1 = metre
  int32_t lastError = 0;           // detail code of the last PNG failure
  ImgIoCallbacks pngOutput = {};   // the binding of the current PNG save
  int32_t tiffResolutionX = 300;   // XResolution and YResolution written by the next TIFF save
  int32_t tiffResolutionY = 300;
  int32_t tiffResolutionUnit = 2;  // 2 = inch
  ImgTiffState tiff = {};
  ImgBmpState bmp = {};
  ImgMemSource memSources[IMG_MEM_SLOTS] = {};
  ImgMemTarget memTargets[IMG_MEM_SLOTS] = {};
};

// The calling thread's block.
ImgThreadState& ImgThread();

// The sources of a reading operation: a path, or a memory block with its size (there is no way to
// ask an allocation for its size). A path, when given, is used and the memory ignored.
struct ImgSource {
  const char* path;
  const void* memory;
  uint32_t memorySize;
};

// The target of a save: a path, or (with `memoryOut`) one block holding the whole file, which the
// caller frees with std::free; its size goes to `memorySize` (there is no way to ask a block for it).
struct ImgTarget {
  const char* path;
  void** memoryOut;
  uint32_t* memorySize;
};

// Opens a source and binds it: IMG_OK, IMG_CANNOT_OPEN.
int32_t ImgOpenSource(const ImgSource& source, ImgIoCallbacks* io);
// The size of an open source (seek to the end and back), or IMG_SEEK_FAILED.
uint32_t ImgSourceSize(const ImgIoCallbacks& io);

// Named files. A target file is written beside its final name and put in its place only when
// ImgFileCommit is called, so a failed save leaves an existing file untouched and no partial file.
int32_t ImgFileOpenRead(const char* path, ImgIoCallbacks* io);
int32_t ImgFileCreate(const char* path, ImgIoCallbacks* io);
// Closes a created target; with keep it replaces the file at its final name (false when that
// fails), without it the written bytes are removed.
bool ImgFileFinish(ImgIoCallbacks* io, bool keep);

// Memory sources and targets (the shapes of ImgIoCallbacks, handle = slot number 1 to 4).
int32_t ImgMemOpenSource(const void* pointer, uint32_t size, uint32_t access);
int ImgMemRead(intptr_t slot, void* buffer, uint32_t bytes, uint32_t* bytesRead);
uint32_t ImgMemSeek(intptr_t slot, int32_t distance, int method);
void ImgMemCloseSource(intptr_t slot);
int32_t ImgMemOpenTarget();
int ImgMemWrite(intptr_t slot, const void* buffer, uint32_t bytes, uint32_t* bytesWritten);
uint32_t ImgMemSeekTarget(intptr_t slot, int32_t distance, int method);
void ImgMemCloseTarget(intptr_t slot);
// One zero-filled block of the target's size (stored in `size`) holding every piece at its
// position, later pieces over earlier ones; the caller frees it with std::free. IMG_NO_MEMORY for an
// invalid slot, an empty target or no memory.
int32_t ImgMemCollectTarget(int32_t slot, void** out, uint32_t* size);
// Binds the memory functions to an open slot.
ImgIoCallbacks ImgMemSourceCallbacks(int32_t slot);
ImgIoCallbacks ImgMemTargetCallbacks(int32_t slot);

// The 40-byte header that begins a descriptor's block.
struct ImgBitmapHeader {
  uint32_t size;  // 40
  int32_t width;
  int32_t height;  // positive: rows run bottom-up
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(ImgBitmapHeader) == 40);

constexpr int32_t IMG_DESCRIPTOR_GREY = 1;

// An image in bottom-up bitmap layout. The caller owns the record, the library the block it points into.
struct ImgDescriptor {
  uint8_t* pixels;  // bottom row first, rows padded to multiples of 4 bytes
  int32_t left, top, right, bottom;  // inclusive rectangle, top-down image coordinates
  int32_t rowBytes;
  uint8_t* palette;  // 4-byte entries blue, green, red, 0
  int32_t paletteCount;
  int32_t flags;  // IMG_DESCRIPTOR_GREY
  ImgBitmapHeader* header;
  void* dibHandle;  // always null
};

int32_t ImgDescriptorAlloc(ImgDescriptor* d, int32_t width, int32_t height, int32_t depth);
void ImgDescriptorFree(ImgDescriptor* d);
void ImgDescriptorSetGreyRamp(ImgDescriptor* d);
// allowedDepths: bit n allows depth n.
int32_t ImgDescriptorValidate(ImgDescriptor* d, uint64_t allowedDepths);
int32_t ImgDescriptorCheckBasic(ImgDescriptor* d);   // 1, 8, 24
int32_t ImgDescriptorCheckWide(ImgDescriptor* d);    // 1, 8, 16, 24, 32
int32_t ImgDescriptorCheckColour(ImgDescriptor* d);  // 8, 24
int32_t ImgDescriptorColoursUsed(const ImgBitmapHeader* header);
int32_t ImgDescriptorIsGrey(const ImgDescriptor* d);
struct ImgSize {
  int32_t width, height;
};
ImgSize ImgDescriptorOverlap(const ImgDescriptor* a, const ImgDescriptor* b);
int32_t ImgDescriptorFlip(ImgDescriptor* source, ImgDescriptor* target);
void ImgDescriptorCopy(const ImgDescriptor* source, ImgDescriptor* target);
// Address of the row `y` (top-down) of a descriptor's image.
uint8_t* ImgDescriptorRow(const ImgDescriptor* d, int32_t y);

// Bit rows, most significant bit first.
// Copies count bits from bit `firstBit` of source into whole destination bytes, clearing the unused
// low bits of the last one.
void ImgBitsRead(uint8_t* destination, const uint8_t* source, uint32_t firstBit, uint32_t count);
// Stores count bits of whole source bytes at bit `firstBit` of the destination, keeping the bits around them.
void ImgBitsWrite(uint8_t* destination, const uint8_t* source, uint32_t firstBit, uint32_t count);
// Sets count bits to 1 from bit `firstBit`, never at or beyond bit `limit`.
void ImgBitsFill(uint32_t firstBit, uint8_t* buffer, uint32_t count, uint32_t limit);

// Argument checks of load-to-rows and save-from-rows: IMG_NULL_POINTER, IMG_BAD_SIZE or IMG_OK.
int32_t ImgCheckRows(const void* rows, int32_t pitch, int32_t width, int32_t height);
