/*
 * Decodes a whole Korvane file image into one picture and one palette per table entry.
 * KorvaTestDecodeFile checks the header, builds the trees, then walks the chunks in file order
 * while KorvaTestSplitChunk cuts each into palette, sound and video. Picture and palette are
 * single working buffers that carry over between entries, so the order matters; a copy of both is
 * stored after each entry. Sound is located but not decoded.
 */
#include "korvane/testing/korva_test_decode.h"

#include <cstring>

#include "korvane/korva_palette.h"
#include "korvane/korva_video.h"

bool KorvaTestSplitChunk(const uint8_t* chunk, size_t bytes, uint8_t type, KorvaTestChunkParts* parts) {
  *parts = KorvaTestChunkParts{};
  size_t at = 0;
  if (type & KORVA_TYPE_PALETTE) {
    if (bytes == 0 || chunk[0] == 0 || size_t(chunk[0]) * 4 > bytes) return false;
    parts->palette = chunk;
    at = size_t(chunk[0]) * 4;
  }
  for (uint32_t t = 0; t < KorvaTrackCount; ++t) {
    if (!(type & KorvaTypeTrackBit(t))) continue;
    if (bytes - at < 4) return false;
    uint32_t length;
    std::memcpy(&length, chunk + at, 4);
    // The length counts its own four bytes, hence the minimum. Comparing it with bytes - at,
    // instead of adding it to at, keeps a huge length from wrapping; at stays within bytes, so the
    // subtraction cannot wrap either.
    if (length < 4 || length > bytes - at) return false;
    parts->tracks[t] = chunk + at;
    at += length;
  }
  parts->video = chunk + at;
  parts->videoBytes = bytes - at;
  return true;
}

bool KorvaTestDecodeFile(const std::vector<uint8_t>& file, KorvaTestDecoded* out) {
  *out = KorvaTestDecoded{};
  if (file.size() < sizeof(KorvaFileHeader)) return false;
  KorvaFileHeader& h = out->header;
  std::memcpy(&h, file.data(), sizeof h);
  if (KorvaCheckHeader(h) != KorvaHeaderCheck::Ok) return false;
  const uint64_t entries = KorvaTableEntries(h);
  // Per entry there are 4 bytes of size and 1 byte of type, stored as two arrays, all sizes before
  // all types.
  const uint64_t treesAt = sizeof h + 5 * entries;
  if (treesAt + h.treeDataSize > file.size()) return false;
  KorvaTreeBlock* trees = KorvaTreesCreate(file.data() + treesAt, h.treeDataSize, h.treeSize);
  if (!trees) return false;
  std::vector<uint8_t> picture(size_t(h.width) * h.height, 0);
  std::array<uint8_t, 768> palette{};
  const KorvaBlitTarget target{picture.data(), h.width, h.width / 4, h.height / 4, KorvaIsVersion4(h)};
  uint64_t at = treesAt + h.treeDataSize;
  bool ok = true;
  for (uint64_t e = 0; e < entries && ok; ++e) {
    uint32_t size;
    std::memcpy(&size, file.data() + sizeof h + 4 * e, 4);
    size &= KORVA_SIZE_MASK;
    const uint8_t type = file[sizeof h + 4 * entries + e];
    KorvaTestChunkParts parts;
    ok = at + size <= file.size() && KorvaTestSplitChunk(file.data() + at, size, type, &parts);
    if (!ok) break;
    if (parts.palette) KorvaApplyPaletteChunk(palette.data(), parts.palette, size);
    // Exactly the video's bytes, so that a read past them shows in a sanitizer build.
    const std::vector<uint8_t> video(parts.video, parts.video + parts.videoBytes);
    KorvaDecodeVideo(video.data(), video.size(), trees, &target, target.isVersion4);
    out->pictures.push_back(picture);
    out->palettes.push_back(palette);
    at += size;
  }
  KorvaTreesFree(trees);
  return ok;
}
