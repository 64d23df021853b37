/*
 * Builds the file image in memory in the order the layout code needs: sound tracks, header, one
 * append per frame, then the header again. The slices are worked out from the header bytes just
 * written, so the frame writer splits each frame where a reader will. Each frame's reconstruction
 * is the next one's reference, and frames with smoothing or edge filters get theirs from the
 * decoder. The first failing step puts its name or message in error and ends the work.
 */
#include "kivo/encode/testing/kivo_test_file.h"

#include <algorithm>
#include <memory>

#include "kivo/decode/kivo2_format.h"
#include "kivo/decode/kivo2_pipeline.h"
#include "kivo/decode/testing/kivo2_test_support.h"
#include "kivo/encode/kivo_file_layout.h"
#include "kivo/runtime/kivo_slice_layout.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Decodes a written frame predicting from reference (a delta frame) into picture, which has the shape of
// the frame's source.
bool DecodeWritten(Kivo2TestState& decoder, const Kivo2EncFrameOutput& out, bool key,
                   const Kivo2TestPicture* reference, Kivo2TestPicture* picture) {
  // A copy, so the caller's reference is not handed to the decoder; without a reference, picture
  // serves only to give the buffer its shape.
  Kivo2TestPicture previous = reference ? *reference : *picture;
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  for (int p = 0; p < kKivo2Planes; ++p) {
    if (!picture->Has(p)) continue;
    desc.buffers[0][p] = KivoPlane{previous.planes[p].data(), 1, uint32_t(previous.Width(p))};
    // Buffer 1 is the picture's own memory, so the decoded frame replaces what the writer put
    // there.
    desc.buffers[1][p] = KivoPlane{picture->planes[p].data(), 1, uint32_t(picture->Width(p))};
  }
  const uint8_t* data = out.block.data();
  const uint8_t* end = data + out.block.size();
  Kivo2PrepareFrame(decoder.state, data, end);
  return Kivo2DecodeFrame(decoder.state, &desc, data, end, key, Kivo2DecodeFlags(0, decoder.layout.sliceCount)) ==
         kKivo2ResultOk;
}

}  // namespace

KivoTestFile KivoTestMakeFile(int width, int height, int frames, int quantiser,
                              const std::function<Kivo2TestPicture(int)>& scene, uint32_t sliceCode,
                              const KivoTestFileExtras& extras) {
  KivoTestFile f;
  std::vector<uint32_t> index(size_t(frames) + 1);
  const std::span<const KivoCompSoundTrack> tracks = extras.tracks;
  std::vector<KivoCompTrack> sound(tracks.size());
  std::vector<KivoCompTrackEntry> entries(tracks.size());
  // Frees the tracks on every return, early ones included; declared after sound, it runs before
  // that vector is destroyed.
  struct FreeTracks {
    std::vector<KivoCompTrack>& tracks;
    ~FreeTracks() {
      for (KivoCompTrack& t : tracks) KivoCompFreeTrack(&t);
    }
  } freeTracks{sound};
  for (size_t t = 0; t < tracks.size(); ++t) {
    if (!KivoCompSetupTrack(&sound[t], &tracks[t], uint32_t(frames), extras.rateNumerator, extras.rateDenominator, 0)) return f.error = "track", f;
    entries[t] = {0, sound[t].rateWord, sound[t].id};
  }
  KivoCompLayout layout;
  layout.version = 200;
  layout.sliceCode = sliceCode;
  layout.width = uint32_t(width);
  layout.height = uint32_t(height);
  layout.rateNumerator = extras.rateNumerator;
  layout.rateDenominator = extras.rateDenominator;
  if (frames > 0) {
    // The loop asks for scene(0) again, so scene must give the same planes on each call.
    const Kivo2TestPicture first = scene(0);
    if (first.Has(kKivo2PlaneAlpha)) layout.flags |= KivoCompFlagAlpha;
    if (first.Has(kKivo2PlaneHdr)) {
      layout.flags |= KivoCompFlagHdr;
      layout.hdrBlock = KivoCompMakeHdrBlock(extras.maxNits);
    }
  }
  layout.indexFrames = uint32_t(frames);
  layout.frameIndex = index;
  layout.tracks = entries;
  const KivoCompSink sink = KivoCompMemorySink(&f.bytes);
  if (KivoCompWriteHeader(&layout, sink) != KivoCompLayoutOk) return f.error = "header", f;

  // The slices the reader will expect, as macroblock rows where slices after the first start.
  KivoSliceLayout slices{};
  // Reads two words back from the header, so it has to follow KivoCompWriteHeader.
  Kivo2SliceLayout(le32(f.bytes, 0), le32(f.bytes, 36), uint32_t(width), uint32_t(height), &slices);
  Kivo2TestFrameOptions o;
  o.width = width, o.height = height, o.quantiser = quantiser;
  // A slice ending at 96 makes the next one start at row 3.
  for (uint32_t s = 1; s < slices.sliceCount; ++s) o.sliceStartRows.push_back(int(slices.sliceEnds[s - 1] / 32));
  const Kivo2EncFrameGrid grid = Kivo2EncFrameGridOf(width, height);

  std::unique_ptr<Kivo2TestState> decoder;
  f.recon.resize(size_t(frames));
  for (int n = 0; n < frames; ++n) {
    o.key = n == 0;
    o.plan.assign(size_t(grid.columns) * size_t(grid.rows), {});
    for (size_t i = 0; !o.key && i < o.plan.size(); ++i) {
      Kivo2TestMbPlan& mb = o.plan[i];
      mb.kind = uint8_t(i % 4);  // intra, copy, motion, motion with residual
      if (mb.kind < kKivo2MbMotion) continue;
      // All vectors of a macroblock are equal, within -3 to 3 and -2 to 2: macroblock 10 has kind
      // 2 and vector (0, -2).
      for (Kivo2EncVector& v : mb.vectors) v = {int16_t(int(i % 7) - 3), int16_t(int(i % 5) - 2)};
    }
    // Runs after the defaults, so it can override key and plan. Only those two are reset for each
    // frame; other options it changes carry over to later frames.
    if (extras.frameOptions) extras.frameOptions(n, &o);
    Kivo2EncFrameOutput out;
    // recon got its full size before the loop, so this pointer stays valid while the next element
    // is filled.
    const Kivo2TestPicture* reference = n ? &f.recon[size_t(n) - 1] : nullptr;
    f.error = Kivo2TestWriteFrame(scene(n), reference, o, &out, &f.recon[size_t(n)]);
    if (!f.error.empty()) return f;
    if (o.strength || o.edgeFilters) {
      const Kivo2TestPicture& r = f.recon[size_t(n)];
      // Made at the first frame that needs it and kept for later ones.
      if (!decoder)
        decoder = std::make_unique<Kivo2TestState>(uint32_t(width), uint32_t(height), r.Has(kKivo2PlaneAlpha),
                                                   r.Has(kKivo2PlaneHdr), std::vector<uint32_t>(slices.sliceEnds, slices.sliceEnds + slices.sliceCount));
      if (!decoder->state || !DecodeWritten(*decoder, out, o.key, reference, &f.recon[size_t(n)]))
        return f.error = "frame " + std::to_string(n) + " does not decode", f;
    }
    std::vector<KivoCompAudioPacket> packets;
    for (KivoCompTrack& t : sound) {
      if (KivoCompWriteAudioPacket(&t, uint32_t(n), extras.rateNumerator, extras.rateDenominator, nullptr) == 0) return f.error = "sound", f;
      packets.push_back(KivoCompTrackPacket(&t));
    }
    if (KivoCompAppendFrame(&layout, sink, packets, out.block, o.key) != KivoCompLayoutOk) return f.error = "frame", f;
    for (uint32_t p = 0; p < KivoCompPlaneCount && p < kKivo2Planes; ++p)
      for (uint32_t s = 0; s < slices.sliceCount; ++s) {
        // Keeps the largest size of each plane's slice over the frames: 500, 800 and 650 bytes
        // leave 800.
        uint32_t& most = layout.sliceMaxBytes[p * KivoCompSliceSlots + s];
        most = std::max(most, out.sliceStats[p][s]);
      }
  }
  // Has to come last, since the slice maxima are known only once every frame is written.
  if (KivoCompRewriteHeader(&layout, sink) != KivoCompLayoutOk) f.error = "rewrite";
  return f;
}
