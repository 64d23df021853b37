// AVI files: the header list gives the streams (the first video stream, the first sound stream), and
// the samples come from the OpenDML indexes where the streams have them, else from the idx1 index.
// Every indexed chunk must lie inside the file; video chunks of size 0 repeat the previous frame.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/media/media_file.h"

namespace {

// Sizes in the file are not believed beyond these limits, so a damaged one cannot demand a huge
// allocation.
constexpr uint64_t kMaxHeaderBytes = 1u << 20;
constexpr uint64_t kMaxIndexBytes = 256u << 20;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }
bool Is(const uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// A chunk inside a memory block: id, body, and the offset of the next chunk.
struct Chunk {
  // Both pointers lead into the block being walked and last only as long as it does.
  const uint8_t* id = nullptr;
  const uint8_t* body = nullptr;
  uint32_t size = 0;
};

// Returns false at the end of the block or when a body would run past it, leaving the position
// alone. Bodies are padded to even length: a size of 5 advances by 14.
bool NextChunk(const uint8_t* data, size_t size, size_t* at, Chunk* c) {
  // The pad of a last odd chunk can put the position one past the end, so this is tested before
  // the subtraction, which would wrap.
  if (*at > size || size - *at < 8) return false;
  c->id = data + *at;
  c->size = Le32(data + *at + 4);
  if (c->size > size - *at - 8) return false;
  c->body = data + *at + 8;
  *at += 8 + size_t(c->size) + (c->size & 1);
  return true;
}

struct Stream {
  uint8_t type[4] = {};  // "vids", "auds"
  uint32_t handler = 0, scale = 0, rate = 0, length = 0;
  std::vector<uint8_t> format;
  std::vector<uint8_t> superIndex;
};

// Chunk ids start with two decimal digits: "01wb" belongs to stream 1. Ids such as "rec " give
// UINT32_MAX.
uint32_t StreamNumber(const uint8_t* id) {
  if (id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return UINT32_MAX;
  return uint32_t(id[0] - '0') * 10 + uint32_t(id[1] - '0');
}

// Fails only when there is no header of at least 36 bytes. A missing format is left for the format
// readers to refuse, and a repeated chunk replaces the earlier one.
bool ReadStreamList(const uint8_t* data, size_t size, Stream* s) {
  size_t at = 0;
  Chunk c;
  bool header = false;
  while (NextChunk(data, size, &at, &c)) {
    if (Is(c.id, "strh") && c.size >= 36) {
      std::memcpy(s->type, c.body, 4);
      s->handler = Le32(c.body + 4);
      s->scale = Le32(c.body + 20);
      s->rate = Le32(c.body + 24);
      s->length = Le32(c.body + 32);
      header = true;
    } else if (Is(c.id, "strf")) {
      s->format.assign(c.body, c.body + c.size);
    } else if (Is(c.id, "indx")) {
      s->superIndex.assign(c.body, c.body + c.size);
    }
  }
  return header;
}

// The samples of one stream from its OpenDML super index: each entry names a standard index chunk.
bool ReadOpenDml(const HostByteSource& source, const Stream& s, std::vector<HostMediaSample>* out) {
  const std::vector<uint8_t>& x = s.superIndex;
  // The super index has a 24-byte header, 4 longs an entry and type 0, an index of indexes.
  if (x.size() < 24 || Le16(x.data()) != 4 || x[3] != 0) return false;
  const uint32_t entries = Le32(x.data() + 4);
  if (uint64_t(entries) * 16 > x.size() - 24) return false;
  uint64_t total = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    const uint8_t* entry = x.data() + 24 + 16 * size_t(e);
    const uint64_t at = Le64(entry);
    uint8_t head[32];
    // The 32 bytes are the chunk's 8-byte header and the index's own 24. Type 1 with 2 longs an
    // entry means a plain list of chunks.
    if (!HostReadAt(source, at, head, sizeof head) || head[11] != 1 || Le16(head + 8) != 2) return false;
    const uint32_t bytes = Le32(head + 4);
    const uint32_t count = Le32(head + 12);
    const uint64_t base = Le64(head + 20);
    // The chunk's size excludes its first 8 bytes, hence 24 and not 32. The total bounds the
    // memory over the stream's index chunks together, not one by one.
    if (bytes < 24 || uint64_t(count) * 8 > bytes - 24 || (total += bytes) > kMaxIndexBytes) return false;
    std::vector<uint8_t> list(size_t(count) * 8);
    if (!HostReadAt(source, at + 32, list.data(), list.size())) return false;
    for (uint32_t i = 0; i < count; ++i) {
      // The 64-bit base lets samples lie beyond 4 GB. These offsets point at the data itself, so
      // no chunk header is skipped as in idx1.
      const uint64_t offset = base + Le32(&list[8 * i]);
      // The top bit marks a frame that is not a key frame: 0x80000400 is 1024 bytes, not a key
      // frame.
      const uint32_t size = Le32(&list[8 * i + 4]) & 0x7FFFFFFF;
      if (offset > source.size || size > source.size - offset) return false;
      out->push_back({offset, size, (Le32(&list[8 * i + 4]) >> 31) ? 0u : 1u});
    }
  }
  return true;
}

// The samples of streams `video` and `audio` from idx1. Offsets count from the movi list's type
// field, or from the file's start when the first entry points there.
bool ReadIdx1(const HostByteSource& source, const std::vector<uint8_t>& index, uint64_t movi, uint32_t video,
              uint32_t audio, std::vector<HostMediaSample>* videoOut, std::vector<HostMediaSample>* audioOut) {
  const size_t entries = index.size() / 16;
  uint64_t base = movi;
  // Only the first entry that is not a "rec " list is tried. With the movi type field at 2048, an
  // offset of 4 means 2052 in the file; an entry that says 2052, with the same id found there,
  // counts from the file's start. An offset below the movi list cannot be absolute, even if the
  // bytes happen to match.
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = index.data() + 16 * i;
    if (Is(e, "rec ")) continue;
    uint8_t id[4];
    const uint64_t offset = Le32(e + 8);
    if (HostReadAt(source, offset, id, 4) && std::memcmp(id, e, 4) == 0 && offset >= movi) base = 0;
    break;
  }
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = index.data() + 16 * i;
    const uint32_t n = StreamNumber(e);
    if (n != video && n != audio) continue;
    // The 8 skips the chunk's id and size, so a chunk at 2052 has its data at 2060.
    const uint64_t offset = base + Le32(e + 8) + 8;
    const uint32_t size = Le32(e + 12);
    if (offset > source.size || size > source.size - offset) return false;
    const HostMediaSample sample{offset, size, (Le32(e + 4) & 0x10) ? 1u : 0u};
    // An empty video chunk is kept because it stands for a frame and holds its place in time; an
    // empty sound chunk adds nothing.
    if (n == video) videoOut->push_back(sample);
    else if (size) audioOut->push_back(sample);
  }
  return true;
}

// The flag is true for a file that is damaged or cut short, and false for content that is intact
// but not read here.
constexpr auto Refuse = HostMediaRefuse;

bool ReadVideoFormat(const Stream& s, HostMediaFile* file) {
  constexpr const char* kDamagedFormat = "Its video format (strf) is damaged.";
  HostMediaVideoTrack* v = &file->video;
  const std::vector<uint8_t>& f = s.format;
  if (f.size() < 40) return Refuse(file, true, kDamagedFormat);
  const int32_t width = int32_t(Le32(&f[4])), height = int32_t(Le32(&f[8]));
  const uint32_t bits = Le16(&f[14]), compression = Le32(&f[16]);
  // A negative height means rows stored top first. INT32_MIN is refused because it cannot be
  // negated.
  if (width <= 0 || height == 0 || height == INT32_MIN) return Refuse(file, true, kDamagedFormat);
  v->width = uint32_t(width);
  v->height = uint32_t(height < 0 ? -height : height);
  if (compression == 0) {
    if (bits != 24 && bits != 32)
      return Refuse(file, false, "Its video is RGB of " + std::to_string(bits) + " bits a pixel, which is not read here.");
    v->codec = bits == 24 ? HOST_VIDEO_RGB24 : HOST_VIDEO_RGB32;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
    const uint64_t rowBytes = (uint64_t(v->width) * (bits / 8) + 3) & ~uint64_t(3);
    if (rowBytes > UINT32_MAX) return false;
    v->rowBytes = uint32_t(rowBytes);
    v->bottomUp = height > 0;
    return true;
  }
  static const char* const kH264[] = {"H264", "h264", "X264", "x264", "AVC1", "avc1", "DAVC"};
  for (const char* name : kH264) {
    if (std::memcmp(&f[16], name, 4) == 0) {
      v->codec = HOST_VIDEO_H264;
      return true;
    }
  }
  const std::string name(f.begin() + 16, f.begin() + 20);
  // A code that is not four printable characters is damage rather than another codec.
  if (std::any_of(name.begin(), name.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
    return Refuse(file, true, kDamagedFormat);
  return Refuse(file, false, "Its video is coded as '" + name + "', which is not read here.");
}

// Failure here costs only the sound: HostAviOpen drops the track and goes on.
bool ReadAudioFormat(const Stream& s, HostMediaAudioTrack* a) {
  const std::vector<uint8_t>& f = s.format;
  if (f.size() < 16) return false;
  uint32_t tag = Le16(&f[0]);
  a->channels = Le16(&f[2]);
  a->rate = Le32(&f[4]);
  const uint32_t align = Le16(&f[12]);
  a->bits = Le16(&f[14]);
  // The extensible format keeps its real tag in the first two bytes of the subformat at offset 24.
  if (tag == 0xFFFE) {
    if (f.size() < 40) return false;
    tag = Le16(&f[24]);
  }
  // Tag 1 is integer PCM and tag 3 is floating point.
  if ((tag != 1 && tag != 3) || !a->channels || a->channels > 64 || !a->rate || a->bits < 8 || a->bits > 64) return false;
  if (align % a->channels) return false;
  // A sample may be stored wider than its bits: a block of 8 bytes for 2 channels gives 4 bytes,
  // which may hold 24 bits. The check below also refuses 0, so the frame size HostAviOpen divides
  // by is never 0.
  a->sampleBytes = align / a->channels;
  if (a->sampleBytes * 8 < a->bits || a->sampleBytes > 8 || !a->sampleBytes) return false;
  a->isFloat = tag == 3;
  if (a->isFloat && a->bits != 32 && a->bits != 64) return false;
  a->codec = HOST_AUDIO_PCM;
  return true;
}

}  // namespace

// Walks the top-level chunks, then the stream headers, then the indexes, and reads no frame data.
// A file without the RIFF and AVI marks returns false with no reason set.
bool HostAviOpen(const HostByteSource& source, HostMediaFile* file) {
  *file = HostMediaFile{};
  uint8_t head[12];
  if (!HostReadAt(source, 0, head, 12) || !Is(head, "RIFF") || !Is(head + 8, "AVI ")) return false;
  // The RIFF size excludes its own 8 bytes. Later RIFF parts of a large OpenDML file are not
  // walked; the absolute offsets in its indexes reach them.
  const uint64_t riffEnd = std::min<uint64_t>(source.size, uint64_t(Le32(head + 4)) + 8);
  std::vector<uint8_t> hdrl, idx1;
  uint64_t movi = 0;
  bool moviSeen = false, cut = false;
  // The bound keeps at + 8 within the file, so the subtraction from the file's size below cannot
  // wrap.
  for (uint64_t at = 12; at + 8 <= riffEnd;) {
    uint8_t c[12];
    if (!HostReadAt(source, at, c, 8)) break;
    const uint64_t size = Le32(c + 4);
    // This changes only the wording of later refusals; a cut file still opens if its index is
    // whole and its frames are present.
    cut |= size > source.size - at - 8;
    if (Is(c, "LIST") && size >= 4 && HostReadAt(source, at + 8, c + 8, 4)) {
      if (Is(c + 8, "hdrl") && hdrl.empty()) {
        if (size > kMaxHeaderBytes) return Refuse(file, true, "Its header list (hdrl) is damaged: it is larger than 1 MB.");
        // A list's size includes its 4-byte type, which is already read.
        hdrl.resize(size_t(size - 4));
        if (!HostReadAt(source, at + 12, hdrl.data(), hdrl.size()))
          return Refuse(file, true, "The file is cut short: its header list (hdrl) runs past the end of the file.");
      } else if (Is(c + 8, "movi") && !moviSeen) {
        // The position of the type field, from which idx1 offsets usually count.
        movi = at + 8;
        moviSeen = true;
      }
    } else if (Is(c, "idx1") && idx1.empty()) {
      if (size > source.size - at - 8) return Refuse(file, true, "The file is cut short: its index (idx1) runs past the end of the file.");
      if (size > kMaxIndexBytes) return Refuse(file, true, "Its index (idx1) is damaged: it is larger than 256 MB.");
      idx1.resize(size_t(size));
      if (!HostReadAt(source, at + 8, idx1.data(), idx1.size())) return false;
    }
    at += 8 + size + (size & 1);
  }
  if (hdrl.empty()) return Refuse(file, true, "The file is damaged: it has no header list (hdrl).");
  if (!moviSeen) return Refuse(file, true, cut ? "The file is cut short: its frames (movi) are not in it." : "The file is damaged: it has no frames list (movi).");

  std::vector<Stream> streams;
  size_t at = 0;
  Chunk c;
  while (NextChunk(hdrl.data(), hdrl.size(), &at, &c)) {
    // A stream's place in the vector is its number in the chunk ids, so streams of other types are
    // kept too. Two digits allow 100.
    if (Is(c.id, "LIST") && c.size >= 4 && Is(c.body, "strl") && streams.size() < 100) {
      Stream s{};
      if (!ReadStreamList(c.body + 4, c.size - 4, &s)) return Refuse(file, true, "Its stream header (strh) is damaged.");
      streams.push_back(std::move(s));
    }
  }
  // UINT32_MAX means no such stream. For sound, UINT32_MAX - 1 means that the first sound stream
  // cannot be read, which also stops a later one from taking its place.
  uint32_t video = UINT32_MAX, audio = UINT32_MAX;
  for (uint32_t n = 0; n < streams.size(); ++n) {
    if (Is(streams[n].type, "vids") && video == UINT32_MAX) {
      // The first video stream decides: a codec this reader does not take refuses the file.
      if (!ReadVideoFormat(streams[n], file)) return false;
      video = n;
    } else if (Is(streams[n].type, "auds") && audio == UINT32_MAX) {
      audio = n;
      if (!ReadAudioFormat(streams[n], &file->audio)) {
        file->audio = HostMediaAudioTrack{};
        audio = UINT32_MAX - 1;
      }
    }
  }
  if (video == UINT32_MAX && audio >= UINT32_MAX - 1) return Refuse(file, false, "It has no video or sound stream that is read here.");

  // Index entries that point outside the file: the file is cut short, or its index is damaged.
  const char* const outside = cut ? "The file is cut short: frames its index lists are not in it."
                                  : "Its index is damaged: it lists frames outside the file.";
  // Each stream chooses its index for itself, so one may use OpenDML while the other uses idx1.
  const bool videoOdml = video != UINT32_MAX && !streams[video].superIndex.empty();
  const bool audioOdml = audio < UINT32_MAX - 1 && !streams[audio].superIndex.empty();
  if (videoOdml && !ReadOpenDml(source, streams[video], &file->video.samples)) return Refuse(file, true, outside);
  if (audioOdml && !ReadOpenDml(source, streams[audio], &file->audio.samples)) return Refuse(file, true, outside);
  if ((video != UINT32_MAX && !videoOdml) || (audio < UINT32_MAX - 1 && !audioOdml)) {
    std::vector<HostMediaSample> v, a;
    if (!ReadIdx1(source, idx1, movi, videoOdml ? UINT32_MAX : video, audioOdml ? UINT32_MAX : audio, &v, &a))
      return Refuse(file, true, outside);
    if (!videoOdml) file->video.samples = std::move(v);
    if (!audioOdml) file->audio.samples = std::move(a);
  }
  if (audio < UINT32_MAX - 1) {
    // Sound chunks hold whole frames only.
    HostMediaAudioTrack& a = file->audio;
    const uint32_t frame = a.sampleBytes * a.channels;
    uint64_t bytes = 0;
    // Trims each chunk and adds what is left: with frames of 4 bytes, a chunk of 4098 counts as
    // 4096.
    for (HostMediaSample& s : a.samples) bytes += (s.size -= s.size % frame);
    a.duration = HostMediaTo100ns(bytes / frame, a.rate);
    // Sound without a single whole frame counts as no sound, and the video can still open.
    file->hasAudio = bytes > 0;
  }
  if (video != UINT32_MAX) {
    HostMediaVideoTrack& v = file->video;
    const Stream& s = streams[video];
    if (v.samples.empty())
      return Refuse(file, true, idx1.empty() && !videoOdml ? "The file is cut short or damaged: it has no index (idx1)."
                                                           : "Its index lists no video frames.");
    // The duration comes from the frames indexed, not from the header's length: 300 frames at
    // 30000/1001 last 10.01 seconds. A zero rate or scale leaves the rate and duration as they
    // were.
    if (s.rate && s.scale) {
      v.rateNumerator = s.rate;
      v.rateDenominator = s.scale;
      v.duration = HostMediaTo100ns(uint64_t(v.samples.size()) * s.scale, s.rate);
    }
    file->hasVideo = 1;
  }
  file->container = HOST_MEDIA_AVI;
  file->duration = std::max(file->hasVideo ? file->video.duration : 0, file->hasAudio ? file->audio.duration : 0);
  // Reached by a file without video whose sound stream is readable but holds no whole frame.
  if (!file->hasVideo && !file->hasAudio) return Refuse(file, false, "It has no video or sound stream that is read here.");
  return true;
}
