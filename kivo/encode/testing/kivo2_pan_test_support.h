// Tests and benchmarks only: pans with sub-pixel motion over a photo of the wallpaper package,
// compressed to a second-generation file through the compressor library, and that file played back
// through the run-time library against what the encoder kept as its reference frames; and a pan that
// cuts to another photo, compressed to a data rate in the passes the compressor command runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A photo of the wallpaper package scaled and cropped to width x height, as B, G, R, A pixels, or
// empty when the file or ImageMagick is missing.
struct Kivo2PanPhoto {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
constexpr const char* Kivo2PanDefaultPhoto = "/usr/share/wallpapers/Autumn/contents/images/2560x1440.jpg";
Kivo2PanPhoto Kivo2PanLoadPhoto(uint32_t width, uint32_t height, const char* photoPath = Kivo2PanDefaultPhoto);

struct Kivo2PanOptions {
  uint32_t width = 320, height = 192, frames = 8;
  uint32_t flags = 0;             // KivoCompressOpen flags (slice code, alpha, deblocking)
  int alphaKind = 0;              // 0 opaque, 1 a soft disc moving with the picture, 2 constant 200
  uint32_t keyAt = 0xFFFFFFFF;    // a key frame is asked for here too (frame 0 always)
  uint32_t target = 20000;        // bytes per frame
  float quality = 0;              // fixed quality, 0: search
  double dx = 1.37, dy = 0.61;    // motion per frame in pixels
  // A handheld camera: the picture turns this much per frame (radians) about its centre and shakes
  // by up to this many pixels. The view is centred on the photo, which holds a margin for the travel.
  double turn = 0, shake = 0;
};

// B, G, R, A pixels of frame n of a pan.
std::vector<uint8_t> Kivo2PanFrame(const Kivo2PanPhoto& photo, const Kivo2PanOptions& options, uint32_t n);

// A pan over one photo that cuts half way to the same pan started again over another photo.
struct Kivo2PanCutClip {
  Kivo2PanOptions pan;  // size, frame count, flags and motion
  uint32_t cut = 0;     // the first frame of the second photo
  Kivo2PanPhoto first, second;
};
// The clip of `frames` frames of width x height (the photos empty when missing), its photos larger by
// the pan's travel and `margin` pixels.
Kivo2PanCutClip Kivo2PanMakeCutClip(uint32_t width, uint32_t height, uint32_t frames, uint32_t margin = 8);
std::vector<uint8_t> Kivo2PanCutFrame(const Kivo2PanCutClip& clip, uint32_t n);

// What a compression left behind.
struct Kivo2PanResult {
  std::string error;                        // empty when the file was written
  std::vector<std::vector<uint8_t>> recon;  // per frame the encoder's reference: visible Y, Cr, Cb, alpha rows
  std::vector<std::vector<uint8_t>> source;  // per frame the converted input, laid out the same way
  std::vector<uint32_t> videoBytes;         // per frame
  std::vector<uint32_t> encoderTargets;     // per frame, the byte target the library gave the encoder
  std::vector<uint8_t> keys;                // per frame
  std::vector<double> lumaPsnr;             // per frame, reference against the source's luma
  double encodeSeconds = 0;                 // in the compressor's calls, less the keeping of references
  uint64_t fileBytes = 0;
};

// Compresses the pan to path with the second-generation encoder (which stays registered afterwards).
Kivo2PanResult Kivo2PanCompress(const Kivo2PanPhoto& photo, const Kivo2PanOptions& options, const std::string& path);

// One pass over the cut clip at 30 fps as the compressor command runs it: per frame the target, peak
// and key request from the plan (started again here), an analysis pass without a path (ending with
// its summary), else the final pass to path, which takes over the summary when one is given (and
// frees it when it cannot). Frame numbers index every vector.
struct KivoCompRatePlan;
struct KivoCompPrepass;
struct RangeOption;
// The rate plan of the clip at 30 fps, its frames numbered as the input's, with the range options
// given (for example one "/DataRate"), started.
KivoCompRatePlan Kivo2PanRatePlan(const Kivo2PanCutClip& clip, const RangeOption* options, int32_t optionCount);
struct Kivo2PanRatePass {
  bool ok = false;                       // every frame coded, and the file or the summary made
  std::vector<uint32_t> rateTargets;     // what the plan asked for
  std::vector<uint32_t> frameTargets;    // what the library logged: the plan's, or the summary's
  std::vector<uint32_t> peaks;
  std::vector<uint32_t> encoderTargets;  // the byte budget the library handed the encoder
  std::vector<int64_t> carryOver;        // before the frame
  std::vector<uint32_t> videoBytes;
  std::vector<uint8_t> keys;
  uint64_t fileBytes = 0;
  double seconds = 0;
  KivoCompPrepass* summary = nullptr;    // of an analysis pass; the caller frees it
};
Kivo2PanRatePass Kivo2PanRunRatePass(const Kivo2PanCutClip& clip, KivoCompRatePlan* plan, const char* path,
                                     KivoCompPrepass* summary, float quality);

// PSNR of a plane (rows `pitch` bytes apart) against width x height contiguous bytes.
double Kivo2PanPsnr(const uint8_t* plane, int32_t pitch, const uint8_t* reference, uint32_t width, uint32_t height);

// Decodes every frame of path through the run-time library, on the caller (threads 0) or on that many
// decode threads, and compares each with the encoder's reference. Returns "" or the first difference.
std::string Kivo2PanCheckPlayback(const std::string& path, const Kivo2PanResult& result, uint32_t threads);
