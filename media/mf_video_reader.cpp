/*
 * Turns a media file's video track into frames one at a time, by one of three paths chosen at
 * open: H.264 to 8-bit rows, HDR through a P010 decoder to float rows, or stored RGB copied over.
 * Opening parses the container, settles size and colour, then creates the decoder and frame
 * buffer. Each read feeds samples from `nextSample` on until a picture comes out, then converts it
 * row by row, shared with a dispatcher if one is set. Skipping runs the same decode without the
 * conversion, and rewinding reopens the decoder. The frame buffer is reused, so a frame lasts only
 * until the next read.
 */
#include "media/mf_video_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "filters/half_float.h"
#include "filters/hdr_transfer.h"
#include "host/media/h264_decoder.h"
#include "host/media/media_file.h"
#include "host/media/yuv_kernels.h"
#include "host/sys/byte_source.h"
#include "platform/mem_alloc.h"

constexpr const char* kHdrNotice =
    "This HDR video can't be read as HDR on this machine (its decoder doesn't give 10-bit frames).\n\n"
    "It will be read as an 8-bit video, and its colors will be wrong.";
// 268435456 bytes. A larger size in the sample table fails the sample before any memory is
// reserved for it.
constexpr uint32_t kMaxSampleBytes = 256u << 20;

// The C++ members live here because MfVideoReader itself is zeroed raw memory that runs no
// constructors. Once `p010` is set, `decoder` stays null, and with RGB both are null.
struct MfVideoReaderState {
  HostFileSource file;
  HostMediaFile media;
  HostH264Decoder* decoder = nullptr;
  const HostP010Decoder* p010 = nullptr;
  void* p010Context = nullptr;
  // Index of the next sample to feed. It runs ahead of `nextDisplay` while the decoder holds
  // pictures back.
  size_t nextSample = 0;
  uint32_t nextDisplay = 0;     // display place of the next read's picture
  bool failureOwed = false;     // a broken sample's read, due at display place `failedDisplay`
  uint32_t failedDisplay = 0;
  std::vector<uint8_t> sample;
  std::unique_ptr<uint8_t[]> frame;  // 8-bit frames, width x height x 4 (each read writes all of it)
  // Set by the first 8-bit frame read, so that an empty RGB chunk has a frame to repeat.
  bool frameValid = false;
  HostYuvToRgb coefficients{};
  uint32_t codedHeight = 0;

  explicit MfVideoReaderState(const char* path) : file(path) {}
};

namespace {

void Debug(const char* step, int32_t code) {
  if (std::getenv("ZEL_DEBUG")) std::fprintf(stderr, "Error %s: %08X,\n", step, uint32_t(code));
}

// Runs `rows` items of fn(params, row) on the dispatcher's participants (or on this thread alone).
struct RowJob {
  FrameJob job;
  void (*row)(const RowJob* job, uint32_t row);
};

// Each fetch-add claims one row for one participant, so no row is done twice. Relaxed order is
// enough because the counter only hands out indexes and rows write separate parts of the output.
// The counter ends above `itemCount`, as each participant makes one last claim that fails.
void RowParticipant(void* argument, uint32_t) {
  RowJob* j = static_cast<RowJob*>(argument);
  for (uint32_t i; (i = __atomic_fetch_add(&j->job.nextIndex, 1, __ATOMIC_RELAXED)) < j->job.itemCount;) j->row(j, i);
}

// This thread joins after the dispatcher returns: it does all rows when there is no dispatcher,
// and otherwise whatever rows are left. The callers keep the job on their stack, so a dispatcher
// must be done with it before returning.
void RunRows(FrameJobDispatcher dispatcher, RowJob* job) {
  job->job.nextIndex = 0;
  if (dispatcher) dispatcher(RowParticipant, job);
  RowParticipant(job, 0);
}

// System media primaries code of an ISO/IEC 23091-2 code; 0 when it has none.
int32_t PrimariesCode(uint32_t iso) {
  // MfP010ConverterCreate maps these back when it picks luma weights: 12 becomes 13 here and 12
  // again there. Code 0 gets the same weights as 9.
  switch (iso) {
    case 1: return 2;
    case 9: return 9;
    case 11: return 11;
    case 12: return 13;
    default: return 0;
  }
}

// The converter treats 0 like 4, so an unknown matrix is read with the BT.2020 coefficients.
int32_t MatrixCode(uint32_t iso) {
  switch (iso) {
    case 1: return 1;
    case 5:
    case 6: return 2;
    case 7: return 3;
    case 9:
    case 10: return 4;
    default: return 0;
  }
}

// The matrix for the 8-bit path. Without a known code the height decides: 720 rows or more take
// BT.709, 480 rows take BT.601.
int32_t YuvMatrix(uint32_t iso, uint32_t height) {
  switch (iso) {
    case 1: return HOST_YUV_BT709;
    case 5:
    case 6: return HOST_YUV_BT601;
    case 9:
    case 10: return HOST_YUV_BT2020;
    default: return height >= 720 ? HOST_YUV_BT709 : HOST_YUV_BT601;
  }
}

// Fills the shared `sample` buffer, which the next call overwrites. False means an oversized
// sample or a failed read, and the callers treat it as a broken sample.
bool ReadSample(MfVideoReaderState* s, const HostMediaSample& sample) {
  if (sample.size > kMaxSampleBytes) return false;
  s->sample.resize(sample.size);
  return HostReadAt(s->file.source, sample.offset, s->sample.data(), sample.size);
}

// `base` must stay the first member: YuvRow casts the RowJob pointer back to the whole struct.
// P010Rows relies on the same layout.
struct YuvRows {
  RowJob base;
  const HostYuvPicture* picture;
  const HostYuvToRgb* k;
  uint32_t width, pictureHeight;
  uint8_t* out;
};

// Blends two chroma rows for each output row. They are chosen with the picture's own height, not
// the reader's, so a picture cut at the bottom still has the chroma below its last shown row.
void YuvRow(const RowJob* job, uint32_t row) {
  const YuvRows* j = reinterpret_cast<const YuvRows*>(job);
  const HostYuvPicture& p = *j->picture;
  uint32_t nearRow, farRow;
  HostYuvChromaRows(row, j->pictureHeight, &nearRow, &farRow);
  const uint8_t* cb = p.planes[1];
  const uint8_t* cr = p.planes[2];
  HostYuvKernels().toBgra(p.planes[0] + ptrdiff_t(row) * p.lumaStride, cb + ptrdiff_t(nearRow) * p.chromaStride,
                          cb + ptrdiff_t(farRow) * p.chromaStride, cr + ptrdiff_t(nearRow) * p.chromaStride,
                          cr + ptrdiff_t(farRow) * p.chromaStride, j->width, j->out + size_t(row) * j->width * 4, j->k);
}

bool ConvertPicture(MfVideoReader* r, const HostYuvPicture& p) {
  MfVideoReaderState* s = r->state;
  // A larger picture is cut to its top left part; a smaller one would make the rows read past its
  // planes.
  if (p.width < r->width || p.height < r->height) return false;
  YuvRows job{};
  job.base.job = {"Convert frame", nullptr, r->height, nullptr, 0};
  job.base.row = YuvRow;
  job.picture = &p;
  job.k = &s->coefficients;
  job.width = r->width;
  job.pictureHeight = p.height;
  job.out = s->frame.get();
  RunRows(r->dispatcher, &job.base);
  return true;
}

// RGB rows as stored (bottom first or top first, 24 or 32 bits) to B, G, R, A.
bool ConvertRgb(MfVideoReader* r) {
  MfVideoReaderState* s = r->state;
  const HostMediaVideoTrack& v = s->media.video;
  // `rowBytes` is the stored distance between rows, padding included, so a short sample fails
  // before a row is read past its end.
  if (s->sample.size() < uint64_t(v.rowBytes) * r->height) return false;
  for (uint32_t y = 0; y < r->height; ++y) {
    // With 480 rows stored bottom first, output row 0 comes from stored row 479.
    const uint8_t* in = s->sample.data() + size_t(v.bottomUp ? r->height - 1 - y : y) * v.rowBytes;
    uint8_t* out = s->frame.get() + size_t(y) * r->width * 4;
    if (v.codec == HOST_VIDEO_RGB32) {
      std::memcpy(out, in, size_t(r->width) * 4);
    } else {
      for (uint32_t x = 0; x < r->width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
    }
  }
  return true;
}

struct P010Rows {
  RowJob base;
  const MfP010Converter* converter;
  const uint8_t* source;
  int32_t pitch;
  uint32_t width, height;
  float* out;
};

void P010Row(const RowJob* job, uint32_t row) {
  const P010Rows* j = reinterpret_cast<const P010Rows*>(job);
  MfP010ConvertRow(j->converter, j->source, j->pitch, j->width, j->height, row, j->out);
}

// Finds the row pitch from the buffer length, as the decoder gives only data and length. At coded
// height 1080 there are 1080 luma and 540 chroma rows, so 6220800 bytes / 1620 gives a pitch of
// 3840.
bool ConvertP010(MfVideoReader* r, const uint8_t* data, size_t length) {
  const uint32_t coded = r->converter->codedHeight;
  const uint64_t rows = coded + (coded + 1) / 2;
  const uint64_t pitch = rows ? length / rows : 0;
  // Chroma comes in pairs, so an odd width needs room for one more sample: width 1919 needs 1920 *
  // 2 = 3840 bytes.
  if (pitch < uint64_t((r->width + 1) & ~1u) * 2 || pitch > INT32_MAX) return false;
  P010Rows job{};
  job.base.job = {"Media Foundation frame to float", nullptr, r->height, nullptr, 0};
  job.base.row = P010Row;
  job.converter = r->converter;
  job.source = data;
  job.pitch = int32_t(pitch);
  job.width = r->width;
  job.height = r->height;
  job.out = r->conversionBuffer;
  RunRows(r->dispatcher, &job.base);
  return true;
}

// The next picture of the H.264 track in display order: 1, 0 at the end, -1 for a sample that fails.
// The decoder may hold pictures back for a reordering the stream does not rule out. When a sample of
// a track shown in decode order fails, the pictures held before it come first and the failure at its
// own place, so that every picture keeps its place. (Where the track is reordered or its order is not
// known, the failure comes at once: letting held pictures out early disturbs the decoder's order.)
int32_t DecodeNextPicture(MfVideoReaderState* s, HostYuvPicture* picture) {
  if (s->failureOwed) {
    // One held picture goes out per call until the failure's display place is reached or the
    // decoder has none left; then the failure is reported once.
    if (s->nextDisplay < s->failedDisplay && HostH264DecoderFlush(s->decoder, picture)) return 1;
    s->failureOwed = false;
    return -1;
  }
  const HostMediaVideoTrack& v = s->media.video;
  while (s->nextSample < v.samples.size()) {
    const size_t index = s->nextSample++;
    const HostMediaSample& sample = v.samples[index];
    if (!sample.size) continue;
    const int32_t got =
        ReadSample(s, sample) ? HostH264DecoderSend(s->decoder, s->sample.data(), s->sample.size(), picture) : -1;
    // `index > nextDisplay` means pictures from before this sample are still due. If sample 10
    // fails with `nextDisplay` at 8, pictures 8 and 9 come out in this call and the next, and the
    // call after that returns -1.
    if (got < 0 && v.inDisplayOrder && index > s->nextDisplay && HostH264DecoderFlush(s->decoder, picture)) {
      s->failureOwed = true;
      s->failedDisplay = uint32_t(index);
      return 1;
    }
    // 0 means the decoder took the sample but has no picture ready, so the loop feeds the next
    // one.
    if (got) return got;
  }
  // With all samples fed, each further call takes out one of the pictures still held.
  return HostH264DecoderFlush(s->decoder, picture);
}

int32_t NextPicture(MfVideoReaderState* s, HostYuvPicture* picture) {
  const int32_t got = DecodeNextPicture(s, picture);
  // Failures advance the count too, so a broken sample uses up its display place; the end of the
  // track does not.
  if (got) ++s->nextDisplay;
  return got;
}

int32_t NextP010(MfVideoReaderState* s, const uint8_t** data, size_t* length) {
  const std::vector<HostMediaSample>& samples = s->media.video.samples;
  while (s->nextSample < samples.size()) {
    const HostMediaSample& sample = samples[s->nextSample++];
    if (!ReadSample(s, sample)) return -1;
    const int32_t got = s->p010->decode(s->p010Context, s->sample.data(), s->sample.size(), data, length);
    if (got) return got;
  }
  // A null sample drains the decoder at the end of the track. A failure while draining counts as
  // the end.
  return s->p010->decode(s->p010Context, nullptr, 0, data, length) > 0 ? 1 : 0;
}

// Back to the first sample. The decoder is closed and reopened because it still holds pictures
// from the old position. If reopening gives null, Decode returns 0 from then on; RGB needs only
// the index.
void ResetDecoder(MfVideoReader* r) {
  MfVideoReaderState* s = r->state;
  s->nextSample = 0;
  s->nextDisplay = 0;
  s->failureOwed = false;
  if (s->p010) {
    s->p010->close(s->p010Context);
    s->p010Context = s->p010->open(&s->media);
  } else if (s->media.video.codec == HOST_VIDEO_H264) {
    HostH264DecoderClose(s->decoder);
    s->decoder = HostH264DecoderOpen(&s->media.video);
  }
}

// One frame decoded into the reader's buffers; `keep` false skips the conversion.
int32_t Decode(MfVideoReader* r, bool keep) {
  MfVideoReaderState* s = r->state;
  const HostMediaVideoTrack& v = s->media.video;
  if (s->p010) {
    if (!s->p010Context) return 0;
    const uint8_t* data = nullptr;
    size_t length = 0;
    // The end of the track and a failed sample both become 0 here; MfVideoReaderSkipFrames tells
    // them apart by `nextSample`.
    if (NextP010(s, &data, &length) <= 0) return 0;
    return !keep || ConvertP010(r, data, length);
  }
  if (v.codec == HOST_VIDEO_H264) {
    if (!s->decoder) return 0;
    HostYuvPicture picture;
    if (NextPicture(s, &picture) <= 0) return 0;
    return !keep || ConvertPicture(r, picture);
  }
  if (s->nextSample >= v.samples.size()) return 0;
  const HostMediaSample& sample = v.samples[s->nextSample++];
  // An empty chunk repeats the frame before it.
  if (!sample.size) return s->frameValid;
  // RGB samples stand alone, so a skipped one is not even read. The compressed paths above must
  // still decode, since later pictures can depend on earlier ones.
  if (!keep) return 1;
  return ReadSample(s, sample) && ConvertRgb(r);
}

}  // namespace

int32_t MfLoadLibraries() { return 1; }

bool MfTurnedOff() {
  const char* value = std::getenv("ZELNOWMF");
  return value && *value;
}

// Works out everything that depends only on the colour, so that MfP010ConvertRow does plain
// arithmetic and table lookups per pixel. The caller owns the result and frees it with MemFree.
MfP010Converter* MfP010ConverterCreate(int32_t hdrKind, int32_t matrix, int32_t nominalRange, int32_t primaries,
                                       uint32_t width, uint32_t codedHeight) {
  MfP010Converter* c = static_cast<MfP010Converter*>(MemAlloc(sizeof(MfP010Converter)));
  if (!c) return nullptr;
  c->codedHeight = codedHeight;
  // Rounded up, so an odd width keeps its last pair: width 5 has 3.
  c->chromaPairs = (width + 1) / 2;
  c->hlg = hdrKind == 2;
  float weights[3];
  MovLumaWeights(primaries == 2 ? 1 : primaries == 11 ? 11 : primaries == 13 ? 12 : 9, weights);
  c->weightR = weights[0];
  c->weightG = weights[1];
  c->weightB = weights[2];
  if (nominalRange == 1) {
    c->blackOffset = 0;
    // P010 keeps its 10 bits at the top of a 16-bit word, so full-range white is 1023 * 64 and
    // scales to 1.
    c->lumaScale = c->chromaScale = float(1.0 / (1023.0 * 64));
  } else {
    // Limited range puts black at 16 * 256 = 4096 and white at 235 * 256 = 60160; the difference,
    // 56064, is 219 * 256 and scales to 1.
    c->blackOffset = 4096;
    c->lumaScale = float(1.0 / (219.0 * 256));
    c->chromaScale = float(1.0 / (224.0 * 256));
  }
  double kb = 0.0593, kr = 0.2627;
  if (matrix == 1) kb = 0.0722, kr = 0.2126;
  else if (matrix == 2) kb = 0.114, kr = 0.299;
  else if (matrix == 3) kb = 0.087, kr = 0.212;
  // The three weights sum to 1, which fixes the four factors below. For the default matrix `crToR`
  // is 1.4746, `cbToB` 1.8814, `cbToG` about -0.1646 and `crToG` about -0.5714.
  const double kg = 1 - kr - kb;
  c->crToR = float(2 * (1 - kr));
  c->cbToB = float(2 * (1 - kb));
  c->cbToG = float(-2 * kb * (1 - kb) / kg);
  c->crToG = float(-2 * kr * (1 - kr) / kg);
  for (uint32_t i = 0; i < 65536; ++i) c->table[i] = c->hlg ? MovHlgToLinear(i) : MovPqToLinear(i);
  return c;
}

// Reads one luma row and two chroma rows and writes only output row `a`, so rows can run in
// parallel. The chroma plane starts `codedHeight` rows down, not `height`, because the decoder's
// buffer includes the rows that cropping hides.
void MfP010ConvertRow(const MfP010Converter* c, const uint8_t* source, int32_t pitch, uint32_t width, uint32_t height,
                      uint32_t a, float* destination) {
  auto word = [&](uint64_t row, uint32_t index) {
    uint16_t v;
    std::memcpy(&v, source + row * uint64_t(pitch) + 2 * uint64_t(index), 2);
    return float(v);
  };
  // Chroma has half the rows, so each output row takes 3/4 of its own chroma row and 1/4 of the
  // neighbour on its side. Row 4 uses rows 2 and 1, row 5 uses 2 and 3. At the top and bottom edge
  // the near row stands in for the missing one.
  const uint32_t nearRow = a / 2;
  uint32_t farRow;
  if (a & 1) farRow = a / 2 + 1 < (height + 1) / 2 ? a / 2 + 1 : a / 2;
  else farRow = a >= 2 ? a / 2 - 1 : 0;
  auto chroma = [&](uint32_t pair, uint32_t part) {
    const float value = 0.25f * word(c->codedHeight + farRow, 2 * pair + part) +
                        0.75f * word(c->codedHeight + nearRow, 2 * pair + part);
    return (value - 32768.0f) * c->chromaScale;
  };
  auto lookup = [&](float v) {
    // Written as `!(v > 0)` so that NaN goes to entry 0 along with negative values. 0.5 gives
    // entry 32768.
    const uint32_t index = !(v > 0) ? 0 : v >= 1 ? 65535 : uint32_t(v * 65535.0f + 0.5f);
    return c->table[index];
  };
  float* out = destination + size_t(a) * width * 4;
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t pair = x / 2;
    float cb = chroma(pair, 0), cr = chroma(pair, 1);
    // Chroma samples sit on even columns, so an odd column averages its pair with the next; the
    // last pair is used twice at the right edge.
    if (x & 1) {
      const uint32_t next = pair + 1 < c->chromaPairs ? pair + 1 : pair;
      cb = (cb + chroma(next, 0)) * 0.5f;
      cr = (cr + chroma(next, 1)) * 0.5f;
    }
    const float y = (word(a, x) - c->blackOffset) * c->lumaScale;
    float red = lookup(y + cr * c->crToR);
    float green = lookup(y + cb * c->cbToG + cr * c->crToG);
    float blue = lookup(y + cb * c->cbToB);
    // HLG needs a further gain that depends on the pixel's luminance. One gain for all three
    // channels keeps their ratios, and it must come after the table has made them linear.
    if (c->hlg) {
      const float gain = MovHlgOotfGain(c->weightR * red + c->weightG * green + c->weightB * blue);
      red *= gain;
      green *= gain;
      blue *= gain;
    }
    out[4 * x] = blue;
    out[4 * x + 1] = green;
    out[4 * x + 2] = red;
    out[4 * x + 3] = 1.0f;
  }
}

// Swaps red and blue while widening. Both sides are packed without row padding, 8 bytes per pixel
// in and 16 out.
void MfHalfToFloat(const void* source, void* destination, uint32_t width, uint32_t height) {
  const uint8_t* in = static_cast<const uint8_t*>(source);
  float* out = static_cast<float*>(destination);
  for (uint64_t p = 0; p < uint64_t(width) * height; ++p, in += 8, out += 4) {
    uint16_t v[4];
    std::memcpy(v, in, 8);
    out[0] = HalfToFloat(v[2]);
    out[1] = HalfToFloat(v[1]);
    out[2] = HalfToFloat(v[0]);
    out[3] = HalfToFloat(v[3]);
  }
}

MfVideoReader* MfVideoReaderOpen(const char* path, InputMessageCallback message, MfRefusal* refusal) {
  if (MfTurnedOff() || !MfLoadLibraries()) return nullptr;
  MfVideoReader* r = static_cast<MfVideoReader*>(MemAlloc(sizeof(MfVideoReader)));
  if (!r) return nullptr;
  // The zeroes let MfVideoReaderClose run on a half-built reader, which `fail` depends on.
  std::memset(r, 0, sizeof *r);
  r->state = new MfVideoReaderState(path);
  MfVideoReaderState* s = r->state;
  auto fail = [&](const char* step) {
    if (step) Debug(step, -1);
    MfVideoReaderClose(r);
    return nullptr;
  };
  auto refuse = [&](const char* step, bool damaged, const char* text) {
    if (refusal) *refusal = {text, damaged};
    return fail(step);
  };
  if (!s->file.IsOpen()) return fail(nullptr);
  if (!HostMediaOpen(s->file.source, &s->media)) {
    // Must be filled before `fail`, which deletes the state that holds `media`.
    if (refusal) *refusal = {s->media.problem, s->media.damaged != 0};
    return fail(nullptr);
  }
  if (!s->media.hasVideo) return fail(nullptr);
  HostMediaVideoTrack& v = s->media.video;
  // A track without a rate or a length gives no frame count.
  if (!v.rateNumerator || !v.rateDenominator || v.duration <= 0)
    return refuse("Failed to get the presentation descriptor", true, "Its video track gives no frame rate or length.");
  r->width = v.width;
  r->height = v.height;
  r->rateNumerator = v.rateNumerator;
  r->rateDenominator = v.rateDenominator;
  HostMediaColour colour = v.colour;
  uint32_t codedHeight = v.height;
  if (v.codec == HOST_VIDEO_H264) {
    HostH264Sps sps;
    if (!HostH264TrackSps(s->file.source, v, &sps))
      return refuse("Failed pReader->GetCurrentMediaType()", true, "Its video's sequence parameter set cannot be read.");
    // OpenH264 hands out pictures cropped as the SPS says; the container's aperture may narrow them.
    r->width = sps.codedWidth - sps.cropLeft - sps.cropRight;
    r->height = sps.codedHeight - sps.cropTop - sps.cropBottom;
    codedHeight = sps.codedHeight;
    // The container's colour wins over the stream's. The stream's range flag is still used when
    // the container has no colour, even if the stream gives only the flag.
    if (!colour.present && sps.colour.present) colour = sps.colour;
    if (!v.colour.present && sps.fullRangeSeen) colour.fullRange = sps.colour.fullRange;
    // Only an aperture at 0, 0 is taken, since the converters start at the top left and can cut
    // only the right and bottom. A 1920x1088 picture with a 1920x1080 aperture shows 1080 rows,
    // while `codedHeight` stays 1088 to find the chroma.
    if (v.aperturePresent && v.apertureX == 0 && v.apertureY == 0 && v.apertureWidth <= r->width &&
        v.apertureHeight <= r->height) {
      r->width = v.apertureWidth;
      r->height = v.apertureHeight;
    }
  }
  if (!r->width || !r->height) return refuse(nullptr, true, "Its video's picture size is 0.");
  if (r->width > INPUT_MAX_SIDE || r->height > INPUT_MAX_SIDE)
    return refuse(nullptr, false, "Its frames are wider or taller than 16384 pixels.");
  // Transfer 16 is PQ and 18 is HLG; any other is read as 8-bit video.
  r->hdrKind = colour.present ? (colour.transfer == 16 ? 1 : colour.transfer == 18 ? 2 : 0) : 0;
  if (r->hdrKind) {
    const HostP010Decoder* p010 = HostMediaP010Decoder();
    void* context = p010 ? p010->open(&s->media) : nullptr;
    MfP010Converter* converter =
        context ? MfP010ConverterCreate(r->hdrKind, MatrixCode(colour.matrix), colour.fullRange ? 1 : 2,
                                        PrimariesCode(colour.primaries), r->width, codedHeight)
                : nullptr;
    // HDR needs both the decoder and the converter. The state takes over the context only when
    // both exist; otherwise the context is closed here and the track falls back to 8 bits with a
    // notice.
    if (converter) {
      s->p010 = p010;
      s->p010Context = context;
      r->converter = converter;
      r->primaries = PrimariesCode(colour.primaries);
    } else {
      if (context) p010->close(context);
      r->hdrKind = 0;
      if (message) message(kHdrNotice, INPUT_MESSAGE_NOTICE);
    }
  }
  if (!s->p010 && v.codec == HOST_VIDEO_H264) {
    s->decoder = HostH264DecoderOpen(&v);
    if (!s->decoder) return refuse("Failed SetCurrentMediaType", true, "Its video's parameter sets (avcC) cannot be read.");
  }
  s->coefficients = HostYuvToRgbCoefficients(YuvMatrix(colour.matrix, r->height), colour.fullRange != 0);
  // Duration is in 100-ns units and the count rounds down: 30000/1001 over 100000000 units gives
  // 299. The 128-bit products keep a large rate or duration from overflowing.
  const uint64_t frames = uint64_t((unsigned __int128)r->rateNumerator * uint64_t(v.duration) /
                                   ((unsigned __int128)r->rateDenominator * 10000000u));
  r->frameCount = uint32_t(std::min<uint64_t>(frames, UINT32_MAX));
  r->hasAudio = s->media.hasAudio;
  r->alphaFlag = 2;
  if (r->converter) {
    r->pitch = int32_t(r->width * 16);
    r->pixelSize = 128;
    r->conversionBuffer = static_cast<float*>(MemAlloc(uint64_t(r->width) * r->height * 16));
    if (!r->conversionBuffer) return fail(nullptr);
  } else {
    r->pitch = int32_t(r->width * 4);
    r->pixelSize = 32;
    s->frame.reset(new (std::nothrow) uint8_t[size_t(r->width) * r->height * 4]);
    if (!s->frame) return fail(nullptr);
  }
  r->message = message;
  return r;
}

void MfVideoReaderSetDispatcher(MfVideoReader* r, FrameJobDispatcher dispatcher) { r->dispatcher = dispatcher; }

// On failure `currentFrame` and `sampleTime` keep their values, but the position has moved on, so
// another call tries what follows.
int32_t MfVideoReaderReadFrame(MfVideoReader* r) {
  MfVideoReaderState* s = r->state;
  // Taken before Decode advances it. At 30000/1001, position 30 gives a time of 10010000, or 1.001
  // seconds.
  const size_t position = s->nextSample;
  if (!Decode(r, true)) return 0;
  const HostMediaVideoTrack& v = s->media.video;
  r->sampleTime = v.rateNumerator ? int64_t(uint64_t(position) * v.rateDenominator * 10000000u / v.rateNumerator) : 0;
  if (r->converter) {
    r->currentFrame = r->conversionBuffer;
  } else {
    s->frameValid = true;
    r->currentFrame = s->frame.get();
  }
  return 1;
}

// Leaves the frame buffer as it was. The status message goes out on every 32nd frame, so a skip of
// fewer than 32 is silent.
void MfVideoReaderSkipFrames(MfVideoReader* r, uint32_t n) {
  r->sampleTime = 0;
  MfVideoReaderState* s = r->state;
  for (uint32_t i = 1; i <= n; ++i) {
    if (r->message && i % 32 == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Skipping frame %d of %d...", int32_t(i), int32_t(n));
      r->message(text, INPUT_MESSAGE_STATUS);
    }
    // A frame that fails counts as skipped; the track's end ends the skip.
    if (!Decode(r, false) && s->nextSample >= s->media.video.samples.size()) break;
  }
}

void MfVideoReaderRewind(MfVideoReader* r) {
  ResetDecoder(r);
  r->sampleTime = 0;
}

// Takes null and half-built readers. The decoders were opened on data inside the state, so they
// are closed before it is deleted.
void MfVideoReaderClose(MfVideoReader* r) {
  if (!r) return;
  if (MfVideoReaderState* s = r->state) {
    HostH264DecoderClose(s->decoder);
    if (s->p010 && s->p010Context) s->p010->close(s->p010Context);
    delete s;
  }
  MemFree(r->conversionBuffer);
  MemFree(r->converter);
  MemFree(r);
}
