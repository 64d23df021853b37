/*
 * Reads the header of a single-part OpenEXR image into an ExrHeader, from a file or from bytes
 * already in memory. The file path loads the start of the file, takes the flags from its first 8
 * bytes and hands the rest to the memory path, which walks the attribute list and checks that the
 * required ones were there. Lengths are checked against the buffer before the data behind them is
 * read. The header owns the heap copies of channels and custom attribute values, which a failed
 * parse releases itself and a successful one leaves to ExrFreeHeader.
 */
#include "media/exr_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/exr_internal.h"

namespace {

constexpr size_t kFirstAttempt = 65536;
constexpr size_t kChannelFields = 16;  // pixel type, linear flag, 3 reserved bytes, x and y sampling

// The texts are string literals, so the caller must not free them. Several data errors return a
// status without setting any text.
void Say(const char** message, const char* text) {
  if (message) *message = text;
}

// The text for a compression byte this reader does not decode: OpenEXR's own kinds by name.
const char* UnsupportedCompression(uint8_t compression) {
  switch (compression) {
    case 5: return "PXR24 compression is not supported.";
    case 6: return "B44 compression is not supported.";
    case 7: return "B44A compression is not supported.";
    case 8: return "DWAA compression is not supported.";
    case 9: return "DWAB compression is not supported.";
    case 128: return "ZFP compression is not supported.";
    default: return "Unknown compression type.";
  }
}

// Copies a NUL-terminated name into a field, cut to its size.
void CopyName(char* field, const char* name) {
  std::snprintf(field, EXR_NAME_SIZE, "%s", name);
}

// Length of the NUL-terminated string at p within `left` bytes, or -1 when it does not end there.
int64_t TermLength(const uint8_t* p, size_t left) {
  const void* nul = std::memchr(p, 0, left);
  return nul ? static_cast<const uint8_t*>(nul) - p : -1;
}

// Clears the pointers and counts after freeing, so a second call finds nothing left to free. The
// header must have been zeroed or parsed before, since whatever its pointers hold is passed to
// free.
void FreeParts(ExrHeader* h) {
  std::free(h->channels);
  std::free(h->pixelTypes);
  std::free(h->requestedPixelTypes);
  for (int32_t i = 0; i < h->customAttributeCount; ++i) std::free(h->customAttributes[i].value);
  h->channels = nullptr;
  h->pixelTypes = h->requestedPixelTypes = nullptr;
  h->customAttributeCount = 0;
  h->channelCount = 0;
}

// The channel list of a "channels" value; -4 when an entry does not fit inside it.
ExrStatus ParseChannels(ExrHeader* h, const uint8_t* value, size_t size, const char** message) {
  int32_t count = 0;
  size_t at = 0;
  // The first pass only counts entries and proves that each fits, which lets the second pass use
  // strlen and fixed offsets unchecked. A single channel "R" takes 2 + 16 bytes and the closing
  // NUL makes 19: the check sees 19 - 0 - 1 - 1 = 17 bytes left, enough for the 16 of the fields.
  for (;;) {
    const int64_t length = at < size ? TermLength(value + at, size - at) : -1;
    if (length < 0) return EXR_ERR_DATA;
    if (length == 0) break;
    if (size - at - size_t(length) - 1 < kChannelFields) return EXR_ERR_DATA;
    at += size_t(length) + 1 + kChannelFields;
    ++count;
  }
  if (!count) {
    Say(message, "# of channels is zero.");
    return EXR_ERR_DATA;
  }
  // A repeated "channels" attribute replaces the earlier list, which would leak without these
  // calls.
  std::free(h->channels);
  std::free(h->pixelTypes);
  std::free(h->requestedPixelTypes);
  h->channels = static_cast<ExrChannel*>(std::calloc(size_t(count), sizeof(ExrChannel)));
  h->pixelTypes = static_cast<int32_t*>(std::calloc(size_t(count), sizeof(int32_t)));
  h->requestedPixelTypes = static_cast<int32_t*>(std::calloc(size_t(count), sizeof(int32_t)));
  h->channelCount = count;
  if (!h->channels || !h->pixelTypes || !h->requestedPixelTypes) {
    Say(message, "exr_malloc failed.");
    return EXR_ERR_ALLOC;
  }
  at = 0;
  for (int32_t i = 0; i < count; ++i) {
    ExrChannel* c = &h->channels[i];
    const char* name = reinterpret_cast<const char*>(value + at);
    CopyName(c->name, name);
    at += std::strlen(name) + 1;
    c->pixelType = ExrLoadI32(value + at);
    c->linear = value[at + 4];
    c->xSampling = ExrLoadI32(value + at + 8);
    c->ySampling = ExrLoadI32(value + at + 12);
    at += kChannelFields;
    // The requested type starts out as the type stored in the file.
    h->pixelTypes[i] = h->requestedPixelTypes[i] = c->pixelType;
    // Subsampled channels are refused along with unknown pixel types. The arrays stay attached to
    // the header here, and ExrParseHeader frees them.
    if (c->pixelType < EXR_PIXEL_UINT || c->pixelType > EXR_PIXEL_FLOAT || c->xSampling != 1 || c->ySampling != 1)
      return EXR_ERR_DATA;
  }
  return EXR_OK;
}

// One bit for each attribute met, so that a missing attribute can be told from one whose value is
// zero.
enum : uint32_t {
  kHasCompression = 1,
  kHasChannels = 2,
  kHasLineOrder = 4,
  kHasDisplayWindow = 8,
  kHasDataWindow = 16,
  kHasAspect = 32,
  kHasScreenWidth = 64,
  kHasScreenCenter = 128,
};

// Each entry is a NUL-terminated name, a NUL-terminated type, a 4-byte size and the value; an
// empty name ends the list. For a one-byte "compression" entry at 0, the type starts at 12, the
// size at 24, the value at 28 and the next entry at 29.
ExrStatus ParseAttributes(ExrHeader* h, uint8_t flags, const uint8_t* bytes, size_t count, const char** message) {
  uint32_t seen = 0;
  size_t at = 0;
  for (;;) {
    if (at >= count) return EXR_ERR_DATA;  // the final NUL is missing
    if (bytes[at] == 0) break;
    const int64_t nameLength = TermLength(bytes + at, count - at);
    if (nameLength < 0) return EXR_ERR_DATA;
    const size_t typeAt = at + size_t(nameLength) + 1;
    const int64_t typeLength = typeAt < count ? TermLength(bytes + typeAt, count - typeAt) : -1;
    if (typeLength < 0) return EXR_ERR_DATA;
    const size_t sizeAt = typeAt + size_t(typeLength) + 1;
    // The type's NUL lies inside the buffer, so sizeAt is at most `count` and the subtraction
    // cannot wrap.
    if (count - sizeAt < 4) return EXR_ERR_DATA;
    const int32_t size = ExrLoadI32(bytes + sizeAt);
    if (size < 0 || size_t(size) > count - sizeAt - 4) return EXR_ERR_DATA;
    const char* name = reinterpret_cast<const char*>(bytes + at);
    const char* type = reinterpret_cast<const char*>(bytes + typeAt);
    const uint8_t* value = bytes + sizeAt + 4;
    const size_t valueSize = size_t(size);
    // A known attribute's value must hold its fields.
    auto holds = [&](size_t needed) { return valueSize >= needed; };
    // Known attributes are recognised by name alone; their type string is not compared.
    if (!std::strcmp(name, "compression")) {
      if (!holds(1)) return EXR_ERR_DATA;
      if (value[0] > EXR_COMPRESSION_PIZ) {
        Say(message, UnsupportedCompression(value[0]));
        return EXR_ERR_COMPRESSION;
      }
      h->compression = value[0];
      seen |= kHasCompression;
    } else if (!std::strcmp(name, "channels")) {
      const ExrStatus status = ParseChannels(h, value, valueSize, message);
      if (status != EXR_OK) return status;
      seen |= kHasChannels;
    } else if (!std::strcmp(name, "lineOrder")) {
      if (!holds(1)) return EXR_ERR_DATA;
      h->lineOrder = value[0];
      seen |= kHasLineOrder;
    } else if (!std::strcmp(name, "displayWindow") || !std::strcmp(name, "dataWindow")) {
      if (!holds(16)) return EXR_ERR_DATA;
      // The second letter tells "dataWindow" from "displayWindow".
      const bool data = name[1] == 'a';
      int32_t* window = data ? h->dataWindow : h->displayWindow;
      for (int i = 0; i < 4; ++i) window[i] = ExrLoadI32(value + 4 * i);
      seen |= data ? kHasDataWindow : kHasDisplayWindow;
    } else if (!std::strcmp(name, "pixelAspectRatio")) {
      if (!holds(4)) return EXR_ERR_DATA;
      h->pixelAspectRatio = ExrLoadF32(value);
      seen |= kHasAspect;
    } else if (!std::strcmp(name, "screenWindowWidth")) {
      if (!holds(4)) return EXR_ERR_DATA;
      h->screenWindowWidth = ExrLoadF32(value);
      seen |= kHasScreenWidth;
    } else if (!std::strcmp(name, "screenWindowCenter")) {
      if (!holds(8)) return EXR_ERR_DATA;
      h->screenWindowCenter[0] = ExrLoadF32(value);
      h->screenWindowCenter[1] = ExrLoadF32(value + 4);
      seen |= kHasScreenCenter;
    } else if (!std::strcmp(name, "chunkCount")) {
      if (!holds(4)) return EXR_ERR_DATA;
      h->chunkCount = ExrLoadI32(value);
    } else if ((flags & EXR_FLAG_TILED) && !std::strcmp(name, "tiles")) {
      if (!holds(9)) return EXR_ERR_DATA;
      h->tileWidth = ExrLoadI32(value);
      h->tileHeight = ExrLoadI32(value + 4);
      // The low bits hold the level mode and bit 4 the rounding mode: 0x11 gives 1 for both.
      h->tileLevelMode = value[8] & 3;
      h->tileRoundingMode = (value[8] >> 4) & 1;
    } else if (h->customAttributeCount < EXR_MAX_CUSTOM_ATTRIBUTES) {
      ExrAttribute* a = &h->customAttributes[h->customAttributeCount];
      // At least one byte is requested, because malloc(0) may return null and would look like a
      // failure.
      a->value = static_cast<uint8_t*>(std::malloc(valueSize ? valueSize : 1));
      if (!a->value) {
        Say(message, "exr_malloc failed.");
        return EXR_ERR_ALLOC;
      }
      if (valueSize) std::memcpy(a->value, value, valueSize);
      CopyName(a->name, name);
      CopyName(a->type, type);
      a->size = size;
      // Counted only once the entry is complete, since FreeParts frees the value of each counted
      // entry.
      ++h->customAttributeCount;
    }
    // Also steps over attributes that found no room in the custom list, which are dropped without
    // an error.
    at = sizeAt + 4 + valueSize;
  }
  // Counted from `bytes` and including the final NUL, so the 8 bytes that ParseFileBytes skips are
  // not part of it.
  h->headerLength = int32_t(at + 1);

  static constexpr struct {
    uint32_t bit;
    const char* text;
  } kRequired[] = {
      {kHasCompression, "'compression' attributes not found in header."},
      {kHasChannels, "'channels' attributes not found in header."},
      {kHasLineOrder, "'lineOrder' attributes not found in header."},
      {kHasDisplayWindow, "'displayWindow' attributes not found in header."},
      {kHasDataWindow, "'dataWindow' attributes not found in header."},
  };
  for (const auto& r : kRequired) {
    if (!(seen & r.bit)) {
      Say(message, r.text);
      return EXR_ERR_HEADER;
    }
  }
  // Only the aspect ratio has a fallback; a missing screen window width or centre is an error.
  if (!(seen & kHasAspect)) h->pixelAspectRatio = 1.0f;
  if (!(seen & kHasScreenWidth)) {
    Say(message, "'screenWindowWidth' attributes not found in header.");
    return EXR_ERR_HEADER;
  }
  if (!(seen & kHasScreenCenter)) {
    Say(message, "'screenWindowCenter' attributes not found in header.");
    return EXR_ERR_HEADER;
  }
  const int64_t width = ExrDataWidth(h), height = ExrDataHeight(h);
  if (width < 1 || width > EXR_MAX_SIDE || height < 1 || height > EXR_MAX_SIDE) return EXR_ERR_DATA;
  // Without a "tiles" attribute both sides still hold the -1 from ExrParseHeader, so a tiled file
  // lacking it fails here too.
  if ((flags & EXR_FLAG_TILED) && (h->tileWidth < 1 || h->tileHeight < 1)) return EXR_ERR_DATA;
  return EXR_OK;
}

// The header parse of the bytes of one file read (or its first 64 KB).
ExrStatus ParseFileBytes(ExrHeader* header, const uint8_t* bytes, size_t count, const char** message) {
  if (count < 8) return EXR_ERR_DATA;
  const uint8_t flags = bytes[5];
  const ExrStatus status = ExrParseHeader(header, flags, bytes + 8, count - 8, message);
  // Has to follow the parse, which zeroes the whole header first.
  if (status == EXR_OK) header->tiled = (flags & EXR_FLAG_TILED) ? 1 : 0;
  return status;
}

// Reads `count` bytes from the start of the file into a new buffer.
ExrStatus ReadStart(std::FILE* file, size_t count, uint8_t** bytes, const char** message) {
  *bytes = static_cast<uint8_t*>(std::malloc(count));
  if (!*bytes) {
    Say(message, "exr_malloc failed.");
    return EXR_ERR_ALLOC;
  }
  // Seeks back because finding the size, or an earlier attempt, has moved the file position. A
  // short read counts as a failure, and the caller then gets no buffer.
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(*bytes, 1, count, file) != count) {
    std::free(*bytes);
    *bytes = nullptr;
    Say(message, "fread error.");
    return EXR_ERR_FILE;
  }
  return EXR_OK;
}

}  // namespace

// Overwrites the header without freeing anything, so one that still owns buffers must go through
// ExrFreeHeader first. After a failed parse the owned parts are gone, but plain fields may keep
// values already read.
ExrStatus ExrParseHeader(ExrHeader* header, uint8_t flags, const uint8_t* bytes, size_t count, const char** message) {
  std::memset(header, 0, sizeof *header);
  header->screenWindowWidth = -1.0f;
  header->pixelAspectRatio = -1.0f;
  header->tileWidth = header->tileHeight = header->tileLevelMode = header->tileRoundingMode = -1;
  if (!bytes) {
    Say(message, "Invalid argument.");
    return EXR_ERR_ARGUMENT;
  }
  if (flags & EXR_FLAG_MULTI_PART) {
    if (count && bytes[0] == 0) {
      Say(message, "EXRHeader is not initialized.");
      return EXR_ERR_ARGUMENT;
    }
    return EXR_ERR_DATA;
  }
  if (flags & EXR_FLAG_NON_IMAGE) return EXR_ERR_DATA;
  const ExrStatus status = ParseAttributes(header, flags, bytes, count, message);
  if (status != EXR_OK) FreeParts(header);
  return status;
}

ExrStatus ExrReadHeader(ExrHeader* header, const char* name, const char** message) {
  if (!header || !name) {
    Say(message, "Invalid argument.");
    return EXR_ERR_ARGUMENT;
  }
  // Lets the caller pass the header to ExrFreeHeader even when the file cannot be opened or read.
  std::memset(header, 0, sizeof *header);
  std::FILE* file = ExrOpenForReading(name);
  if (!file) {
    Say(message, "Cannot open file.");
    return EXR_ERR_OPEN;
  }
  int64_t size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = ftello(file);
  if (size <= 0) {
    std::fclose(file);
    Say(message, size == 0 ? "File size is zero." : "fread error.");
    return EXR_ERR_FILE;
  }
  ExrStatus status = EXR_OK;
  // Tries the first 64 KB and then the whole file, since a header cut off by the first read fails
  // like a damaged one. A 200000-byte file is read as 65536 and, after any failure, as 200000
  // bytes; a file of up to 64 KB gets one attempt.
  for (size_t attempt : {size_t(size) < kFirstAttempt ? size_t(size) : kFirstAttempt, size_t(size)}) {
    uint8_t* bytes = nullptr;
    status = ReadStart(file, attempt, &bytes, message);
    if (status == EXR_OK) {
      status = ParseFileBytes(header, bytes, attempt, message);
      // The buffer can go at once because the parse copied the names and values it keeps.
      std::free(bytes);
    }
    if (status == EXR_OK || uint64_t(size) <= kFirstAttempt) break;
  }
  std::fclose(file);
  return status;
}

// Releases what the header owns but not the ExrHeader itself, which stays with the caller.
int32_t ExrFreeHeader(ExrHeader* header) {
  if (!header) return EXR_ERR_ARGUMENT;
  FreeParts(header);
  return EXR_OK;
}
