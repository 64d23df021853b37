// The system media reader and writer at 1080p beside the same jobs done with bare libraries in one run:
// reading an MP4 to B, G, R, A frames against OpenH264's decoder and libyuv's I420ToARGB, and writing
// one from B, G, R, A frames against libyuv's ARGBToI420 and OpenH264's encoder at the same bit rate,
// writing the bare stream to a file; and the writer's colour conversion alone beside ARGBToI420.
// Both sides run on one thread and, as a program reading or writing one file does, make their picture
// buffers for each file. The clip is 30 moving 1920 x 1080 frames written by our writer.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <wels/codec_api.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/media/media_file.h"
#include "host/media/yuv_kernels.h"
#include "media/mf_video_reader.h"
#include "media/output_backends.h"
#include "platform/testing/test_temp_folder.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kFrames = 30;
constexpr uint32_t kBitRate = kWidth * kHeight * 30;  // what the writer asks for at 30/1

std::vector<uint8_t> Frame(uint32_t n) {
  std::vector<uint8_t> f(size_t(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &f[(size_t(y) * kWidth + x) * 4];
      p[0] = uint8_t(x + 4 * n);
      p[1] = uint8_t(y + ((x / 64 + y / 64 + n) % 2) * 60);
      p[2] = uint8_t((x ^ y) + n);
      p[3] = 255;
    }
  return f;
}

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> v;
    for (uint32_t n = 0; n < kFrames; ++n) v.push_back(Frame(n));
    return v;
  }();
  return frames;
}

struct Clip {
  TestTempFolder folder;
  std::string path = folder.Name("clip.mp4");
  Clip() {
    MfWriter* w = MfWriterOpen(path.c_str(), 1, kFrames, 30, 1, kWidth, kHeight, kWidth * 4, 0, nullptr);
    for (const auto& f : Frames()) MfWriterWriteVideo(w, f.data());
    MfWriterClose(w);
  }
};

const Clip& TheClip() {
  static Clip clip;
  return clip;
}

void ReadOurs(benchmark::State& state) {
  const Clip& clip = TheClip();
  for (auto _ : state) {
    MfVideoReader* r = MfVideoReaderOpen(clip.path.c_str(), nullptr);
    uint32_t frames = 0;
    while (MfVideoReaderReadFrame(r)) ++frames;
    MfVideoReaderClose(r);
    if (frames != kFrames) state.SkipWithError("a frame is missing");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void ReadOpenH264Libyuv(benchmark::State& state) {
  const Clip& clip = TheClip();
  HostFileSource file(clip.path.c_str());
  HostMediaFile media;
  HostMediaOpen(file.source, &media);
  // The samples as a byte stream, parameter sets first, as OpenH264 takes them.
  std::vector<std::vector<uint8_t>> units;
  for (const HostMediaSample& s : media.video.samples) {
    std::vector<uint8_t> sample(s.size), unit;
    HostReadAt(file.source, s.offset, sample.data(), s.size);
    for (size_t at = 0; at + 4 <= sample.size();) {
      const size_t length = size_t(sample[at]) << 24 | size_t(sample[at + 1]) << 16 | size_t(sample[at + 2]) << 8 | sample[at + 3];
      unit.insert(unit.end(), {0, 0, 0, 1});
      unit.insert(unit.end(), sample.begin() + ptrdiff_t(at + 4), sample.begin() + ptrdiff_t(at + 4 + length));
      at += 4 + length;
    }
    units.push_back(unit);
  }
  for (auto _ : state) {
    const std::unique_ptr<uint8_t[]> bgra(new uint8_t[size_t(kWidth) * kHeight * 4]);
    ISVCDecoder* decoder = nullptr;
    WelsCreateDecoder(&decoder);
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    decoder->Initialize(&param);
    uint32_t frames = 0;
    for (const auto& unit : units) {
      uint8_t* planes[3] = {};
      SBufferInfo info{};
      decoder->DecodeFrameNoDelay(unit.data(), int(unit.size()), planes, &info);
      if (info.iBufferStatus != 1) continue;
      const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
      libyuv::I420ToARGB(planes[0], b.iStride[0], planes[1], b.iStride[1], planes[2], b.iStride[1], bgra.get(),
                         int(kWidth * 4), int(kWidth), int(kHeight));
      ++frames;
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    if (frames != kFrames) state.SkipWithError("a frame is missing");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void WriteOurs(benchmark::State& state) {
  TestTempFolder folder;
  const std::string path = folder.Name("out.mp4");
  for (auto _ : state) {
    MfWriter* w = MfWriterOpen(path.c_str(), 1, kFrames, 30, 1, kWidth, kHeight, kWidth * 4, 0, nullptr);
    for (const auto& f : Frames()) MfWriterWriteVideo(w, f.data());
    state.counters["bytes"] = double(MfWriterBytes(w));
    if (!MfWriterClose(w)) state.SkipWithError("the writer failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void WriteLibyuvOpenH264(benchmark::State& state) {
  TestTempFolder folder;
  const std::string path = folder.Name("out.h264");
  for (auto _ : state) {
    // The stream goes to a file, as the writer's does.
    FILE* out = std::fopen(path.c_str(), "wb");
    const std::unique_ptr<uint8_t[]> planes(new uint8_t[size_t(kWidth) * kHeight * 3 / 2]);
    uint8_t* y = planes.get();
    uint8_t* u = y + size_t(kWidth) * kHeight;
    uint8_t* v = u + size_t(kWidth) * kHeight / 4;
    ISVCEncoder* encoder = nullptr;
    WelsCreateSVCEncoder(&encoder);
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = int(kWidth);
    p.iPicHeight = int(kHeight);
    p.iTargetBitrate = int(kBitRate);
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    p.iRCMode = RC_BITRATE_MODE;
    p.bEnableFrameSkip = false;
    p.fMaxFrameRate = 30;
    p.uiIntraPeriod = 60;
    p.iMultipleThreadIdc = 1;
    p.sSpatialLayers[0].iVideoWidth = int(kWidth);
    p.sSpatialLayers[0].iVideoHeight = int(kHeight);
    p.sSpatialLayers[0].fFrameRate = 30;
    p.sSpatialLayers[0].iSpatialBitrate = int(kBitRate);
    p.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    encoder->InitializeExt(&p);
    size_t bytes = 0;
    for (const auto& f : Frames()) {
      libyuv::ARGBToI420(f.data(), int(kWidth * 4), y, int(kWidth), u, int(kWidth / 2), v, int(kWidth / 2), int(kWidth),
                         int(kHeight));
      SSourcePicture pic{};
      pic.iColorFormat = videoFormatI420;
      pic.iPicWidth = int(kWidth);
      pic.iPicHeight = int(kHeight);
      pic.iStride[0] = int(kWidth);
      pic.iStride[1] = pic.iStride[2] = int(kWidth / 2);
      pic.pData[0] = y;
      pic.pData[1] = u;
      pic.pData[2] = v;
      SFrameBSInfo info{};
      encoder->EncodeFrame(&pic, &info);
      for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        size_t size = 0;
        for (int n = 0; n < layer.iNalCount; ++n) size += size_t(layer.pNalLengthInByte[n]);
        bytes += std::fwrite(layer.pBsBuf, 1, size, out);
      }
    }
    state.counters["bytes"] = double(bytes);
    if (std::fclose(out) != 0) state.SkipWithError("the stream was not written");
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// B, G, R, X frames to 4:2:0 planes as the writer makes them (chroma on the even column, 1, 2, 1
// across), against libyuv's 2 x 2 mean; the frames come from memory, as the writer's do.
struct Planes {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[size_t(kWidth) * kHeight * 3 / 2]};
  uint8_t* const planes[3] = {bytes.get(), bytes.get() + size_t(kWidth) * kHeight,
                              bytes.get() + size_t(kWidth) * kHeight * 5 / 4};
  const int32_t strides[3] = {int32_t(kWidth), int32_t(kWidth / 2), int32_t(kWidth / 2)};
};

void ConvertOurs(benchmark::State& state) {
  Planes p;
  const HostRgbToYuv k = HostRgbToYuvCoefficients(HOST_YUV_BT709);
  for (auto _ : state)
    for (const auto& f : Frames()) {
      HostBgrxToI420(f.data(), int32_t(kWidth * 4), kWidth, kHeight, p.planes, p.strides, &k);
      benchmark::DoNotOptimize(p.bytes[0]);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void ConvertLibyuv(benchmark::State& state) {
  Planes p;
  for (auto _ : state)
    for (const auto& f : Frames()) {
      libyuv::ARGBToI420(f.data(), int(kWidth * 4), p.planes[0], p.strides[0], p.planes[1], p.strides[1], p.planes[2],
                         p.strides[2], int(kWidth), int(kHeight));
      benchmark::DoNotOptimize(p.bytes[0]);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

}  // namespace

BENCHMARK(ReadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadOpenH264Libyuv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLibyuvOpenH264)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertLibyuv)->Unit(benchmark::kMillisecond);
