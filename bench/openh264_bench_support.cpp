/*
 * Runs OpenH264 over a series of pictures and keeps the time spent inside the codec apart from
 * everything around it. Encoding asks a callback for each picture and stores one byte string per
 * picture, and decoding takes those strings back in the same order. Callers fetch, compare or copy
 * pictures in the callbacks, outside the timed calls. Failures come back as values: an error text
 * in the stream from encoding, a negative time from decoding.
 */
#include "bench/openh264_bench_support.h"

#include <wels/codec_api.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measurement.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

uint64_t OpenH264Stream::Bytes() const {
  uint64_t bytes = 0;
  for (const std::vector<uint8_t>& f : frames) bytes += f.size();
  return bytes;
}

OpenH264Stream OpenH264Encode(const OpenH264Settings& s, size_t count,
                              const std::function<OpenH264Picture(size_t)>& picture) {
  OpenH264Stream out;
  ISVCEncoder* encoder = nullptr;
  // The comma expression sets the error and then returns the stream, here with no frames in it.
  if (WelsCreateSVCEncoder(&encoder) || !encoder) return out.error = "no OpenH264 encoder", out;
  SEncParamExt p;
  encoder->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = s.width;
  p.iPicHeight = s.height;
  p.iTargetBitrate = int(s.bitsPerSecond);
  // Zero in maxBitsPerSecond means no upper limit. In the same way a negative minQp keeps the
  // library's default, and zero threads means one per hardware thread.
  p.iMaxBitrate = s.maxBitsPerSecond ? int(s.maxBitsPerSecond) : UNSPECIFIED_BIT_RATE;
  if (s.minQp >= 0) p.iMinQp = s.minQp;
  p.iRCMode = RC_BITRATE_MODE;
  p.bEnableFrameSkip = false;  // every frame coded, as ours are
  p.fMaxFrameRate = s.fps;
  if (s.keyOnly) p.uiIntraPeriod = 1;
  p.iSpatialLayerNum = 1;
  p.iMultipleThreadIdc = s.threads ? s.threads : int(std::thread::hardware_concurrency());
  p.sSpatialLayers[0].iVideoWidth = s.width;
  p.sSpatialLayers[0].iVideoHeight = s.height;
  p.sSpatialLayers[0].fFrameRate = s.fps;
  p.sSpatialLayers[0].iSpatialBitrate = int(s.bitsPerSecond);
  p.sSpatialLayers[0].iMaxSpatialBitrate = p.iMaxBitrate;
  p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
  // One slice per thread, as OpenH264 shares out a picture by slices: 4 threads get 4 slices.
  p.sSpatialLayers[0].sSliceArgument.uiSliceNum = uint32_t(p.iMultipleThreadIdc);
  if (encoder->InitializeExt(&p) != 0) {
    WelsDestroySVCEncoder(encoder);
    return out.error = "OpenH264 refused the parameters", out;
  }
  for (size_t n = 0; n < count; ++n) {
    const OpenH264Picture in = picture(n);
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = s.width;
    pic.iPicHeight = s.height;
    pic.iStride[0] = in.lumaStride;
    pic.iStride[1] = pic.iStride[2] = in.chromaStride;
    // OpenH264's picture struct takes non-const pointers, though the planes are only its input.
    pic.pData[0] = const_cast<uint8_t*>(in.y);
    pic.pData[1] = const_cast<uint8_t*>(in.cb);
    pic.pData[2] = const_cast<uint8_t*>(in.cr);
    SFrameBSInfo info{};
    const auto start = Clock::now();
    encoder->EncodeFrame(&pic, &info);
    out.encodeSeconds += Since(start);
    std::vector<uint8_t> bytes;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t size = 0;
      // A layer's NAL units lie back to back in its buffer, so their lengths add up to the bytes
      // to copy: 20, 8 and 1500 make 1528.
      for (int k = 0; k < layer.iNalCount; ++k) size += size_t(layer.pNalLengthInByte[k]);
      bytes.insert(bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    // The empty entry is still stored, so that frames[n] keeps belonging to picture n.
    if (bytes.empty()) out.error = "OpenH264 skipped a frame";
    out.frames.push_back(std::move(bytes));
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  return out;
}

// Returns the seconds spent decoding, or -1 if there is no decoder or any frame gave no picture.
// The luma pointer passed to shown is the decoder's own buffer, so it must be used or copied
// within the call.
double OpenH264Decode(const OpenH264Stream& stream,
                      const std::function<void(size_t n, const uint8_t* luma, int stride)>& shown) {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) || !decoder) return -1;
  SDecodingParam dp{};
  dp.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  decoder->Initialize(&dp);
  double seconds = 0;
  size_t decoded = 0;
  for (size_t n = 0; n < stream.frames.size(); ++n) {
    uint8_t* planes[3] = {};
    SBufferInfo info{};
    const auto start = Clock::now();
    decoder->DecodeFrameNoDelay(stream.frames[n].data(), int(stream.frames[n].size()), planes, &info);
    seconds += Since(start);
    // Status 1 means a picture is ready. Otherwise the planes are not to be read, and the frame
    // stays uncounted, which turns the result into -1.
    if (info.iBufferStatus != 1) continue;
    if (shown) shown(n, planes[0], info.UsrData.sSystemBuffer.iStride[0]);
    decoded++;
  }
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
  return decoded == stream.frames.size() ? seconds : -1;
}
