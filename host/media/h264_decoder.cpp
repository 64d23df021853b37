/*
 * Reads picture size, cropping and colour out of H.264 parameter sets and feeds samples to
 * OpenH264. OpenH264 wants a byte stream with start codes, so samples of a track with an avcC
 * record have their length prefixes replaced, and the record's parameter sets go in front of the
 * first one; samples of other tracks pass unchanged. A decoder is opened for a track, given the
 * samples in stored order, flushed until it returns 0, then closed. Pictures point into OpenH264's
 * own buffers and are not copied here.
 */
#include "host/media/h264_decoder.h"

#include <wels/codec_api.h>

#include <vector>

namespace {

// The pointer is kept as given, for the whole process, so the registered table must outlive its
// use.
const HostP010Decoder* gP010Decoder = nullptr;

// Bits of a NAL unit's payload with the emulation prevention bytes taken out.
struct BitReader {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  bool failed = false;

  // Drops a 3 that follows two zero bytes: 00 00 03 01 becomes 00 00 01. The zero count restarts
  // there, so the next such sequence is found too.
  BitReader(const uint8_t* data, size_t size) {
    bytes.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] ? 0 : zeros + 1;
      bytes.push_back(data[i]);
    }
  }
  // Past the end it returns 0 and sets failed, which stays set. Parsers can therefore read a run
  // of fields and test once.
  uint32_t Bit() {
    if (bit >= bytes.size() * 8) {
      failed = true;
      return 0;
    }
    const uint32_t b = (bytes[bit >> 3] >> (7 - (bit & 7))) & 1;
    ++bit;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | Bit();
    return v;
  }
  // Exp-Golomb: n zeros, a one, then n more bits. 00101 has n = 2 and the last bits 01, giving 3 +
  // 1 = 4. The cap of 31 zeros keeps the shift within 32 bits and ends the loop on bad data.
  uint32_t Ue() {
    int zeros = 0;
    while (!Bit()) {
      if (failed || ++zeros > 31) {
        failed = true;
        return 0;
      }
    }
    return zeros ? ((1u << zeros) - 1 + Bits(zeros)) : 0;
  }
  // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t v = Ue();
    return (v & 1) ? int32_t((v + 1) / 2) : -int32_t(v / 2);
  }
};

// The values are not kept, but they have to be decoded to find where the list ends: once next
// becomes 0, no further deltas are stored for it.
void SkipScalingList(BitReader* r, int size) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < size && !r->failed; ++j) {
    if (next) next = (last + r->Se() + 256) % 256;
    last = next ? next : last;
  }
}

// Start code plus NAL unit.
void AppendNal(std::vector<uint8_t>* out, const uint8_t* nal, size_t size) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out->insert(out->end(), kStart, kStart + 4);
  out->insert(out->end(), nal, nal + size);
}

// The parameter sets of an avcC record as a byte stream.
bool ConfigStream(const std::vector<uint8_t>& c, std::vector<uint8_t>* out, const uint8_t** sps, size_t* spsSize) {
  size_t at = 5;
  if (c.size() < 6) return false;
  for (int kind = 0; kind < 2; ++kind) {
    if (at >= c.size()) return false;
    // The SPS count is the low five bits of its byte, the PPS count a whole byte.
    const uint32_t count = kind == 0 ? (c[at] & 0x1F) : c[at];
    ++at;
    for (uint32_t i = 0; i < count; ++i) {
      // Comparing with what is left, instead of adding to the position, cannot overflow.
      if (c.size() - at < 2) return false;
      const size_t size = size_t(c[at]) << 8 | c[at + 1];
      at += 2;
      if (size > c.size() - at) return false;
      if (kind == 0 && sps && !*sps) {
        *sps = c.data() + at;
        *spsSize = size;
      }
      if (out) AppendNal(out, c.data() + at, size);
      at += size;
    }
  }
  return true;
}

// The first NAL unit of type 7 in a byte stream.
bool FindSpsInStream(const uint8_t* data, size_t size, const uint8_t** sps, size_t* spsSize) {
  for (size_t i = 0; i + 3 < size; ++i) {
    // A four-byte start code is matched from its second zero. The unit then runs to the next 00 00
    // 00 or 00 00 01, or to the end of the data.
    if (data[i] || data[i + 1] || data[i + 2] != 1 || (data[i + 3] & 0x1F) != 7) continue;
    size_t end = i + 3;
    while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    *sps = data + i + 3;
    *spsSize = (end + 2 < size ? end : size) - (i + 3);
    return true;
  }
  return false;
}

}  // namespace

// Fields are stored without positions, so even unneeded ones must be read in order to reach the
// next. The output is reset first and may be partly filled when the result is false.
bool HostH264ParseSps(const uint8_t* nal, size_t size, HostH264Sps* sps) {
  *sps = HostH264Sps{};
  if (size < 4 || (nal[0] & 0x1F) != 7) return false;
  BitReader r(nal + 1, size - 1);
  const uint32_t profile = r.Bits(8);
  r.Bits(16);
  r.Ue();
  uint32_t chroma = 1;
  sps->bitDepth = 8;
  // Profiles whose SPS carries chroma format, bit depths and scaling lists. The others have none
  // of these fields and stay at 4:2:0 and 8 bits.
  static const uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  for (uint32_t p : kHigh) {
    if (p != profile) continue;
    chroma = r.Ue();
    if (chroma == 3) r.Bit();
    sps->bitDepth = 8 + r.Ue();
    r.Ue();
    r.Bit();
    if (r.Bit()) {
      // Eight lists, or twelve for 4:4:4; the first six have 16 entries, the rest 64.
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && !r.failed; ++i)
        if (r.Bit()) SkipScalingList(&r, i < 6 ? 16 : 64);
    }
    break;
  }
  if (chroma > 3 || sps->bitDepth > 14) return false;
  r.Ue();
  const uint32_t pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();
  } else if (pocType == 1) {
    r.Bit();
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) r.Se();
  }
  r.Ue();
  r.Bit();
  const uint32_t widthMbs = r.Ue() + 1;
  const uint32_t heightUnits = r.Ue() + 1;
  const uint32_t frameMbsOnly = r.Bit();
  if (!frameMbsOnly) r.Bit();
  r.Bit();
  if (r.failed || widthMbs > 1024 || heightUnits > 1024) return false;
  sps->codedWidth = widthMbs * 16;
  // Without frame-only coding the height is counted in field units, half as many as in a frame,
  // hence the doubling.
  sps->codedHeight = heightUnits * 16 * (2 - frameMbsOnly);
  if (r.Bit()) {
    const uint32_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    // Crop values come in chroma sample units. For 1920x1080 coded as frames, 68 units give 1088
    // rows, and a bottom crop of 4 * 2 = 8 leaves 1080.
    const uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const uint32_t left = r.Ue(), right = r.Ue(), top = r.Ue(), bottom = r.Ue();
    // Sums are taken in 64 bits so that huge values cannot wrap past the test. A crop that leaves
    // no picture is refused.
    if ((uint64_t(left) + right) * unitX >= sps->codedWidth || (uint64_t(top) + bottom) * unitY >= sps->codedHeight)
      return false;
    sps->cropLeft = left * unitX;
    sps->cropRight = right * unitX;
    sps->cropTop = top * unitY;
    sps->cropBottom = bottom * unitY;
  }
  if (r.Bit()) {
    // An aspect ratio code of 255 is followed by an explicit ratio of two 16-bit numbers.
    if (r.Bit() && r.Bits(8) == 255) r.Bits(32);
    if (r.Bit()) r.Bit();
    if (r.Bit()) {
      r.Bits(3);
      sps->colour.fullRange = int32_t(r.Bit());
      sps->fullRangeSeen = 1;
      if (r.Bit()) {
        sps->colour.primaries = r.Bits(8);
        sps->colour.transfer = r.Bits(8);
        sps->colour.matrix = r.Bits(8);
        sps->colour.present = !r.failed;
      }
    }
  }
  // The size is already set here, so data that ends within the VUI still gives a usable result;
  // its colour description is then not marked present.
  return !r.failed || sps->codedWidth;
}

bool HostH264TrackSps(const HostByteSource& source, const HostMediaVideoTrack& track, HostH264Sps* sps) {
  const uint8_t* nal = nullptr;
  size_t size = 0;
  if (!track.avcConfig.empty()) {
    // An avcC record without a usable SPS fails at once; the samples are not searched in that
    // case.
    if (!ConfigStream(track.avcConfig, nullptr, &nal, &size) || !nal) return false;
    return HostH264ParseSps(nal, size, sps);
  }
  // Looks at no more than four samples and 1 MiB of each, which bounds the reading when no SPS
  // turns up.
  for (size_t i = 0; i < track.samples.size() && i < 4; ++i) {
    const HostMediaSample& s = track.samples[i];
    std::vector<uint8_t> data(std::min<uint32_t>(s.size, 1u << 20));
    if (!HostReadAt(source, s.offset, data.data(), data.size())) return false;
    if (FindSpsInStream(data.data(), data.size(), &nal, &size)) return HostH264ParseSps(nal, size, sps);
  }
  return false;
}

struct HostH264Decoder {
  ISVCDecoder* decoder = nullptr;
  // 0 means the samples are byte streams already.
  uint32_t nalLengthSize = 0;
  std::vector<uint8_t> config;  // parameter sets sent before the first sample
  bool configSent = false;
  std::vector<uint8_t> stream;
};

namespace {

int32_t Picture(const SBufferInfo& info, uint8_t* const planes[3], HostYuvPicture* picture) {
  if (info.iBufferStatus != 1 || !planes[0] || !planes[1] || !planes[2]) return 0;
  const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
  *picture = {{planes[0], planes[1], planes[2]}, b.iStride[0], b.iStride[1], uint32_t(b.iWidth), uint32_t(b.iHeight)};
  return 1;
}

}  // namespace

HostH264Decoder* HostH264DecoderOpen(const HostMediaVideoTrack* track) {
  auto* d = new HostH264Decoder;
  d->nalLengthSize = track->avcConfig.empty() ? 0 : track->nalLengthSize;
  if (!track->avcConfig.empty() && !ConfigStream(track->avcConfig, &d->config, nullptr, nullptr)) {
    delete d;
    return nullptr;
  }
  if (WelsCreateDecoder(&d->decoder) || !d->decoder) {
    delete d;
    return nullptr;
  }
  int trace = WELS_LOG_QUIET;
  d->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  // From here on OpenH264's object exists, so failure has to go through the close function and not
  // a plain delete.
  if (d->decoder->Initialize(&param) != 0) {
    HostH264DecoderClose(d);
    return nullptr;
  }
  return d;
}

void HostH264DecoderClose(HostH264Decoder* d) {
  if (!d) return;
  if (d->decoder) {
    d->decoder->Uninitialize();
    WelsDestroyDecoder(d->decoder);
  }
  delete d;
}

int32_t HostH264DecoderSend(HostH264Decoder* d, const uint8_t* sample, size_t size, HostYuvPicture* picture) {
  d->stream.clear();
  if (!d->configSent) {
    d->stream = d->config;
    d->configSent = true;
  }
  if (d->nalLengthSize) {
    for (size_t at = 0; at < size;) {
      if (size - at < d->nalLengthSize) return -1;
      size_t length = 0;
      // Big-endian length. With a prefix size of 4, 00 00 00 05 and five bytes become 00 00 00 01
      // and the same five bytes.
      for (uint32_t i = 0; i < d->nalLengthSize; ++i) length = length << 8 | sample[at++];
      if (length > size - at) return -1;
      AppendNal(&d->stream, sample + at, length);
      at += length;
    }
  } else {
    d->stream.insert(d->stream.end(), sample, sample + size);
  }
  if (d->stream.empty()) return -1;
  uint8_t* planes[3] = {};
  SBufferInfo info{};
  const DECODING_STATE state =
      d->decoder->DecodeFrameNoDelay(d->stream.data(), int(d->stream.size()), planes, &info);
  // A finished picture counts even when the state reports an error. Without one, a state of
  // nothing but frame pending means held back, and other flags mean failure.
  if (Picture(info, planes, picture)) return 1;
  return (state & ~dsFramePending) ? -1 : 0;
}

// Gives one picture a call. Asking for the remaining count first avoids flushing an empty buffer.
int32_t HostH264DecoderFlush(HostH264Decoder* d, HostYuvPicture* picture) {
  int remaining = 0;
  d->decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
  if (remaining <= 0) return 0;
  uint8_t* planes[3] = {};
  SBufferInfo info{};
  d->decoder->FlushFrame(planes, &info);
  return Picture(info, planes, picture);
}

void HostMediaSetP010Decoder(const HostP010Decoder* decoder) { gP010Decoder = decoder; }
const HostP010Decoder* HostMediaP010Decoder() { return gP010Decoder; }
