/*
 * Opens the video track of a movie and delivers its frames as 8-bit B, G, R, A or as linear float
 * pixels in the same order. A sample is read into a growing buffer and decoded either by the
 * ProRes decoder or by the codec object made here. Codecs with 8-bit output draw straight into the
 * frame, while deeper ones decode to a staging picture of big-endian 16-bit A, R, G, B that lies
 * behind the frame in the same allocation and is then converted row by row, if possible on several
 * threads. Formats whose frames build on earlier ones depend on the frame buffer surviving between
 * reads, so reading tracks which frame can be decoded next.
 */
#include "media/mov_video.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/hdr_transfer.h"
#include "host/media/iso_box.h"
#include "platform/mem_alloc.h"
#include "stillimage/jpeg.h"
#include "stillimage/png.h"

namespace {

// With both sides at this limit a pitch still fits 32 bits, but the whole allocation does not, so
// sizes are computed in 64 bits.
constexpr uint32_t kMaxSide = 16384;
constexpr uint32_t kB64a = HostFourcc("b64a");
// The read buffer grows in steps of this many bytes.
constexpr uint64_t kReadStep = 0x40000;

bool IsProRes(uint32_t format) {
  for (uint32_t code : {HostFourcc("ap4h"), HostFourcc("ap4x"), HostFourcc("apch"), HostFourcc("apcn"),
                        HostFourcc("apco"), HostFourcc("apcs")})
    if (format == code) return true;
  return false;
}

inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t Load32(const uint8_t* p, bool little) {
  return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// Repeating the top bits in the gap maps the full range exactly: 31 becomes 255, and 16 becomes
// 128 | 4 = 132.
inline uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
// The same for 10 bits to 16: 1023 becomes 65535 and 512 becomes 32800.
inline uint32_t Widen10(uint32_t v) { return v << 6 | v >> 4; }

// The bytes of one input row, and whether the kind follows the rule for rows padded to 4 bytes.
uint64_t RowBytes(const MovCodec* c, bool* padded) {
  const uint64_t w = c->width;
  *padded = true;
  switch (c->kind) {
    case MOV_CODEC_RGB8: return w * (c->depth / 8);
    case MOV_CODEC_2VUY:
    // Two pixels share 4 bytes, and an odd width still stores a whole pair: 5 pixels take 12
    // bytes.
    case MOV_CODEC_YUVS: return (w + 1) / 2 * 4;
    case MOV_CODEC_V308: return w * 3;
    case MOV_CODEC_V408: return w * 4;
    case MOV_CODEC_B48R: return w * 6;
    default: break;
  }
  *padded = false;
  switch (c->kind) {
    // Rows come in units of 48 pixels and 128 bytes: 1920 pixels are 40 units or 5120 bytes, and 1
    // pixel still takes 128.
    case MOV_CODEC_V210: return (w + 47) / 48 * 128;
    // Rows are rounded up to 64 pixels: a width of 1000 is stored as 1024 pixels, or 4096 bytes.
    case MOV_CODEC_R210: return (w + 63) / 64 * 64 * 4;
    case MOV_CODEC_R10K: return w * 4;
    case MOV_CODEC_B64A: return w * 8;
    default: return 0;
  }
}

// Animation: decodes on top of the frame that the buffer holds.
void DecodeAnimation(const MovCodec* c, const uint8_t* data, uint64_t size, uint8_t* frame, uint32_t pitch) {
  // A sample this short changes nothing, so the previous picture simply stays.
  if (size <= 7) return;
  const uint32_t flags = Load16(data + 4);
  uint32_t first = 0, lines = c->height;
  uint64_t at = 6;
  // With this flag the sample updates a band of lines: first line at byte 6, line count at byte
  // 10, data from byte 14. Without it the lines cover the whole height and data starts at byte 6.
  if (flags & 8) {
    if (size < 16) return;
    first = Load16(data + 6);
    lines = Load16(data + 10);
    at = 14;
  }
  if (first >= c->height) return;
  lines = std::min(c->height - first, lines);
  const uint32_t pixelBytes = c->depth / 8;
  for (uint32_t line = 0; line < lines; ++line) {
    if (at >= size) return;
    uint8_t* row = frame + size_t(first + line) * pitch;
    // The skip byte is one more than the pixels passed over, so 1 starts at the left edge. Skipped
    // pixels keep what the previous frame left there.
    const uint32_t skip = data[at++];
    uint64_t x = skip ? skip - 1 : 0;
    for (;;) {
      if (at >= size) return;
      // The signed code steers the line: -1 ends it, 0 is followed by another skip byte, a
      // positive value is a count of literal pixels, and any other negative value repeats a single
      // pixel.
      const int32_t code = int8_t(data[at++]);
      if (code == -1) break;
      if (code == 0) {
        if (at >= size) return;
        const uint32_t t = data[at++];
        if (t) x += t - 1;
        continue;
      }
      const uint64_t count = uint64_t(code > 0 ? code : -code);
      // At depth 24, code 3 uses 9 bytes for three pixels, and code -5 uses 3 bytes for five equal
      // ones.
      const uint64_t bytes = code > 0 ? count * pixelBytes : pixelBytes;
      // A run that would pass the row's end or the sample's end stops the decode. Lines drawn up
      // to then stay in the frame.
      if (x + count > c->width || bytes > size - at) return;
      for (uint64_t i = 0; i < count; ++i, ++x) {
        const uint8_t* p = data + at + (code > 0 ? i * pixelBytes : 0);
        uint8_t* out = row + x * 4;
        if (c->depth == 16) {
          const uint32_t v = Load16(p);
          out[0] = Widen5(v & 31);
          out[1] = Widen5(v >> 5 & 31);
          out[2] = Widen5(v >> 10 & 31);
          out[3] = 255;
        } else if (c->depth == 24) {
          out[0] = p[2];
          out[1] = p[1];
          out[2] = p[0];
          out[3] = 255;
        } else {
          out[0] = p[3];
          out[1] = p[2];
          out[2] = p[1];
          out[3] = p[0];
        }
      }
      at += bytes;
    }
  }
}

// The picture's own size must equal the track's, because the frame buffer and its pitch were laid
// out for the track.
int32_t DecodePng(const MovCodec* c, const uint8_t* data, uint64_t size, uint8_t* frame, uint32_t pitch) {
  if (size > UINT32_MAX) return 0;
  const ImgSource source{nullptr, data, uint32_t(size)};
  ImgPngInfo info;
  ImgPngScanRecord scan{};
  if (ImgPngScan(source, &info, &scan) != IMG_OK || uint32_t(info.width) != c->width ||
      uint32_t(info.height) != c->height)
    return 0;
  return ImgPngLoadFrom(source, frame, int32_t(pitch), int32_t(c->width), int32_t(c->height)) == IMG_OK;
}

// Decodes into a temporary bitmap and copies it to the frame with opaque alpha. The frame is
// written only after a successful decode, so a failure leaves the earlier picture in place.
int32_t DecodeJpeg(const MovCodec* c, const uint8_t* data, uint64_t size, uint8_t* frame, uint32_t pitch) {
  if (size > UINT32_MAX) return 0;
  const ImgSource source{nullptr, data, uint32_t(size)};
  ImgJpegInfo info;
  if (ImgJpegReadInfo(source, &info) != IMG_OK || uint32_t(info.width) != c->width ||
      uint32_t(info.height) != c->height)
    return 0;
  // One component decodes to 8-bit indexes that are looked up in the bitmap's palette; the rest
  // decode to 24 bits.
  const int32_t depth = info.components == 1 ? 8 : 24;
  ImgDescriptor dib;
  if (ImgDescriptorAlloc(&dib, info.width, info.height, depth) != IMG_OK) return 0;
  const bool ok = ImgJpegDecode(source, &dib, 0, 0) == IMG_OK;
  for (uint32_t y = 0; ok && y < c->height; ++y) {
    const uint8_t* in = ImgDescriptorRow(&dib, int32_t(y));
    uint8_t* out = frame + size_t(y) * pitch;
    for (uint32_t x = 0; x < c->width; ++x, out += 4) {
      // Three bytes are copied from a 24-bit pixel or from a 4-byte palette entry; alpha is set
      // separately.
      std::memcpy(out, depth == 24 ? in + 3 * x : dib.palette + 4 * in[x], 3);
      out[3] = 255;
    }
  }
  // Reached after a failed decode too, so the bitmap is released on both paths.
  ImgDescriptorFree(&dib);
  return ok;
}

// The sRGB table, the transfer tables and the kernels a float pass reads.
struct FloatPass {
  const uint8_t* source;
  uint8_t* destination;
  uint32_t width;
  // Both are in bytes; source and destination rows differ in pitch.
  uint32_t sourcePitch, destinationPitch;
  int32_t mode;  // 0 SDR through the sRGB table, 1 PQ, 2 HLG
  int32_t toBt2020;
  float weights[3];
  const float* srgb;
  const MovKernelTable* kernels;
};

// Turns one staging row into linear floats in the order B, G, R, A. It reads shared tables and
// writes just its own row, so rows can run in parallel and in any order.
void FloatRow(const FloatPass& p, uint32_t y) {
  const uint8_t* in = p.source + size_t(y) * p.sourcePitch;
  float* out = reinterpret_cast<float*>(p.destination + size_t(y) * p.destinationPitch);
  if (p.mode == 0) {
    p.kernels->b64aToFloatRow(out, in, p.width, p.srgb);
    return;
  }
  for (uint32_t x = 0; x < p.width; ++x, in += 8, out += 4) {
    float r, g, b;
    if (p.mode == 1) {
      r = MovPqToLinear(Load16(in + 2));
      g = MovPqToLinear(Load16(in + 4));
      b = MovPqToLinear(Load16(in + 6));
    } else {
      r = MovHlgToLinear(Load16(in + 2));
      g = MovHlgToLinear(Load16(in + 4));
      b = MovHlgToLinear(Load16(in + 6));
      // The HLG gain depends on the pixel's luminance, so all three channels must be linear first.
      // One factor for the three keeps their ratios. The weights belong to the source primaries,
      // so this comes before the change to BT.2020.
      const float gain = MovHlgGainLookup(p.weights[0] * r + p.weights[1] * g + p.weights[2] * b);
      r *= gain;
      g *= gain;
      b *= gain;
    }
    // BT.709 primaries to BT.2020 on linear light. Each row of the matrix sums to 1 within
    // rounding, so white and greys stay neutral. The temporaries are needed because all three
    // results read the original r, g and b.
    if (p.toBt2020) {
      const float r2 = 0.627404f * r + 0.329283f * g + 0.043313f * b;
      const float g2 = 0.069097f * r + 0.91954f * g + 0.011362f * b;
      const float b2 = 0.016391f * r + 0.088013f * g + 0.895595f * b;
      r = r2;
      g = g2;
      b = b2;
    }
    out[0] = b;
    out[1] = g;
    out[2] = r;
    // Alpha is scaled linearly, 65535 to 1, and takes no part in the transfer curve.
    out[3] = float(Load16(in)) * (1.0f / 65535.0f);
  }
}

void FloatItem(FrameJob* job, uint32_t row) { FloatRow(*static_cast<const FloatPass*>(job->params), row); }

// A participant of "MOV frame to float": rows by atomic fetch-and-add, without polling.
void MovFrameToFloatWorker(void* argument, uint32_t) {
  FrameJob* job = static_cast<FrameJob*>(argument);
  for (;;) {
    // The atomic add hands a row to one participant only. Relaxed order is enough because the
    // counter guards no other data. The counter ends above itemCount, as each participant takes
    // one number too many before it stops.
    const uint32_t row = __atomic_fetch_add(&job->nextIndex, 1, __ATOMIC_RELAXED);
    if (row >= job->itemCount) return;
    job->itemFunction(job, row);
  }
}

// Converts the staging picture into the frame in front of it. The pass and the job live on this
// call's stack, so no participant may still use them once it returns.
void FrameToFloat(MovVideo* v) {
  FloatPass p{};
  p.source = v->frame + size_t(v->outputPitch) * v->height;
  p.destination = v->frame;
  p.width = v->width;
  p.sourcePitch = v->stagingPitch;
  p.destinationPitch = v->outputPitch;
  // Without HDR the sRGB table is used. With it, transfer 18 selects HLG, and the other value that
  // sets the HDR flag, 16, selects PQ.
  p.mode = !v->hdr ? 0 : v->transfer == 18 ? 2 : 1;
  p.toBt2020 = v->hdr && v->primaries == 1;
  MovLumaWeights(v->primaries, p.weights);
  // The tables are fetched or filled here, before the job starts, so that the workers merely read
  // them.
  if (p.mode == 2) MovHdrTablesInit();
  p.srgb = MovSrgbTable();
  p.kernels = &MovKernels();
  FrameJob job{"MOV frame to float", FloatItem, v->height, &p, 0};
  // The dispatcher is optional. The calling thread works through rows as well, so without one it
  // does them all.
  if (v->dispatcher) v->dispatcher(MovFrameToFloatWorker, &job);
  MovFrameToFloatWorker(&job, 0);
}

// Reads sample n and decodes it into the staging picture or straight into the frame; returns
// nonzero on success. It changes neither nextFrame nor nextDecodable, which lets the reader use it
// for catching up.
int32_t DecodeFrame(MovVideo* v, uint32_t n) {
  const MovTrack& t = v->file->tracks[v->file->videoTrack];
  if (n >= t.samples.size()) return 0;
  const MovSampleEntry& s = t.samples[n];
  // Set before the checks below, so it also tells the size of a sample that is then refused.
  v->lastSampleSize = uint32_t(s.size);
  // A sample that does not lie in the file is refused before anything is allocated for it.
  if (s.offset > v->file->source.size || s.size > v->file->source.size - s.offset) return 0;
  if (s.size > v->readBuffer.size()) {
    // Rounds up to whole steps: 262,145 bytes need two, or 524,288, so slightly larger samples
    // later cause no new allocation.
    const uint64_t capacity = (s.size + kReadStep - 1) / kReadStep * kReadStep;
    std::vector<uint8_t> grown;
    try {
      grown.resize(capacity);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    // Swapped in after the allocation has succeeded; on failure the old buffer stays usable.
    v->readBuffer.swap(grown);
  }
  if (MovReadAt(v->file, s.offset, v->readBuffer.data(), s.size) != s.size) return 0;
  // The staging picture starts right behind the last output row. For 32-bit output it has no size
  // and is not used.
  uint8_t* staging = v->frame + size_t(v->outputPitch) * v->height;
  if (v->codecObject) {
    return v->pixelSize == 128 ? MovCodecDecode(v->codecObject, v->readBuffer.data(), s.size, staging, v->stagingPitch)
                               : MovCodecDecode(v->codecObject, v->readBuffer.data(), s.size, v->frame, v->outputPitch);
  }
  const ProResPixelBuffer buffer{staging, int32_t(v->stagingPitch), kB64a, int32_t(v->width), int32_t(v->height)};
  return ProResDecodeFrame(v->prores, v->readBuffer.data(), int32_t(s.size), &buffer, 0, 0) >= 0;
}

// For failures once v owns the file: closing releases the file with whatever else was set up by
// then.
MovVideo* Refuse(MovVideo* v) {
  MovCloseVideo(v);
  return nullptr;
}

}  // namespace

// Fills the offsets and the 16.16 fixed-point gains that take YCbCr to RGB. For 8-bit limited
// range the luma offset is 16, the chroma zero 128, and the luma gain 255 / 219 becomes 76309.
// Above 8 bits the result is scaled to 65535 instead; the largest gain stays below 9 million, well
// inside 32 bits.
void MovYuvCoefficientsFor(MovYuvCoefficients* c, int32_t bits, int32_t bt709, int32_t fullRange) {
  const double kb = bt709 ? 0.0722 : 0.114, kr = bt709 ? 0.2126 : 0.299;
  const int32_t s = bits - 8;
  const double m = bits < 9 ? 255.0 : 65535.0;
  const double maximum = double((1 << bits) - 1);
  c->lumaOffset = fullRange ? 0 : 16 << s;
  c->chromaZero = 1 << (bits - 1);
  const double gain = m / (fullRange ? maximum : double(219 << s));
  const double d = m / (fullRange ? maximum : double(224 << s));
  auto fixed = [](double v) { return int32_t(v * 65536 + 0.5); };
  c->lumaGain = fixed(gain);
  c->crToR = fixed(2 * (1 - kr) * d);
  c->cbToB = fixed(2 * (1 - kb) * d);
  // The two green terms are stored as positive amounts, although green falls as either chroma
  // value rises. Their divisor is the green weight, 1 - kr - kb.
  c->cbToG = fixed(2 * kb * (1 - kb) / (1 - kr - kb) * d);
  c->crToG = fixed(2 * kr * (1 - kr) / (1 - kr - kb) * d);
}

MovCodec* MovCodecCreate(uint32_t format, uint32_t depth, uint32_t width, uint32_t height, int32_t bt709,
                         int32_t fullRange, MovCodecInfo* info) {
  if (!width || !height) return nullptr;
  struct Row {
    const char* format;
    int32_t kind;
    const char* name;
    int32_t bits;
    int32_t alpha;  // -1: depth 32
    int8_t b, g, r, a;
  };
  // The last four numbers are the byte positions of B, G, R and A within a pixel. They matter for
  // the 32-bit RGB formats; "raw " gets its positions further down because they depend on the
  // depth.
  static const Row kTable[] = {
      {"rle ", MOV_CODEC_ANIMATION, "QuickTime Animation", 8, -1, 0, 0, 0, 0},
      {"raw ", MOV_CODEC_RGB8, "Uncompressed RGB", 8, -1, 0, 0, 0, 0},
      {"ARGB", MOV_CODEC_RGB8, "Uncompressed RGB", 8, 1, 3, 2, 1, 0},
      {"ABGR", MOV_CODEC_RGB8, "Uncompressed RGB", 8, 1, 1, 2, 3, 0},
      {"BGRA", MOV_CODEC_RGB8, "Uncompressed RGB", 8, 1, 0, 1, 2, 3},
      {"RGBA", MOV_CODEC_RGB8, "Uncompressed RGB", 8, 1, 2, 1, 0, 3},
      {"2vuy", MOV_CODEC_2VUY, "Uncompressed 8-bit YCbCr", 8, 0, 0, 0, 0, 0},
      {"yuvs", MOV_CODEC_YUVS, "Uncompressed 8-bit YCbCr", 8, 0, 0, 0, 0, 0},
      {"yuv2", MOV_CODEC_YUVS, "Uncompressed 8-bit YCbCr", 8, 0, 0, 0, 0, 0},
      {"v308", MOV_CODEC_V308, "Uncompressed 8-bit YCbCr", 8, 0, 0, 0, 0, 0},
      {"v408", MOV_CODEC_V408, "Uncompressed 8-bit YCbCr", 8, 1, 0, 0, 0, 0},
      {"v210", MOV_CODEC_V210, "Uncompressed 10-bit YCbCr", 16, 0, 0, 0, 0, 0},
      {"r210", MOV_CODEC_R210, "Uncompressed 10-bit RGB", 16, 0, 0, 0, 0, 0},
      {"R10k", MOV_CODEC_R10K, "Uncompressed 10-bit RGB", 16, 0, 0, 0, 0, 0},
      {"R10g", MOV_CODEC_R10K, "Uncompressed 10-bit RGB", 16, 0, 0, 0, 0, 0},
      {"b64a", MOV_CODEC_B64A, "Uncompressed 16-bit RGB", 16, 1, 0, 0, 0, 0},
      {"b48r", MOV_CODEC_B48R, "Uncompressed 16-bit RGB", 16, 0, 0, 0, 0, 0},
      {"png ", MOV_CODEC_PNG, "PNG", 8, -1, 0, 0, 0, 0},
      {"jpeg", MOV_CODEC_JPEG, "JPEG", 8, 0, 0, 0, 0, 0},
  };
  // The cast treats the text as an array of five, so a format in the table must have exactly four
  // characters plus the terminator.
  const Row* row = nullptr;
  for (const Row& r : kTable)
    if (HostFourcc(*reinterpret_cast<const char(*)[5]>(r.format)) == format) row = &r;
  if (!row) return nullptr;
  // The pixel loops know just these three depths, and depth / 8 must come out as 2, 3 or 4 bytes.
  if (row->kind == MOV_CODEC_ANIMATION && depth != 16 && depth != 24 && depth != 32) return nullptr;
  if (format == HostFourcc("raw ") && depth != 16 && depth != 24 && depth != 32) return nullptr;
  MovCodec* c = new (std::nothrow) MovCodec{};
  if (!c) return nullptr;
  c->kind = row->kind;
  c->format = format;
  c->width = width;
  c->height = height;
  // The named 32-bit layouts use 4 bytes per pixel whatever depth the file states, since their
  // byte positions reach up to 3.
  c->depth = row->kind == MOV_CODEC_RGB8 && format != HostFourcc("raw ") ? 32 : depth;
  c->littleEndian = format == HostFourcc("R10g");
  c->signedChroma = format == HostFourcc("yuv2");
  c->alpha = row->alpha < 0 ? depth == 32 : row->alpha;
  c->outputBits = row->bits;
  if (format == HostFourcc("raw ")) {
    // Depth 24: R, G, B; depth 32: A, R, G, B.
    const int32_t base = depth == 32 ? 1 : 0;
    c->offsetR = base;
    c->offsetG = base + 1;
    c->offsetB = base + 2;
    // -1 tells the decoder to write opaque alpha.
    c->offsetA = depth == 32 ? 0 : -1;
  } else {
    c->offsetB = row->b;
    c->offsetG = row->g;
    c->offsetR = row->r;
    c->offsetA = row->a;
  }
  // This range test relies on the YCbCr kinds standing next to each other in the enumeration, from
  // 2VUY to V210. A kind added outside it would decode with zero coefficients.
  if (c->kind >= MOV_CODEC_2VUY && c->kind <= MOV_CODEC_V210)
    MovYuvCoefficientsFor(&c->yuv, c->kind == MOV_CODEC_V210 ? 10 : 8, bt709, fullRange);
  if (info) *info = {row->name, c->alpha, row->bits, row->kind == MOV_CODEC_ANIMATION};
  return c;
}

void MovCodecFree(MovCodec* codec) { delete codec; }

// Decodes one sample into the frame. The compressed kinds go to their own functions; the others
// are checked for size once and then unpacked row by row. Returns 0 when the sample is too small
// or cannot be decoded.
int32_t MovCodecDecode(MovCodec* c, const uint8_t* data, uint64_t size, uint8_t* frame, uint32_t pitch) {
  const uint32_t w = c->width, h = c->height;
  switch (c->kind) {
    case MOV_CODEC_ANIMATION: DecodeAnimation(c, data, size, frame, pitch); return 1;
    case MOV_CODEC_PNG: return DecodePng(c, data, size, frame, pitch);
    case MOV_CODEC_JPEG: return DecodeJpeg(c, data, size, frame, pitch);
    default: break;
  }
  bool paddable;
  uint64_t rowBytes = RowBytes(c, &paddable);
  // At 24 bits and width 5 a row has 15 bytes, or 16 when padded. With 10 rows, exactly 160 bytes
  // selects the pitch of 16; any other size of at least 150 is read at 15.
  const uint64_t padded = (rowBytes + 3) / 4 * 4;
  // Writers that pad rows to 4 bytes: a sample of exactly that many padded rows is read at that pitch.
  if (paddable && padded != rowBytes && size == padded * h) rowBytes = padded;
  else if (size / h < rowBytes) return 0;
  const MovKernelTable& k = MovKernels();
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* in = data + size_t(y) * rowBytes;
    uint8_t* out = frame + size_t(y) * pitch;
    switch (c->kind) {
      case MOV_CODEC_RGB8:
        for (uint32_t x = 0; x < w; ++x, out += 4) {
          // 16-bit pixels hold 5 bits per channel with red on top, so the byte positions do not
          // apply to them.
          if (c->depth == 16) {
            const uint32_t v = Load16(in + 2 * x);
            out[0] = Widen5(v & 31);
            out[1] = Widen5(v >> 5 & 31);
            out[2] = Widen5(v >> 10 & 31);
            out[3] = 255;
            continue;
          }
          const uint8_t* p = in + size_t(x) * (c->depth / 8);
          out[0] = p[c->offsetB];
          out[1] = p[c->offsetG];
          out[2] = p[c->offsetR];
          out[3] = c->offsetA >= 0 ? p[c->offsetA] : 255;
        }
        break;
      // The first four numbers are the positions of luma, Cb, luma and Cr within a 4-byte pair;
      // the fifth is a mask for the chroma sign, 0x80 for signed chroma.
      case MOV_CODEC_2VUY: k.yuv422Row(out, in, w, {1, 0, 3, 2, 0}, c->yuv); break;
      case MOV_CODEC_YUVS: k.yuv422Row(out, in, w, {0, 1, 2, 3, uint8_t(c->signedChroma ? 0x80 : 0)}, c->yuv); break;
      case MOV_CODEC_V308:
      case MOV_CODEC_V408: {
        const uint32_t step = c->kind == MOV_CODEC_V308 ? 3 : 4;
        // v308 stores Cr, Y, Cb and v408 stores Cb, Y, Cr, A. Both are rearranged into the pair
        // layout so that the same kernel serves them.
        for (uint32_t x = 0; x < w; ++x, in += step, out += 4) {
          // One pixel as a pair of two equal ones.
          const uint8_t pair[4] = {in[1], uint8_t(c->kind == MOV_CODEC_V308 ? in[2] : in[0]), in[1],
                                   uint8_t(c->kind == MOV_CODEC_V308 ? in[0] : in[2])};
          k.yuv422Row(out, pair, 1, {0, 1, 2, 3, 0}, c->yuv);
          if (c->kind == MOV_CODEC_V408) out[3] = in[3];
        }
        break;
      }
      case MOV_CODEC_V210: k.v210Row(out, in, w, c->yuv); break;
      case MOV_CODEC_R210:
      case MOV_CODEC_R10K:
        for (uint32_t x = 0; x < w; ++x, out += 8) {
          const uint32_t v = Load32(in + 4 * x, c->littleEndian);
          // The 30 colour bits lie at the bottom of the word in r210 and at the top in the R10
          // formats, where the lowest 2 bits are unused. Red comes first in both.
          const bool r210 = c->kind == MOV_CODEC_R210;
          Store16(out, 65535);
          Store16(out + 2, Widen10(r210 ? v >> 20 & 1023 : v >> 22));
          Store16(out + 4, Widen10(r210 ? v >> 10 & 1023 : v >> 12 & 1023));
          Store16(out + 6, Widen10(r210 ? v & 1023 : v >> 2 & 1023));
        }
        break;
      case MOV_CODEC_B64A: std::memcpy(out, in, size_t(w) * 8); break;
      case MOV_CODEC_B48R:
        // The stored samples are already big-endian R, G, B, so 6 bytes go unchanged behind an
        // opaque alpha.
        for (uint32_t x = 0; x < w; ++x, out += 8) {
          Store16(out, 65535);
          std::memcpy(out + 2, in + 6 * x, 6);
        }
        break;
      default: return 0;
    }
  }
  return 1;
}

// Maps a 16-bit sRGB value to linear light, 65535 to 1. Values up to 2650 fall on the straight
// part of the curve. The table is built on the first call, and C++ makes concurrent first calls
// wait for it.
const float* MovSrgbTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
      const double x = i / 65535.0;
      t[i] = float(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table.data();
}

// Sets up in an order that later steps rely on: picture size, codec, output format, buffer, and
// last the ProRes trial decode, which needs all of them. The file belongs to the video from the
// start and is freed on failure.
MovVideo* MovOpenVideoFile(MovFile* f, int32_t proresThreads) {
  MovVideo* v = new (std::nothrow) MovVideo{};
  if (!v) {
    MovFreeFile(f);
    return nullptr;
  }
  v->file = f;
  if (f->videoTrack >= uint32_t(f->trackCount) || f->tracks[f->videoTrack].kind != MOV_TRACK_VIDEO) return Refuse(v);
  const MovTrack& t = f->tracks[f->videoTrack];
  MovVideoTiming(f, &v->frameCount, &v->rateNumerator, &v->rateDenominator);
  // The coded size: the first sample description's when it gives one (the track header holds the
  // presentation size, which differs for anamorphic pictures and clean apertures).
  v->width = t.width >> 16;
  // The track header stores 16.16 fixed point, so the shift keeps whole pixels.
  v->height = t.height >> 16;
  if (!t.descriptions.empty() && t.descriptions[0].width && t.descriptions[0].height) {
    v->width = t.descriptions[0].width;
    v->height = t.descriptions[0].height;
  }
  if (!v->width || !v->height || v->width > kMaxSide || v->height > kMaxSide) return Refuse(v);
  // These defaults hold for ProRes and are replaced below for the other codecs. The pixel size is
  // in bits: 128 is four floats, 32 is four bytes.
  v->pixelSize = 128;
  v->codecName = "ProRes";
  const MovColour& colour = f->videoColour;
  const bool prores = IsProRes(f->videoCodec);
  if (!prores) {
    // Without a stated matrix, 720 lines or more count as BT.709 and smaller pictures as BT.601.
    // Matrix 1 or 5 and 6 in the file override that guess.
    int32_t bt709 = v->height >= 720;
    if (colour.present && colour.matrix == 1) bt709 = 1;
    if (colour.present && (colour.matrix == 5 || colour.matrix == 6)) bt709 = 0;
    MovCodecInfo info;
    const uint32_t depth = t.descriptions.empty() ? 24 : t.descriptions[0].depth;
    v->codecObject =
        MovCodecCreate(f->videoCodec, depth, v->width, v->height, bt709, colour.present && colour.fullRange == 1, &info);
    if (!v->codecObject) return Refuse(v);
    v->pixelSize = info.outputBits == 8 ? 32 : 128;
    v->codecName = info.name;
    v->sequential = info.sequential;
    // Stored in the file record because the common code below takes the alpha flag from there for
    // ProRes and the other codecs alike.
    f->videoAlpha = info.alpha;
  }
  v->codec = f->videoCodec;
  v->colourPresent = colour.present;
  v->primaries = colour.primaries;
  v->transfer = colour.transfer;
  v->matrix = colour.matrix;
  v->fullRange = colour.present ? colour.fullRange : -1;
  // Transfer 16 is PQ and 18 is HLG. HDR needs float output, so an 8-bit codec ignores the tag.
  if (v->pixelSize == 128 && colour.present && (colour.transfer == 16 || colour.transfer == 18)) {
    v->hdr = 1;
    v->whiteLevel = colour.transfer == 18 ? 1000 : 10000;
  }
  const uint32_t evenWidth = (v->width + 1) & ~1u;
  if (v->pixelSize == 128) {
    // 16 bytes per float pixel: a width of 1920 gives 30,720 for the output and, for the codecs
    // made here, 15,360 for staging.
    v->outputPitch = evenWidth * 16;
    // ProRes rows: what the decoder asks for a picture of this width.
    v->stagingPitch = prores ? uint32_t(ProResMinRowBytes(int32_t(v->width), kB64a, 0)) : evenWidth * 8;
    if (!v->stagingPitch) return Refuse(v);
  } else {
    // The staging pitch stays 0, so the allocation below holds a single picture.
    v->outputPitch = v->width * 4;
  }
  const uint64_t bytes = (uint64_t(v->outputPitch) + v->stagingPitch) * v->height;
  v->frame = static_cast<uint8_t*>(MemAlloc(bytes));
  if (!v->frame) return Refuse(v);
  // Animation draws over the buffer's content, so pixels that the first frame skips come out as
  // zero.
  std::memset(v->frame, 0, bytes);
  v->alpha = f->videoAlpha;
  v->hasAudio = f->soundTrack < uint32_t(f->trackCount) && f->tracks[f->soundTrack].kind == MOV_TRACK_SOUND;
  if (prores) {
    v->prores = ProResDecoderCreate(proresThreads, nullptr);
    // A ProRes track is read only when the decoder can deliver its frames as 'b64a'.
    const ProResPixelBuffer probe{v->frame + size_t(v->outputPitch) * v->height, int32_t(v->stagingPitch), kB64a,
                                  int32_t(v->width), int32_t(v->height)};
    // DecodeFrame folds the decoder's codes into 0 and 1, so after a failure the sample is decoded
    // once more to get the code itself. Other errors do not refuse the file: one damaged frame
    // says nothing about the rest.
    if (v->prores && !t.samples.empty() && DecodeFrame(v, 0) == 0 &&
        ProResDecodeFrame(v->prores, v->readBuffer.data(), int32_t(t.samples[0].size), &probe, 0, 0) ==
            PRORES_ERR_NO_CONVERTER)
      return Refuse(v);
  }
  return v;
}

MovVideo* MovOpenVideo(const char* path, int32_t proresThreads) {
  MovFile* f = MovParseFile(path);
  return f ? MovOpenVideoFile(f, proresThreads) : nullptr;
}

void MovSetTaskRunner(MovVideo* v, FrameJobDispatcher dispatcher) { v->dispatcher = dispatcher; }

// Changes the target only. For a sequential codec the next read notices the jump and decodes the
// frames in between.
void MovSetVideoFrame(MovVideo* v, uint32_t n) { v->nextFrame = n; }

// Decodes nextFrame and moves on by one. When it fails, nextFrame stays, so a repeated call tries
// the same frame again.
int32_t MovReadVideoFrame(MovVideo* v) {
  const std::vector<MovSampleEntry>& samples = v->file->tracks[v->file->videoTrack].samples;
  // A sequential frame needs its predecessor in the buffer, so after a jump the missing frames are
  // decoded first, from the last sync sample at or before the target.
  if (v->sequential && v->nextDecodable != v->nextFrame) {
    uint32_t n = v->nextFrame < samples.size() ? v->nextFrame : 0;
    while (n > 0 && !samples[n].sync) --n;
    // Work already done is reused if it lies between that sync sample and the target. For target
    // 50 with sync 40, a buffer ready for 45 decodes 45 to 49; one ready for 60 has to go back to
    // 40.
    const uint32_t start = v->nextDecodable > n && v->nextDecodable < v->nextFrame ? v->nextDecodable : n;
    // Frames past the last sample decode nothing: the walk stops there.
    const uint32_t end = std::min<uint64_t>(v->nextFrame, samples.size());
    for (uint32_t f = start; f < end; ++f) DecodeFrame(v, f);
  }
  if (!DecodeFrame(v, v->nextFrame)) {
    v->nextDecodable = v->nextFrame;
    return 0;
  }
  v->nextDecodable = v->nextFrame + 1;
  // Runs for the requested frame alone; frames decoded to catch up are not converted.
  if (v->pixelSize == 128) FrameToFloat(v);
  ++v->nextFrame;
  return 1;
}

// Accepts null and half-opened videos, because refused opens end here as well. The frame came from
// MemAlloc and so goes back through MemFree.
void MovCloseVideo(MovVideo* v) {
  if (!v) return;
  ProResDecoderDestroy(v->prores);
  MovCodecFree(v->codecObject);
  MovFreeFile(v->file);
  MemFree(v->frame);
  delete v;
}
