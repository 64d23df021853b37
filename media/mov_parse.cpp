/*
 * Walks the atoms of a QuickTime file and turns each track's sample tables into a flat list of
 * file positions. MovParseSource drives it: WalkTopLevel loads one known top-level atom at a time,
 * ParseAtom and ParseChildren recurse through it and store what they find in the track entered
 * last, and Finish then builds the lists, once all the tables it combines are in. Walk::failed
 * unwinds the recursion from any depth, and a failed walk gives null rather than a partial record.
 * The atom readers take their HostBoxView by value, so each moves its own cursor and the caller's
 * place stays put.
 */
#include "media/mov_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/media/iso_box.h"
#include "shell/number_text.h"

namespace {

// Top-level atoms larger than this are not read (a movie header of 256 MB is far beyond any real one).
constexpr uint64_t kMaxAtomBytes = 256u << 20;

// State of one walk. `failed` refuses the whole file, while a view's own `failed` flag concerns
// one atom: several readers then leave the track's values as they were and the walk goes on.
struct Walk {
  MovFile* file;
  bool failed = false;
};

// Track atoms are not tied to a track by number here, so their values go to the track whose 'trak'
// was entered last. Null before the first 'trak'; ParseAtom then drops the atom.
MovTrack* LatestTrack(Walk* w) { return w->file->trackCount ? &w->file->tracks[w->file->trackCount - 1] : nullptr; }

// A full atom's entry count: fails the walk when `count` entries of `entryBytes` do not fit in what is left.
bool ReadCount(Walk* w, HostBoxView* body, uint32_t entryBytesTimesTwo, uint32_t* count) {
  *count = body->U32();
  // Sizes are doubled so that 4-bit entries stay whole numbers: 8 stands for a 4-byte entry, 1 for
  // half a byte. With 20 bytes left, 5 four-byte entries pass (40 against 40) and 6 fail (48). The
  // product is formed in 64 bits, so a huge count cannot wrap past the test.
  if (body->failed || uint64_t(*count) * entryBytesTimesTwo > uint64_t(body->Left()) * 2) {
    w->failed = true;
    return false;
  }
  return true;
}

void ReadU32Table(Walk* w, HostBoxView body, uint32_t words, std::vector<uint32_t>* table) {
  body.Skip(4);
  uint32_t count;
  if (!ReadCount(w, &body, 8 * words, &count)) return;
  // Sized only after ReadCount has passed, so the table takes no more memory than the bytes the
  // atom really holds, whatever count it claims.
  table->resize(size_t(count) * words);
  for (uint32_t& v : *table) v = body.U32();
}

// Types other than 'nclc' and 'nclx' still count as present, with codes 0. Only 'nclx' carries a
// range byte, whose top bit is the flag: 0x80 gives 1 and 0x00 gives 0, while the rest keep -1.
void ReadColour(HostBoxView body, MovColour* colour) {
  colour->type = body.U32();
  colour->present = 1;
  colour->fullRange = -1;
  colour->primaries = colour->transfer = colour->matrix = 0;
  if (colour->type == HostFourcc("nclc") || colour->type == HostFourcc("nclx")) {
    colour->primaries = uint16_t(body.U16());
    colour->transfer = uint16_t(body.U16());
    colour->matrix = uint16_t(body.U16());
    if (colour->type == HostFourcc("nclx")) colour->fullRange = int32_t(body.U8() >> 7);
  }
}

void ParseChildren(Walk* w, HostBoxView body, int32_t depth);

// Derives the sample layout from the format code. ParseDescriptions calls it after walking the
// entry's child atoms, because an 'enda' among them decides the byte order. With several
// descriptions the last one wins, as each call sets the layout anew.
void SetSoundValues(MovTrack* t, const MovSampleDescription& d) {
  t->plainPcm = 1;
  t->isFloat = 0;
  t->bigEndian = 0;
  t->signed8 = 0;
  t->bits = d.bits;
  t->channels = d.channels;
  // Converting a double outside the range of uint32_t is undefined in C++, hence the clamp before
  // the cast.
  t->sampleRate = uint32_t(std::clamp(d.sampleRate, 0.0, 4294967295.0));
  const uint32_t defaultBig = t->endaSeen && t->endaLittle ? 0 : 1;
  const uint32_t c = d.channels;
  // For formats whose code fixes the sample width, this overrides the width in the description:
  // 'in24' with 2 channels gives 24 bits and 6 bytes a frame, whatever d.bits says.
  auto fixed = [&](int32_t isFloat, uint32_t big, uint32_t bytes) {
    t->isFloat = isFloat;
    t->bigEndian = int32_t(big);
    t->bits = bytes * 8;
    t->bytesPerFrame = c * bytes;
  };
  switch (d.format) {
    case HostFourcc("fl32"): fixed(1, defaultBig, 4); break;
    case HostFourcc("in32"): fixed(0, defaultBig, 4); break;
    case HostFourcc("fl64"): fixed(1, defaultBig, 8); break;
    case HostFourcc("in24"): fixed(0, defaultBig, 3); break;
    // Any width: the 24- and 32-bit PCM that writers store as 'twos' and 'sowt' keeps all its bytes.
    // Their 8-bit samples are signed.
    case HostFourcc("twos"):
    case HostFourcc("sowt"):
      t->bigEndian = d.format == HostFourcc("twos") ? int32_t(defaultBig) : 0;
      t->bytesPerFrame = c * (d.bits / 8);
      t->signed8 = d.bits == 8;
      break;
    case HostFourcc("raw "): t->bytesPerFrame = c; break;
    case HostFourcc("lpcm"):
      t->isFloat = int32_t(d.formatFlags & 1);
      t->bigEndian = int32_t(d.formatFlags >> 1 & 1);
      t->bytesPerFrame = d.bits / 8 * c;
      break;
    // bytesPerFrame here means one compressed block over all channels, 34 bytes each, so 68 for
    // stereo. BuildSoundChunks multiplies it by a number of blocks, not of sound frames.
    case HostFourcc("ima4"):
      t->bytesPerFrame = c * 34;
      t->plainPcm = 0;
      break;
    default:
      t->bytesPerFrame = d.bits / 8 * c;
      t->plainPcm = 0;
      break;
  }
}

// Depends on t->kind, so 'hdlr' has to precede 'stsd' in the track: without a kind, only the size,
// format and data reference index of an entry are read.
void ParseDescriptions(Walk* w, MovTrack* t, HostBoxView body, int32_t depth) {
  body.Skip(4);
  const uint32_t count = body.U32();
  for (uint32_t n = 0; n < count && body.Left() >= 8; ++n) {
    const size_t start = body.at;
    MovSampleDescription d{};
    d.size = body.U32();
    d.format = body.U32();
    if (d.size < 8) break;
    HostBoxView entry = body;
    entry.at = start;
    // The entry's view ends at its declared size or at the end of the atom, whichever comes first,
    // and body jumps there at once. The next entry is thus found by size alone, however much of
    // this one is read.
    entry.size = start + std::min<size_t>(d.size, body.size - start);
    entry.at = start + 8;
    body.at = entry.size;
    // Size and format take 8 bytes, the skipped field 6 and the index 2, so only an entry of 16
    // bytes or more has an index.
    if (d.size > 15) {
      entry.Skip(6);
      d.dataReferenceIndex = uint16_t(entry.U16());
    }
    if (t->kind == MOV_TRACK_VIDEO) {
      entry.Skip(2 + 2 + 4 + 4 + 4);
      d.width = uint16_t(entry.U16());
      d.height = uint16_t(entry.U16());
      entry.Skip(4 + 4 + 4 + 2 + 32);
      d.depth = uint16_t(entry.U16());
      entry.Skip(2);
      w->file->videoCodec = d.format;
      if (!entry.failed) ParseChildren(w, entry.Sub(entry.Left()), depth + 1);
    } else if (t->kind == MOV_TRACK_SOUND) {
      d.version = uint16_t(entry.U16());
      entry.Skip(2 + 4);
      d.channels = uint16_t(entry.U16());
      d.bits = uint16_t(entry.U16());
      d.compressionId = uint16_t(entry.U16());
      d.packetSize = uint16_t(entry.U16());
      d.sampleRate = entry.U32() / 65536.0;
      if (d.version == 1) {
        d.samplesPerPacket = entry.U32();
        d.bytesPerPacket = entry.U32();
        d.bytesPerFrame = entry.U32();
        d.bytesPerSample = entry.U32();
        d.bits = uint16_t(8 * d.bytesPerPacket);
      } else if (d.version == 2) {
        entry.Skip(4);
        const uint64_t rate = entry.U64();
        std::memcpy(&d.sampleRate, &rate, sizeof rate);
        // Written as a negated range test so that a NaN, which fails both comparisons, also
        // becomes 0.
        if (!(d.sampleRate >= 0 && d.sampleRate < 4294967296.0)) d.sampleRate = 0;
        d.channels = uint16_t(std::min<uint32_t>(entry.U32(), 0xFFFF));
        entry.Skip(4);
        d.bits = uint16_t(std::min<uint32_t>(entry.U32(), 0xFFFF));
        d.formatFlags = entry.U32();
        d.bytesPerPacket = entry.U32();
        d.samplesPerPacket = entry.U32();
      }
      if (!entry.failed) ParseChildren(w, entry.Sub(entry.Left()), depth + 1);
      SetSoundValues(t, d);
    }
    t->descriptions.push_back(d);
    if (w->failed) return;
  }
}

// The first switch handles the atoms that need no track; those after it write to the latest one.
// Unknown types are ignored. `depth` is the atom's own level, 1 at the top of the file, and the
// children of a container are walked at depth + 1.
void ParseAtom(Walk* w, uint32_t type, HostBoxView body, int32_t depth) {
  MovFile* f = w->file;
  switch (type) {
    case HostFourcc("moov"): case HostFourcc("mdia"): case HostFourcc("minf"): case HostFourcc("mvex"):
    case HostFourcc("stbl"): case HostFourcc("traf"): case HostFourcc("tref"): case HostFourcc("udta"):
    case HostFourcc("sinf"): case HostFourcc("schi"): case HostFourcc("dinf"): case HostFourcc("edts"):
    case HostFourcc("wave"):
      ParseChildren(w, body, depth + 1);
      return;
    case HostFourcc("trak"):
      // A track past the limit is not entered, so its atoms cannot overwrite the last track kept.
      // The file itself is still accepted.
      if (f->trackCount >= MOV_MAX_TRACKS) return;
      ++f->trackCount;
      ParseChildren(w, body, depth + 1);
      return;
    case HostFourcc("mvhd"): {
      const uint32_t version = body.U8();
      // Version 1 stores the two times before the timescale in 64 bits each instead of 32, which
      // moves the timescale 8 bytes further on. 'tkhd' and 'mdhd' differ by version in the same
      // way.
      body.Skip(3 + (version == 1 ? 16 : 8));
      f->movieTimescale = std::max<uint32_t>(body.U32(), 1);
      return;
    }
    default: break;
  }
  MovTrack* t = LatestTrack(w);
  if (!t) return;
  switch (type) {
    case HostFourcc("tkhd"): {
      const uint32_t version = body.U8();
      body.Skip(3 + (version == 1 ? 16 + 4 + 4 + 8 : 8 + 4 + 4 + 4) + 8 + 2 + 2 + 2 + 2 + 36);
      const uint32_t width = body.U32(), height = body.U32();
      if (!body.failed) {
        t->width = width;
        t->height = height;
      }
      return;
    }
    case HostFourcc("mdhd"): {
      const uint32_t version = body.U8();
      body.Skip(3 + (version == 1 ? 16 : 8));
      const uint32_t scale = body.U32();
      // Raised to at least 1 because 0 means that the track has no 'mdhd', and MovVideoTiming then
      // falls back to the movie's timescale.
      if (!body.failed) t->mediaTimescale = std::max<uint32_t>(scale, 1);
      return;
    }
    case HostFourcc("hdlr"): {
      body.Skip(8);
      const uint32_t subtype = body.U32();
      if (body.failed) return;
      const uint32_t index = uint32_t(f->trackCount - 1);
      // Other subtypes leave the kind alone, so a second 'hdlr' in the same track, such as the one
      // QuickTime writes for the data handler, does not undo the media handler's answer.
      if (subtype == HostFourcc("vide")) {
        t->kind = MOV_TRACK_VIDEO;
        f->videoTrack = index;
      } else if (subtype == HostFourcc("soun")) {
        t->kind = MOV_TRACK_SOUND;
        f->soundTrack = index;
      } else if (subtype == HostFourcc("subp") || subtype == HostFourcc("clcp")) {
        t->kind = MOV_TRACK_TEXT;
      }
      return;
    }
    case HostFourcc("enda"):
      t->endaSeen = 1;
      t->endaLittle = body.U16() != 0;
      return;
    case HostFourcc("colr"): ReadColour(body, &t->colour); return;
    case HostFourcc("stsd"): ParseDescriptions(w, t, body, depth); return;
    case HostFourcc("stts"): ReadU32Table(w, body, 2, &t->timeToSample); return;
    case HostFourcc("stsc"): {
      std::vector<uint32_t> words;
      ReadU32Table(w, body, 3, &words);
      t->sampleToChunk.resize(words.size() / 3);
      for (size_t i = 0; i < t->sampleToChunk.size(); ++i)
        t->sampleToChunk[i] = {words[3 * i], words[3 * i + 1], words[3 * i + 2]};
      // Repaired here, before use, because ChunkCursor only works on a table whose first chunks
      // rise.
      MovRepairSampleToChunk(&t->sampleToChunk);
      return;
    }
    case HostFourcc("stss"): ReadU32Table(w, body, 1, &t->syncSamples); return;
    case HostFourcc("stps"): ReadU32Table(w, body, 1, &t->partialSyncSamples); return;
    case HostFourcc("stsz"): {
      body.Skip(4);
      const uint32_t fixed = body.U32();
      if (body.failed) return;
      t->fixedSampleSize = fixed;
      // A fallback only: a frame size already derived from the sample description is kept, and a
      // later 'stsd' for sound replaces this one.
      if (!t->bytesPerFrame) t->bytesPerFrame = fixed;
      t->sampleSizes.clear();
      if (fixed) {
        t->sampleSizeCount = body.U32();
        return;
      }
      uint32_t count;
      if (!ReadCount(w, &body, 8, &count)) return;
      t->sampleSizeCount = count;
      t->sampleSizes.resize(count);
      for (uint32_t& v : t->sampleSizes) v = body.U32();
      return;
    }
    case HostFourcc("stz2"): {
      body.Skip(4 + 3);
      const uint32_t field = body.U8();
      if (field != 4 && field != 8 && field != 16) {
        w->failed = true;
        return;
      }
      uint32_t count;
      // field / 4 is twice the entry's size in bytes, as ReadCount expects: 1 for 4 bits, 2 for 8
      // and 4 for 16.
      if (!ReadCount(w, &body, field / 4, &count)) return;
      t->fixedSampleSize = 0;
      t->sampleSizeCount = count;
      t->sampleSizes.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        if (field == 4) {
          // Two sizes share a byte, the high half first: 0x5A gives 5, then 10. The byte is
          // indexed directly without moving the cursor; ReadCount has already shown that the last
          // index lies inside the atom, also for an odd count.
          const uint8_t byte = body.data[body.at + i / 2];
          t->sampleSizes[i] = i % 2 ? byte & 15u : byte >> 4;
        } else {
          t->sampleSizes[i] = field == 8 ? body.U8() : body.U16();
        }
      }
      return;
    }
    case HostFourcc("stco"):
    case HostFourcc("co64"): {
      const bool wide = type == HostFourcc("co64");
      body.Skip(4);
      uint32_t count;
      if (!ReadCount(w, &body, wide ? 16 : 8, &count)) return;
      t->chunkOffsets.resize(count);
      for (uint64_t& v : t->chunkOffsets) v = wide ? body.U64() : body.U32();
      t->hasChunkOffsets = true;
      return;
    }
    case HostFourcc("sbgp"): {
      const uint32_t version = body.U8();
      body.Skip(3);
      // Only the random-access grouping matters here; other sample groups are skipped without
      // touching runs read earlier.
      if (body.U32() != HostFourcc("rap ")) return;
      if (version == 1) body.Skip(4);
      uint32_t count;
      if (!ReadCount(w, &body, 16, &count)) return;
      t->randomAccessRuns.resize(size_t(count) * 2);
      for (uint32_t& v : t->randomAccessRuns) v = body.U32();
      return;
    }
    default: return;
  }
}

void ParseChildren(Walk* w, HostBoxView body, int32_t depth) {
  // Bounds the recursion, since the nesting comes from the file. A top-level container walks its
  // children at depth 2, so in a straight nest the 16th container asks for depth 17 and fails.
  if (depth > MOV_MAX_DEPTH) {
    w->failed = true;
    return;
  }
  uint32_t type;
  HostBoxView child;
  for (;;) {
    const HostBoxStep step = HostBoxTake(&body, &type, &child);
    if (step == HOST_BOX_BAD_SIZE) w->failed = true;
    if (step != HOST_BOX_NEXT || w->failed) return;
    ParseAtom(w, type, child, depth);
    if (w->failed) return;
  }
}

// Whether a top-level atom of this type is read (containers and the atoms of a track).
bool IsParsedType(uint32_t type) {
  static constexpr uint32_t kTypes[] = {
      HostFourcc("moov"), HostFourcc("mdia"), HostFourcc("minf"), HostFourcc("mvex"), HostFourcc("stbl"),
      HostFourcc("traf"), HostFourcc("tref"), HostFourcc("udta"), HostFourcc("sinf"), HostFourcc("schi"),
      HostFourcc("dinf"), HostFourcc("edts"), HostFourcc("wave"), HostFourcc("trak"), HostFourcc("mvhd"),
      HostFourcc("tkhd"), HostFourcc("mdhd"), HostFourcc("hdlr"), HostFourcc("enda"), HostFourcc("colr"),
      HostFourcc("stsd"), HostFourcc("stts"), HostFourcc("stsc"), HostFourcc("stss"), HostFourcc("stsz"),
      HostFourcc("stz2"), HostFourcc("stco"), HostFourcc("co64"), HostFourcc("stps"), HostFourcc("sbgp")};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// The top level straight from the source: media data is never read, each other known atom is taken
// whole and walked in memory. False on an atom whose size would not move the walk on.
bool WalkTopLevel(Walk* w) {
  const HostByteSource& source = w->file->source;
  uint64_t at = 0;
  std::vector<uint8_t> body;
  while (at < source.size && source.size - at >= 8) {
    uint8_t head[16];
    if (!HostReadAt(source, at, head, 8)) return false;
    HostBoxView view{head, 8};
    uint64_t size = view.U32();
    const uint32_t type = view.U32();
    uint64_t header = 8;
    if (size == 1) {
      // A file that ends inside the extended size ends the walk as a success, so what was read
      // before it is kept.
      if (!HostReadAt(source, at + 8, head + 8, 8)) return true;
      view = HostBoxView{head + 8, 8};
      size = view.U64();
      header = 16;
    } else if (size == 0) {
      size = source.size - at;  // to the end of the file
    }
    // Each pass must move `at` forward by at least the header. It also keeps the subtraction below
    // from wrapping, as both the size and the bytes left then reach the header's length.
    if (size < header) return false;
    if (IsParsedType(type)) {
      const uint64_t bytes = std::min(size, source.size - at) - header;
      if (bytes > kMaxAtomBytes) return false;
      body.resize(size_t(bytes));
      if (!HostReadAt(source, at + header, body.data(), body.size())) return false;
      HostBoxView whole{body.data(), body.size()};
      // The top level is parsed as the body of one container holding this atom.
      ParseAtom(w, type, whole, 1);
      if (w->failed) return false;
    }
    // An atom that claims to run past the end was parsed above with the bytes that exist. Stopping
    // here also keeps `at += size` from wrapping on a huge 64-bit size.
    if (size > source.size - at) break;
    at += size;
  }
  return true;
}

// The sample-to-chunk entry of chunk j: moves on while the next entry starts at chunk j + 1.
struct ChunkCursor {
  // Chunks count from 0 while firstChunk counts from 1: with entries starting at 1 and 5, chunks 0
  // to 3 use the first and chunk 4 moves to the second. The cursor never goes back and tests for
  // equality, so At has to be called for each chunk in turn, on a table that is not empty.
  const std::vector<MovStscEntry>& table;
  size_t entry = 0;
  const MovStscEntry& At(uint64_t chunk) {
    while (entry + 1 < table.size() && table[entry + 1].firstChunk == chunk + 1) ++entry;
    return table[entry];
  }
};

bool BuildSoundChunks(const MovFile* f, MovTrack* t) {
  const MovSampleDescription* first = t->descriptions.empty() ? nullptr : &t->descriptions[0];
  const bool ima4 = first && first->format == HostFourcc("ima4");
  // For plain PCM the frame size from the description wins over the one in 'stsz'. Stereo 16-bit
  // sound uses 4 bytes, so a chunk of 1024 samples is 4096 bytes even where 'stsz' says 1.
  const uint64_t sampleBytes = t->fixedSampleSize == 0 || t->plainPcm ? t->bytesPerFrame : t->fixedSampleSize;
  ChunkCursor cursor{t->sampleToChunk};
  t->samples.resize(t->chunkOffsets.size());
  // Sound gets one entry per chunk, not per sample. As an IMA4 example, 1000 stereo frames round
  // up to 16 blocks of 68 bytes, 1088 in all. Both factors come from 32-bit values, so the 64-bit
  // product cannot wrap.
  for (size_t j = 0; j < t->chunkOffsets.size(); ++j) {
    const uint64_t count = cursor.At(j).samplesPerChunk;
    // IMA4 counts sound frames as samples of one byte: a chunk holds whole blocks of 64 frames.
    const uint64_t size = ima4 && t->fixedSampleSize <= 1 ? (count + 63) / 64 * t->bytesPerFrame : count * sampleBytes;
    t->samples[j] = {t->chunkOffsets[j], std::min<uint64_t>(size, f->source.size), 1};
  }
  return true;
}

bool BuildSamples(const MovFile* f, MovTrack* t) {
  // Every sample lies in the file, so a track of fixed-size samples has at most file size / size of them.
  const uint64_t count = t->fixedSampleSize ? std::min<uint64_t>(t->sampleSizeCount, f->source.size / t->fixedSampleSize)
                                            : t->sampleSizes.size();
  // Sync numbers normally count from 1, but some tables count from 0. A first number of 0 shows
  // which: {0, 30, 60} and {1, 31, 61} mark the same samples.
  const uint32_t base = (!t->syncSamples.empty() && t->syncSamples[0]) ||
                                (t->syncSamples.empty() && !t->partialSyncSamples.empty() && t->partialSyncSamples[0])
                            ? 1
                            : 0;
  const bool anySync = !t->syncSamples.empty() || !t->partialSyncSamples.empty() || !t->randomAccessRuns.empty();
  size_t stss = 0, stps = 0, run = 0;
  uint64_t runUsed = 0;
  ChunkCursor cursor{t->sampleToChunk};
  uint64_t i = 0;
  for (size_t j = 0; j < t->chunkOffsets.size(); ++j) {
    const uint32_t perChunk = cursor.At(j).samplesPerChunk;
    // Since i never exceeds count, the subtraction cannot wrap. This check also keeps
    // sampleSizes[i] inside its table and bounds the list, however many samples a chunk claims.
    if (perChunk > count - i) return false;
    uint64_t offset = t->chunkOffsets[j];
    for (uint32_t k = 0; k < perChunk; ++k, ++i) {
      const uint64_t size = t->fixedSampleSize ? t->fixedSampleSize : t->sampleSizes[i];
      // A sample whose end passes 2^64 lies nowhere: refused, so that no sample's offset + size wraps.
      if (size > MOV_MAX_SAMPLE_BYTES || size > UINT64_MAX - offset) return false;
      int32_t sync = 0;
      if (!anySync) {
        // With no sync table at all, only the track's first sample is marked.
        sync = i == 0;
      } else {
        const uint64_t number = i + base;
        // Each list has one cursor that moves on when its number is met, so the numbers have to
        // rise. The cursor stays on the last entry, which no later sample can match.
        if (stss < t->syncSamples.size() && number == t->syncSamples[stss]) {
          sync = 1;
          if (stss + 1 < t->syncSamples.size()) ++stss;
        } else if (stps < t->partialSyncSamples.size() && number == t->partialSyncSamples[stps]) {
          sync = 1;
          if (stps + 1 < t->partialSyncSamples.size()) ++stps;
        }
        // Runs cover consecutive samples, and a group index other than 0 marks all of a run as
        // sync. Runs (2, 0), (1, 1), (60, 0) mark sample 2 alone. This adds to the lists above and
        // never clears a mark.
        if (run < t->randomAccessRuns.size() / 2) {
          if (t->randomAccessRuns[2 * run + 1]) sync = 1;
          if (++runUsed >= t->randomAccessRuns[2 * run]) {
            ++run;
            runUsed = 0;
          }
        }
      }
      t->samples.push_back({offset, size, sync});
      offset += size;
    }
  }
  return true;
}

void ProbeProResAlpha(MovFile* f) {
  // Also covers a file without tracks, where videoTrack is 0 and so is trackCount.
  if (f->videoTrack >= uint32_t(f->trackCount)) return;
  const MovTrack& t = f->tracks[f->videoTrack];
  if (t.samples.empty()) return;
  uint8_t head[32];
  const uint64_t want = std::min<uint64_t>(32, t.samples[0].size);
  // Byte 25 is the last one needed, hence 26 bytes at least. The frame header starts at byte 8, so
  // it must be 18 bytes long or more to reach byte 25; with 17 it ends at byte 24.
  if (want < 26 || MovReadAt(f, t.samples[0].offset, head, want) != want) return;
  if (std::memcmp(head + 4, "icpf", 4) != 0 || (head[8] << 8 | head[9]) < 18) return;
  const uint32_t alphaType = head[25] & 15;
  f->videoAlpha = alphaType == 1 || alphaType == 2;
}

bool Finish(MovFile* f) {
  if (f->videoTrack < uint32_t(f->trackCount)) {
    f->videoColour = f->tracks[f->videoTrack].colour;
    if (!f->videoColour.present) f->videoColour.fullRange = -1;
  }
  for (int32_t n = 0; n < f->trackCount; ++n) {
    MovTrack* t = &f->tracks[n];
    // A track without chunks keeps an empty list and does not refuse the file.
    if (t->chunkOffsets.empty()) continue;
    // Chunks need the table that says how many samples each holds.
    if (t->sampleToChunk.empty()) return false;
    if (!(t->kind == MOV_TRACK_SOUND ? BuildSoundChunks(f, t) : BuildSamples(f, t))) return false;
  }
  ProbeProResAlpha(f);
  return true;
}

}  // namespace

void MovRepairSampleToChunk(std::vector<MovStscEntry>* table) {
  std::vector<MovStscEntry>& e = *table;
  size_t n = e.size();
  // Runs from the end, so that the entry behind e[i] is already repaired and can serve as a model.
  // An entry changed here may now clash with the one before it; the next pass sees that and mends
  // it.
  for (size_t i = n; i-- > 0;) {
    const bool last = i + 1 == n;
    if (!last && e[i].firstChunk >= e[i + 1].firstChunk) {
      // Takes the chunk just before its successor, with the successor's values, so it describes
      // that chunk as the successor would.
      e[i] = {e[i + 1].firstChunk - 1, e[i + 1].samplesPerChunk, e[i + 1].descriptionIndex};
      continue;
    }
    const bool valid = (i == 0 || e[i].firstChunk > e[i - 1].firstChunk) && e[i].firstChunk >= i + 1 &&
                       e[i].samplesPerChunk >= 1 && e[i].descriptionIndex >= 1;
    if (valid) continue;
    if (!last) {
      e[i] = {e[i + 1].firstChunk - 1, e[i + 1].samplesPerChunk, e[i + 1].descriptionIndex};
      continue;
    }
    // A last entry without samples is dropped, and the entry before it becomes the last. A lone
    // entry is kept and raised to 1 sample below, so a table that had entries never ends up empty.
    if (e[i].samplesPerChunk == 0 && i != 0) {
      --n;
      continue;
    }
    e[i].firstChunk = std::max<uint32_t>(e[i].firstChunk, uint32_t(std::min<size_t>(i + 1, UINT32_MAX)));
    // The cap can put this entry below the one before it when that one starts higher still; the
    // next pass then moves the earlier entry down to this start less 1.
    if (i > 0 && e[i].firstChunk <= e[i - 1].firstChunk)
      e[i].firstChunk = uint32_t(std::min<uint64_t>(uint64_t(e[i - 1].firstChunk) + 1, 0x7FFFFFFF));
    e[i].samplesPerChunk = std::max<uint32_t>(e[i].samplesPerChunk, 1);
    e[i].descriptionIndex = std::max<uint32_t>(e[i].descriptionIndex, 1);
  }
  e.resize(n);
}

MovFile* MovParseSource(const HostByteSource& source) {
  MovFile* f = new (std::nothrow) MovFile{};
  if (!f) return nullptr;
  f->source = source;
  f->videoColour.fullRange = -1;
  Walk w{f};
  // f->file is still null here, so freeing the record leaves the caller's source open.
  if (!WalkTopLevel(&w) || w.failed || !Finish(f)) {
    MovFreeFile(f);
    return nullptr;
  }
  return f;
}

MovFile* MovParseFile(const char* path) {
  HostFileSource* file = new (std::nothrow) HostFileSource(path);
  if (!file || !file->IsOpen()) {
    std::printf("error: cannot open %s\n", path);
    delete file;
    return nullptr;
  }
  MovFile* f = MovParseSource(file->source);
  if (!f) {
    delete file;
    return nullptr;
  }
  // Ownership passes to the record only on success; until then MovParseFile closes the file
  // itself, which avoids a double delete.
  f->file = file;
  return f;
}

uint64_t MovReadAt(const MovFile* file, uint64_t offset, void* buffer, uint64_t n) {
  if (offset >= file->source.size) return 0;
  // Clipped against the space left rather than by adding offset and n, which could wrap. A read
  // that fails inside the file also gives 0.
  n = std::min(n, file->source.size - offset);
  return HostReadAt(file->source, offset, buffer, size_t(n)) ? n : 0;
}

void MovFreeFile(MovFile* file) {
  if (!file) return;
  delete file->file;
  delete file;
}

void MovVideoTiming(const MovFile* file, uint32_t* frameCount, uint64_t* numerator, uint64_t* denominator) {
  *frameCount = 0;
  *numerator = *denominator = 0;
  if (file->videoTrack >= uint32_t(file->trackCount)) return;
  const MovTrack& t = file->tracks[file->videoTrack];
  uint64_t total = 0, mostCount = 0, duration = 0;
  for (size_t i = 0; i + 1 < t.timeToSample.size(); i += 2) {
    total += t.timeToSample[i];
    // Strictly greater, so among entries with equal counts the first one sets the rate.
    if (t.timeToSample[i] > mostCount) {
      mostCount = t.timeToSample[i];
      duration = t.timeToSample[i + 1];
    }
  }
  *frameCount = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFE));
  const uint64_t timescale = t.mediaTimescale ? t.mediaTimescale : file->movieTimescale;
  uint64_t num = mostCount * timescale, den = mostCount * duration;
  // With entries (10, 20) and (3, 40) at timescale 600, 6000 / 200 reduces to 30 / 1 for 13
  // frames. If either term is 0 the pair stays unreduced: 5 samples of duration 0 give 3000 / 0.
  if (num && den) {
    const uint64_t g = NumGcd64(num, den);
    num /= g;
    den /= g;
  }
  *numerator = num;
  *denominator = den;
}
