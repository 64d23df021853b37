// Check program of the second-generation encoder's output: a fixed set of clips compressed through the
// compressor library (pans at 1920x1080 and 1280x720, a cut to another photo at a data rate in one and
// two passes, a handheld 1920x1080 pan that turns, shakes and cuts, noise, flat frames that cut to
// noise and back at a data rate, an alpha clip, odd sizes, fixed qualities from the finest to the
// coarsest and byte targets from starved to generous) on one pool thread and on all of them. Every file must hash to the
// value recorded below: speed work on the encoder may not move a byte of what it writes, and threads
// may not either.
//
// `kivo2_encode_golden --print` writes the table of hashes that the current code gives. A case whose
// input (the converted planes the encoder saw) hashes differently is skipped with a message: the photo
// or ImageMagick changed, not the encoder. Exits 77 when the wallpaper photos or ImageMagick are missing.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kivo/encode/kivo_comp_rate.h"
#include "kivo/encode/kivo_compressor.h"
#include "kivo/encode/testing/kivo2_pan_test_support.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/frame_ranges.h"

namespace {

uint64_t Fnv1a(const void* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

uint64_t FileHash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.empty() ? 0 : Fnv1a(bytes.data(), bytes.size());
}

enum class Source {
  kPan,
  kNoise,
  kCut,          // a pan that cuts to another photo, at a data rate
  kHandheldCut,  // the same, turning and shaking as a handheld camera
  kFlatToNoise,  // flat frames that cut to a pan over noise, at a data rate
  kNoiseToFlat,
};

struct Case {
  const char* name;
  Source source;
  uint32_t width, height, frames;
  uint32_t flags;        // compressor flags: slices, alpha, VAQ
  int alphaKind;         // pans: 0 opaque, 1 a moving soft disc
  uint32_t target;       // bytes per frame (pans), or bytes per second (cuts)
  float quality;         // fixed quality, 0: the rate search
  uint32_t passes;       // cuts: 1 or 2
  uint32_t keyAt;        // pans: a key frame asked for here too
  uint64_t input, file;  // recorded hashes
};

constexpr uint32_t kNoKey = 0xFFFFFFFF;
constexpr uint32_t kNoVaq = 0x1000000, kHeavyVaq = 0x3000000;  // VAQ codes 1 and 3

// Recorded from the encoder as it was before its speed work (the handheld, flat and noise cuts: before
// its second round of speed work).
Case kCases[] = {
    {"pan 1080p 8 Mbit/s", Source::kPan, 1920, 1080, 3, 2, 0, 33000, 0, 1, kNoKey, 0x3283F0EB50EB1951ull, 0x9EBB8C26EC163B86ull},
    {"pan 720p starved", Source::kPan, 1280, 720, 4, 1, 0, 2500, 0, 1, 2, 0xA7D834E89CD75131ull, 0xFEC76E82878D6225ull},
    {"pan 720p generous", Source::kPan, 1280, 720, 3, 3, 0, 150000, 0, 1, kNoKey, 0x12D425A2CBE5420Aull, 0xD988A569D49EF1C9ull},
    {"pan 640x360 finest", Source::kPan, 640, 360, 3, 0, 0, 0, 1.0f / 4096, 1, kNoKey, 0xFAF54167A6AB8816ull, 0x1C359E08ABDF6F78ull},
    {"pan 640x360 fine", Source::kPan, 640, 360, 3, 0, 0, 0, 1.0f / 64, 1, kNoKey, 0xFAF54167A6AB8816ull, 0x4EC216531E14DC49ull},
    {"pan 640x360 middle", Source::kPan, 640, 360, 3, 0, 0, 0, 0.125f, 1, kNoKey, 0xFAF54167A6AB8816ull, 0xC021248951571F88ull},
    {"pan 640x360 coarse", Source::kPan, 640, 360, 3, 0, 0, 0, 16.0f, 1, kNoKey, 0xFAF54167A6AB8816ull, 0xC1D58AD734100B76ull},
    {"pan 640x360 coarsest", Source::kPan, 640, 360, 3, 0, 0, 0, 32768.0f, 1, kNoKey, 0xFAF54167A6AB8816ull, 0x8C1FE831834E806Cull},
    {"pan 640x360 heavy VAQ", Source::kPan, 640, 360, 3, 2 | kHeavyVaq, 0, 12000, 0, 1, kNoKey, 0xFAF54167A6AB8816ull, 0x1A6559CF134467B1ull},
    {"pan 640x360 no VAQ", Source::kPan, 640, 360, 3, 2 | kNoVaq, 0, 12000, 0, 1, kNoKey, 0xFAF54167A6AB8816ull, 0x3BEF278994F47CB0ull},
    {"cut 480x272 one pass", Source::kCut, 480, 272, 8, 0, 0, 160000, 0, 1, kNoKey, 0x20A921EEDBCEF2CEull, 0x2D6688912BF96949ull},
    {"cut 480x272 two passes", Source::kCut, 480, 272, 8, 0, 0, 160000, 0, 2, kNoKey, 0x20A921EEDBCEF2CEull, 0x81B7C533571F46F8ull},
    {"handheld cut 1080p two passes", Source::kHandheldCut, 1920, 1080, 6, 2, 0, 1000000, 0, 2, kNoKey,
     0x9A69241BCB7A2AA3ull, 0xAD135CF23BB8E6DCull},
    {"flat to noise 640x360 two passes", Source::kFlatToNoise, 640, 360, 8, 0, 0, 250000, 0, 2, kNoKey,
     0xB691B0EA5CC92C06ull, 0xC177A04149B6D79Cull},
    {"noise to flat 640x360 one pass", Source::kNoiseToFlat, 640, 360, 8, 2, 0, 250000, 0, 1, kNoKey,
     0x2A863A05E9432C06ull, 0x7DF4AEB3906A68C3ull},
    {"noise 352x288", Source::kNoise, 352, 288, 3, 0, 0, 30000, 0, 1, kNoKey, 0x5A74E8B80DBDCBD7ull, 0xFDF809494416F60Dull},
    {"alpha disc 640x360", Source::kPan, 640, 360, 4, KivoCompFlagAlpha | 2, 1, 16000, 0, 1, 2, 0x8C04C59EE6E8AB36ull, 0x9360336F76B6EDFFull},
    {"alpha disc masked 640x360", Source::kPan, 640, 360, 4, KivoCompFlagAlpha | KivoCompFlagAlphaWeight | 2, 1, 16000, 0, 1,
     kNoKey, 0x8C04C59EE6E8AB36ull, 0x3BAA18E85FCC51C8ull},
    {"1x1", Source::kPan, 1, 1, 3, 0, 0, 400, 0, 1, kNoKey, 0xA60E8E66C35249C6ull, 0x735D3FD310FCD525ull},
    {"17x9", Source::kPan, 17, 9, 3, 0, 0, 600, 0, 1, kNoKey, 0x3D5DAA5DA48CFFF1ull, 0x4087F25FD14F99AFull},
    {"17x9 alpha", Source::kPan, 17, 9, 3, KivoCompFlagAlpha, 1, 600, 0, 1, kNoKey, 0x293C18CA6DB4B623ull, 0x57640B01039B94F0ull},
    {"1921x1081", Source::kPan, 1921, 1081, 2, 1, 0, 40000, 0, 1, kNoKey, 0x3821D08DE0EB45A4ull, 0xCB0081B068E8436Full},
};

// What one compression gave: the hash of the input planes and of the file (0 when it failed).
struct Hashes {
  uint64_t input = 0, file = 0;
};

Kivo2PanPhoto NoisePhoto(uint32_t width, uint32_t height) {
  Kivo2PanPhoto photo{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  uint32_t state = 12345;
  for (uint8_t& b : photo.pixels) b = uint8_t((state = state * 1103515245 + 12345) >> 16);
  return photo;
}

Kivo2PanPhoto FlatPhoto(uint32_t width, uint32_t height) {
  Kivo2PanPhoto photo{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < photo.pixels.size(); i += 4) {
    photo.pixels[i] = 90;
    photo.pixels[i + 1] = 140;
    photo.pixels[i + 2] = 200;
    photo.pixels[i + 3] = 255;
  }
  return photo;
}

// The cut clip of a case: photos of the wallpaper package, or a flat and a noise picture.
Kivo2PanCutClip MakeCutClip(const Case& c) {
  if (c.source == Source::kCut) return Kivo2PanMakeCutClip(c.width, c.height, c.frames);
  if (c.source == Source::kHandheldCut) {
    // Room for the turn and the shake.
    Kivo2PanCutClip clip = Kivo2PanMakeCutClip(c.width, c.height, c.frames, 160);
    clip.pan.turn = 0.004;
    clip.pan.shake = 2.5;
    return clip;
  }
  Kivo2PanCutClip clip;
  clip.pan.width = c.width;
  clip.pan.height = c.height;
  clip.pan.frames = c.frames;
  clip.cut = c.frames / 2;
  const uint32_t w = c.width + uint32_t(c.frames * clip.pan.dx) + 8, h = c.height + uint32_t(c.frames * clip.pan.dy) + 8;
  const bool flatFirst = c.source == Source::kFlatToNoise;
  clip.first = flatFirst ? FlatPhoto(w, h) : NoisePhoto(w, h);
  clip.second = flatFirst ? NoisePhoto(w, h) : FlatPhoto(w, h);
  return clip;
}

uint64_t PlanesHash(const std::vector<std::vector<uint8_t>>& frames) {
  uint64_t h = Fnv1a(nullptr, 0);
  for (const std::vector<uint8_t>& f : frames) h = Fnv1a(f.data(), f.size(), h);
  return h;
}

Hashes RunPan(const Case& c, const std::string& path) {
  Kivo2PanOptions o;
  o.width = c.width;
  o.height = c.height;
  o.frames = c.frames;
  o.flags = c.flags;
  o.alphaKind = c.alphaKind;
  o.keyAt = c.keyAt;
  o.target = c.target;
  o.quality = c.quality;
  const uint32_t margin = 16 + uint32_t(c.frames * 2);
  static std::vector<std::pair<uint64_t, Kivo2PanPhoto>> photos;  // by size and source
  const uint64_t key = uint64_t{c.width} << 33 | uint64_t{c.height} << 1 | (c.source == Source::kNoise);
  const Kivo2PanPhoto* photo = nullptr;
  for (const auto& [k, p] : photos)
    if (k == key) photo = &p;
  if (!photo) {
    photos.emplace_back(key, c.source == Source::kNoise ? NoisePhoto(c.width + margin, c.height + margin)
                                                        : Kivo2PanLoadPhoto(c.width + margin, c.height + margin));
    photo = &photos.back().second;
  }
  if (photo->pixels.empty()) return {};
  const Kivo2PanResult r = Kivo2PanCompress(*photo, o, path);
  return {PlanesHash(r.source), r.error.empty() ? FileHash(path) : 0};
}

Hashes RunCut(const Case& c, const std::string& path) {
  static Kivo2PanCutClip clip;
  static const Case* clipCase = nullptr;
  if (clipCase != &c) {
    clip = MakeCutClip(c);
    clipCase = &c;
  }
  if (clip.first.pixels.empty() || clip.second.pixels.empty()) return {};
  clip.pan.flags = c.flags;
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t n = 0; n < c.frames; ++n) frames.push_back(Kivo2PanCutFrame(clip, n));
  RangeOption rate = {RANGE_OPTION_DATA_RATE, {}, c.target, 1};
  KivoCompRatePlan plan = Kivo2PanRatePlan(clip, &rate, 1);
  if (!KivoCompUseTwoPasses(&plan, 0.0f, 0)) return {PlanesHash(frames), 0};
  KivoCompPrepass* summary = nullptr;
  if (c.passes == 2) {
    const Kivo2PanRatePass analysis = Kivo2PanRunRatePass(clip, &plan, nullptr, nullptr, 0.2f);
    if (!analysis.ok) {
      KivoCompressFreePrepass(analysis.summary);
      return {PlanesHash(frames), 0};
    }
    summary = analysis.summary;
  }
  const Kivo2PanRatePass final = Kivo2PanRunRatePass(clip, &plan, path.c_str(), summary, 0.0f);
  return {PlanesHash(frames), final.ok ? FileHash(path) : 0};
}

}  // namespace

int main(int argc, char** argv) {
  const bool print = argc > 1 && std::strcmp(argv[1], "--print") == 0;
  TestTempFolder folder;
  const uint32_t all = JobsWorkerCount();
  int failures = 0, skipped = 0;
  for (Case& c : kCases) {
    for (uint32_t threads : {1u, all}) {
      if (print && threads != 1) continue;
      const std::string path = folder.Name("golden.kv2");
      JobsSetWorkerLimit(threads);
      const bool pan = c.source == Source::kPan || c.source == Source::kNoise;
      const Hashes h = pan ? RunPan(c, path) : RunCut(c, path);
      JobsSetWorkerLimit(all);
      std::remove(path.c_str());
      if (!h.input) {
        std::printf("needs plasma-workspace-wallpapers and ImageMagick\n");
        return 77;
      }
      if (print) {
        std::printf("    %s: input 0x%016" PRIX64 " file 0x%016" PRIX64 "\n", c.name, h.input, h.file);
      } else if (h.input != c.input) {
        std::printf("%s: the input differs from the recorded one (photo or ImageMagick changed); skipped\n", c.name);
        ++skipped;
        break;
      } else if (h.file != c.file) {
        std::printf("%s, %u thread%s: file hash 0x%016" PRIX64 ", recorded 0x%016" PRIX64 "%s\n", c.name, threads,
                    threads == 1 ? "" : "s", h.file, c.file, h.file ? "" : " (the compression failed)");
        ++failures;
      }
    }
  }
  if (!print)
    std::printf("%zu clips on 1 and %u threads: %d differ, %d skipped\n", std::size(kCases), all, failures, skipped);
  return failures ? 1 : 0;
}
