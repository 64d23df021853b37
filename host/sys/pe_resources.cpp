/*
 * Extracts one block of a PE executable's string table with positioned reads, loading only the
 * headers and the directory entries on the way. ReadHeaders collects the sections and the address
 * of the resource root, and FindEntry is then called once for each of the three directory levels.
 * Their addresses are those of the loaded image, so Image::Read turns each into a file offset
 * through the sections. Any failed step ends in false with the caller's units left empty.
 */
#include "host/sys/pe_resources.h"

#include <cstring>

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

constexpr uint32_t kSubdirectory = 0x80000000u;

struct Section {
  uint32_t virtualAddress, rawSize, rawOffset;
};

struct Image {
  const HostByteSource* source;
  std::vector<Section> sections;
  uint32_t resourceRva = 0;

  // The file offset of `count` bytes at an address of the loaded image, when a section holds them in
  // the file.
  bool FileOffset(uint64_t rva, uint32_t count, uint64_t* offset) const {
    for (const Section& s : sections) {
      if (rva < s.virtualAddress) continue;
      // With virtualAddress 0x1000, rawSize 0x200 and rawOffset 0x400, address 0x1010 lies 0x10
      // into the section and gives file offset 0x410. Sixteen bytes at 0x11F8 would end at 0x208,
      // beyond rawSize, so this section is passed over.
      uint64_t into = rva - s.virtualAddress;
      if (into + count > s.rawSize) continue;
      *offset = uint64_t(s.rawOffset) + into;
      return true;
    }
    return false;
  }
  bool Read(uint64_t rva, void* destination, uint32_t count) const {
    uint64_t offset;
    return FileOffset(rva, count, &offset) && HostReadAt(*source, offset, destination, count);
  }
};

bool ReadHeaders(const HostByteSource& source, Image* image) {
  uint8_t dos[64];
  if (!HostReadAt(source, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint32_t peOffset = U32(dos + 0x3C);
  uint8_t coff[24];
  if (!HostReadAt(source, peOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
  const uint32_t sectionCount = U16(coff + 6);
  const uint32_t optionalSize = U16(coff + 20);
  const uint64_t optionalOffset = uint64_t(peOffset) + 24;
  uint8_t optional[240] = {};
  if (optionalSize < 2 || !HostReadAt(source, optionalOffset, optional, optionalSize < 240 ? optionalSize : 240))
    return false;
  // The data directories follow the fixed fields: 96 bytes of them in PE32, 112 in PE32+.
  const uint16_t magic = U16(optional);
  const uint32_t countAt = magic == 0x10B ? 92 : magic == 0x20B ? 108 : 0;
  // The resource directory is the third 8-byte entry after the count, so the header must hold 92 +
  // 4 + 24 = 120 bytes in PE32, or 136 in PE32+.
  if (!countAt || optionalSize < countAt + 4 + 3 * 8) return false;
  if (U32(optional + countAt) < 3) return false;
  image->resourceRva = U32(optional + countAt + 4 + 2 * 8);
  if (!image->resourceRva) return false;
  // Uses the header's declared size, even where it exceeds the 240 bytes read above.
  const uint64_t sectionTable = optionalOffset + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint8_t header[40];
    if (!HostReadAt(source, sectionTable + 40ull * i, header, sizeof header)) return false;
    image->sections.push_back({U32(header + 12), U32(header + 16), U32(header + 20)});
  }
  return true;
}

// The entry of a directory (at offset `directory` from the resource root) whose id is `id`, or the
// first entry with id 0xFFFFFFFF; returns its OffsetToData word.
bool FindEntry(const Image& image, uint32_t directory, uint32_t id, uint32_t* target) {
  uint8_t header[16];
  if (directory > 0x7FFFFFFF || !image.Read(uint64_t(image.resourceRva) + directory, header, sizeof header)) return false;
  const uint32_t named = U16(header + 12), ids = U16(header + 14);
  for (uint32_t i = 0; i < named + ids; ++i) {
    uint8_t entry[8];
    if (!image.Read(uint64_t(image.resourceRva) + directory + 16 + 8 * i, entry, sizeof entry)) return false;
    const uint32_t name = U32(entry);
    // A name word with the top bit set refers to a string rather than an id, so such an entry is
    // taken only when the first one of either sort will do.
    if (id == 0xFFFFFFFF || (!(name & kSubdirectory) && name == id)) {
      *target = U32(entry + 4);
      return true;
    }
  }
  return false;
}

}  // namespace

bool PeReadStringBlock(const HostByteSource& source, uint32_t block, std::vector<uint16_t>* units) {
  units->clear();
  Image image;
  image.source = &source;
  if (!ReadHeaders(source, &image)) return false;
  // Type, then name (the block number), then language: two subdirectories and a data entry.
  uint32_t typeDirectory, nameDirectory, dataEntry;
  if (!FindEntry(image, 0, PE_RESOURCE_STRING, &typeDirectory) || !(typeDirectory & kSubdirectory)) return false;
  if (!FindEntry(image, typeDirectory & ~kSubdirectory, block, &nameDirectory) || !(nameDirectory & kSubdirectory))
    return false;
  if (!FindEntry(image, nameDirectory & ~kSubdirectory, 0xFFFFFFFF, &dataEntry) || (dataEntry & kSubdirectory))
    return false;
  uint8_t data[16];
  if (!image.Read(uint64_t(image.resourceRva) + dataEntry, data, sizeof data)) return false;
  // Unlike the directory offsets, which count from the resource root, this address is already one
  // of the loaded image.
  const uint32_t rva = U32(data), size = U32(data + 4);
  // Checked before the buffer is made, so that a size field in the file cannot demand a huge
  // allocation.
  if (size > PE_STRING_BLOCK_MAX_BYTES) return false;
  std::vector<uint8_t> bytes(size);
  if (!image.Read(rva, bytes.data(), size)) return false;
  // An odd last byte is dropped: a size of 5 gives 2 units.
  units->resize(size / 2);
  for (size_t i = 0; i < units->size(); ++i) (*units)[i] = U16(&bytes[2 * i]);
  return true;
}
