// AVI writing. The header is written with the first chunk and rewritten with its final values at
// close (it keeps its size: the OpenDML super indexes and the odml list have room reserved as JUNK).
// Chunks go into a movi list; when a RIFF would pass its limit, its standard indexes (ix00, ix01) end
// its movi list, the first RIFF also gets its idx1, and a RIFF of form AVIX begins.
#include <algorithm>
#include <cstring>

#include "host/media/media_writers.h"
#include "host/media/output_file.h"

namespace {

// 1 GiB, used when the opener passes a limit of 0.
constexpr uint64_t kDefaultRiffLimit = 1u << 30;
// EndRiff uses one super index slot per stream for a RIFF, so this is also the largest number of
// RIFFs in a file.
constexpr uint32_t kSuperEntries = 256;
// 24 bytes of index header plus 16 per slot: 24 + 16 * 256 = 4120 bytes reserved in the header for
// a stream, used or not.
constexpr uint32_t kSuperBytes = 24 + 16 * kSuperEntries;
constexpr uint32_t kDmlhBytes = 248;

struct IndexEntry {
  uint64_t offset = 0;  // of the chunk's data
  uint32_t size = 0;
  bool key = false;
};

struct SuperEntry {
  uint64_t offset = 0;
  uint32_t size = 0, duration = 0;
};

// EndRiff empties the segment list at the end of a RIFF; the other fields add up over the whole
// file and feed the final header.
struct StreamState {
  std::vector<IndexEntry> segment;  // chunks of the current RIFF
  std::vector<SuperEntry> super;
  uint64_t chunks = 0, bytes = 0;
  uint32_t largest = 0;
};

// Overwrites four bytes already written with the low 32 bits of value, little-endian. Used for
// list sizes that are known only once the list has ended.
void Patch32(HostOutputFile* f, uint64_t at, uint64_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  HostOutputPatch(f, at, b, 4);
}

}  // namespace

struct HostAviWriter {
  HostOutputFile file;
  uint32_t width = 0, height = 0, bits = 0, rateNumerator = 0, rateDenominator = 0, frameBytes = 0;
  uint64_t riffLimit = 0;
  uint64_t videoBytesPerSecond = UINT64_MAX;  // UINT64_MAX: from the stored frame size
  bool audio = false;
  uint32_t audioRate = 0, audioChannels = 0, audioBits = 0, blockAlign = 0;
  // Set once the first header is in the file. From then on the set of streams is fixed, because
  // the header's length depends on it.
  bool begun = false;
  uint64_t riffStart = 0, moviStart = 0;  // of the current RIFF and its movi list
  // RIFFs already ended. While it is 0 the first RIFF is open, and only then are idx1 entries
  // collected.
  uint32_t segments = 0;
  StreamState streams[2];
  std::vector<uint8_t> idx1;
};

namespace {

// Builds the hdrl list from the writer's present counts. Its length must depend on nothing but the
// number of streams: the closing call lays a second header over the first, and a longer or shorter
// one would run into the movi list or leave stale bytes.
std::vector<uint8_t> Header(const HostAviWriter* w, bool openDml) {
  std::vector<uint8_t> h;
  h.reserve(2 * kSuperBytes + 1024);
  const uint64_t frames = w->streams[0].chunks;
  const uint64_t videoBytesPerSecond =
      w->videoBytesPerSecond != UINT64_MAX ? w->videoBytesPerSecond
      : w->rateDenominator               ? uint64_t(w->frameBytes) * w->rateNumerator / w->rateDenominator
                                         : 0;
  const uint64_t soundBytesPerSecond = uint64_t(w->audioRate) * w->blockAlign;
  PutTag(&h, "LIST");
  PutLe(&h, 0, 4);
  PutTag(&h, "hdrl");
  PutTag(&h, "avih");
  PutLe(&h, 56, 4);
  // Microseconds per frame: a rate of 25/1 gives 1000000 * 1 / 25 = 40000. A zero numerator gives
  // 0 instead of a division by zero.
  PutLe(&h, w->rateNumerator ? uint64_t(1000000) * w->rateDenominator / w->rateNumerator : 0, 4);
  PutLe(&h, std::min<uint64_t>(videoBytesPerSecond + soundBytesPerSecond, UINT32_MAX), 4);
  PutLe(&h, 0, 4);
  PutLe(&h, 0x10 | 0x100, 4);
  PutLe(&h, std::min<uint64_t>(frames, UINT32_MAX), 4);
  PutLe(&h, 0, 4);
  PutLe(&h, w->audio ? 2 : 1, 4);
  PutLe(&h, std::max(w->streams[0].largest, w->streams[1].largest) + 8, 4);
  PutLe(&h, w->width, 4);
  PutLe(&h, w->height, 4);
  PutLe(&h, 0, 16);
  for (int s = 0; s < (w->audio ? 2 : 1); ++s) {
    const StreamState& st = w->streams[s];
    const size_t strl = h.size();
    PutTag(&h, "LIST");
    PutLe(&h, 0, 4);
    PutTag(&h, "strl");
    PutTag(&h, "strh");
    PutLe(&h, 56, 4);
    PutTag(&h, s ? "auds" : "vids");
    PutLe(&h, s ? 0 : 0x20424944, 4);  // "DIB "
    PutLe(&h, 0, 12);
    if (s) {
      // For sound the unit of time is one block: scale is the block size and rate the bytes per
      // second. 48 kHz 16-bit stereo has blocks of 4 bytes and 192000 bytes per second, so 192000
      // / 4 = 48000 units a second, and the length below is counted in the same blocks.
      PutLe(&h, w->blockAlign, 4);
      PutLe(&h, soundBytesPerSecond, 4);
      PutLe(&h, 0, 4);
      PutLe(&h, w->blockAlign ? st.bytes / w->blockAlign : 0, 4);
    } else {
      PutLe(&h, w->rateDenominator, 4);
      PutLe(&h, w->rateNumerator, 4);
      PutLe(&h, 0, 4);
      PutLe(&h, std::min<uint64_t>(st.chunks, UINT32_MAX), 4);
    }
    PutLe(&h, st.largest, 4);
    PutLe(&h, 0xFFFFFFFF, 4);
    PutLe(&h, s ? w->blockAlign : 0, 4);
    PutLe(&h, 0, 4);
    // Two 16-bit values in one word, width low and height high. The opener refuses sizes above
    // 65535, so the masks lose nothing.
    PutLe(&h, s ? 0 : (w->width & 0xFFFF) | uint64_t(w->height & 0xFFFF) << 16, 4);
    PutTag(&h, "strf");
    if (s) {
      PutLe(&h, 18, 4);
      PutLe(&h, 1, 2);
      PutLe(&h, w->audioChannels, 2);
      PutLe(&h, w->audioRate, 4);
      PutLe(&h, soundBytesPerSecond, 4);
      PutLe(&h, w->blockAlign, 2);
      PutLe(&h, w->audioBits, 2);
      PutLe(&h, 0, 2);
    } else {
      PutLe(&h, 40, 4);
      PutLe(&h, 40, 4);
      PutLe(&h, w->width, 4);
      PutLe(&h, w->height, 4);
      PutLe(&h, 1, 2);
      PutLe(&h, w->bits, 2);
      PutLe(&h, 0, 4);
      PutLe(&h, w->frameBytes, 4);
      PutLe(&h, 0, 16);
    }
    // The same space under either tag: JUNK makes readers skip it while there is no more than one
    // RIFF.
    PutTag(&h, openDml ? "indx" : "JUNK");
    PutLe(&h, kSuperBytes, 4);
    const size_t super = h.size();
    h.resize(super + kSuperBytes, 0);
    if (openDml) {
      uint8_t* p = h.data() + super;
      p[0] = 4;
      // The count takes two bytes because a full index has 256 entries, stored as 0 and 1.
      p[4] = uint8_t(st.super.size());
      p[5] = uint8_t(st.super.size() >> 8);
      std::memcpy(p + 8, s ? "01wb" : "00db", 4);
      for (size_t e = 0; e < st.super.size(); ++e) {
        std::vector<uint8_t> entry;
        PutLe(&entry, st.super[e].offset, 8);
        PutLe(&entry, st.super[e].size, 4);
        PutLe(&entry, st.super[e].duration, 4);
        std::memcpy(p + 24 + 16 * e, entry.data(), 16);
      }
    }
    // A list's size field leaves out its own tag and size, hence the 8.
    const uint64_t strlSize = h.size() - strl - 8;
    for (int i = 0; i < 4; ++i) h[strl + 4 + i] = uint8_t(strlSize >> (8 * i));
  }
  // Both branches add 268 bytes: the list is 8 + 4 + 8 + 248, the JUNK chunk 8 + 260. Changing one
  // without the other breaks the rewrite at close.
  if (openDml) {
    PutTag(&h, "LIST");
    PutLe(&h, 4 + 8 + kDmlhBytes, 4);
    PutTag(&h, "odml");
    PutTag(&h, "dmlh");
    PutLe(&h, kDmlhBytes, 4);
    PutLe(&h, std::min<uint64_t>(frames, UINT32_MAX), 4);
    h.resize(h.size() + kDmlhBytes - 4, 0);
  } else {
    PutTag(&h, "JUNK");
    PutLe(&h, 4 + 8 + kDmlhBytes, 4);
    h.resize(h.size() + 4 + 8 + kDmlhBytes, 0);
  }
  const uint64_t hdrlSize = h.size() - 8;
  for (int i = 0; i < 4; ++i) h[4 + i] = uint8_t(hdrlSize >> (8 * i));
  return h;
}

// Writes the RIFF and movi list heads with sizes of 0, which EndRiff patches later through
// riffStart and moviStart. The header goes into the first RIFF only, directly after its 12-byte
// head.
void BeginRiff(HostAviWriter* w, bool first) {
  w->riffStart = w->file.size;
  std::vector<uint8_t> b;
  PutTag(&b, "RIFF");
  PutLe(&b, 0, 4);
  PutTag(&b, first ? "AVI " : "AVIX");
  HostOutputAppend(&w->file, b.data(), b.size());
  if (first) {
    const std::vector<uint8_t> h = Header(w, false);
    HostOutputAppend(&w->file, h.data(), h.size());
  }
  b.clear();
  w->moviStart = w->file.size;
  PutTag(&b, "LIST");
  PutLe(&b, 0, 4);
  PutTag(&b, "movi");
  HostOutputAppend(&w->file, b.data(), b.size());
}

// Ends the current RIFF: its standard indexes, the movi list's size, idx1 for the first, the RIFF's size.
void EndRiff(HostAviWriter* w) {
  // A stream without chunks in this RIFF still gets an index, with no entries, and takes a super
  // index slot.
  for (int s = 0; s < (w->audio ? 2 : 1); ++s) {
    StreamState& st = w->streams[s];
    // The 257th RIFF has no slot left. The failed flag makes later WriteChunk calls return at
    // once.
    if (st.super.size() >= kSuperEntries) {
      w->file.failed = true;
      return;
    }
    const uint64_t base = w->moviStart;
    std::vector<uint8_t> ix;
    PutTag(&ix, s ? "ix01" : "ix00");
    PutLe(&ix, 24 + 8 * st.segment.size(), 4);
    PutLe(&ix, 2, 2);
    ix.push_back(0);
    ix.push_back(1);
    PutLe(&ix, st.segment.size(), 4);
    PutTag(&ix, s ? "01wb" : "00db");
    // Offsets in the entries are 32 bits wide and count from this 64-bit base, so they stay small
    // wherever the RIFF lies in the file. The first chunk's data is at 20: 12 bytes of list head
    // and 8 of chunk head.
    PutLe(&ix, base, 8);
    PutLe(&ix, 0, 4);
    uint64_t duration = 0;
    for (const IndexEntry& e : st.segment) {
      PutLe(&ix, e.offset - base, 4);
      PutLe(&ix, e.size | (e.key ? 0u : 0x80000000u), 4);
      // Duration is one per video frame, or the number of whole blocks for sound: 1000 bytes in
      // blocks of 4 add 250.
      duration += s ? (w->blockAlign ? e.size / w->blockAlign : 0) : 1;
    }
    // The file size is taken before the append, while it is still the position where the index
    // will start.
    st.super.push_back({w->file.size, uint32_t(ix.size()), uint32_t(duration)});
    HostOutputAppend(&w->file, ix.data(), ix.size());
    st.segment.clear();
  }
  // Must run here: the standard indexes belong inside the movi list, and idx1 follows outside it.
  Patch32(&w->file, w->moviStart + 4, w->file.size - w->moviStart - 8);
  if (w->segments == 0) {
    std::vector<uint8_t> head;
    PutTag(&head, "idx1");
    PutLe(&head, w->idx1.size(), 4);
    HostOutputAppend(&w->file, head.data(), head.size());
    HostOutputAppend(&w->file, w->idx1.data(), w->idx1.size());
    w->idx1.clear();
  }
  Patch32(&w->file, w->riffStart + 4, w->file.size - w->riffStart - 8);
  // Raised last, since the test for the first RIFF above needs the old value.
  ++w->segments;
}

// Shared path of both streams. The first chunk of either one writes the file's header, and after a
// failure chunks are dropped silently, so callers have to ask HostAviWriterFailed or look at the
// result of closing.
void WriteChunk(HostAviWriter* w, int stream, const uint8_t* data, size_t size) {
  if (w->file.failed) return;
  if (size > UINT32_MAX - 16) {
    w->file.failed = true;
    return;
  }
  if (!w->begun) {
    w->begun = true;
    BeginRiff(w, true);
  }
  // The test counts the chunk and its head but not the indexes still to come, so a RIFF can end
  // somewhat above the limit. With a limit of 1000 and 900 bytes written, a chunk of 100 gives
  // 1008 and starts a new RIFF. Requiring a video frame in the current one keeps a frame larger
  // than the limit from ending empty RIFFs.
  if (w->file.size - w->riffStart + size + 8 > w->riffLimit && !w->streams[0].segment.empty()) {
    EndRiff(w);
    BeginRiff(w, false);
  }
  const char* id = stream ? "01wb" : "00db";
  std::vector<uint8_t> head;
  PutTag(&head, id);
  PutLe(&head, size, 4);
  const uint64_t at = w->file.size;
  HostOutputAppend(&w->file, head.data(), head.size());
  HostOutputAppend(&w->file, data, size);
  // Chunks start at even offsets. The pad byte is not part of the stored size: 3 bytes of data
  // take 8 + 3 + 1 = 12 in the file.
  if (size & 1) HostOutputAppend(&w->file, "", 1);
  StreamState& st = w->streams[stream];
  st.segment.push_back({at + 8, uint32_t(size), true});
  ++st.chunks;
  st.bytes += size;
  st.largest = std::max(st.largest, uint32_t(size));
  if (w->segments == 0) {
    PutTag(&w->idx1, id);
    PutLe(&w->idx1, 0x10, 4);
    // Counted from the movi tag, not from the list's start, and to the chunk's head, not its data:
    // the first chunk has offset 4, where the standard index has 20.
    PutLe(&w->idx1, at - (w->moviStart + 8), 4);
    PutLe(&w->idx1, size, 4);
  }
}

}  // namespace

HostAviWriter* HostAviWriterOpen(const char* path, uint32_t width, uint32_t height, uint32_t bits, uint32_t rateNumerator,
                                 uint32_t rateDenominator, uint64_t riffLimit) {
  if ((bits != 24 && bits != 32) || !width || !height || width > 65535 || height > 65535) return nullptr;
  auto* w = new HostAviWriter;
  if (!HostOutputOpen(&w->file, path)) {
    HostOutputAbandon(&w->file);
    delete w;
    return nullptr;
  }
  w->width = width;
  w->height = height;
  w->bits = bits;
  w->rateNumerator = rateNumerator;
  w->rateDenominator = rateDenominator;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes, stored as 16.
  w->frameBytes = uint32_t((uint64_t(width) * (bits / 8) + 3) / 4 * 4 * height);
  w->riffLimit = riffLimit ? riffLimit : kDefaultRiffLimit;
  return w;
}

void HostAviSetVideoBytesPerSecond(HostAviWriter* w, uint64_t bytesPerSecond) { w->videoBytesPerSecond = bytesPerSecond; }

// Has an effect only before the first chunk: a second stream would lengthen the header already
// written. Bits round up to whole bytes, so 24-bit stereo has blocks of 2 * 3 = 6.
void HostAviSetAudio(HostAviWriter* w, uint32_t rate, uint32_t channels, uint32_t bits) {
  if (w->begun) return;
  w->audio = true;
  w->audioRate = rate;
  w->audioChannels = channels;
  w->audioBits = bits;
  w->blockAlign = channels * ((bits + 7) / 8);
}

void HostAviWriteVideo(HostAviWriter* w, const uint8_t* data, size_t size) { WriteChunk(w, 0, data, size); }

void HostAviWriteAudio(HostAviWriter* w, const uint8_t* data, size_t size) {
  if (w->audio) WriteChunk(w, 1, data, size);
}

bool HostAviWriterFailed(const HostAviWriter* w) { return w->file.failed; }

uint64_t HostAviWriterBytes(const HostAviWriter* w) { return w->file.size; }

// Frees the writer whatever the outcome, so the pointer is dead afterwards. True means the file
// was committed; without keep, or after a failed write, it is abandoned.
bool HostAviWriterClose(HostAviWriter* w, bool keep) {
  bool done = false;
  if (keep && !w->file.failed) {
    // A file without chunks still gets its header and an empty movi list.
    if (!w->begun) {
      w->begun = true;
      BeginRiff(w, true);
    }
    EndRiff(w);
    // Comes after EndRiff, which adds the last super index entry and counts the last RIFF. The
    // OpenDML form is used from two RIFFs on.
    const std::vector<uint8_t> h = Header(w, w->segments > 1);
    // 12 is where BeginRiff put the first header: after the RIFF tag, the size and the form.
    HostOutputPatch(&w->file, 12, h.data(), h.size());
    done = HostOutputCommit(&w->file);
  } else {
    HostOutputAbandon(&w->file);
  }
  delete w;
  return done;
}
