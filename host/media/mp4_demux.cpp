// ISO base media files: the top level is walked box by box (64-bit and to-the-end sizes), the movie box
// is read whole wherever it lies, and the first video and the first sound track of it are turned into
// flat sample tables. Fragmented files (mvex, moof) are refused. A file that ends inside its media data
// after a whole movie box keeps the samples that are in it.
#include <algorithm>
#include <cstring>
#include <string>

#include "host/media/iso_box.h"
#include "host/media/media_file.h"

namespace {

constexpr uint64_t kMaxMovieBytes = 256u << 20;

uint32_t Fourcc(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

using Bytes = HostBoxView;
constexpr auto NextBox = HostBoxNext;

constexpr auto Refuse = HostMediaRefuse;

constexpr const char* kDamagedMovie = "Its movie header (moov) is damaged: a box in it runs past the box that holds it.";

// Finds the first child box of that type. A box that does not fit in the parent before it ends the search
// and sets `broken` when given.
bool FindBox(Bytes parent, uint32_t want, Bytes* body, bool* broken = nullptr) {
  uint32_t type;
  Bytes b;
  for (HostBoxStep step; (step = HostBoxTake(&parent, &type, &b)) != HOST_BOX_END;) {
    if (step != HOST_BOX_NEXT) {
      if (broken) *broken = true;
      return false;
    }
    if (type == want) {
      *body = b;
      return true;
    }
  }
  return false;
}

struct TrackTables {
  uint32_t timescale = 0;
  uint64_t duration = 0;
  uint32_t handler = 0;
  Bytes stsd, stts, stss, stsc, stsz, stco, ctts;
  bool co64 = false, hasStss = false, hasCtts = false;
  bool broken = false;  // a box of the track runs past the box that holds it
};

// The track's handler (as soon as it is found) and tables; false when one it needs is missing.
bool ReadTrack(Bytes trak, TrackTables* t) {
  Bytes mdia, mdhd, hdlr, minf, stbl;
  bool* broken = &t->broken;
  if (!FindBox(trak, Fourcc("mdia"), &mdia, broken) || !FindBox(mdia, Fourcc("hdlr"), &hdlr, broken)) return false;
  hdlr.Skip(8);
  t->handler = hdlr.U32();
  if (hdlr.failed || !FindBox(mdia, Fourcc("mdhd"), &mdhd, broken) || !FindBox(mdia, Fourcc("minf"), &minf, broken) ||
      !FindBox(minf, Fourcc("stbl"), &stbl, broken))
    return false;
  const uint32_t version = mdhd.U8();
  mdhd.Skip(3);
  if (version == 1) {
    mdhd.Skip(16);
    t->timescale = mdhd.U32();
    t->duration = mdhd.U64();
  } else {
    mdhd.Skip(8);
    t->timescale = mdhd.U32();
    t->duration = mdhd.U32();
  }
  if (mdhd.failed) return false;
  if (!FindBox(stbl, Fourcc("stsd"), &t->stsd, broken) || !FindBox(stbl, Fourcc("stts"), &t->stts) ||
      !FindBox(stbl, Fourcc("stsc"), &t->stsc) || !FindBox(stbl, Fourcc("stsz"), &t->stsz))
    return false;
  t->hasStss = FindBox(stbl, Fourcc("stss"), &t->stss);
  t->hasCtts = FindBox(stbl, Fourcc("ctts"), &t->ctts);
  if (FindBox(stbl, Fourcc("stco"), &t->stco)) return true;
  t->co64 = true;
  return FindBox(stbl, Fourcc("co64"), &t->stco);
}

// A full box's entry count after its version and flags; 0 with the failed flag when the entries of
// `entryBytes` each do not fit.
uint32_t EntryCount(Bytes* b, size_t entryBytes) {
  b->Skip(4);
  const uint32_t count = b->U32();
  if (b->failed || uint64_t(count) * entryBytes > b->size - b->at) {
    b->failed = true;
    return 0;
  }
  return count;
}

// Where the samples must lie: inside the file, or for a file cut short (it ends inside a box after its
// movie box), anywhere: the samples from the first that is not wholly inside on are left out.
struct FileExtent {
  uint64_t size;
  bool cut;
  bool Holds(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
};

// Chunk offsets.
bool ChunkOffsets(const TrackTables& t, FileExtent file, std::vector<uint64_t>* out) {
  Bytes b = t.stco;
  const uint32_t count = EntryCount(&b, t.co64 ? 8 : 4);
  if (b.failed) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    (*out)[i] = t.co64 ? b.U64() : b.U32();
    if ((*out)[i] >= file.size && !file.cut) return false;
  }
  return true;
}

// Samples per chunk for every chunk, from the sample-to-chunk runs.
bool SamplesPerChunk(const TrackTables& t, size_t chunks, std::vector<uint32_t>* out) {
  Bytes b = t.stsc;
  const uint32_t runs = EntryCount(&b, 12);
  if (b.failed || (runs == 0 && chunks)) return false;
  out->assign(chunks, 0);
  // Each run holds from its first chunk up to the next run's, the last one to the end: every chunk is
  // written once, however many runs a damaged table lists.
  uint32_t previousFirst = 0, previousPerChunk = 0;
  for (uint32_t r = 0; r < runs; ++r) {
    const uint32_t first = b.U32();
    const uint32_t perChunk = b.U32();
    b.Skip(4);
    if (first <= previousFirst || first > chunks + 1) return false;
    if (previousFirst) std::fill(out->begin() + (previousFirst - 1), out->begin() + (first - 1), previousPerChunk);
    previousFirst = first;
    previousPerChunk = perChunk;
  }
  if (previousFirst) std::fill(out->begin() + (previousFirst - 1), out->end(), previousPerChunk);
  return true;
}

// The flat table: every sample's offset and size, sync flags from stss (all sync without it).
bool BuildSamples(const TrackTables& t, FileExtent file, std::vector<HostMediaSample>* samples) {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> perChunk;
  if (!ChunkOffsets(t, file, &offsets) || !SamplesPerChunk(t, offsets.size(), &perChunk)) return false;
  Bytes sizes = t.stsz;
  sizes.Skip(4);
  const uint32_t constant = sizes.U32();
  const uint32_t count = sizes.U32();
  if (sizes.failed || count > file.size || (!constant && uint64_t(count) * 4 > sizes.size - sizes.at)) return false;
  samples->clear();
  samples->reserve(count);
  uint32_t n = 0;
  size_t inFile = SIZE_MAX;  // the samples before the first that is not in the file
  for (size_t c = 0; c < offsets.size() && n < count; ++c) {
    uint64_t at = offsets[c];
    for (uint32_t k = 0; k < perChunk[c] && n < count; ++k, ++n) {
      const uint32_t size = constant ? constant : sizes.U32();
      if (!file.Holds(at, size)) {
        if (!file.cut) return false;
        inFile = std::min(inFile, samples->size());
      }
      samples->push_back({at, size, t.hasStss ? 0u : 1u});
      at += size;
    }
  }
  if (n != count) return false;
  if (inFile < samples->size()) samples->resize(inFile);
  if (t.hasStss) {
    Bytes b = t.stss;
    const uint32_t syncs = EntryCount(&b, 4);
    if (b.failed) return false;
    for (uint32_t i = 0; i < syncs; ++i) {
      const uint32_t s = b.U32();
      if (s >= 1 && s <= samples->size()) (*samples)[s - 1].key = 1;
    }
  }
  return true;
}

// Sum of the time-to-sample deltas and the sample count they cover.
bool TimeTable(const TrackTables& t, uint64_t* total, uint64_t* count, uint32_t* firstDelta, bool* constant) {
  Bytes b = t.stts;
  const uint32_t runs = EntryCount(&b, 8);
  if (b.failed) return false;
  *total = *count = 0;
  *firstDelta = 0;
  *constant = true;
  for (uint32_t r = 0; r < runs; ++r) {
    const uint32_t n = b.U32();
    const uint32_t delta = b.U32();
    if (!n) continue;
    if (!*firstDelta) *firstDelta = delta;
    if (delta != *firstDelta && !(r + 1 == runs && n == 1)) *constant = false;
    *count += n;
    *total += uint64_t(n) * delta;
  }
  return true;
}

// Whether the samples are shown in the order they are decoded: their decode times (stts) plus their
// composition offsets (ctts, when there is one) never go back. False for tables that do not cover
// every sample.
bool InDisplayOrder(const TrackTables& t, size_t count) {
  std::vector<int64_t> times(count);
  Bytes d = t.stts;
  const uint32_t runs = EntryCount(&d, 8);
  size_t i = 0;
  int64_t decode = 0;
  for (uint32_t r = 0; r < runs && i < count; ++r) {
    const uint32_t n = d.U32(), delta = d.U32();
    for (uint32_t k = 0; k < n && i < count; ++k, decode = std::min<int64_t>(decode + delta, INT64_C(1) << 62))
      times[i++] = decode;
  }
  if (d.failed || i < count) return false;
  if (t.hasCtts) {
    Bytes c = t.ctts;
    const bool signedOffsets = Bytes(t.ctts).U8() != 0;
    const uint32_t offsetRuns = EntryCount(&c, 8);
    size_t j = 0;
    for (uint32_t r = 0; r < offsetRuns && j < count; ++r) {
      const uint32_t n = c.U32(), offset = c.U32();
      for (uint32_t k = 0; k < n && j < count; ++k) times[j++] += signedOffsets ? int64_t(int32_t(offset)) : offset;
    }
    if (c.failed || j < count) return false;
  }
  return std::is_sorted(times.begin(), times.end());
}

uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

void ReadColour(Bytes colr, HostMediaColour* colour) {
  const uint32_t kind = colr.U32();
  if (kind != Fourcc("nclx") && kind != Fourcc("nclc")) return;
  const uint32_t primaries = colr.U16(), transfer = colr.U16(), matrix = colr.U16();
  const int32_t full = kind == Fourcc("nclx") ? int32_t(colr.U8() >> 7) : 0;
  if (colr.failed) return;
  *colour = {1, primaries, transfer, matrix, full};
}

void ReadAperture(Bytes clap, HostMediaVideoTrack* v) {
  int64_t value[8];
  for (int64_t& x : value) x = int32_t(clap.U32());
  if (clap.failed || value[1] <= 0 || value[3] <= 0 || value[5] <= 0 || value[7] <= 0 || value[0] <= 0 ||
      value[2] <= 0)
    return;
  const int64_t width = value[0] / value[1], height = value[2] / value[3];
  // Offsets of the aperture's centre from the picture's, in pixels: the corner follows from them.
  const int64_t x = (int64_t(v->width) - width) / 2 + value[4] / value[5];
  const int64_t y = (int64_t(v->height) - height) / 2 + value[6] / value[7];
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) return;
  v->aperturePresent = 1;
  v->apertureX = x;
  v->apertureY = y;
  v->apertureWidth = uint32_t(width);
  v->apertureHeight = uint32_t(height);
}

// The video sample entry: H.264 only.
bool ReadVideoEntry(Bytes stsd, HostMediaFile* file) {
  constexpr const char* kDamagedEntry = "Its video track's sample description is damaged.";
  HostMediaVideoTrack* v = &file->video;
  uint32_t type;
  Bytes entry;
  if (EntryCount(&stsd, 8) < 1 || stsd.failed || !NextBox(&stsd, &type, &entry)) return Refuse(file, true, kDamagedEntry);
  if (type != Fourcc("avc1") && type != Fourcc("avc3")) {
    char name[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    // A code that is not four printable characters is damage rather than another codec.
    if (std::any_of(name, name + 4, [](char c) { return c < 0x20 || c > 0x7E; })) return Refuse(file, true, kDamagedEntry);
    return Refuse(file, false, std::string("Its video is coded as '") + name + "', which is not read here.");
  }
  entry.Skip(24);
  v->width = entry.U16();
  v->height = entry.U16();
  entry.Skip(50);
  Bytes avcc, box;
  if (entry.failed || !v->width || !v->height || !FindBox(entry, Fourcc("avcC"), &avcc) || avcc.size < 7)
    return Refuse(file, true, kDamagedEntry);
  v->codec = HOST_VIDEO_H264;
  v->avcConfig.assign(avcc.data, avcc.data + avcc.size);
  v->nalLengthSize = (avcc.data[4] & 3) + 1;
  if (FindBox(entry, Fourcc("colr"), &box)) ReadColour(box, &v->colour);
  if (FindBox(entry, Fourcc("clap"), &box)) ReadAperture(box, v);
  return true;
}

// The descriptor length of an esds: one to four bytes of seven bits.
uint32_t DescriptorLength(Bytes* b) {
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = b->U8();
    length = length << 7 | (c & 0x7F);
    if (!(c & 0x80)) break;
  }
  return length;
}

// AAC's AudioSpecificConfig from an esds box; false for other object types (MP3, ...).
bool ReadEsds(Bytes esds, std::vector<uint8_t>* config) {
  esds.Skip(4);
  if (esds.U8() != 3) return false;
  Bytes es = esds.Sub(std::min<size_t>(DescriptorLength(&esds), esds.size - esds.at));
  es.Skip(2);
  const uint32_t flags = es.U8();
  if (flags & 0x80) es.Skip(2);
  if (flags & 0x40) es.Skip(es.U8());
  if (flags & 0x20) es.Skip(2);
  if (es.U8() != 4) return false;
  Bytes dc = es.Sub(std::min<size_t>(DescriptorLength(&es), es.size - es.at));
  const uint32_t object = dc.U8();
  if (object != 0x40 && object != 0x66 && object != 0x67 && object != 0x68) return false;
  dc.Skip(12);
  if (dc.U8() != 5) return false;
  const uint32_t length = DescriptorLength(&dc);
  if (dc.failed || length < 2 || !dc.Has(length)) return false;
  config->assign(dc.data + dc.at, dc.data + dc.at + length);
  return true;
}

// The sound sample entry: AAC or one of the PCM kinds.
bool ReadAudioEntry(Bytes stsd, HostMediaAudioTrack* a, uint32_t* framesPerSample) {
  if (EntryCount(&stsd, 8) < 1 || stsd.failed) return false;
  uint32_t type;
  Bytes entry;
  if (!NextBox(&stsd, &type, &entry)) return false;
  entry.Skip(8);
  const uint32_t version = entry.U16();
  entry.Skip(6);
  a->channels = entry.U16();
  a->bits = entry.U16();
  entry.Skip(4);
  a->rate = entry.U32() >> 16;
  *framesPerSample = 1;
  uint32_t lpcmFlags = 0, bytesPerPacket = 0;
  if (version == 1) {
    entry.Skip(4);
    bytesPerPacket = entry.U32();  // of one channel's sample, for uncompressed sound
    entry.Skip(8);
  } else if (version == 2) {
    entry.Skip(4);
    uint64_t bits = entry.U64();
    double rate;
    std::memcpy(&rate, &bits, 8);
    a->channels = entry.U32();
    entry.Skip(4);
    a->bits = entry.U32();
    lpcmFlags = entry.U32();
    entry.Skip(4);
    *framesPerSample = entry.U32();
    a->rate = rate >= 1 && rate < 4e6 ? uint32_t(rate) : 0;
  }
  if (entry.failed || !a->rate || !a->channels || a->channels > 64 || !*framesPerSample) return false;
  Bytes wave, box;
  const bool hasWave = FindBox(entry, Fourcc("wave"), &wave);
  if (type == Fourcc("mp4a")) {
    if (!FindBox(entry, Fourcc("esds"), &box) && !(hasWave && FindBox(wave, Fourcc("esds"), &box))) return false;
    a->codec = HOST_AUDIO_AAC;
    *framesPerSample = 1;
    return ReadEsds(box, &a->aacConfig);
  }
  // Every kind sets the whole format: byte order, float and the sign of 8-bit samples.
  a->codec = HOST_AUDIO_PCM;
  a->bigEndian = 1;
  a->isFloat = 0;
  a->signed8 = 0;
  if (type == Fourcc("sowt") || type == Fourcc("twos")) {
    // Two's complement, little-endian (sowt) or big-endian (twos): 16 bits, or as wide as a version 1
    // entry's bytes per packet say.
    a->bigEndian = type == Fourcc("twos");
    if (bytesPerPacket >= 1 && bytesPerPacket <= 4) a->bits = 8 * bytesPerPacket;
    else if (a->bits != 8) a->bits = 16;
    a->signed8 = a->bits == 8;
  } else if (type == Fourcc("raw ")) {
    a->bits = 8;
  } else if (type == Fourcc("in24") || type == Fourcc("in32") || type == Fourcc("fl32") || type == Fourcc("fl64")) {
    a->bits = type == Fourcc("in24") ? 24 : type == Fourcc("fl64") ? 64 : 32;
    a->isFloat = type == Fourcc("fl32") || type == Fourcc("fl64");
    if (hasWave && FindBox(wave, Fourcc("enda"), &box) && box.U16() == 1) a->bigEndian = 0;
  } else if (type == Fourcc("lpcm")) {
    a->isFloat = lpcmFlags & 1;
    a->bigEndian = (lpcmFlags & 2) ? 1 : 0;
    if ((!a->isFloat && !(lpcmFlags & 4) && a->bits != 8) || (a->isFloat && a->bits != 32 && a->bits != 64))
      return false;
    a->signed8 = a->bits == 8 && (lpcmFlags & 4);
  } else {
    return false;
  }
  if (a->bits == 8) a->bigEndian = 0;
  if (a->bits < 8 || a->bits > 64 || a->bits % 8) return false;
  a->sampleBytes = a->bits / 8;
  return true;
}

// PCM chunks: every chunk's bytes from its sample count.
bool BuildChunks(const TrackTables& t, FileExtent file, uint32_t bytesPerSample, std::vector<HostMediaSample>* out) {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> perChunk;
  if (!ChunkOffsets(t, file, &offsets) || !SamplesPerChunk(t, offsets.size(), &perChunk)) return false;
  out->clear();
  for (size_t c = 0; c < offsets.size(); ++c) {
    const uint64_t bytes = uint64_t(perChunk[c]) * bytesPerSample;
    if (bytes > UINT32_MAX) return false;
    if (!file.Holds(offsets[c], bytes)) {
      if (!file.cut) return false;
      break;
    }
    if (bytes) out->push_back({offsets[c], uint32_t(bytes), 1});
  }
  return true;
}

bool ReadVideoTrack(const TrackTables& t, FileExtent extent, HostMediaFile* file) {
  HostMediaVideoTrack* v = &file->video;
  if (!ReadVideoEntry(t.stsd, file)) return false;
  if (!BuildSamples(t, extent, &v->samples))
    return Refuse(file, true, "Its video track is damaged: its sample tables do not fit together or point outside the file.");
  if (v->samples.empty())
    return Refuse(file, true, extent.cut ? "The file is cut short: none of its video frames are in it." : "Its video track has no frames.");
  v->inDisplayOrder = InDisplayOrder(t, v->samples.size());
  uint64_t total, count;
  uint32_t firstDelta;
  bool constant;
  if (!TimeTable(t, &total, &count, &firstDelta, &constant) || !t.timescale)
    return Refuse(file, true, "Its video track is damaged: its timing table does not fit.");
  uint64_t numerator = 0, denominator = 0;
  if (constant && firstDelta) {
    numerator = t.timescale;
    denominator = firstDelta;
  } else if (total) {
    numerator = count * t.timescale;
    denominator = total;
  }
  if (const uint64_t g = Gcd(numerator, denominator)) {
    numerator /= g;
    denominator /= g;
  }
  while (numerator > UINT32_MAX || denominator > UINT32_MAX) {
    numerator >>= 1;
    denominator >>= 1;
  }
  v->rateNumerator = uint32_t(numerator);
  v->rateDenominator = uint32_t(denominator);
  v->duration = HostMediaTo100ns(t.duration ? t.duration : total, t.timescale);
  return true;
}

bool ReadAudioTrack(const TrackTables& t, FileExtent extent, HostMediaAudioTrack* a) {
  uint32_t framesPerSample;
  if (!ReadAudioEntry(t.stsd, a, &framesPerSample) || !t.timescale) return false;
  if (a->codec == HOST_AUDIO_AAC) {
    if (!BuildSamples(t, extent, &a->samples)) return false;
  } else {
    const uint64_t bytes = uint64_t(a->sampleBytes) * a->channels * framesPerSample;
    if (bytes > UINT32_MAX || !BuildChunks(t, extent, uint32_t(bytes), &a->samples)) return false;
  }
  a->duration = HostMediaTo100ns(t.duration, t.timescale);
  return !a->samples.empty();
}

bool ReadMovie(Bytes moov, FileExtent extent, HostMediaFile* file) {
  Bytes mvex;
  bool broken = false;
  if (FindBox(moov, Fourcc("mvex"), &mvex, &broken)) return Refuse(file, false, "It is a fragmented MP4 file, which is not read here.");
  if (broken) return Refuse(file, true, kDamagedMovie);
  uint32_t type;
  Bytes trak;
  bool videoSeen = false, audioSeen = false;
  while (NextBox(&moov, &type, &trak)) {
    if (type != Fourcc("trak")) continue;
    TrackTables t;
    const bool readable = ReadTrack(trak, &t);
    // A track whose boxes do not fit may be the video: the file is damaged, whatever the track was.
    if (t.broken) return Refuse(file, true, kDamagedMovie);
    if (t.handler == Fourcc("vide") && !videoSeen) {
      // The first video track decides: a track this reader cannot read refuses the file.
      videoSeen = true;
      if (!readable) return Refuse(file, true, "Its video track is damaged: a table it needs is missing.");
      if (!ReadVideoTrack(t, extent, file)) return false;
      file->hasVideo = 1;
    } else if (t.handler == Fourcc("soun") && !audioSeen && readable) {
      audioSeen = true;
      HostMediaAudioTrack a;
      if (ReadAudioTrack(t, extent, &a)) {
        file->audio = std::move(a);
        file->hasAudio = 1;
      }
    }
  }
  if (!file->hasVideo && !file->hasAudio) return Refuse(file, false, "It has no video or sound track that is read here.");
  return true;
}

}  // namespace

int64_t HostMediaTo100ns(uint64_t value, uint64_t scale) {
  if (!scale) return 0;
  const unsigned __int128 v = ((unsigned __int128)value * 10000000u + scale - 1) / scale;
  return v > INT64_MAX ? INT64_MAX : int64_t(v);
}

bool HostMp4Open(const HostByteSource& source, HostMediaFile* file) {
  *file = HostMediaFile{};
  // The top level: where the movie box lies, and whether the file ends inside a box (cut short).
  uint64_t at = 0, movieAt = 0, movieBytes = 0;
  bool first = true, movieSeen = false, cut = false;
  while (at + 8 <= source.size) {
    uint8_t head[16];
    if (!HostReadAt(source, at, head, 8)) return false;
    uint64_t size = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
    const uint32_t type = Fourcc(reinterpret_cast<const char*>(head + 4));
    if (first) {
      static const char* const kTopLevel[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
      if (std::none_of(std::begin(kTopLevel), std::end(kTopLevel), [&](const char* s) { return Fourcc(s) == type; }))
        return false;
      first = false;
    }
    uint64_t header = 8;
    if (size == 1) {
      header = 16;
      size = 0;
      if (HostReadAt(source, at + 8, head + 8, 8)) {
        for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
      } else {
        size = UINT64_MAX;  // the 64-bit size itself is cut off
      }
    } else if (size == 0) {
      size = source.size - at;
    }
    if (size < header) {
      if (movieSeen) break;  // bytes after the movie box that are no box
      return Refuse(file, true, "The file is damaged: a box before its movie header (moov) has a size below its own header's.");
    }
    if (size > source.size - at) {
      if (type == Fourcc("moov")) return Refuse(file, true, "The file is cut short: its movie header (moov) runs past the end of the file.");
      cut = true;
      break;
    }
    if (type == Fourcc("moof")) return Refuse(file, false, "It is a fragmented MP4 file, which is not read here.");
    if (type == Fourcc("moov") && !movieSeen) {
      movieSeen = true;
      movieAt = at + header;
      movieBytes = size - header;
    }
    at += size;
  }
  if (first) return false;
  if (!movieSeen)
    return Refuse(file, true, cut ? "The file is cut short: its movie header (moov) is not in it."
                                  : "The file has no movie header (moov): it is damaged or was not finished.");
  if (movieBytes > kMaxMovieBytes) return Refuse(file, false, "Its movie header (moov) is larger than 256 MB.");
  std::vector<uint8_t> body(movieBytes);
  if (!HostReadAt(source, movieAt, body.data(), body.size())) return false;
  if (!ReadMovie(Bytes{body.data(), body.size()}, FileExtent{source.size, cut}, file)) return false;
  file->container = HOST_MEDIA_MP4;
  file->duration = std::max(file->hasVideo ? file->video.duration : 0, file->hasAudio ? file->audio.duration : 0);
  return true;
}

bool HostMediaOpen(const HostByteSource& source, HostMediaFile* file) {
  uint8_t head[12];
  if (!HostReadAt(source, 0, head, sizeof head)) return false;
  if (std::memcmp(head, "RIFF", 4) == 0) return HostAviOpen(source, file);
  return HostMp4Open(source, file);
}
