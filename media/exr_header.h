// OpenEXR stills (version 2, single part): the result codes every OpenEXR entry point shares, the
// parsed header and the header reader. Failures store a pointer to a constant text in the message
// out-pointer where one exists (the pointer may be null); the texts are never freed.
#pragma once

#include <cstddef>
#include <cstdint>

enum ExrStatus : int32_t {
  EXR_OK = 0,
  EXR_ERR_MAGIC = -1,        // the first four bytes are not the magic number
  EXR_ERR_VERSION = -2,      // the version number is not 2
  EXR_ERR_ARGUMENT = -3,     // a missing argument, or a header without an attribute list
  EXR_ERR_DATA = -4,         // short or malformed data, bad offsets, a layout this reader does not read
  EXR_ERR_FILE = -5,         // an empty file, a short read or a failed write
  EXR_ERR_OPEN = -6,         // the file cannot be opened or created
  EXR_ERR_COMPRESSION = -7,  // a compression this reader does not decode
  EXR_ERR_HEADER = -8,       // a required attribute is missing
  EXR_ERR_ALLOC = -9,        // no memory
};

enum ExrCompression : int32_t {
  EXR_COMPRESSION_NONE = 0,
  EXR_COMPRESSION_RLE = 1,
  EXR_COMPRESSION_ZIPS = 2,
  EXR_COMPRESSION_ZIP = 3,
  EXR_COMPRESSION_PIZ = 4,
};

enum ExrPixelType : int32_t {
  EXR_PIXEL_UINT = 0,
  EXR_PIXEL_HALF = 1,
  EXR_PIXEL_FLOAT = 2,
};

// Bits of the version field's second byte.
enum : uint8_t {
  EXR_FLAG_TILED = 0x02,
  EXR_FLAG_LONG_NAMES = 0x04,
  EXR_FLAG_NON_IMAGE = 0x08,
  EXR_FLAG_MULTI_PART = 0x10,
};

constexpr uint32_t EXR_MAGIC = 20000630;
constexpr int32_t EXR_MAX_CUSTOM_ATTRIBUTES = 128;
constexpr int32_t EXR_NAME_SIZE = 256;  // names longer than 255 characters are cut
constexpr int32_t EXR_MAX_SIDE = 16384;

struct ExrChannel {
  char name[EXR_NAME_SIZE];
  int32_t pixelType;  // ExrPixelType
  int32_t xSampling;
  int32_t ySampling;
  uint8_t linear;
};

struct ExrAttribute {
  char name[EXR_NAME_SIZE];
  char type[EXR_NAME_SIZE];
  uint8_t* value;  // a private copy, owned by the header
  int32_t size;
};

struct ExrHeader {
  float pixelAspectRatio;
  int32_t lineOrder;
  int32_t dataWindow[4];  // x min, y min, x max, y max
  int32_t displayWindow[4];
  float screenWindowCenter[2];
  float screenWindowWidth;
  int32_t chunkCount;
  int32_t tiled;
  int32_t tileWidth, tileHeight, tileLevelMode, tileRoundingMode;  // -1 without "tiles"
  int32_t headerLength;  // bytes of the attribute list, its final NUL included
  int32_t customAttributeCount;
  ExrAttribute customAttributes[EXR_MAX_CUSTOM_ATTRIBUTES];
  ExrChannel* channels;
  int32_t* pixelTypes;
  int32_t channelCount;
  int32_t compression;
  int32_t* requestedPixelTypes;  // equal to the pixel types: every channel is kept in its stored type
};

// Parses the attribute list that follows the version field (`bytes`, `count` of them) with the
// version field's flag byte. On 0 the header is filled and owns its arrays (ExrFreeHeader); on
// failure it holds nothing to release. Beyond the attributes' own checks it refuses (-4) multi-part
// and non-image files, pixel types other than UINT, HALF and FLOAT, subsampled channels, a tiled
// file without a usable "tiles" and a data window whose sides are not 1 to 16384.
ExrStatus ExrParseHeader(ExrHeader* header, uint8_t flags, const uint8_t* bytes, size_t count, const char** message);

// Reads the header of the named file: the first 64 KB, then the whole file when the header did not
// parse from them. The caller releases a filled header with ExrFreeHeader.
ExrStatus ExrReadHeader(ExrHeader* header, const char* name, const char** message);

// Releases the header's arrays and attribute values; -3 without a header.
int32_t ExrFreeHeader(ExrHeader* header);

// The data window's sides.
inline int64_t ExrDataWidth(const ExrHeader* h) { return int64_t(h->dataWindow[2]) - h->dataWindow[0] + 1; }
inline int64_t ExrDataHeight(const ExrHeader* h) { return int64_t(h->dataWindow[3]) - h->dataWindow[1] + 1; }
