// Macroblock choice and coding of the second-generation encoder on one thread, for a 1080p key frame
// and a delta frame of a pan over a photo, with the share of the coder's time that each candidate
// takes; OpenH264's encoder (one thread, fixed QP 26) codes the same frames for comparison (its
// macroblocks are 16x16, ours 32x32: compare pixels per second). Then a rate-distortion table: the
// delta frame at five qualities, its bits and the luma PSNR of what the decoder rebuilds.
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kivo/encode/kivo2_mb_coder.h"
#include "kivo/encode/testing/kivo2_mb_test_driver.h"

namespace {

// Both encoders draw their pictures from one shared pan, built on first use, and a run is skipped
// when its photo cannot be loaded. The speed benchmarks go through CodeFrames or H264Frames, where
// a flag picks key or delta frames and the setup, including the first coded frame, stays ahead of
// the timed loop. The rate-distortion benchmark instead builds an encoder, codes two frames and
// decodes them inside its loop, so its time is not the cost of one delta frame.
constexpr int kWidth = 1920, kHeight = 1080;

// When the photo does not load, the constructor returns before any frame is rendered, so users
// must test photo.Empty() before touching frames.
struct Pan {
  Kivo2TestPhoto photo;
  Kivo2TestPicture frames[3];
  Pan() {
    photo = Kivo2TestLoadPhoto(Kivo2TestPhotoPath(), 2048, 1152);
    if (photo.Empty()) return;
    Kivo2TestPanOptions o;
    o.width = kWidth, o.height = kHeight, o.dx = 6, o.dy = 2;
    for (int t = 0; t < 3; ++t) frames[t] = Kivo2TestPanFrame(photo, o, t);
  }
};

// The static is built at the first call, not at registration. Callers fetch it before their timed
// loop, which keeps photo loading and rendering out of the results.
const Pan& ThePan() {
  static const Pan pan;
  return pan;
}

Kivo2TestMbEncoderOptions Options() {
  Kivo2TestMbEncoderOptions o;
  o.width = kWidth, o.height = kHeight;
  return o;
}

// The nanosecond totals keep growing over an encoder's life, so shares come from the difference of
// two snapshots. Differences of 1, 3, 2, 3 and 1 sum to 10 and give 10, 30, 20, 30 and 10 percent.
// The base is the sum of these five, not wall time, and kNames must stay in the order of the
// coder's array.
void ReportShares(benchmark::State& state, const uint64_t* before, const uint64_t* after) {
  static const char* kNames[5] = {"copy%", "search%", "motion%", "residual%", "intra%"};
  uint64_t total = 0;
  for (int i = 0; i < 5; ++i) total += after[i] - before[i];
  for (int i = 0; i < 5; ++i) state.counters[kNames[i]] = total ? 100.0 * double(after[i] - before[i]) / double(total) : 0;
}

void CodeFrames(benchmark::State& state, bool key) {
  const Pan& pan = ThePan();
  if (pan.photo.Empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  Kivo2TestMbEncoder enc(Options());
  // A delta frame needs an earlier picture to predict from, so frame 0 is coded as a key frame and
  // decoded before timing begins.
  if (!key) {
    enc.Code(pan.frames[0], 1.0, true);
    enc.DecodeAndCompare();
  }
  uint64_t before[5];
  // Taken after the key frame above, so that frame's time does not enter the shares of a delta
  // run.
  std::memcpy(before, enc.Scratch()->coder.nanoseconds, sizeof before);
  Kivo2TestMbFrame frame;
  // frame keeps only the last iteration's result: the bits and kind counters below describe one
  // frame, while the shares cover all iterations.
  for (auto _ : state) frame = enc.Code(pan.frames[key ? 0 : 1], 1.0, key);
  ReportShares(state, before, enc.Scratch()->coder.nanoseconds);
  const double mbs = enc.Context().mbCount;
  // The amount given is for one iteration; the library multiplies it by the iteration count and
  // divides by time. For pixels, 2,073,600 per frame over 100 iterations in 2 seconds reads as
  // 103,680,000 per second.
  state.counters["macroblocks/s"] = benchmark::Counter(mbs, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pixels/s"] = benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bits"] = double(frame.bits);
  state.counters["intra"] = frame.kinds[kKivo2MbIntra];
  state.counters["copy"] = frame.kinds[kKivo2MbCopy];
  state.counters["motion"] = frame.kinds[kKivo2MbMotion];
  state.counters["residual"] = frame.kinds[kKivo2MbMotionResidual];
}

void BM_Kivo2KeyFrame(benchmark::State& state) { CodeFrames(state, true); }
void BM_Kivo2DeltaFrame(benchmark::State& state) { CodeFrames(state, false); }

// OpenH264 on the same frames: I420 with the chroma planes at half size.
struct OpenH264 {
  // Stays null when creation or initialisation fails; callers must check it before Encode, which
  // uses it untested.
  ISVCEncoder* encoder = nullptr;
  std::vector<uint8_t> planes[3][3];
  OpenH264() {
    if (WelsCreateSVCEncoder(&encoder) != 0) return;
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = kWidth, p.iPicHeight = kHeight;
    p.fMaxFrameRate = 30;
    p.iRCMode = RC_OFF_MODE;
    p.iMinQp = p.iMaxQp = 26;
    p.iMultipleThreadIdc = 1;
    // A skipped frame would take almost no time and yield no bytes, which would distort both speed
    // and bits.
    p.bEnableFrameSkip = false;
    // Zero turns periodic intra frames off, so after the first frame they come only when
    // H264Frames forces them.
    p.uiIntraPeriod = 0;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = kWidth, p.sSpatialLayers[0].iVideoHeight = kHeight;
    p.sSpatialLayers[0].fFrameRate = 30;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (encoder->InitializeExt(&p) != 0) {
      WelsDestroySVCEncoder(encoder);
      encoder = nullptr;
    }
  }
  ~OpenH264() {
    if (encoder) {
      encoder->Uninitialize();
      WelsDestroySVCEncoder(encoder);
    }
  }
  // Copies of the planes are cached under t, so t must be 0 to 2 and always name the same picture.
  // The first call for a t pays for the copy.
  int Encode(const Kivo2TestPicture& pic, int t, size_t* bytes) {
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = kWidth, src.iPicHeight = kHeight;
    for (int p = 0; p < 3; ++p) {
      if (planes[t][p].empty()) {
        // Y, then Cb and Cr (our second and first chroma planes).
        const int plane = p == 0 ? kKivo2PlaneLuma : p == 1 ? kKivo2PlaneV : kKivo2PlaneU;
        planes[t][p] = pic.planes[plane];
      }
      // The stride is the plain plane width, which relies on rows being stored without padding.
      src.iStride[p] = pic.Width(p == 0 ? kKivo2PlaneLuma : kKivo2PlaneU);
      src.pData[p] = planes[t][p].data();
    }
    SFrameBSInfo info{};
    const int r = encoder->EncodeFrame(&src, &info);
    *bytes = 0;
    // One frame can come out as several layers of several NAL units, so its size is the sum of all
    // their lengths.
    for (int l = 0; l < info.iLayerNum; ++l)
      for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n) *bytes += size_t(info.sLayerInfo[l].pNalLengthInByte[n]);
    return r;
  }
};

void H264Frames(benchmark::State& state, bool key) {
  const Pan& pan = ThePan();
  if (pan.photo.Empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  OpenH264 h;
  if (!h.encoder) return state.SkipWithError("OpenH264 encoder not available");
  size_t bytes = 0;
  // An encoder's first frame is always intra; coding it here leaves real delta frames for the
  // timed loop.
  h.Encode(pan.frames[0], 0, &bytes);
  int t = 1;
  for (auto _ : state) {
    // Needed before every key iteration, since otherwise the repeated frame 0 would be coded as a
    // delta frame.
    if (key) h.encoder->ForceIntraFrame(true);
    h.Encode(pan.frames[key ? 0 : t], key ? 0 : t, &bytes);
    t = 3 - t;  // frames 1 and 2 in turn: each a pan from the one before
  }
  state.counters["macroblocks/s"] =
      benchmark::Counter(double(kWidth / 16) * (kHeight + 15) / 16, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pixels/s"] = benchmark::Counter(double(kWidth) * kHeight, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bits"] = double(bytes) * 8;
}

void BM_OpenH264KeyFrame(benchmark::State& state) { H264Frames(state, true); }
void BM_OpenH264DeltaFrame(benchmark::State& state) { H264Frames(state, false); }

// Identical pictures have no finite PSNR, so 99 stands in for it. If every pixel is off by one,
// the mean squared error is 1 and the result about 48.13 dB.
double LumaPsnr(const Kivo2TestPicture& a, const Kivo2TestPicture& b) {
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double d = double(a.Row(kKivo2PlaneLuma, y)[x]) - b.Row(kKivo2PlaneLuma, y)[x];
      sum += d * d;
    }
  }
  const double mse = sum / (double(kWidth) * kHeight);
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// The delta frame of the pan at quality 2^(state.range(0)), after a key frame at quality 1.
void BM_Kivo2DeltaRateDistortion(benchmark::State& state) {
  const Pan& pan = ThePan();
  if (pan.photo.Empty()) return state.SkipWithError("needs plasma-workspace-wallpapers and ImageMagick");
  // The argument is an exponent, which lets integer arguments express fractions: -3 gives 0.125, 0
  // gives 1 and 3 gives 8.
  const double quality = std::exp2(double(state.range(0)));
  Kivo2TestMbFrame frame;
  double psnr = 0;
  bool exact = true;
  for (auto _ : state) {
    // A new encoder for each pass makes the delta frame follow the same key frame at quality 1,
    // whatever quality is measured.
    Kivo2TestMbEncoder enc(Options());
    enc.Code(pan.frames[0], 1.0, true);
    enc.DecodeAndCompare();
    frame = enc.Code(pan.frames[1], quality, false);
    // An empty result means the decoder matched the encoder; one mismatch keeps exact false for
    // the rest of the run. Decoding comes before LumaPsnr, which reads the decoded picture.
    exact &= enc.DecodeAndCompare().empty();
    psnr = LumaPsnr(enc.Decoded(), pan.frames[1]);
  }
  if (!exact) state.SkipWithError("the decoder did not rebuild the encoder's reconstruction");
  state.counters["quality"] = quality;
  state.counters["bits"] = double(frame.bits);
  state.counters["psnrY"] = psnr;
  state.counters["intra"] = frame.kinds[kKivo2MbIntra];
  state.counters["copy"] = frame.kinds[kKivo2MbCopy];
  state.counters["motion"] = frame.kinds[kKivo2MbMotion];
  state.counters["residual"] = frame.kinds[kKivo2MbMotionResidual];
}

// Each benchmark is registered next to its OpenH264 counterpart, so the two results print one
// below the other.
BENCHMARK(BM_Kivo2KeyFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenH264KeyFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Kivo2DeltaFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenH264DeltaFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Kivo2DeltaRateDistortion)->Arg(-3)->Arg(-2)->Arg(-1)->Arg(0)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

