/*
 * Encodes 4:2:0 pictures with OpenH264 into samples for a container, with 4-byte lengths in place
 * of start codes, plus the avcC record describing them. Opening sets up the encoder and asks for
 * its parameter sets at once, so the record exists before the first picture. Encoding a picture
 * replaces the record whenever the frame brings both kinds of set, so a caller that needs the
 * final one should read it after the last picture. The record is handed out by reference and ends
 * with the encoder.
 */
#include "host/media/h264_encoder.h"

#include <wels/codec_api.h>

#include "host/media/output_file.h"

struct HostH264Encoder {
  ISVCEncoder* encoder = nullptr;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> config;
};

namespace {

// Calls fn(nal, size) for each NAL unit of the frame, without its start code.
template <class Fn>
void ForEachNal(const SFrameBSInfo& info, Fn fn) {
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    const uint8_t* p = layer.pBsBuf;
    for (int k = 0; k < layer.iNalCount; ++k) {
      const int32_t length = layer.pNalLengthInByte[k];
      // Skips the zeros and the one of a start code of either length: 00 00 00 01 67 hands on the
      // unit from 67. A piece with nothing behind its start code is passed over.
      int32_t start = 0;
      while (start + 1 < length && p[start] == 0) ++start;
      if (start < length && p[start] == 1) ++start;
      if (start < length) fn(p + start, size_t(length - start));
      // Advances by the full length, start code included, because the units lie back to back in
      // the layer's buffer.
      p += length;
    }
  }
}

// The avcC record of the parameter sets among a frame's NAL units; false when it has none.
bool MakeConfig(HostH264Encoder* e, const SFrameBSInfo& info) {
  std::vector<std::vector<uint8_t>> sps, pps;
  ForEachNal(info, [&](const uint8_t* nal, size_t size) {
    if ((nal[0] & 0x1F) == 7) sps.emplace_back(nal, nal + size);
    if ((nal[0] & 0x1F) == 8) pps.emplace_back(nal, nal + size);
  });
  std::vector<uint8_t> config = HostH264AvcConfig(sps, pps);
  if (config.empty()) return false;
  e->config = std::move(config);
  return true;
}

}  // namespace

std::vector<uint8_t> HostH264AvcConfig(const std::vector<std::vector<uint8_t>>& sps,
                                       const std::vector<std::vector<uint8_t>>& pps) {
  // Four bytes are needed because the three after the unit's header byte, profile, compatibility
  // and level, are copied into the record.
  if (sps.empty() || pps.empty() || sps[0].size() < 4) return {};
  // The low two bits of 0xFF announce 4-byte lengths and must agree with what HostH264Encode
  // writes. The SPS count shares its byte with three set bits, so one SPS gives 0xE1.
  std::vector<uint8_t> c = {1, sps[0][1], sps[0][2], sps[0][3], 0xFF, uint8_t(0xE0 | sps.size())};
  for (const auto& s : sps) {
    PutBe(&c, s.size(), 2);
    c.insert(c.end(), s.begin(), s.end());
  }
  c.push_back(uint8_t(pps.size()));
  for (const auto& p : pps) {
    PutBe(&c, p.size(), 2);
    c.insert(c.end(), p.begin(), p.end());
  }
  return c;
}

HostH264Encoder* HostH264EncoderOpen(uint32_t width, uint32_t height, double framesPerSecond, uint32_t bitsPerSecond,
                                     const HostMediaColour& colour) {
  auto* e = new HostH264Encoder;
  e->width = width;
  e->height = height;
  if (WelsCreateSVCEncoder(&e->encoder) || !e->encoder) {
    delete e;
    return nullptr;
  }
  int trace = WELS_LOG_QUIET;
  e->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  SEncParamExt p;
  e->encoder->GetDefaultParams(&p);
  // Held between 1 and 240, which also keeps the key frame distance below from becoming 0.
  const float fps = float(framesPerSecond < 1 ? 1 : framesPerSecond > 240 ? 240 : framesPerSecond);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = int(width);
  p.iPicHeight = int(height);
  p.iTargetBitrate = int(bitsPerSecond);
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  p.bEnableFrameSkip = false;  // every frame coded: the file keeps the source's frame count
  p.fMaxFrameRate = fps;
  // A key frame about every two seconds, rounded: 29.97 * 2 + 0.5 is cut to 60.
  p.uiIntraPeriod = uint32_t(fps * 2 + 0.5f);
  p.iSpatialLayerNum = 1;
  p.iMultipleThreadIdc = 1;  // one slice, the same stream on every machine
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = int(width);
  layer.iVideoHeight = int(height);
  layer.fFrameRate = fps;
  layer.iSpatialBitrate = int(bitsPerSecond);
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.bVideoSignalTypePresent = true;
  layer.uiVideoFormat = VF_UNDEF;
  layer.bFullRange = colour.fullRange != 0;
  layer.bColorDescriptionPresent = true;
  layer.uiColorPrimaries = uint8_t(colour.primaries);
  layer.uiTransferCharacteristics = uint8_t(colour.transfer);
  layer.uiColorMatrix = uint8_t(colour.matrix);
  int format = videoFormatI420;
  SFrameBSInfo sets{};
  // The order matters: the encoder must be initialized before it takes the format or produces
  // parameter sets, and the chain stops at the first failure.
  if (e->encoder->InitializeExt(&p) != 0 || e->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0 ||
      e->encoder->EncodeParameterSets(&sets) != 0 || !MakeConfig(e, sets)) {
    HostH264EncoderClose(e);
    return nullptr;
  }
  return e;
}

// Accepts null and an encoder whose setup failed halfway.
void HostH264EncoderClose(HostH264Encoder* e) {
  if (!e) return;
  if (e->encoder) {
    e->encoder->Uninitialize();
    WelsDestroySVCEncoder(e->encoder);
  }
  delete e;
}

const std::vector<uint8_t>& HostH264EncoderConfig(const HostH264Encoder* e) { return e->config; }

bool HostH264Encode(HostH264Encoder* e, const uint8_t* const planes[3], const int32_t strides[3],
                    std::vector<uint8_t>* unit, bool* key) {
  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = int(e->width);
  pic.iPicHeight = int(e->height);
  for (int i = 0; i < 3; ++i) {
    pic.iStride[i] = strides[i];
    // The cast is needed because OpenH264's picture structure has non-const pointers.
    pic.pData[i] = const_cast<uint8_t*>(planes[i]);
  }
  SFrameBSInfo info{};
  // On failure, or when no coded frame came out, unit and key are left as they were.
  if (e->encoder->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip ||
      info.eFrameType == videoFrameTypeInvalid)
    return false;
  unit->clear();
  // Key frames carry the parameter sets they use: the record follows them, and the samples keep them.
  MakeConfig(e, info);
  ForEachNal(info, [&](const uint8_t* nal, size_t size) {
    PutBe(unit, size, 4);
    unit->insert(unit->end(), nal, nal + size);
  });
  *key = info.eFrameType == videoFrameTypeIDR;
  return !unit->empty();
}
