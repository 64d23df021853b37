/*
 * Draws synthetic pictures, encodes them with libx264 and wraps the result in a container file.
 * The encoder step fills a HostTestStream whose access units, samples and key flags share one
 * index, in the order the encoder puts them out, and takes the avcC record from the first
 * parameter sets it meets. The two file writers read only the samples, the key flags and that
 * record, so a stream must be encoded before either is called, and with the same options. One
 * hands the samples to the MP4 writer; the other builds the whole QuickTime file in memory, box
 * inside box, and writes it at once.
 */
#include "host/media/testing/x264_test_stream.h"

#include <x264.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "host/media/h264_encoder.h"
#include "host/media/media_writers.h"
#include "host/media/output_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The size field counts its own 8-byte header too, so an empty body gives 8. It has 32 bits, which
// keeps a box below 4 GiB.
Bytes Box(const char* type, const Bytes& body) {
  Bytes b;
  PutBe(&b, body.size() + 8, 4);
  PutTag(&b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A full box of version 0 without flags.
Bytes FullBox(const char* type, const Bytes& body) {
  Bytes b(4, 0);
  b.insert(b.end(), body.begin(), body.end());
  return Box(type, b);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// One track of the QuickTime layout: its sample entry, timing and where its chunks lie.
// `movieDuration` is in the movie's timescale, `duration` in the track's; width and height 0 for sound.
Bytes Track(uint32_t id, const char* handler, const Bytes& mediaHeader, const Bytes& entry, uint32_t timescale,
            uint32_t duration, uint32_t movieDuration, uint32_t width, uint32_t height, const Bytes& stts,
            const Bytes& stsc, const Bytes& stsz, const Bytes& stco, const Bytes& stss) {
  // The leading zeros are the creation and modification times, or for hdlr the component type;
  // version and flags are put in front when the boxes are wrapped.
  Bytes tkhd(8, 0), mdhd(8, 0), hdlr(4, 0), dref, stsd;
  PutBe(&tkhd, id, 4);
  PutBe(&tkhd, 0, 4);
  PutBe(&tkhd, movieDuration, 4);
  PutBe(&tkhd, 0, 12);                    // reserved, layer, alternate group
  PutBe(&tkhd, width ? 0 : 0x0100, 2);    // volume
  PutBe(&tkhd, 0, 2);
  // The identity matrix: 1.0 is 0x00010000 in 16.16 fixed point, but 0x40000000 in the last
  // column, which is 2.30.
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) PutBe(&tkhd, v, 4);
  // 16.16 fixed point: a width of 64 is stored as 0x00400000.
  PutBe(&tkhd, uint64_t(width) << 16, 4);
  PutBe(&tkhd, uint64_t(height) << 16, 4);
  PutBe(&mdhd, timescale, 4);
  PutBe(&mdhd, duration, 4);
  PutBe(&mdhd, 0, 4);
  PutTag(&hdlr, handler);
  // Twelve reserved bytes and one zero byte for an empty name.
  hdlr.resize(hdlr.size() + 13, 0);
  PutBe(&dref, 1, 4);
  dref = Join({dref, FullBox("url ", {})});
  // The "url " box has no body and comes last, so the final byte of dref is the low byte of its
  // flags.
  dref[dref.size() - 1] = 1;  // self-contained
  PutBe(&stsd, 1, 4);
  stsd = Join({stsd, entry});
  Bytes stbl = Join({FullBox("stsd", stsd), FullBox("stts", stts), FullBox("stsc", stsc), FullBox("stsz", stsz),
                     FullBox("stco", stco)});
  // Without stss every sample counts as a key frame, which suits sound. The video table is never
  // empty here, as it starts with its count.
  if (!stss.empty()) stbl = Join({stbl, FullBox("stss", stss)});
  const Bytes minf = Box("minf", Join({mediaHeader, Box("dinf", FullBox("dref", dref)), Box("stbl", stbl)}));
  return Box("trak", Join({Box("tkhd", Join({{0, 0, 0, 3}, tkhd})),  // enabled, in the movie
                           Box("mdia", Join({FullBox("mdhd", mdhd), FullBox("hdlr", hdlr), minf}))}));
}

}  // namespace

std::vector<uint8_t> HostTestBallPicture(uint32_t width, uint32_t height, uint32_t n) {
  Bytes picture(size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2));
  // At 64x48 the radius is 8 and cx is 8 + 3n mod 48, so the ball jumps back to the left at n =
  // 16; cy swings between 12 and 36, which keeps the ball inside the picture. The width must be
  // more than twice the radius.
  const double radius = height / 6.0, cx = radius + std::fmod(n * 3.0, width - 2 * radius),
               cy = height / 2.0 + (height / 4.0) * std::sin(n * 0.3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const bool ball = (x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius;
      picture[size_t(y) * width + x] = ball ? 235 : uint8_t(16 + (x * 160 / width + y * 40 / height));
    }
  const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
  // Chroma does not depend on n: between frames only the luma changes.
  for (size_t i = 0; i < chroma; ++i) {
    picture[size_t(width) * height + i] = uint8_t(96 + i % 64);
    picture[size_t(width) * height + chroma + i] = uint8_t(160 - i % 48);
  }
  return picture;
}

bool HostTestEncodeX264(const std::vector<std::vector<uint8_t>>& pictures, const HostTestStreamOptions& o,
                        HostTestStream* stream) {
  x264_param_t param;
  if (x264_param_default_preset(&param, "medium", nullptr) < 0) return false;
  param.i_threads = 1;
  param.i_width = int(o.width);
  param.i_height = int(o.height);
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = o.rate;
  param.i_fps_den = 1;
  param.i_bframe = o.bFrames;
  param.i_keyint_max = o.keyInterval;
  // Parameter sets then come inside the encoded output, ahead of key frames. `take` finds them
  // only there; without this sps and pps would stay empty and the encode would return false.
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  param.i_log_level = X264_LOG_NONE;
  // HostTestWriteMp4 passes the same 9, 16, 9 for a pq stream; change both together.
  if (o.pq) {
    param.vui.i_colorprim = 9;
    param.vui.i_transfer = 16;
    param.vui.i_colmatrix = 9;
  }
  // Applied after the settings above, because it constrains the parameters as they stand.
  if (x264_param_apply_profile(&param, "high") < 0) return false;
  x264_t* encoder = x264_encoder_open(&param);
  if (!encoder) return false;
  *stream = {};
  std::vector<Bytes> sps, pps;
  // Appends an access unit of NAL units with 4-byte start codes.
  auto take = [&](x264_nal_t* nals, int count, const x264_picture_t& out) {
    Bytes unit, sample;
    for (int i = 0; i < count; ++i) {
      const uint8_t* p = nals[i].p_payload;
      // A start code is 00 00 01 or 00 00 00 01, so the third byte tells which. The access unit
      // keeps it as it came; the sample gets the NAL unit's length instead.
      const int start = p[2] == 1 ? 3 : 4;
      const Bytes nal(p + start, p + nals[i].i_payload);
      // Later key frames repeat the sets; only the first of each goes into the avcC record, while
      // the samples keep them all.
      if (nals[i].i_type == NAL_SPS && sps.empty()) sps.push_back(nal);
      if (nals[i].i_type == NAL_PPS && pps.empty()) pps.push_back(nal);
      unit.insert(unit.end(), p, p + nals[i].i_payload);
      PutBe(&sample, nal.size(), 4);
      sample.insert(sample.end(), nal.begin(), nal.end());
    }
    stream->accessUnits.push_back(unit);
    stream->samples.push_back(sample);
    stream->keys.push_back(out.b_keyframe != 0);
  };
  x264_picture_t in, out;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  const size_t luma = size_t(o.width) * o.height, chroma = size_t((o.width + 1) / 2) * ((o.height + 1) / 2);
  bool ok = true;
  for (size_t n = 0; n < pictures.size() && ok; ++n) {
    // The planes take non-const pointers, hence a copy. libx264 takes its own copy during the
    // call, so this one may go after each round. A picture must have the size that o.width and
    // o.height give.
    Bytes copy = pictures[n];
    in.img.plane[0] = copy.data();
    in.img.plane[1] = copy.data() + luma;
    in.img.plane[2] = copy.data() + luma + chroma;
    in.img.i_stride[0] = int(o.width);
    in.img.i_stride[1] = in.img.i_stride[2] = int((o.width + 1) / 2);
    in.i_pts = int64_t(n);
    x264_nal_t* nals;
    int count;
    // Zero bytes means that the encoder holds the picture back for lookahead or B-frames; below
    // zero is an error. The NAL units last only until the next call, so `take` copies them at
    // once.
    const int bytes = x264_encoder_encode(encoder, &nals, &count, &in, &out);
    ok = bytes >= 0;
    if (bytes > 0) take(nals, count, out);
  }
  // A null picture drains the frames held back. Without this loop the last ones would be missing
  // and the count check at the end would fail.
  while (ok && x264_encoder_delayed_frames(encoder) > 0) {
    x264_nal_t* nals;
    int count;
    const int bytes = x264_encoder_encode(encoder, &nals, &count, nullptr, &out);
    ok = bytes >= 0;
    if (bytes > 0) take(nals, count, out);
  }
  x264_encoder_close(encoder);
  if (!ok || sps.empty() || pps.empty()) return false;
  stream->avcConfig = HostH264AvcConfig(sps, pps);
  // One sample for each picture is required, so a lost frame is a failure. An empty list of
  // pictures has already failed above for want of an SPS.
  return !stream->avcConfig.empty() && stream->samples.size() == pictures.size();
}

bool HostTestBallStream(uint32_t frames, const HostTestStreamOptions& options, HostTestStream* stream) {
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t n = 0; n < frames; ++n) pictures.push_back(HostTestBallPicture(options.width, options.height, n));
  return HostTestEncodeX264(pictures, options, stream);
}

bool HostTestWriteMp4(const std::string& path, const HostTestStream& stream, const HostTestStreamOptions& o) {
  HostMp4Writer* writer = HostMp4WriterOpen(path.c_str());
  if (!writer) return false;
  const HostMediaColour colour = o.pq ? HostMediaColour{1, 9, 16, 9, 0} : HostMediaColour{1, 1, 1, 1, 0};
  HostMp4AddVideo(writer, o.width, o.height, o.rate, 1, stream.avcConfig, colour);
  for (size_t n = 0; n < stream.samples.size(); ++n)
    HostMp4WriteSample(writer, 0, stream.samples[n].data(), stream.samples[n].size(), stream.keys[n]);
  return HostMp4WriterClose(writer, true);
}

bool HostTestWriteMovWithPcm24(const std::string& path, const HostTestStream& stream,
                               const HostTestStreamOptions& o, uint32_t soundRate, uint32_t soundFrames) {
  Bytes file = Box("ftyp", Join({{'q', 't', ' ', ' '}, {0, 0, 0, 0}, {'q', 't', ' ', ' '}}));
  // The media data: the video samples, then one chunk of sound.
  Bytes data, videoOffsets, videoSizes, keys, soundOffset;
  // Chunk offsets count from the start of the file. The ftyp box takes 20 bytes and the mdat
  // header 8, so the first sample lies at 28, and the next at 128 if the first has 100 bytes.
  // Placing the movie box last keeps its size out of these sums.
  const size_t dataStart = file.size() + 8;
  PutBe(&videoOffsets, stream.samples.size(), 4);
  // A common size of 0 says that a table with one size per sample follows.
  PutBe(&videoSizes, 0, 4);
  PutBe(&videoSizes, stream.samples.size(), 4);
  uint32_t keyCount = 0;
  for (size_t n = 0; n < stream.samples.size(); ++n) {
    PutBe(&videoOffsets, dataStart + data.size(), 4);
    PutBe(&videoSizes, stream.samples[n].size(), 4);
    if (stream.keys[n]) {
      // Sample numbers in stss start at 1.
      PutBe(&keys, n + 1, 4);
      ++keyCount;
    }
    data.insert(data.end(), stream.samples[n].begin(), stream.samples[n].end());
  }
  PutBe(&soundOffset, 1, 4);
  PutBe(&soundOffset, dataStart + data.size(), 4);
  for (uint32_t i = 0; i < soundFrames; ++i) {
    // The peak of 4000000 is just under half of the 24-bit range. It is 0x3D0900, stored low byte
    // first as 00 09 3D, the same for both channels.
    const int32_t v = int32_t(std::lround(4000000 * std::sin(2 * M_PI * 440.0 * i / soundRate)));
    for (int channel = 0; channel < 2; ++channel)
      for (int b = 0; b < 3; ++b) data.push_back(uint8_t(v >> (8 * b)));
  }
  file = Join({file, Box("mdat", data)});

  const uint32_t frames = uint32_t(stream.samples.size());
  Bytes stss;
  PutBe(&stss, keyCount, 4);
  stss = Join({stss, keys});
  Bytes videoEntry(6, 0);
  PutBe(&videoEntry, 1, 2);  // data reference
  videoEntry.resize(videoEntry.size() + 16, 0);
  PutBe(&videoEntry, o.width, 2);
  PutBe(&videoEntry, o.height, 2);
  // 72 dots per inch in 16.16, across and down.
  PutBe(&videoEntry, 0x00480000, 4);
  PutBe(&videoEntry, 0x00480000, 4);
  PutBe(&videoEntry, 0, 4);
  PutBe(&videoEntry, 1, 2);  // frames per sample
  videoEntry.resize(videoEntry.size() + 32, 0);
  PutBe(&videoEntry, 24, 2);
  PutBe(&videoEntry, 0xFFFF, 2);
  videoEntry = Box("avc1", Join({videoEntry, Box("avcC", stream.avcConfig)}));
  Bytes videoTiming, oneSamplePerChunk;
  // One run of `frames` samples, each lasting one tick; the track's timescale is the frame rate,
  // so a tick is one frame.
  for (uint32_t v : {1u, frames, 1u}) PutBe(&videoTiming, v, 4);
  // A single entry from chunk 1 on holds for all later chunks too: each video sample is its own
  // chunk, which is why videoOffsets has one entry per sample.
  for (uint32_t v : {1u, 1u, 1u, 1u}) PutBe(&oneSamplePerChunk, v, 4);
  const Bytes videoHeader = FullBox("vmhd", Bytes(8, 0));

  Bytes soundEntry(6, 0);
  PutBe(&soundEntry, 1, 2);
  PutBe(&soundEntry, 0, 8);  // version 0, revision, vendor
  PutBe(&soundEntry, 2, 2);  // channels
  PutBe(&soundEntry, 24, 2);
  PutBe(&soundEntry, 0, 4);
  // 16.16 again: 48000 becomes 0xBB800000, and a rate from 65536 on would not fit.
  PutBe(&soundEntry, uint64_t(soundRate) << 16, 4);
  Bytes enda;
  PutBe(&enda, 1, 2);  // little-endian samples
  // Samples of in24 are big-endian unless the enda box inside wave says otherwise.
  soundEntry = Box("in24", Join({soundEntry, Box("wave", Box("enda", enda))}));
  Bytes soundTiming, soundChunk, soundSizes;
  for (uint32_t v : {1u, soundFrames, 1u}) PutBe(&soundTiming, v, 4);
  // One chunk holds all the sound frames, matching the single entry of soundOffset.
  for (uint32_t v : {1u, 1u, soundFrames, 1u}) PutBe(&soundChunk, v, 4);
  for (uint32_t v : {1u, soundFrames}) PutBe(&soundSizes, v, 4);
  const Bytes soundHeader = FullBox("smhd", Bytes(4, 0));

  Bytes mvhd(8, 0);
  PutBe(&mvhd, o.rate, 4);
  PutBe(&mvhd, frames, 4);
  PutBe(&mvhd, 0x00010000, 4);
  PutBe(&mvhd, 0x0100, 2);
  mvhd.resize(mvhd.size() + 10 + 36 + 24, 0);
  PutBe(&mvhd, 3, 4);
  // The movie's timescale is the frame rate, so the video's duration serves for both. The sound's
  // is converted, rounding down: 96000 frames at 48000 Hz and 25 frames per second give 50. The
  // product is taken in 64 bits because it can pass 32.
  const Bytes moov = Box("moov", Join({FullBox("mvhd", mvhd),
                                      Track(1, "vide", videoHeader, videoEntry, o.rate, frames, frames, o.width, o.height, videoTiming,
                                            oneSamplePerChunk, videoSizes, videoOffsets, stss),
                                      Track(2, "soun", soundHeader, soundEntry, soundRate, soundFrames,
                                            uint32_t(uint64_t(soundFrames) * o.rate / soundRate), 0, 0, soundTiming,
                                            soundChunk, soundSizes, soundOffset, {})}));
  file = Join({file, moov});
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return bool(out);
}
