/*
 * Makes moving test pictures from a photo, runs them through the compressor and checks the file by
 * decoding it. Frames are computed from the photo, the options and a frame number alone, so a pass
 * can be repeated exactly. To see inside the library, a wrapper encoder is registered before the
 * compressor opens and forwards to the real one, keeping reference planes or rate figures on the
 * way. The wrappers pass what they keep through variables at file scope, so one compression may
 * run at a time. Kivo2PanCompress gathers the references that Kivo2PanCheckPlayback later compares
 * byte for byte with the decoded planes.
 */
#include "kivo/encode/testing/kivo2_pan_test_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/kivo2_enc_frame.h"
#include "kivo/encode/kivo_comp_rate.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/encode/kivo_compressor_internal.h"
#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/testing/test_temp_folder.h"

namespace {

int32_t QuietCallback(int32_t, void*, const char*) { return 0; }

// This order is the layout of every kept picture. Kivo2PanCheckPlayback packs the decoder's planes
// 0 to 3 in the same order, so a change here has to be made there too.
constexpr uint32_t kVisiblePlanes[] = {KIVO_COMP_Y, KIVO_COMP_CHROMA1, KIVO_COMP_CHROMA2, KIVO_COMP_ALPHA};
bool IsChromaPlane(uint32_t p) { return p == KIVO_COMP_CHROMA1 || p == KIVO_COMP_CHROMA2; }

// Bytes of the visible rows of the present planes of one set of compressor planes.
size_t VisibleBytes(const KivoCompressor* c, uint8_t* const planes[KIVO_COMP_PLANES]) {
  // Odd sizes round the chroma up: 5 x 3 pixels give 15 luma bytes and 3 x 2 = 6 bytes for each
  // chroma plane. A null plane adds nothing.
  const size_t lumaBytes = size_t{c->width} * c->height, chromaBytes = size_t{(c->width + 1) / 2} * ((c->height + 1) / 2);
  size_t total = 0;
  for (uint32_t p : kVisiblePlanes) total += planes[p] ? (IsChromaPlane(p) ? chromaBytes : lumaBytes) : 0;
  return total;
}

// Those rows, Y, Cr, Cb, alpha, into out (sized to fit; storage it already has is written over).
void CopyVisiblePlanes(const KivoCompressor* c, uint8_t* const planes[KIVO_COMP_PLANES], std::vector<uint8_t>* out) {
  out->resize(VisibleBytes(c, planes));
  uint8_t* to = out->data();
  for (uint32_t p : kVisiblePlanes) {
    if (!planes[p]) continue;
    const bool chroma = IsChromaPlane(p);
    // The planes are stored at the compressor's own row widths, while the copy is packed at the
    // visible width, so padding to the right of or below the picture never enters a comparison.
    const uint32_t pitch = chroma ? c->chromaWidth : c->lumaWidth;
    const uint32_t w = chroma ? (c->width + 1) / 2 : c->width, h = chroma ? (c->height + 1) / 2 : c->height;
    for (uint32_t y = 0; y < h; ++y, to += w) std::memcpy(to, planes[p] + size_t{y} * pitch, w);
  }
}

}  // namespace

// Every failure returns the empty photo with width and height 0, so callers can skip a test on a
// machine without the photo or the converter.
Kivo2PanPhoto Kivo2PanLoadPhoto(uint32_t width, uint32_t height, const char* photoPath) {
  Kivo2PanPhoto photo;
  if (std::FILE* f = std::fopen(photoPath, "rb")) {
    std::fclose(f);
  } else {
    return photo;
  }
  TestTempFolder tmp;
  const std::string raw = tmp.Name("photo.bgra");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The ^ scales until the photo covers the whole box, and -extent then cuts the centre out. For
  // 330 x 210 from 2560 x 1440 the height decides: the photo becomes about 373 x 210 and loses 43
  // columns.
  const std::string cmd = "MAGICK_THREAD_LIMIT=1 convert '" + std::string(photoPath) + "' -resize " + size + "^ -gravity center -extent " +
                          size + " -depth 8 'bgra:" + raw + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return photo;
  const std::string bytes = tmp.Read("photo.bgra");
  // A raw BGRA file has no header, so its length is the one check of its size: 320 x 192 must give
  // 245760 bytes. The dimensions are set only after this, so they are never non-zero without
  // pixels.
  if (bytes.size() != size_t{width} * height * 4) return photo;
  photo.width = width;
  photo.height = height;
  photo.pixels.assign(bytes.begin(), bytes.end());
  return photo;
}

namespace {

// Frame n of a handheld pan: every pixel sampled bilinearly from a place turned about the view's
// centre. Only the frame's angle and offset are worked out in floating point; the pixels follow in
// fixed point (16 fraction bits), so that the frames are the same wherever the test runs.
std::vector<uint8_t> HandheldFrame(const Kivo2PanPhoto& photo, const Kivo2PanOptions& o, uint32_t n) {
  std::vector<uint8_t> out(size_t{o.width} * o.height * 4);
  // The turn grows steadily, with a wobble of up to 0.3 of a frame's turn on top. The sines use
  // unrelated rates so that turn and shake do not move in step.
  const double angle = n * o.turn + 0.3 * o.turn * std::sin(n * 1.9);
  const double ox = n * o.dx + o.shake * std::sin(n * 2.3), oy = n * o.dy + o.shake * std::cos(n * 1.7);
  // 65536 stands for 1.0. At angle 0 this gives c = 65536 and s = 0, so one step in the view is
  // one whole photo pixel.
  const int64_t c = std::lround(std::cos(angle) * 65536), s = std::lround(std::sin(angle) * 65536);
  // The view's centre in the photo: the photo's centre less the whole travel's half, plus the offset.
  const double travelX = o.frames * o.dx / 2, travelY = o.frames * o.dy / 2;
  // With 8 frames, dx 1.37 and a photo 400 wide, the centre starts at 200 - 5.48 = 194.52 and
  // passes 200 at frame 4, before any shake.
  const int64_t centreX = std::llround((photo.width / 2.0 - travelX + ox) * 65536);
  const int64_t centreY = std::llround((photo.height / 2.0 - travelY + oy) * 65536);
  const int64_t halfW = o.width / 2, halfH = o.height / 2;
  const int64_t maxX = int64_t{photo.width} - 2, maxY = int64_t{photo.height} - 2;
  for (uint32_t y = 0; y < o.height; ++y) {
    for (uint32_t x = 0; x < o.width; ++x) {
      // halfW and halfH are signed 64-bit values, so the unsigned x and y are widened before the
      // subtraction and positions left of or above the centre become negative instead of wrapping.
      const int64_t u = x - halfW, v = y - halfH;
      const int64_t px = centreX + c * u - s * v, py = centreY + s * u + c * v;
      // The limit is the last pixel but one, since the blend below also reads the pixel to the
      // right and the row beneath. Places outside the photo repeat its edge.
      const int64_t sx = std::clamp<int64_t>(px >> 16, 0, maxX), sy = std::clamp<int64_t>(py >> 16, 0, maxY);
      // The top 8 of the 16 fraction bits become the weight: px = 98304 is 1.5, giving pixel 1 and
      // weight 128.
      const int32_t fx = int32_t((px >> 8) & 255), fy = int32_t((py >> 8) & 255);
      const uint8_t* r0 = &photo.pixels[(size_t(sy) * photo.width + size_t(sx)) * 4];
      const uint8_t* r1 = r0 + size_t{photo.width} * 4;
      uint8_t* to = &out[(size_t{y} * o.width + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t top = r0[ch] * (256 - fx) + r0[4 + ch] * fx;
        const int32_t bottom = r1[ch] * (256 - fx) + r1[4 + ch] * fx;
        // The two weight pairs multiply to a total of 65536, so adding 32768 rounds to nearest,
        // and four samples of 255 give 255 again.
        to[ch] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
      }
      to[3] = 255;
    }
  }
  return out;
}

}  // namespace

// Depends on its arguments alone, so frames may be asked for in any order. The photo must hold
// pixels and be at least 2 x 2, as the blend always reads a right and a lower neighbour. A turning
// or shaking pan goes to HandheldFrame, which writes opaque alpha whatever alphaKind says.
std::vector<uint8_t> Kivo2PanFrame(const Kivo2PanPhoto& photo, const Kivo2PanOptions& o, uint32_t n) {
  if (o.turn != 0 || o.shake != 0) return HandheldFrame(photo, o, n);
  std::vector<uint8_t> out(size_t{o.width} * o.height * 4);
  const double ox = n * o.dx, oy = n * o.dy;
  // Whole pixels and fraction are split once, as the entire frame shares one offset. With the
  // default motion, frame 3 lies at (4.11, 1.83): ix = 4, iy = 1, fx = 28, fy = 212. A weight can
  // round up to 256, which simply takes the neighbour in full.
  const int32_t ix = int32_t(std::floor(ox)), iy = int32_t(std::floor(oy));
  // Bilinear weights in 256ths.
  const int32_t fx = int32_t((ox - ix) * 256 + 0.5), fy = int32_t((oy - iy) * 256 + 0.5);
  const double cx = o.width / 2.0 + 0.3 * o.width * std::sin(n * 0.05), cy = o.height / 2.0;
  const double radius = std::min(o.width, o.height) * 0.35;
  for (uint32_t y = 0; y < o.height; ++y) {
    const uint32_t sy = std::min<uint32_t>(uint32_t(iy) + y, photo.height - 2);
    const uint8_t* r0 = &photo.pixels[(size_t{sy} * photo.width) * 4];
    const uint8_t* r1 = r0 + size_t{photo.width} * 4;
    for (uint32_t x = 0; x < o.width; ++x) {
      const uint32_t sx = std::min<uint32_t>(uint32_t(ix) + x, photo.width - 2);
      uint8_t* px = &out[(size_t{y} * o.width + x) * 4];
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t top = r0[sx * 4 + ch] * (256 - fx) + r0[sx * 4 + 4 + ch] * fx;
        const int32_t bottom = r1[sx * 4 + ch] * (256 - fx) + r1[sx * 4 + 4 + ch] * fx;
        px[ch] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
      }
      if (o.alphaKind == 1) {
        const double d = std::hypot(x - cx, y - cy);
        // Alpha is 255 inside the radius and falls by 6 per pixel beyond it: 195 at 10 pixels out,
        // 0 from 42.5 pixels on.
        px[3] = uint8_t(std::clamp(255.0 - (d - radius) * 6, 0.0, 255.0));
      } else {
        px[3] = o.alphaKind == 2 ? 200 : 255;
      }
    }
  }
  return out;
}

Kivo2PanCutClip Kivo2PanMakeCutClip(uint32_t width, uint32_t height, uint32_t frames, uint32_t margin) {
  Kivo2PanCutClip clip;
  clip.pan.width = width;
  clip.pan.height = height;
  clip.pan.frames = frames;
  // With an odd count the second photo gets the extra frame: 9 frames split into 4 and 5.
  clip.cut = frames / 2;
  // Room for the pan's travel over each photo.
  const uint32_t w = width + uint32_t(clip.cut * clip.pan.dx) + margin;
  // For 60 frames of 320 x 192 the cut is at 30, the travel truncates to 41 x 18, and a margin of
  // 8 makes the photos 369 x 218.
  const uint32_t h = height + uint32_t(clip.cut * clip.pan.dy) + margin;
  clip.first = Kivo2PanLoadPhoto(w, h);
  clip.second = Kivo2PanLoadPhoto(w, h, "/usr/share/wallpapers/FallenLeaf/contents/images/2560x1440.jpg");
  return clip;
}

// Frame numbers start again at 0 on the second photo, so the motion jumps back together with the
// picture. Both photos must have loaded.
std::vector<uint8_t> Kivo2PanCutFrame(const Kivo2PanCutClip& clip, uint32_t n) {
  return n < clip.cut ? Kivo2PanFrame(clip.first, clip.pan, n) : Kivo2PanFrame(clip.second, clip.pan, n - clip.cut);
}

namespace {

// The encoder the pan runs, and the references it leaves, kept frame by frame by a wrapper.
const KivoCompVideoEncoder* innerEncoder = nullptr;
// Points into the result that Kivo2PanCompress is building, as do the variables beside it.
std::vector<std::vector<uint8_t>>* keptRecon = nullptr;  // made before the pan, filled frame by frame
size_t keptCount = 0;
std::vector<uint32_t>* keptTargets = nullptr;
// Time spent keeping the references: the wrapper's own work, which the pan's encode time leaves out.
double* keptSeconds = nullptr;

// Encodes first and copies afterwards, because the planes picked by the low bit of workSelector
// hold this frame's reference only once the encoder has run.
int32_t KeepingEncodeFrame(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4],
                           float quality) {
  const int32_t result = innerEncoder->encodeFrame(c, slot, target, sizes, errors, quality);
  // A failed frame is not kept. The count then stays below the frame count, which Kivo2PanCompress
  // reports as an error.
  if (result != KIVO_COMP_ENCODE_FAILED) {
    const auto start = std::chrono::steady_clock::now();
    if (keptCount == keptRecon->size()) keptRecon->emplace_back();
    CopyVisiblePlanes(c, c->workPlanes[c->workSelector & 1], &(*keptRecon)[keptCount++]);
    keptTargets->push_back(target);
    *keptSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return result;
}

void KeepingFree(KivoCompressor* c) { innerEncoder->free(c); }

const KivoCompVideoEncoder kKeepingEncoder = {KeepingEncodeFrame, KeepingFree};

}  // namespace

// Sets up the wrapper's variables, registers it, opens the compressor and only then feeds frames,
// since an encode call needs all of them in place. On both ways out the plain encoder is
// registered again, because the wrapper refers to this call's own variables.
Kivo2PanResult Kivo2PanCompress(const Kivo2PanPhoto& photo, const Kivo2PanOptions& o, const std::string& path) {
  Kivo2PanResult r;
  innerEncoder = &kKivo2Encoder;
  keptRecon = &r.recon;
  keptTargets = &r.encoderTargets;
  double keepingSeconds = 0;
  keptSeconds = &keepingSeconds;
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKeepingEncoder);
  KivoCompressor* c = KivoCompressOpen(path.c_str(), o.flags, 200, o.width, o.height, o.frames, 0, nullptr, 0, 30, 1,
                                       0, nullptr, 80, nullptr, 0, o.quality, QuietCallback);
  if (!c) {
    r.error = "the compressor did not open";
    KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
    return r;
  }
  // Every frame's copies are made and touched before the pan, so that keeping them during it takes no
  // fresh memory (whose page faults would fall among the encoder's work in a profile).
  const size_t frameBytes = VisibleBytes(c, c->windowPlanes[0]);
  r.source.assign(o.frames, std::vector<uint8_t>(frameBytes));
  r.recon.assign(o.frames, std::vector<uint8_t>(frameBytes));
  keptCount = 0;
  size_t sourceCount = 0;
  using Clock = std::chrono::steady_clock;
  // Only work passed through here counts as encode time. Making the pan's pixels and copying the
  // converted source stay outside.
  auto timed = [&r](auto&& work) {
    const auto start = Clock::now();
    work();
    r.encodeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (uint32_t n = 0; n < o.frames && !c->errorFlag; ++n) {
    const std::vector<uint8_t> pixels = Kivo2PanFrame(photo, o, n);
    KivoCompInputFrame* f = nullptr;
    timed([&] { f = KivoCompressGetFrame(c, pixels.data(), int64_t{o.width} * 4, false, false, false); });
    if (!f) break;
    // The peak is four times the target, 80000 bytes for the default 20000. The default keyAt is
    // above any n reached here, so it asks for no extra key frame.
    KivoCompressSubmitFrame(c, o.target, 4 * o.target, n == 0 || n == o.keyAt, f);
    CopyVisiblePlanes(c, c->windowPlanes[c->windowCount], &r.source[sourceCount++]);  // the slot just filled
    timed([&] { KivoCompressFrame(c); });
  }
  // Comes before the counts are read, so that frames still waiting in the window are included in
  // them.
  timed([&] { KivoCompWriteFrames(c, true); });
  // The wrapper copies references inside the timed calls, so its share is taken off again: 2.0 s
  // measured with 0.1 s of copying leaves 1.9 s.
  r.encodeSeconds -= keepingSeconds;
  // Both lists were made at full length with zeroed buffers. Cutting them to what was filled keeps
  // an aborted run from showing blank pictures as frames.
  r.source.resize(sourceCount);
  r.recon.resize(keptCount);
  for (uint32_t n = 0; n < c->framesWritten; ++n) {
    r.videoBytes.push_back(c->frameVideoBytes[n]);
    r.keys.push_back((c->frameIndex[n] & KivoCompIndexKeyBit) != 0);
  }
  // Luma comes first in both buffers and is packed at the visible width, so the start of each
  // buffer can be handed over as a plane.
  for (size_t n = 0; n < r.recon.size() && n < r.source.size(); ++n)
    r.lumaPsnr.push_back(Kivo2PanPsnr(r.recon[n].data(), int32_t(o.width), r.source[n].data(), o.width, o.height));
  // Read now, as the compressor must not be touched after the close.
  const bool failed = c->errorFlag != 0;
  r.fileBytes = KivoCompressClose(c, 0);
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  if (failed || !r.fileBytes || r.recon.size() != o.frames) r.error = "the compressor failed";
  return r;
}

namespace {

// The budget and the carry-over the library hands the real encoder, kept frame by frame.
Kivo2PanRatePass* loggedPass = nullptr;

// Files its figures under framesWritten, so a repeated call for the same frame would overwrite
// them rather than shift later entries. The carry-over is read before the real encoder runs. With
// loggedPass null it only forwards.
int32_t LoggingEncodeFrame(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4],
                           float quality) {
  const uint32_t n = c->framesWritten;
  if (loggedPass && n < loggedPass->encoderTargets.size()) {
    loggedPass->encoderTargets[n] = target;
    loggedPass->carryOver[n] = c->carryOver;
  }
  return kKivo2Encoder.encodeFrame(c, slot, target, sizes, errors, quality);
}

void LoggingFree(KivoCompressor* c) { kKivo2Encoder.free(c); }

const KivoCompVideoEncoder kLoggingEncoder = {LoggingEncodeFrame, LoggingFree};

}  // namespace

// The plan stores the pointer to the options, not a copy, so the caller's array must live as long
// as the plan. Input and output rates are both 30/1.
KivoCompRatePlan Kivo2PanRatePlan(const Kivo2PanCutClip& clip, const RangeOption* options, int32_t optionCount) {
  KivoCompRatePlan plan = {};
  plan.version = 200;
  plan.width = clip.pan.width;
  plan.height = clip.pan.height;
  plan.rateNumerator = plan.inputRateNumerator = 30;
  plan.rateDenominator = plan.inputRateDenominator = 1;
  plan.outputFrames = clip.pan.frames;
  plan.inputFrames = static_cast<int32_t>(clip.pan.frames);
  plan.options = options;
  plan.optionCount = optionCount;
  KivoCompRatePlanStart(&plan);
  return plan;
}

// A null path makes an analysis pass and returns its summary; otherwise the file is written.
// Running it twice with one plan, the second time with the first summary, gives a two-pass
// compression.
Kivo2PanRatePass Kivo2PanRunRatePass(const Kivo2PanCutClip& clip, KivoCompRatePlan* plan, const char* path,
                                     KivoCompPrepass* summary, float quality) {
  Kivo2PanRatePass r;
  const Kivo2PanOptions& o = clip.pan;
  r.encoderTargets.assign(o.frames, 0);
  r.carryOver.assign(o.frames, 0);
  const auto start = std::chrono::steady_clock::now();
  // The compressor keeps the encoder it opened with.
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kLoggingEncoder);
  KivoCompressor* c = KivoCompressOpen(path, o.flags, 200, o.width, o.height, o.frames, 0, nullptr, 0, 30, 1, 0,
                                       nullptr, 80, nullptr, 0, quality, QuietCallback);
  KivoCompRegisterEncoder(KIVO_COMP_SECOND_GEN, &kKivo2Encoder);
  // The summary is freed here when the pass cannot start, so the caller must not use or free it
  // after handing it in. The result keeps ok false and zeros for the encoder's figures.
  if (!c || (summary && KivoCompressUsePrepass(c, summary) != 1)) {
    KivoCompressFreePrepass(summary);
    if (c) KivoCompressClose(c, 1);
    return r;
  }
  loggedPass = &r;
  // Starting again lets one plan serve several passes, each counting from its first frame.
  KivoCompRatePlanStart(plan);
  for (uint32_t n = 0; n < o.frames && !c->errorFlag; ++n) {
    const std::vector<uint8_t> pixels = Kivo2PanCutFrame(clip, n);
    KivoCompInputFrame* f = KivoCompressGetFrame(c, pixels.data(), int64_t{o.width} * 4, false, false, false);
    if (!f) break;
    const KivoCompFrameGoal goal = KivoCompFrameTargets(plan);
    r.rateTargets.push_back(goal.target);
    KivoCompressSubmitFrame(c, goal.target, goal.peak, goal.keyRequest, f);
    KivoCompressFrame(c);
  }
  loggedPass = nullptr;
  for (uint32_t n = 0; n < c->framesWritten; ++n) {
    r.frameTargets.push_back(c->frameTargets[n]);
    r.peaks.push_back(c->framePeaks[n]);
    r.videoBytes.push_back(c->frameVideoBytes[n]);
    r.keys.push_back((c->frameIndex[n] & KivoCompIndexKeyBit) != 0);
  }
  // Settled before the compressor is closed or ended, since both fields belong to it.
  const bool whole = !c->errorFlag && c->framesWritten == o.frames;
  if (path) {
    r.fileBytes = KivoCompressClose(c, 0);
    r.ok = whole && r.fileBytes;
  } else {
    r.summary = KivoCompressEndPrepass(c);
    r.ok = whole && r.summary;
  }
  // Covers opening, making the pixels and closing as well, so it is not comparable with
  // encodeSeconds.
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// Identical planes would divide by zero and are given 99 instead. If every sample is off by 1, the
// mean square error is 1 and the result is about 48.13 dB.
double Kivo2PanPsnr(const uint8_t* plane, int32_t pitch, const uint8_t* reference, uint32_t width, uint32_t height) {
  double sum = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const double d = double(plane[size_t(y) * size_t(pitch) + x]) - double(reference[size_t(y) * width + x]);
      sum += d * d;
    }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(width) * height / sum);
}

// Frames are counted by result.recon, so an empty result decodes nothing and returns "". Check
// result.error first.
std::string Kivo2PanCheckPlayback(const std::string& path, const Kivo2PanResult& result, uint32_t threads) {
  KivoInstallDecoders();
  HKIVO h = KivoOpen(path.c_str(), 0);
  if (!h) return std::string("open: ") + KivoLastError();
  std::vector<uint32_t> list;
  for (uint32_t n = 0; n < threads; ++n) {
    // A thread that does not start ends the list, and decoding goes on with those already running,
    // or on the caller when there are none.
    if (KivoStartAsyncThread(n, 0) != 1) break;
    list.push_back(n);
  }
  std::string error;
  for (size_t n = 0; n < result.recon.size() && error.empty(); ++n) {
    // Both ways come down to 1 for success. The threaded way must wait before the planes are read,
    // and it looks at errorFlag as well.
    const int decoded = list.empty() ? KivoDecodeFrame(h)
                                     : KivoDecodeFrameAsync(h, list.data(), int32_t(list.size())) == 1 &&
                                           KivoDecodeFrameAsyncWait(h, -1) == 1 && !h->errorFlag;
    if (decoded != 1) {
      error = "frame " + std::to_string(n) + " did not decode: " + KivoLastError();
      break;
    }
    const KivoFrameBufferDesc* d = h->frameBuffers;
    const KivoPlane* planes = d->buffers[d->currentBuffer];
    std::vector<uint8_t> picture;
    for (uint32_t p = 0; p < 4; ++p) {
      if (!planes[p].present || !planes[p].data) continue;
      const bool chroma = p == 1 || p == 2;
      const uint32_t w = chroma ? (h->width + 1) / 2 : h->width, rows = chroma ? (h->height + 1) / 2 : h->height;
      for (uint32_t y = 0; y < rows; ++y)
        picture.insert(picture.end(), planes[p].data + size_t{y} * planes[p].pitch,
                       planes[p].data + size_t{y} * planes[p].pitch + w);
    }
    // A file whose alpha was constant throughout carries none; the reference still has it.
    const std::vector<uint8_t>& want = result.recon[n];
    // The size test comes first so that std::equal cannot run past the reference. A shorter
    // picture passes if it matches from the start: at 320 x 192, 92160 decoded bytes against
    // 153600 with alpha, which works because alpha is last.
    if (picture.size() > want.size() || !std::equal(picture.begin(), picture.end(), want.begin())) {
      size_t at = 0;
      while (at < picture.size() && at < want.size() && picture[at] == want[at]) ++at;
      error = "frame " + std::to_string(n) + " differs at byte " + std::to_string(at) + " of the visible planes";
    }
    // Only after the comparison, which reads the current buffer in place.
    KivoAdvanceFrame(h);
  }
  // A decode error leaves the loop by break, so the threads are stopped and the file closed on
  // that path too, threads first.
  if (!list.empty()) KivoStopAsyncThreads(list.data(), int32_t(list.size()));
  KivoClose(h);
  return error;
}
