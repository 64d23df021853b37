// MP4 writing: ftyp, then the media data as it comes (samples of one track in a row share a chunk),
// then the movie box. The media box's header has room for a 64-bit size: a free box stands in its
// first 8 bytes while the size fits 32 bits.
#include <algorithm>
#include <cstring>

#include "host/media/media_writers.h"
#include "host/media/output_file.h"

namespace {

// Sample bytes go straight to the output file, while their sizes, key numbers and chunk positions
// gather in memory in two tracks, video at index 0 and audio at index 1. Closing turns those lists
// into nested boxes, each built as a byte vector from the inside out because a box states its
// length before its body. Opening comes first, and a track must be added before closing, since the
// close step describes only tracks marked present. Closing patches the media header, appends the
// movie box, commits the file and frees the writer.
constexpr uint32_t kMovieScale = 1000;

// Durations count in ticks of 1/timescale second, and each sample lasts delta ticks. The two chunk
// lists run in parallel: entry i of each describes the same chunk.
struct Track {
  bool present = false;
  bool video = false;
  uint32_t width = 0, height = 0, timescale = 0, delta = 0, channels = 0, bitsPerSecond = 0;
  std::vector<uint8_t> config;
  HostMediaColour colour{};
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> keys;  // 1-based sample numbers
  std::vector<uint64_t> chunkOffsets;
  std::vector<uint32_t> chunkSamples;
};

using Box = std::vector<uint8_t>;

// Wraps a body into a box (a full box with version and flags when `full`).
Box Make(const char* type, const Box& body, bool full = false, uint32_t versionFlags = 0) {
  Box b;
  // The size counts the header as well as the body, so an empty full box is 12 bytes long.
  PutBe(&b, body.size() + 8 + (full ? 4 : 0), 4);
  PutTag(&b, type);
  if (full) PutBe(&b, versionFlags, 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

void Append(Box* to, const Box& b) { to->insert(to->end(), b.begin(), b.end()); }

void Matrix(Box* b) {
  // Identity transform: the first two columns are 16.16 fixed point, where 0x10000 is 1.0, and the
  // last is 2.30, where 0x40000000 is 1.0.
  const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) PutBe(b, v, 4);
}

uint64_t TrackDuration(const Track& t) { return uint64_t(t.sizes.size()) * t.delta; }

uint64_t MovieDuration(const Track& t) {
  // The 128-bit product keeps the multiplication from overflowing before the division. 300 samples
  // of 1001 ticks at 30000 per second give 300300 * 1000 / 30000 = 10010 ms; a zero timescale
  // gives 0.
  return t.timescale ? uint64_t((unsigned __int128)TrackDuration(t) * kMovieScale / t.timescale) : 0;
}

void PutDescriptor(Box* b, uint8_t tag, const Box& body) {
  b->push_back(tag);
  // The length takes four bytes of seven bits each, the top bit set on all but the last. A body of
  // 200 bytes gives 80 80 81 48 in hex, and the form holds lengths below 2^28.
  for (int shift = 21; shift > 0; shift -= 7) b->push_back(uint8_t(0x80 | ((body.size() >> shift) & 0x7F)));
  b->push_back(uint8_t(body.size() & 0x7F));
  Append(b, body);
}

Box SampleEntry(const Track& t) {
  Box e;
  PutBe(&e, 0, 6);
  // Data reference index: points at the single entry of the dref box that TrackBox writes.
  PutBe(&e, 1, 2);
  if (t.video) {
    // 4:2:0 H.264 crops in steps of two pixels, so an odd side is coded one pixel longer and the clean
    // aperture, from the top-left corner, names the picture.
    const uint32_t codedWidth = (t.width + 1) & ~1u, codedHeight = (t.height + 1) & ~1u;
    PutBe(&e, 0, 16);
    PutBe(&e, codedWidth, 2);
    PutBe(&e, codedHeight, 2);
    // Horizontal and then vertical resolution, 72 dpi in 16.16 fixed point.
    PutBe(&e, 0x00480000, 4);
    PutBe(&e, 0x00480000, 4);
    PutBe(&e, 0, 4);
    PutBe(&e, 1, 2);
    PutBe(&e, 0, 32);
    PutBe(&e, 24, 2);
    PutBe(&e, 0xFFFF, 2);
    Append(&e, Make("avcC", t.config));
    Box colr;
    PutTag(&colr, "nclx");
    PutBe(&colr, t.colour.primaries, 2);
    PutBe(&colr, t.colour.transfer, 2);
    PutBe(&colr, t.colour.matrix, 2);
    colr.push_back(t.colour.fullRange ? 0x80 : 0);
    Append(&e, Make("colr", colr));
    Box pasp;
    PutBe(&pasp, 1, 4);
    PutBe(&pasp, 1, 4);
    Append(&e, Make("pasp", pasp));
    // A width of 1919 is coded as 1920, and the offset becomes (1919 - 1920) / 2, written as -1
    // over 2. With both sides even the box is left out.
    if (codedWidth != t.width || codedHeight != t.height) {
      Box clap;
      // Width, height and the centre's offsets as fractions; -1/2 moves the centre half a pixel up or left.
      for (const int32_t value : {int32_t(t.width), 1, int32_t(t.height), 1, int32_t(t.width - codedWidth), 2,
                                  int32_t(t.height - codedHeight), 2})
        PutBe(&clap, uint32_t(value), 4);
      Append(&e, Make("clap", clap));
    }
    return Make("avc1", e);
  }
  PutBe(&e, 0, 8);
  PutBe(&e, t.channels, 2);
  PutBe(&e, 16, 2);
  PutBe(&e, 0, 4);
  // The rate is 16.16 fixed point, so 48000 is stored as 0xBB800000.
  PutBe(&e, uint64_t(t.timescale) << 16, 4);
  Box decoder;
  decoder.push_back(0x40);
  decoder.push_back(0x15);
  // Decoder buffer size in bytes, from 6144 bits per channel: stereo gives 1536.
  PutBe(&decoder, 6144 * t.channels / 8, 3);
  PutBe(&decoder, t.bitsPerSecond, 4);
  PutBe(&decoder, t.bitsPerSecond, 4);
  PutDescriptor(&decoder, 5, t.config);
  Box es;
  // These three zero bytes are the stream id and the flags, which precede the nested descriptors.
  PutBe(&es, 0, 3);
  PutDescriptor(&es, 4, decoder);
  PutDescriptor(&es, 6, Box{2});
  Box esds;
  PutDescriptor(&esds, 3, es);
  Append(&e, Make("esds", esds, true));
  return Make("mp4a", e);
}

Box SampleTable(const Track& t) {
  Box stbl;
  Box stsd;
  PutBe(&stsd, 1, 4);
  Append(&stsd, SampleEntry(t));
  Append(&stbl, Make("stsd", stsd, true));
  Box stts;
  // One entry covers the whole track, because all its samples share the same delta.
  PutBe(&stts, 1, 4);
  PutBe(&stts, t.sizes.size(), 4);
  PutBe(&stts, t.delta, 4);
  Append(&stbl, Make("stts", stts, true));
  // Without this table a reader takes every sample as a sync sample, which suits audio; key
  // numbers recorded for an audio track are not written.
  if (t.video) {
    Box stss;
    PutBe(&stss, t.keys.size(), 4);
    for (uint32_t k : t.keys) PutBe(&stss, k, 4);
    Append(&stbl, Make("stss", stss, true));
  }
  Box stsc;
  uint32_t runs = 0;
  Box entries;
  for (size_t c = 0; c < t.chunkSamples.size(); ++c) {
    // An entry is written only where the sample count changes, and it holds until the next entry's
    // first chunk. Counts 5, 5, 3 give (chunk 1, 5 samples) and (chunk 3, 3 samples).
    if (c && t.chunkSamples[c] == t.chunkSamples[c - 1]) continue;
    PutBe(&entries, c + 1, 4);
    PutBe(&entries, t.chunkSamples[c], 4);
    PutBe(&entries, 1, 4);
    ++runs;
  }
  PutBe(&stsc, runs, 4);
  Append(&stsc, entries);
  Append(&stbl, Make("stsc", stsc, true));
  Box stsz;
  // A zero common size tells the reader that a size for each sample follows.
  PutBe(&stsz, 0, 4);
  PutBe(&stsz, t.sizes.size(), 4);
  for (uint32_t s : t.sizes) PutBe(&stsz, s, 4);
  Append(&stbl, Make("stsz", stsz, true));
  bool wide = false;
  // One offset beyond 32 bits switches the whole table to 8-byte entries, as the box type sets a
  // single width for them all.
  for (uint64_t o : t.chunkOffsets) wide |= o > UINT32_MAX;
  Box stco;
  PutBe(&stco, t.chunkOffsets.size(), 4);
  for (uint64_t o : t.chunkOffsets) PutBe(&stco, o, wide ? 8 : 4);
  Append(&stbl, Make(wide ? "co64" : "stco", stco, true));
  return Make("stbl", stbl);
}

Box TrackBox(const Track& t, uint32_t id) {
  Box tkhd;
  PutBe(&tkhd, 0, 8);
  PutBe(&tkhd, id, 4);
  PutBe(&tkhd, 0, 4);
  PutBe(&tkhd, MovieDuration(t), 4);
  PutBe(&tkhd, 0, 8);
  PutBe(&tkhd, 0, 4);
  PutBe(&tkhd, t.video ? 0 : 0x0100, 2);
  PutBe(&tkhd, 0, 2);
  Matrix(&tkhd);
  PutBe(&tkhd, uint64_t(t.width) << 16, 4);
  PutBe(&tkhd, uint64_t(t.height) << 16, 4);
  const uint64_t duration = TrackDuration(t);
  Box mdhdBody;
  // Version 1 of this box widens both times and the duration to 8 bytes, so the body layout here
  // must agree with the version passed to Make below.
  const bool longDuration = duration > UINT32_MAX;
  if (longDuration) {
    PutBe(&mdhdBody, 0, 16);
    PutBe(&mdhdBody, t.timescale, 4);
    PutBe(&mdhdBody, duration, 8);
  } else {
    PutBe(&mdhdBody, 0, 8);
    PutBe(&mdhdBody, t.timescale, 4);
    PutBe(&mdhdBody, duration, 4);
  }
  // Three letters of five bits each, counted from a = 1: 21, 14, 4 pack into 0x55C4.
  PutBe(&mdhdBody, 0x55C4, 2);  // "und"
  PutBe(&mdhdBody, 0, 2);
  Box hdlr;
  PutBe(&hdlr, 0, 4);
  PutTag(&hdlr, t.video ? "vide" : "soun");
  PutBe(&hdlr, 0, 12);
  const char* name = t.video ? "VideoHandler" : "SoundHandler";
  hdlr.insert(hdlr.end(), name, name + std::strlen(name) + 1);
  Box header;
  if (t.video) {
    PutBe(&header, 0, 8);
  } else {
    PutBe(&header, 0, 4);
  }
  Box dref;
  PutBe(&dref, 1, 4);
  // Flag 1 says the media lies in this same file, so no address string follows.
  Append(&dref, Make("url ", Box{}, true, 1));
  Box minf;
  Append(&minf, Make(t.video ? "vmhd" : "smhd", header, true, t.video ? 1 : 0));
  Append(&minf, Make("dinf", Make("dref", dref, true)));
  Append(&minf, SampleTable(t));
  Box mdia;
  Append(&mdia, Make("mdhd", mdhdBody, true, longDuration ? 0x01000000 : 0));
  Append(&mdia, Make("hdlr", hdlr, true));
  Append(&mdia, Make("minf", minf));
  Box trak;
  Append(&trak, Make("tkhd", tkhd, true, 3));
  Append(&trak, Make("mdia", mdia));
  return Make("trak", trak);
}

}  // namespace

struct HostMp4Writer {
  HostOutputFile file;
  Track tracks[2];
  // Starts at -1, which matches no track, so the first sample opens a chunk.
  int32_t lastTrack = -1;
  uint64_t mdatStart = 0;
};

HostMp4Writer* HostMp4WriterOpen(const char* path) {
  auto* w = new HostMp4Writer;
  if (!HostOutputOpen(&w->file, path)) {
    HostOutputAbandon(&w->file);
    delete w;
    return nullptr;
  }
  Box ftyp;
  PutTag(&ftyp, "isom");
  PutBe(&ftyp, 0x200, 4);
  for (const char* brand : {"isom", "iso2", "avc1", "mp41"}) PutTag(&ftyp, brand);
  const Box head = Make("ftyp", ftyp);
  HostOutputAppend(&w->file, head.data(), head.size());
  // Must be read before the 16 header bytes are appended, since closing patches them at this
  // position.
  w->mdatStart = w->file.size;
  const uint8_t mdat[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
  HostOutputAppend(&w->file, mdat, sizeof mdat);
  return w;
}

void HostMp4AddVideo(HostMp4Writer* w, uint32_t width, uint32_t height, uint32_t rateNumerator, uint32_t rateDenominator,
                     const std::vector<uint8_t>& avcConfig, const HostMediaColour& colour) {
  Track& t = w->tracks[0];
  t.present = t.video = true;
  t.width = width;
  t.height = height;
  t.timescale = rateNumerator;
  t.delta = rateDenominator;
  t.config = avcConfig;
  t.colour = colour;
}

// The configuration is read only when the movie box is built, so it may arrive after samples have
// been written, up to the close.
void HostMp4SetVideoConfig(HostMp4Writer* w, const std::vector<uint8_t>& avcConfig) { w->tracks[0].config = avcConfig; }

void HostMp4AddAudio(HostMp4Writer* w, uint32_t rate, uint32_t channels, uint32_t bitsPerSecond,
                     const std::vector<uint8_t>& aacConfig) {
  Track& t = w->tracks[1];
  t.present = true;
  t.timescale = rate;
  // One AAC frame carries 1024 samples per channel, and the timescale is the sample rate.
  t.delta = 1024;
  t.channels = channels;
  t.bitsPerSecond = bitsPerSecond;
  t.config = aacConfig;
}

// The track must be 0 or 1, as the index is not checked. A sample too large for a 32-bit size
// marks the file failed and writes nothing.
void HostMp4WriteSample(HostMp4Writer* w, int32_t track, const uint8_t* data, size_t size, bool key) {
  Track& t = w->tracks[track];
  if (size > UINT32_MAX) {
    w->file.failed = true;
    return;
  }
  if (w->lastTrack != track || t.chunkOffsets.empty()) {
    // The file size before the append is where this sample will begin.
    t.chunkOffsets.push_back(w->file.size);
    t.chunkSamples.push_back(0);
  }
  ++t.chunkSamples.back();
  t.sizes.push_back(uint32_t(size));
  // The size was pushed just above, so the list's length is already this sample's 1-based number.
  if (key) t.keys.push_back(uint32_t(t.sizes.size()));
  w->lastTrack = track;
  HostOutputAppend(&w->file, data, size);
}

bool HostMp4WriterFailed(const HostMp4Writer* w) { return w->file.failed; }

uint64_t HostMp4WriterBytes(const HostMp4Writer* w) { return w->file.size; }

// Returns true only when the commit succeeds; the writer is deleted on every path and must not be
// used again.
bool HostMp4WriterClose(HostMp4Writer* w, bool keep) {
  bool done = false;
  if (keep && !w->file.failed) {
    // Taken before the movie box is appended, so it covers only media. Leaving out the free box's
    // 8 bytes, 1000 bytes of samples give 1008; the 64-bit form starts 8 bytes earlier and says
    // 1016.
    const uint64_t mdatSize = w->file.size - w->mdatStart - 8;
    Box head;
    if (mdatSize <= UINT32_MAX) {
      PutBe(&head, 8, 4);
      PutTag(&head, "free");
      PutBe(&head, mdatSize, 4);
      PutTag(&head, "mdat");
    } else {
      PutBe(&head, 1, 4);
      PutTag(&head, "mdat");
      PutBe(&head, mdatSize + 8, 8);
    }
    // Both forms are 16 bytes, so the patch never shifts the samples or their recorded offsets.
    HostOutputPatch(&w->file, w->mdatStart, head.data(), head.size());
    Box mvhd;
    uint64_t duration = 0;
    for (const Track& t : w->tracks)
      if (t.present) duration = std::max(duration, MovieDuration(t));
    PutBe(&mvhd, 0, 8);
    PutBe(&mvhd, kMovieScale, 4);
    PutBe(&mvhd, duration, 4);
    PutBe(&mvhd, 0x10000, 4);
    PutBe(&mvhd, 0x0100, 2);
    PutBe(&mvhd, 0, 10);
    Matrix(&mvhd);
    PutBe(&mvhd, 0, 24);
    // Next free track id: above both ids that can be given out below.
    PutBe(&mvhd, 3, 4);
    Box moov;
    Append(&moov, Make("mvhd", mvhd, true));
    uint32_t id = 1;
    for (const Track& t : w->tracks)
      if (t.present) Append(&moov, TrackBox(t, id++));
    const Box box = Make("moov", moov);
    HostOutputAppend(&w->file, box.data(), box.size());
    done = HostOutputCommit(&w->file);
  } else {
    HostOutputAbandon(&w->file);
  }
  delete w;
  return done;
}
