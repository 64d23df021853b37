// The first-generation encoder behind the compressor library: complete .kvo files of a pan over a
// photo (grayscale, alpha, constant alpha; versions 100 and 101; one pass and two) decode through the
// run-time library bit for bit to the encoder's reconstructions; frames land near their targets; the
// frame driver's stages, key frames and bad input.
#include "kivo/encode/kivo1_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo1_test_pan.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// What the encoder handed back per frame of the final pass.
struct Coded {
  // Indexed by frame, then by plane in the order Y, Cr, Cb, alpha; a plane that was not written
  // stays an empty vector. The same index in the other vectors belongs to the same frame.
  std::vector<std::array<std::vector<uint8_t>, 4>> recon;
  std::vector<std::array<uint32_t, 4>> sizes, errors;
  // The targets as the encoder received them from the compressor, which the rate test compares
  // against instead of the figure in Job.
  std::vector<uint32_t> targets;
  std::vector<int32_t> results;
};

// RecordingFrame has the fixed signature of an encoder entry, so its destination is handed over
// here. Null means the frame is coded but not recorded, as in the first of two passes.
Coded* recording = nullptr;
// Progress messages are collected only while this points at a list.
std::vector<std::string>* progress = nullptr;

// Runs the real encoder and hands its result on unchanged, so the file is the one that encoder
// would produce without the recording.
int32_t RecordingFrame(KivoCompressor* c, uint32_t slot, uint32_t target, uint32_t sizes[4], uint32_t errors[4],
                       float quality) {
  const int32_t result = Kivo1EncFrame(c, slot, target, sizes, errors, quality);
  // A failed frame, with result 0, is not recorded; the tests notice it because they compare the
  // number of recordings with the number of frames.
  if (recording && result) {
    std::array<std::vector<uint8_t>, 4> planes;
    for (int p = 0; p < 4; ++p) {
      if (!sizes[p]) continue;
      const bool luma = p == 0 || p == 3;
      const size_t bytes = size_t{luma ? c->lumaWidth : c->chromaWidth} * (luma ? c->lumaHeight : c->chromaHeight);
      // Kivo1EncFrame has flipped the selector by now, so the selected planes are the
      // reconstruction just made. Before the call the same expression would name the reference.
      const uint8_t* plane = c->workPlanes[c->workSelector & 1][p];
      planes[p].assign(plane, plane + bytes);
    }
    recording->recon.push_back(std::move(planes));
    recording->sizes.push_back({sizes[0], sizes[1], sizes[2], sizes[3]});
    recording->errors.push_back({errors[0], errors[1], errors[2], errors[3]});
    recording->targets.push_back(target);
    recording->results.push_back(result);
  }
  return result;
}

const KivoCompVideoEncoder kRecordingEncoder = {RecordingFrame, Kivo1EncFree};

int32_t Callback(int32_t kind, void*, const char* text) {
  if (kind == KIVO_COMP_PROGRESS && progress) progress->push_back(text);
  return 0;
}

struct Job {
  uint32_t width = 320, height = 184;
  int32_t version = 101;
  uint32_t flags = 0;
  // Handed to the pan generator; the cases below use 2 for a constant alpha plane.
  int alphaMode = 0;
  uint32_t frames = 8;
  uint32_t target = 6000;
  // At 0 the byte target steers the encoder; above the driver's threshold the quality does.
  float quality = 0;
  bool twoPasses = false;
  int32_t keyInterval = 0;
  uint32_t keyRequests = 0;  // every frame asks for a key frame
  std::function<std::vector<uint8_t>(uint32_t)> picture;  // B, G, R, A of frame n; the pan without one
};

// Compresses the pan frames; returns the output size (0 on failure) and what the final pass coded.
uint64_t Compress(const Job& job, const Kivo1TestPan& pan, const std::string& path, Coded* coded) {
  // Routes first-generation frames through the recording wrapper until the registration is cleared
  // at the end.
  KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, &kRecordingEncoder);
  // One pass over the frames. The first of two passes has neither an output path nor a summary;
  // the final pass has a path, and the summary if there was a first pass.
  auto run = [&](const char* out, KivoCompPrepass* summary) -> KivoCompressor* {
    KivoCompressor* c = KivoCompressOpen(out, job.flags, job.version, job.width, job.height, job.frames, 0, nullptr,
                                         job.keyInterval, 30, 1, 0, nullptr, 80, nullptr, 0, job.quality, Callback);
    if (!c) return nullptr;
    if (summary) {
      EXPECT_EQ(KivoCompressUsePrepass(c, summary), 1);
    }
    for (uint32_t n = 0; n < job.frames; ++n) {
      // Asked for frame n again in a second pass, so a picture function has to return the same
      // pixels for the same n.
      const std::vector<uint8_t> pixels = job.picture ? job.picture(n) : Kivo1TestPanFrame(pan, n, job.alphaMode);
      EXPECT_EQ(pixels.size(), size_t{job.width} * job.height * 4);
      KivoCompInputFrame* f = KivoCompressGetFrame(c, pixels.data(), int64_t{job.width} * 4, false, false, false);
      // The peak is four times the target, computed in 64 bits and capped: a target of 1 << 30
      // would otherwise wrap to 0.
      const uint32_t peak = uint32_t(std::min<uint64_t>(uint64_t{job.target} * 4, UINT32_MAX));
      KivoCompressSubmitFrame(c, job.target, peak, job.keyRequests, f);
      KivoCompressFrame(c);
    }
    return c;
  };
  KivoCompPrepass* summary = nullptr;
  if (job.twoPasses) {
    KivoCompressor* first = run(nullptr, nullptr);
    summary = first ? KivoCompressEndPrepass(first) : nullptr;
    if (!summary) return 0;
  }
  // Set only after the first pass is over, so coded holds the final pass alone and its frame count
  // matches the file.
  recording = coded;
  KivoCompressor* c = run(path.c_str(), summary);
  const uint64_t size = c ? KivoCompressClose(c, 0) : 0;
  recording = nullptr;
  KivoCompRegisterEncoder(KIVO_COMP_FIRST_GEN, nullptr);
  return size;
}

// Decodes every frame of the file and compares it with the reconstructions, aligned planes whole.
void ExpectDecodesToReconstructions(const std::string& path, const Coded& coded, bool alpha) {
  KivoInstallDecoders();
  HKIVO h = KivoOpen(path.c_str(), alpha ? KIVO_OPEN_ALPHA : 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  for (size_t n = 0; n < coded.recon.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    ASSERT_EQ(KivoDecodeFrame(h), 1) << KivoLastError();
    const KivoFrameBufferDesc* d = h->frameBuffers;
    for (int p = 0; p < 4; ++p) {
      const std::vector<uint8_t>& want = coded.recon[n][p];
      // Empty means the encoder wrote no such plane, as with chroma in grayscale. Alpha is
      // compared only when the file was opened with it.
      if (want.empty() || (p == 3 && !alpha)) continue;
      // The comparison has to happen before KivoAdvanceFrame below, while currentBuffer still
      // names the frame just decoded.
      const KivoPlane& plane = d->buffers[d->currentBuffer][p];
      const uint32_t w = p == 0 || p == 3 ? d->lumaWidth : d->chromaWidth;
      const uint32_t rows = uint32_t(want.size() / w);
      ASSERT_NE(plane.data, nullptr) << "plane " << p;
      // Row by row, because the decoder's pitch may be larger than the width while the recorded
      // planes are packed.
      for (uint32_t y = 0; y < rows; ++y)
        ASSERT_EQ(std::memcmp(plane.data + size_t{y} * plane.pitch, want.data() + size_t{y} * w, w), 0)
            << "plane " << p << " row " << y;
    }
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
}

const Kivo1TestPan& SmallPan() {
  // Loaded once and shared by the tests at this size; each of them skips itself when the photo is
  // empty.
  static const Kivo1TestPan pan = Kivo1TestLoadPan(320, 184);
  return pan;
}

TEST(Kivo1Encoder, FilesDecodeToTheReconstructions) {
  const Kivo1TestPan& pan = SmallPan();
  if (pan.photo.empty()) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  struct Case {
    const char* name;
    int32_t version;
    uint32_t flags;
    int alphaMode;
    bool twoPasses;
  };
  // Constant alpha runs at both versions because only those above 100 can code a solid plane; at
  // 100 the same picture goes through the ordinary block path.
  const Case cases[] = {
      {"colour 101", 101, 0, 0, false},
      {"colour 100 two passes", 100, 0, 0, true},
      {"grayscale 101", 101, KivoCompFlagGray, 0, false},
      {"alpha 101 two passes", 101, KivoCompFlagAlpha, 1, true},
      {"alpha 100", 100, KivoCompFlagAlpha, 1, false},
      {"constant alpha 101", 101, KivoCompFlagAlpha, 2, false},
      {"constant alpha 100", 100, KivoCompFlagAlpha, 2, false},
  };
  TestTempFolder folder;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Job job;
    job.version = k.version;
    job.flags = k.flags;
    job.alphaMode = k.alphaMode;
    job.twoPasses = k.twoPasses;
    std::vector<std::string> verbs;
    progress = &verbs;
    Coded coded;
    const std::string path = folder.Name("pan.kvo");
    ASSERT_GT(Compress(job, pan, path, &coded), 0u);
    progress = nullptr;
    ASSERT_EQ(coded.recon.size(), job.frames);
    EXPECT_EQ(coded.results[0], KIVO_COMP_ENCODE_KEY) << "the first frame has no reference";
    ExpectDecodesToReconstructions(path, coded, k.flags & KivoCompFlagAlpha);

    const bool gray = k.flags & KivoCompFlagGray;
    // The encoder names the plane in its messages, so a grayscale run must not produce one for Cr
    // or Cb. The trailing space matches texts such as "Compressing Cr plane".
    const bool mentionsChroma = std::any_of(verbs.begin(), verbs.end(), [](const std::string& v) {
      return v.find("Cr ") != std::string::npos || v.find("Cb ") != std::string::npos;
    });
    EXPECT_EQ(mentionsChroma, !gray);
    for (const auto& s : coded.sizes) {
      EXPECT_EQ(s[1] == 0, gray);
      EXPECT_EQ(s[2] == 0, gray);
      // Each stream is a whole number of 32-bit words; the 0 of a plane that was not written
      // passes too.
      for (uint32_t v : s) EXPECT_EQ(v % 4, 0u);
      if (k.alphaMode == 2) {
        // Checks both directions: a solid plane takes exactly 4 bytes at 101, and at 100 the size
        // must be something else.
        EXPECT_EQ(s[3] == 4, k.version == 101) << "a constant alpha plane is solid in 101 only";
      }
    }
    for (const auto& e : coded.errors) {
      if (gray) {
        EXPECT_EQ(e[1] + e[2], 0u);
      }
      if (k.alphaMode == 2 && k.version == 101) {
        // The driver measures no error for a solid plane, so the 0 set at the start of the frame
        // remains.
        EXPECT_EQ(e[3], 0u);
      }
    }
  }
}

TEST(Kivo1Encoder, FramesLandNearTheirTargetsAndQualityAboveOneIsOne) {
  const Kivo1TestPan& pan = SmallPan();
  if (pan.photo.empty()) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  TestTempFolder folder;
  for (uint32_t target : {3000u, 12000u}) {
    SCOPED_TRACE(target);
    Job job;
    job.target = target;
    job.frames = 10;
    Coded coded;
    ASSERT_GT(Compress(job, pan, folder.Name("rate.kvo"), &coded), 0u);
    // Starts at 1 because frame 0 is a key frame and is not held to the tolerance.
    for (size_t n = 1; n < coded.sizes.size(); ++n) {
      const uint32_t bytes = coded.sizes[n][0] + coded.sizes[n][1] + coded.sizes[n][2];
      // For a target of 3000 bytes the total has to lie between 1950 and 4050, both ends excluded.
      // Alpha is left out of the sum as these jobs have none.
      EXPECT_LT(std::abs(double(bytes) - coded.targets[n]), 0.35 * coded.targets[n])
          << "frame " << n << ": " << bytes << " for " << coded.targets[n];
    }
  }
  Job one, two;
  one.quality = 1;
  // The driver caps quality at 1, so both jobs run with lambda 0.004 and the files must agree byte
  // for byte.
  two.quality = 2;
  one.frames = two.frames = 4;
  Coded a, b;
  ASSERT_GT(Compress(one, pan, folder.Name("q1.kvo"), &a), 0u);
  ASSERT_GT(Compress(two, pan, folder.Name("q2.kvo"), &b), 0u);
  EXPECT_EQ(folder.Read("q1.kvo"), folder.Read("q2.kvo"));
}

std::vector<uint8_t> Noise(uint32_t width, uint32_t height, uint32_t seed, bool noisyAlpha) {
  // A fixed seed makes the frame repeatable. Alpha bytes are drawn too and replaced afterwards, so
  // the colours of a seed are the same with and without noisy alpha.
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size_t{width} * height * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(rng());
  if (!noisyAlpha)
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
  return p;
}

TEST(Kivo1Encoder, BadInputStillDecodesToTheReconstructions) {
  struct Case {
    const char* name;
    // Applied to a job that already has the small default size.
    std::function<void(Job&)> change;
  };
  auto noise = [](Job& j) {
    // Copies the size at this moment, so a case has to set width and height before it calls noise.
    // The seed changes with n, which gives each frame new noise and leaves the reference of little
    // use.
    j.picture = [w = j.width, h = j.height](uint32_t n) { return Noise(w, h, n + 1, false); };
  };
  auto black = [](Job& j) {
    // Ignores n, so after the first frame the source no longer changes.
    j.picture = [w = j.width, h = j.height](uint32_t) {
      std::vector<uint8_t> p(size_t{w} * h * 4, 0);
      for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
      return p;
    };
  };
  // The cases sit at the edges of the driver's choices: targets from 0 to far more than the
  // picture needs, sizes down to one pixel, and qualities exactly at the threshold of 0.000001, at
  // the cap of 1 and far above it.
  const Case cases[] = {
      {"1x1 noise at a high rate", [&](Job& j) { j.width = j.height = 1; j.target = 1 << 20; noise(j); }},
      {"8x8 noise at a high rate", [&](Job& j) { j.width = j.height = 8; j.target = 1 << 20; noise(j); }},
      {"16x16 noise at a high rate", [&](Job& j) { j.width = j.height = 16; j.target = 1 << 20; noise(j); }},
      {"odd size 37x13", [&](Job& j) { j.width = 37, j.height = 13; noise(j); }},
      {"odd size 101x57 alpha 100", [&](Job& j) { j.width = 101, j.height = 57, j.version = 100, j.flags = KivoCompFlagAlpha; noise(j); }},
      {"noise, target 0", [&](Job& j) { j.target = 0; noise(j); }},
      {"noise, target 1", [&](Job& j) { j.target = 1; noise(j); }},
      {"noise, target 2 MB", [&](Job& j) { j.target = 2 << 20; noise(j); }},
      {"black, target 0", [&](Job& j) { j.target = 0; black(j); }},
      {"black, target 2 MB", [&](Job& j) { j.target = 2 << 20; black(j); }},
      {"noise, quality 0.000001", [&](Job& j) { j.quality = 0.000001f; noise(j); }},
      {"noise, quality 1", [&](Job& j) { j.quality = 1; noise(j); }},
      {"noise, quality 100", [&](Job& j) { j.quality = 100; noise(j); }},
      {"black, quality 100", [&](Job& j) { j.quality = 100; black(j); }},
      {"a key frame on every frame", [&](Job& j) { j.keyRequests = 1; noise(j); }},
      {"key interval 3", [&](Job& j) { j.keyInterval = 3; noise(j); }},
      {"alpha alternating between solid and not", [&](Job& j) {
         j.flags = KivoCompFlagAlpha;
         // Even frames get one alpha value, 0 on frame 0 and 80 on frame 2, while odd ones get
         // noise. The alpha plane therefore switches between the solid path and the analysed one,
         // and each kind is coded against a reference left by the other.
         j.picture = [w = j.width, h = j.height](uint32_t n) {
           std::vector<uint8_t> p = Noise(w, h, n + 7, n % 2 == 1);
           if (n % 2 == 0)
             for (size_t i = 3; i < p.size(); i += 4) p[i] = uint8_t(40 * n);
           return p;
         };
       }},
      {"a scene cut after static frames", [&](Job& j) {
         j.frames = 8;
         j.picture = [w = j.width, h = j.height](uint32_t n) {
           // Frames 0 to 4 are the same horizontal ramp; noise starts at frame 5, where the
           // reference stops helping although no key frame is asked for.
           if (n >= 5) return Noise(w, h, n, false);
           std::vector<uint8_t> p(size_t{w} * h * 4);
           for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i % 4 == 3 ? 255 : (i / 4 % w) * 3);
           // The column times 3, equal in B, G and R: at width 64 it ends at 63 * 3 = 189 and does
           // not wrap.
           return p;
         };
       }},
  };
  TestTempFolder folder;
  // Stays empty because every case supplies its own picture function.
  const Kivo1TestPan none;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Job job;
    // Set before the change runs, so a case that keeps the default size still captures 64x48.
    job.width = 64, job.height = 48, job.frames = 4;
    k.change(job);
    Coded coded;
    const std::string path = folder.Name("bad.kvo");
    ASSERT_GT(Compress(job, none, path, &coded), 0u);
    ASSERT_EQ(coded.recon.size(), job.frames);
    ExpectDecodesToReconstructions(path, coded, job.flags & KivoCompFlagAlpha);
    if (job.keyRequests) {
      // Frame 0 would be a key frame anyway; the later ones prove that the request reaches the
      // encoder.
      for (int32_t r : coded.results) EXPECT_EQ(r, KIVO_COMP_ENCODE_KEY);
    }
  }
}

TEST(Kivo1Encoder, OneThreadAndAllWriteTheSameFile) {
  const Kivo1TestPan& pan = SmallPan();
  if (pan.photo.empty()) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  TestTempFolder folder;
  Job job;
  job.flags = KivoCompFlagAlpha;
  job.alphaMode = 1;
  job.frames = 4;
  // One worker makes the reference file. The old limit comes back right after it, so the runs
  // below share their work among threads again.
  const uint32_t before = JobsSetWorkerLimit(1);
  Coded one;
  ASSERT_GT(Compress(job, pan, folder.Name("one.kvo"), &one), 0u);
  JobsSetWorkerLimit(before);
  // Repeated because the order in which workers claim their jobs can differ from run to run, and
  // one equal file could be luck.
  for (int run = 0; run < 3; ++run) {
    Coded all;
    ASSERT_GT(Compress(job, pan, folder.Name("all.kvo"), &all), 0u);
    EXPECT_EQ(folder.Read("all.kvo"), folder.Read("one.kvo")) << "run " << run;
  }
}

// A 720p pan; ZEL_KIVO1_FULL=1 makes it 60 frames at both versions, one pass and two.
TEST(Kivo1Encoder, PanAt720p) {
  const Kivo1TestPan pan = Kivo1TestLoadPan(1280, 720);
  if (pan.photo.empty()) GTEST_SKIP() << "needs plasma-workspace-wallpapers and ImageMagick";
  const bool full = std::getenv("ZEL_KIVO1_FULL") != nullptr;
  TestTempFolder folder;
  for (int32_t version : {101, 100}) {
    for (bool twoPasses : {false, true}) {
      // Without the environment variable only version 101 in one pass is left.
      if (!full && (version == 100 || twoPasses)) continue;
      SCOPED_TRACE(testing::Message() << "version " << version << (twoPasses ? " two passes" : " one pass"));
      Job job;
      job.width = 1280, job.height = 720, job.version = version, job.twoPasses = twoPasses;
      job.frames = full ? 60 : 6;
      // 2.5 million bits per second at 30 frames: 2500000 / 8 / 30 = 10416 bytes a frame.
      job.target = 2500000 / 8 / 30;
      Coded coded;
      ASSERT_GT(Compress(job, pan, folder.Name("pan720.kvo"), &coded), 0u);
      ExpectDecodesToReconstructions(folder.Name("pan720.kvo"), coded, false);
      double low = 1e9, high = 0, sum = 0;
      for (size_t n = 0; n < coded.sizes.size(); ++n) {
        // 1.0 means the frame hit its target exactly. The ratios are only printed, key frame
        // included; what this test checks is the decoding.
        const double ratio = double(coded.sizes[n][0] + coded.sizes[n][1] + coded.sizes[n][2]) / coded.targets[n];
        low = std::min(low, ratio), high = std::max(high, ratio), sum += ratio;
      }
      std::cout << "720p version " << version << (twoPasses ? " two passes" : " one pass") << ": frame bytes / target "
                << low << " .. " << high << ", mean " << sum / double(coded.sizes.size()) << "\n";
    }
  }
}

}  // namespace
