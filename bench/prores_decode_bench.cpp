// ProRes decoding speed, side by side in one run with libjpeg-turbo doing the same jobs:
//   - whole frames (frames/s) of the photo at 1080p and 4K, 4:2:2 and 4:4:4, on 1, 2, 4 and 8
//     workers, through the sample route (the converters of the pixel formats are not timed here);
//   - entropy decoding (MB/s of coded data) of every component of the 1080p 4:2:2 frame, beside
//     libjpeg-turbo's jpeg_read_coefficients on a JPEG of the same photo;
//   - whole 4:2:2 frames into 2vuy at public scales 0, 1 and 2 (frames/s), and the 2vuy converter
//     from 4:2:2 macroblocks at full size (Mpix/s) beside libyuv's I422ToUYVY from 8-bit planes;
//   - the inverse transform (ns per 8 x 8 block) of both full-size kernels and their scalar twins,
//     beside libjpeg-turbo's jsimd_idct_islow_sse2 / _avx2 (from libjpeg.a) and jpeg_idct_islow.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include "platform/cpu_features.h"
#include "prores/prores_internal.h"
#include "prores/prores_422.h"
#include "prores/prores_band.h"
#include "prores/prores_reduced.h"
#include "prores/prores_rgb.h"
#include "prores/testing/prores_sample_converter.h"
#include "prores/testing/prores_test_images.h"
#include "prores/testing/prores_test_writer.h"

extern "C" {
#include <jpeglib.h>
// libjpeg-turbo's SIMD inverse transforms (internal entry points of its static library).
void jsimd_idct_islow_sse2(void* dctTable, JCOEFPTR coefficients, JSAMPARRAY output, JDIMENSION column);
void jsimd_idct_islow_avx2(void* dctTable, JCOEFPTR coefficients, JSAMPARRAY output, JDIMENSION column);
void jpeg_idct_islow(j_decompress_ptr cinfo, jpeg_component_info* component, JCOEFPTR coefficients,
                     JSAMPARRAY output, JDIMENSION column);
}

namespace {

// The photo as 16-bit RGB (a gradient where the photo is missing).
std::vector<uint16_t> Picture(int32_t width, int32_t height) {
  // An empty result means the photo could not be loaded. The pattern below then takes its place,
  // so the benchmarks still run, but their speeds belong to different content.
  std::vector<uint16_t> rgb = ProResTestPhoto16(width, height);
  if (!rgb.empty()) return rgb;
  std::fprintf(stderr, "photo missing (%s): a gradient stands in\n", kProResTestPhotoPath);
  rgb.resize(size_t(width) * size_t(height) * 3);
  // The step of 7919 wraps at 65536, so neighbouring values differ widely: index 1 gives 7919,
  // index 8 gives 63352 and index 9 wraps to 5735.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint16_t((i * 7919) % 65536);
  return rgb;
}

// Encodes a test frame on first request and keeps it for the life of the process, keyed by width,
// height and chroma format. Callers hold the returned reference across later calls. It stays valid
// because the vector stores pointers: growing it moves the pointers, not the frames.
const ProResTestFrame& Frame(int32_t width, int32_t height, int32_t chroma) {
  static std::vector<std::unique_ptr<ProResTestFrame>> frames;
  for (const auto& f : frames)
    if (f->width == width && f->height == height && f->options.chromaFormat == chroma) return *f;
  const std::vector<uint16_t> rgb = Picture(width, height);
  ProResTestOptions o;
  o.chromaFormat = chroma;
  // The encoding happens here, before any caller enters its timed loop, so only the first
  // benchmark to ask for a combination waits for it and no measurement includes it.
  frames.push_back(std::make_unique<ProResTestFrame>(
      ProResWriteTestFrame(ProResTestImageFromRgb16(rgb.data(), width, height, 1, chroma), o)));
  return *frames.back();
}

// Calls the internal decode entry with an explicit converter, so the sample route is used instead
// of a pixel format's own converter. Decoder, output buffer and input chain are set up once and
// reused, which leaves only decoding inside the loop.
void Frames(benchmark::State& state) {
  // The height follows from the width: 3840 gives 2160 and every other width gives 1080. A new
  // width in the argument list needs a matching case here.
  const int32_t width = int32_t(state.range(0)), height = width == 3840 ? 2160 : 1080;
  const int32_t chroma = int32_t(state.range(1)), workers = int32_t(state.range(2));
  const ProResTestFrame& frame = Frame(width, height, chroma);
  ProResDecoderHandle handle = ProResDecoderCreate(workers, nullptr);
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * kProResSampleBytes);
  const ProResDestination d{pixels.data(), width * kProResSampleBytes, kProResSampleFormat, width, height, nullptr};
  const ProResOutputConverter converter = ProResSampleConverter(chroma, 0, 0, 13);
  const ProResBufferChain chain{frame.bytes.data(), frame.bytes.size(), nullptr};
  for (auto _ : state)
    if (ProResDecodeFrameInternal(handle->decoder, &chain, &d, 1, 0, nullptr, &converter) < 0) state.SkipWithError("decode failed");
  // The counter holds the number of decoded frames, and kIsRate divides it by the elapsed time.
  // With UseRealTime that is wall time, so 50 frames in 0.5 s show as 100 frames/s.
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ProResDecoderDestroy(handle);
}
// The product gives 2 x 2 x 4 = 16 runs. Real time is needed because decoding on several workers
// shortens the wall time, while the calling thread's CPU time would miss what the other threads
// do.
BENCHMARK(Frames)
    ->ArgNames({"width", "chroma", "workers"})
    ->ArgsProduct({{1920, 3840}, {2, 3}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Walks the slices of the first picture and decodes the three components of each one straight from
// the coded frame, using the offsets and sizes the test writer recorded. No inverse transform or
// pixel output takes part, so the result can stand beside EntropyLibjpegTurbo.
void EntropyProRes(benchmark::State& state) {
  const ProResTestFrame& frame = Frame(1920, 1080, 2);
  // Room for 32 blocks of 64 coefficients, which is the luma of an 8-macroblock slice at four
  // blocks each. A slice with more macroblocks would overrun this buffer.
  std::vector<int16_t> blocks(32 * 64);
  size_t bytes = 0;
  const int8_t* scan = ProResSelectScanTable(0, 0);
  for (auto _ : state) {
    // Restarted in every iteration, so after the loop it holds the coded size of one pass over the
    // picture, which is then multiplied by the iteration count.
    bytes = 0;
    for (const ProResTestSlice& slice : frame.pictures[0].slices) {
      const size_t offsets[3] = {slice.lumaOffset, slice.cbOffset, slice.crOffset};
      const size_t sizes[3] = {slice.lumaSize, slice.cbSize, slice.crSize};
      // Counting trailing zeros gives the base-2 logarithm only for a power of two, so the
      // macroblock count must be one. With 8 macroblocks luma has 32 blocks and exponent 5, and
      // each 4:2:2 chroma component has 16 blocks and exponent 4.
      const int32_t exps[3] = {__builtin_ctz(uint32_t(4 * slice.mbCount)), __builtin_ctz(uint32_t(2 * slice.mbCount)),
                               __builtin_ctz(uint32_t(2 * slice.mbCount))};
      for (int c = 0; c < 3; ++c) {
        // All components share one buffer, so the part this one covers is cleared first and no
        // coefficient of the previous one remains. An exponent of 5 clears 64 << 5 = 2048 values,
        // the whole buffer. This clearing is part of the measured time.
        std::memset(blocks.data(), 0, size_t(64 << exps[c]) * sizeof(int16_t));
        ProResBitReader reader;
        ProResBitReaderInit(&reader, frame.bytes.data() + offsets[c], uint32_t(sizes[c]));
        ProResDecodeCoefficients(&reader, blocks.data(), exps[c], 64, 6, scan);
        bytes += sizes[c];
      }
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  // The rate is based on compressed input bytes, not on decoded coefficients, so it depends on how
  // strongly the frame was compressed.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(EntropyProRes)->Unit(benchmark::kMillisecond);

// A JPEG of the photo at 1080p (quality 95, 4:2:2), coded in memory.
const std::vector<uint8_t>& PhotoJpeg() {
  // The static initialiser runs once, on the first call, and both libjpeg-turbo benchmarks then
  // read the same bytes. Each calls this function before its timed loop.
  static std::vector<uint8_t> jpeg = [] {
    const std::vector<uint16_t> rgb = Picture(1920, 1080);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard error manager ends the process on a fatal error, which is why none of the
    // libjpeg calls below needs a result check.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself and enlarges it as
    // needed. The caller owns that memory afterwards and releases it with free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 1920;
    cinfo.image_height = 1080;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that must be set first. Quality and
    // sampling factors come afterwards, because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // Luma is sampled twice as densely as chroma across and equally down, which is 4:2:2. The
    // defaults would halve chroma vertically as well.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(1920 * 3);
    for (int y = 0; y < 1080; ++y) {
      // Keeps the high byte of each 16-bit value, so 0xABCD becomes 0xAB. JPEG input here is 8
      // bits per component.
      for (int x = 0; x < 1920 * 3; ++x) row[size_t(x)] = uint8_t(rgb[size_t(y) * 1920 * 3 + size_t(x)] >> 8);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The pointer and size are final only once compression has finished, because the library may
    // have replaced the buffer while it grew. The copy lets the C allocation be freed at once.
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
  }();
  return jpeg;
}

// Sets up and tears down a decompressor in every iteration, so header parsing and table setup
// count towards the time along with the entropy decoding.
void EntropyLibjpegTurbo(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = PhotoJpeg();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // This call stops at the quantised coefficients: it runs the Huffman decoder over the whole
    // image but neither the inverse transform nor colour conversion. DoNotOptimize keeps the
    // returned pointer in use.
    benchmark::DoNotOptimize(jpeg_read_coefficients(&cinfo));
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(jpeg.size()));
}
BENCHMARK(EntropyLibjpegTurbo)->Unit(benchmark::kMillisecond);

// 256 blocks of typical coefficients of the photo, for every transform.
constexpr int kBlocks = 256;
// Input and output storage shared by the transform benchmarks, so every kernel works on the same
// coefficients. The 32-byte alignment suits aligned 256-bit loads and stores.
struct Blocks {
  alignas(32) int16_t coefficients[kBlocks][64];
  alignas(32) int16_t quant[64];
  alignas(32) int16_t out[64];
  alignas(32) uint8_t pixels[8][8];
  Blocks() {
    const ProResTestFrame& frame = Frame(1920, 1080, 2);
    int n = 0;
    // Takes every seventh block, which mixes luma and chroma positions, and moves through the
    // slices until 256 are filled. A slice of 64 blocks supplies b = 0, 7, ... 63, ten blocks, so
    // the 26th such slice completes the set. The test on n stops writes past the array.
    for (const ProResTestSlice& slice : frame.pictures[0].slices)
      for (size_t b = 0; b < slice.coefficients.size() / 64 && n < kBlocks; b += 7, ++n)
        std::memcpy(coefficients[n], &slice.coefficients[b * 64], sizeof(coefficients[n]));
    // A flat table makes the dequantisation the same for every position. The libjpeg-turbo
    // benchmark fills its own table with 16 as well.
    for (int16_t& q : quant) q = 16;
  }
};
const Blocks& TheBlocks() {
  static const Blocks blocks;
  return blocks;
}

void TransformProRes(benchmark::State& state) {
  // Detection must run before CpuFeatureWord is read below, because the kernel selection and the
  // AVX test both depend on that word.
  CpuDetectFeatures(0, 0);
  ProResIdctKernels kernels, scalar;
  ProResIdctKernelsFill(&kernels, CpuFeatureWord);
  // A feature word of 0 offers no instruction set extensions, so this second table holds the
  // scalar twins whatever the processor supports.
  ProResIdctKernelsFill(&scalar, 0);
  // The benchmark argument indexes this array, so its order must match the order given in the
  // registered name: 128-bit, 256-bit, then the scalar twin of each.
  const ProResTransformFn fns[4] = {kernels.idct8x8, kernels.idct8x8Float, scalar.idct8x8, scalar.idct8x8Float};
  const ProResTransformFn fn = fns[state.range(0)];
  // An error set before the loop makes it run zero iterations, so the 256-bit kernel is not
  // executed on a processor without AVX.
  if (state.range(0) == 1 && !CpuHasAll(CpuFeatureWord, CPU_AVX)) state.SkipWithError("no AVX");
  Blocks& b = const_cast<Blocks&>(TheBlocks());
  for (auto _ : state)
    for (int i = 0; i < kBlocks; ++i) {
      fn(b.coefficients[i], b.out, 13, b.quant);
      // Every block overwrites the same output array. The barrier makes the compiler treat each
      // result as read, so no transform can be dropped as a dead store.
      benchmark::ClobberMemory();
    }
  // The rate is blocks per second and kInvert turns it into seconds per block, printed with a
  // prefix. For example, 1000 iterations of 256 blocks in 2.56 ms give 10 ns.
  state.counters["ns/block"] = benchmark::Counter(double(state.iterations()) * kBlocks,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TransformProRes)->ArgName("kernel")->DenseRange(0, 3)->Name("Transform/ProRes_128bit_256bit_scalar128_scalar256");

// A decompressor set up on the photo's JPEG, for the range table jpeg_idct_islow reads.
struct LibjpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  LibjpegState() {
    const std::vector<uint8_t>& jpeg = PhotoJpeg();
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header resets the decoding parameters to defaults, and starting decompression
    // builds the transform's tables from them. The method therefore has to be chosen between those
    // two calls.
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
  }
};

void TransformLibjpegTurbo(benchmark::State& state) {
  // Static, so the decompressor is started once and serves all three variants. Only the scalar
  // routine uses it, taking its range table and its dequantisation multipliers from there, while
  // the SIMD routines get their multipliers from the table argument.
  static LibjpegState jpeg;
  Blocks& b = const_cast<Blocks&>(TheBlocks());
  alignas(32) static short table[64];
  for (short& t : table) t = 16;
  JSAMPROW rows[8];
  // libjpeg transforms write through an array of row pointers plus a start column. These point at
  // the eight rows of one small block, which every transform overwrites.
  for (int r = 0; r < 8; ++r) rows[r] = b.pixels[r];
  const int variant = int(state.range(0));
  if (variant == 1 && !CpuHasAll(CpuFeatureWord, CPU_AVX2)) state.SkipWithError("no AVX2");
  for (auto _ : state)
    for (int i = 0; i < kBlocks; ++i) {
      if (variant == 0) jsimd_idct_islow_sse2(table, b.coefficients[i], rows, 0);
      else if (variant == 1) jsimd_idct_islow_avx2(table, b.coefficients[i], rows, 0);
      else jpeg_idct_islow(&jpeg.cinfo, &jpeg.cinfo.comp_info[0], b.coefficients[i], rows, 0);
      benchmark::ClobberMemory();
    }
  state.counters["ns/block"] = benchmark::Counter(double(state.iterations()) * kBlocks,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TransformLibjpegTurbo)->ArgName("variant")->DenseRange(0, 2)->Name("Transform/libjpeg-turbo_sse2_avx2_scalar");

// The photo's 4:4:4 frame with a soft alpha mask (16-bit alpha) or without alpha.
const ProResTestFrame& AlphaFrame(int32_t width, int32_t height, bool alpha) {
  // A cache like that of Frame, but keyed by the presence of alpha instead of the chroma format,
  // since every frame here is 4:4:4.
  static std::vector<std::unique_ptr<ProResTestFrame>> frames;
  for (const auto& f : frames)
    if (f->width == width && f->height == height && (f->options.alphaType != 0) == alpha) return *f;
  const std::vector<uint16_t> rgb = Picture(width, height);
  ProResTestImage image = ProResTestImageFromRgb16(rgb.data(), width, height, 1, 3);
  ProResTestOptions o;
  o.chromaFormat = 3;
  if (alpha) {
    o.alphaType = 2;
    image.alpha = ProResTestSoftMask16(width, height);
    // Without a mask image a constant alpha of 40000, about 61 % of 65535, is used. It is neither
    // clear nor opaque, but far more uniform than a real mask.
    if (image.alpha.empty()) image.alpha.assign(size_t(width) * size_t(height), 40000);
  }
  frames.push_back(std::make_unique<ProResTestFrame>(ProResWriteTestFrame(image, o)));
  return *frames.back();
}

// Uses the public decode call, so unlike Frames the time includes conversion to the final pixel
// format. Comparing the runs with alpha 0 and 1 shows what decoding and writing the alpha plane
// costs.
void B64aFrom444(benchmark::State& state) {
  const int32_t width = int32_t(state.range(0)), height = width == 3840 ? 2160 : 1080;
  const bool alpha = state.range(1) != 0;
  const ProResTestFrame& frame = AlphaFrame(width, height, alpha);
  ProResDecoderHandle handle = ProResDecoderCreate(int32_t(state.range(2)), nullptr);
  // b64a stores four 16-bit components, 8 bytes per pixel, so a row of 1920 pixels takes 15360
  // bytes without padding.
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 8);
  const ProResPixelBuffer buffer{pixels.data(), width * 8, ProResFourCc("b64a"), width, height};
  for (auto _ : state)
    if (ProResDecodeFrame(handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, 0, 0) < 0)
      state.SkipWithError("decode failed");
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ProResDecoderDestroy(handle);
}
BENCHMARK(B64aFrom444)
    ->ArgNames({"width", "alpha", "workers"})
    ->ArgsProduct({{1920, 3840}, {0, 1}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// 1080 is not a multiple of 16, so the height is rounded up to 68 rows of 16. With 120 macroblocks
// per row, one frame is 8160 converter calls.
constexpr int32_t kBenchWidth = 1920, kBenchHeight = 1088;  // whole macroblocks

// Every macroblock of a 1080p frame through one aligned RGB converter (its job's store fence included).
void RgbConverter(benchmark::State& state) {
  const int32_t member = int32_t(state.range(0));
  const int32_t bytes = member == kProResRgbB64a || member == kProResRgbB64aOpaque ? 8 : 4;
  const ProResRgbKernels& kernels = ProResRgbKernelsOfProcess();
  // One 4:4:4 macroblock: four 8 x 8 blocks for each of three components. Every call reads this
  // same block, so the input stays in cache while the output moves through a whole frame.
  alignas(16) static int16_t samples[12 * 64];
  // Spreads the values over -3500 to 3499. Index 0 gives -3500 and index 100 gives 3700 - 3500 =
  // 200.
  for (int i = 0; i < 12 * 64; ++i) samples[i] = int16_t((i * 37) % 7000 - 3500);
  // One macroblock's alpha plane, as a slice decodes it just before its converter runs.
  const int32_t alphaRowBytes = 16 * (bytes == 8 ? 2 : 1);
  std::vector<uint8_t> alpha(size_t(alphaRowBytes) * 16, 200);
  const int32_t rowBytes = kBenchWidth * bytes;
  std::vector<uint8_t> out(size_t(rowBytes) * kBenchHeight + 16);
  // Moves the start up to the next 16-byte boundary, as the aligned converters need. An address
  // ending in 8 moves by 8 and one already aligned moves by 0. The 16 extra bytes in the
  // allocation cover the shift.
  uint8_t* base = out.data() + (16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16;
  const ProResConvertFn fn = kernels.aligned[member];
  for (auto _ : state) {
    for (int32_t my = 0; my < kBenchHeight / 16; ++my) {
      for (int32_t mx = 0; mx < kBenchWidth / 16; ++mx)
        fn(base + ptrdiff_t(my) * 16 * rowBytes + mx * 16 * bytes, samples, rowBytes, 16, alpha.data(), alphaRowBytes, 1,
           nullptr);
      // Streaming stores are weakly ordered, so a fence after each macroblock row completes them
      // before anything later is stored.
      _mm_sfence();
    }
    benchmark::ClobberMemory();
  }
  // One iteration covers 1920 x 1088 = 2,088,960 pixels, so the padding rows count as output. The
  // libyuv benchmarks use the same frame size, which keeps the figures comparable.
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kBenchWidth * kBenchHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(RgbConverter)->ArgName("member")->Arg(kProResRgbBgraOpaque)->Arg(kProResRgbBgra)->Arg(kProResRgbR210)
    ->Name("RgbConverter/ProRes_BGRA_opaque(3)_BGRA_alpha(2)_r210(7)");

void RgbLibyuv(benchmark::State& state) {
  const int variant = int(state.range(0));
  const size_t plane = size_t(kBenchWidth) * kBenchHeight;
  std::vector<uint8_t> y(plane, 120), u(plane, 100), v(plane, 150), a(plane, 200);
  std::vector<uint16_t> y10(plane, 500), u10(plane, 400), v10(plane, 600);
  // Luma ramps through 16 to 234 in 8 bits and 64 to 939 in 10 bits, so the input stays within
  // video range. Chroma and alpha are constant.
  for (size_t i = 0; i < plane; ++i) y[i] = uint8_t(16 + i % 219), y10[i] = uint16_t(64 + i % 876);
  std::vector<uint8_t> out(plane * 4);
  for (auto _ : state) {
    if (variant == 0)
      libyuv::I444ToARGBMatrix(y.data(), kBenchWidth, u.data(), kBenchWidth, v.data(), kBenchWidth, out.data(),
                               kBenchWidth * 4, &libyuv::kYuvH709Constants, kBenchWidth, kBenchHeight);
    else if (variant == 1)
      libyuv::I444AlphaToARGBMatrix(y.data(), kBenchWidth, u.data(), kBenchWidth, v.data(), kBenchWidth, a.data(),
                                    kBenchWidth, out.data(), kBenchWidth * 4, &libyuv::kYuvH709Constants, kBenchWidth,
                                    kBenchHeight, 0);
    else
      libyuv::I410ToAR30Matrix(y10.data(), kBenchWidth, u10.data(), kBenchWidth, v10.data(), kBenchWidth, out.data(),
                               kBenchWidth * 4, &libyuv::kYuvH709Constants, kBenchWidth, kBenchHeight);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * double(plane) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(RgbLibyuv)->ArgName("variant")->DenseRange(0, 2)->Name("RgbConverter/libyuv_I444ToARGB_I444AlphaToARGB_I410ToAR30");

// Shares the cached 4:2:2 frames with Frames. The difference between the two at equal size and
// worker count reflects the route to b64a as compared with the sample route.
void B64aFrom422(benchmark::State& state) {
  const int32_t width = int32_t(state.range(0)), height = width == 3840 ? 2160 : 1080;
  const ProResTestFrame& frame = Frame(width, height, 2);
  ProResDecoderHandle handle = ProResDecoderCreate(int32_t(state.range(1)), nullptr);
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 8);
  const ProResPixelBuffer buffer{pixels.data(), width * 8, ProResFourCc("b64a"), width, height};
  for (auto _ : state)
    if (ProResDecodeFrame(handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, 0, 0) < 0)
      state.SkipWithError("decode failed");
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ProResDecoderDestroy(handle);
}
BENCHMARK(B64aFrom422)
    ->ArgNames({"width", "workers"})
    ->ArgsProduct({{1920, 3840}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 1080p v216 band (one row of macroblocks at a time, as a job runs it) through one row converter.
void BandPass(benchmark::State& state) {
  const int32_t row = int32_t(state.range(0));
  const int32_t bytes = row == kProResBandToB64aOpaque ? 8 : 4;
  // Sixteen rows of 4:2:2 at two 16-bit samples per pixel, 7680 bytes per row. The same band is
  // the source for all 68 output rows.
  std::vector<uint16_t> band(size_t(kBenchWidth) * 2 * 16);
  // Odd positions are luma and even ones chroma, the v216 order. Luma covers 4096 to 60159 and
  // chroma 22768 to 42767, which is centred on 32768.
  for (size_t i = 0; i < band.size(); ++i) band[i] = uint16_t(i % 4 == 1 || i % 4 == 3 ? 4096 + (i * 37) % 56064 : 32768 + (i * 53) % 20000 - 10000);
  std::vector<uint8_t> out(size_t(kBenchWidth) * bytes * kBenchHeight);
  const ProResBandRowFn fn = ProResBandKernelsOfProcess().rows[row];
  for (auto _ : state) {
    for (int32_t my = 0; my < kBenchHeight / 16; ++my)
      fn(reinterpret_cast<const uint8_t*>(band.data()), kBenchWidth * 4, nullptr, 0,
         out.data() + size_t(my) * 16 * size_t(kBenchWidth) * size_t(bytes), kBenchWidth * bytes, kBenchWidth, 16, 1, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kBenchWidth * kBenchHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BandPass)->ArgName("row")->Arg(kProResBandToB64aOpaque)->Arg(kProResBandToBgraOpaque)->Arg(kProResBandToR210)
    ->Name("BandPass/ProRes_b64a(5)_BGRA(3)_r210(8)");

void BandLibyuv(benchmark::State& state) {
  const size_t plane = size_t(kBenchWidth) * kBenchHeight;
  // The separate chroma planes have half the luma width. The interleaved plane holds both
  // components, so its rows are as long as luma rows.
  std::vector<uint16_t> y(plane), u(plane / 2), v(plane / 2), uv(plane);
  for (size_t i = 0; i < plane; ++i) y[i] = uint16_t(64 + i % 876);
  for (size_t i = 0; i < plane / 2; ++i) u[i] = uint16_t(400 + i % 200), v[i] = uint16_t(600 - i % 200);
  // P216 keeps its significant bits at the top of each 16-bit word, so 10-bit values are shifted
  // left by 6: the neutral 512 becomes 32768. The luma copy below is shifted in the same way.
  for (size_t i = 0; i < plane; ++i) uv[i] = uint16_t((512 + i % 200) << 6);
  std::vector<uint16_t> y16(plane);
  for (size_t i = 0; i < plane; ++i) y16[i] = uint16_t(y[i] << 6);
  std::vector<uint8_t> out(plane * 4);
  for (auto _ : state) {
    if (state.range(0) == 0)
      libyuv::I210ToARGBMatrix(y.data(), kBenchWidth, u.data(), kBenchWidth / 2, v.data(), kBenchWidth / 2, out.data(),
                               kBenchWidth * 4, &libyuv::kYuvH709Constants, kBenchWidth, kBenchHeight);
    else
      libyuv::P216ToARGBMatrix(y16.data(), kBenchWidth, uv.data(), kBenchWidth, out.data(), kBenchWidth * 4,
                               &libyuv::kYuvH709Constants, kBenchWidth, kBenchHeight);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * double(plane) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BandLibyuv)->ArgName("variant")->DenseRange(0, 1)->Name("BandPass/libyuv_I210ToARGB_P216ToARGB");

// Every macroblock of a 1080p frame into v216: the requested member (streaming, with the job's store
// fence) beside the band member (plain stores).
void V216Stores(benchmark::State& state) {
  // Argument 1 selects the streaming member and 0 the one with plain stores. Both run through the
  // same loop and fence, so the store type is the intended difference.
  const int32_t member = state.range(0) ? kProRes422V216 : kProRes422V216Temp;
  alignas(16) static int16_t samples[8 * 64];
  for (int i = 0; i < 8 * 64; ++i) samples[i] = int16_t((i * 37) % 7000 - 3500);
  const int32_t rowBytes = kBenchWidth * 4;
  std::vector<uint8_t> out(size_t(rowBytes) * kBenchHeight + 16);
  uint8_t* base = out.data() + (16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16;
  const ProResConvertFn fn = ProRes422KernelsOfProcess().aligned[member];
  for (auto _ : state) {
    for (int32_t my = 0; my < kBenchHeight / 16; ++my) {
      for (int32_t mx = 0; mx < kBenchWidth / 16; ++mx)
        fn(base + ptrdiff_t(my) * 16 * rowBytes + mx * 64, samples, rowBytes, 16, nullptr, 0, 1, nullptr);
      _mm_sfence();
    }
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kBenchWidth * kBenchHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(V216Stores)->ArgName("streaming")->DenseRange(0, 1);

void PackV210(benchmark::State& state) {
  std::vector<uint16_t> band(size_t(kBenchWidth) * 2 * 16);
  // Ten-bit values placed in the top bits of each word. Index 28 gives 1036 % 1024 = 12, stored as
  // 768.
  for (size_t i = 0; i < band.size(); ++i) band[i] = uint16_t(((i * 37) % 1024) << 6);
  // v210 packs six pixels into 16 bytes, so the width is rounded up to whole groups. 1920 pixels
  // make 320 groups and 5120 bytes, while 1921 would need 321 groups.
  const int32_t rowBytes = (kBenchWidth + 5) / 6 * 16;
  std::vector<uint8_t> out(size_t(rowBytes) * kBenchHeight);
  for (auto _ : state) {
    for (int32_t my = 0; my < kBenchHeight / 16; ++my)
      ProResPackV210(reinterpret_cast<const uint8_t*>(band.data()), kBenchWidth * 4, out.data() + size_t(my) * 16 * size_t(rowBytes),
                     rowBytes, kBenchWidth, 16);
    benchmark::ClobberMemory();
  }
  // Counts packed output bytes, 5120 x 1088 per iteration, not the larger v216 input.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(PackV210);

// Whole 4:2:2 frames into 2vuy at public scales 0, 1 and 2.
void TwoVuyFrames(benchmark::State& state) {
  const int32_t width = int32_t(state.range(0)), height = width == 3840 ? 2160 : 1080;
  const int32_t scale = int32_t(state.range(1));
  const ProResTestFrame& frame = Frame(width, height, 2);
  ProResDecoderHandle handle = ProResDecoderCreate(int32_t(state.range(2)), nullptr);
  const int32_t rowBytes = ProResMinRowBytes(width, ProResFourCc("2vuy"), scale);
  // Allocated for the full height at every scale, so the half-height outputs of scales 1 and 2
  // fill only the first half.
  std::vector<uint8_t> pixels(size_t(rowBytes) * size_t(height));
  // Scale 1 halves only the height and scale 2 halves both dimensions. A 1920 x 1080 frame thus
  // becomes 1920 x 540 or 960 x 540.
  const ProResPixelBuffer buffer{pixels.data(), rowBytes, ProResFourCc("2vuy"), scale == 2 ? width / 2 : width,
                                 scale ? height / 2 : height};
  for (auto _ : state)
    if (ProResDecodeFrame(handle, frame.bytes.data(), int32_t(frame.bytes.size()), &buffer, scale, 0) < 0)
      state.SkipWithError("decode failed");
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  ProResDecoderDestroy(handle);
}
BENCHMARK(TwoVuyFrames)
    ->ArgNames({"width", "scale", "workers"})
    ->ArgsProduct({{1920, 3840}, {0, 1, 2}, {1, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Every macroblock of a 1080p frame through the full-size 2vuy converter from 4:2:2 macroblocks.
void TwoVuyConverter(benchmark::State& state) {
  alignas(16) static int16_t samples[8 * 64];
  // Keeps the samples between -110 and 109, a much narrower range than in the RGB and v216
  // benchmarks.
  for (int i = 0; i < 8 * 64; ++i) samples[i] = int16_t((i * 37) % 220 - 110);
  const int32_t rowBytes = kBenchWidth * 2;
  std::vector<uint8_t> out(size_t(rowBytes) * kBenchHeight + 16);
  uint8_t* base = out.data() + (16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16;
  const ProResConvertFn fn = ProResReducedKernelsOfProcess().aligned[ProResReducedMember(2, kProResReduced2vuy, 0)];
  for (auto _ : state) {
    // A macroblock is 16 pixels of 2 bytes, so each step across advances 32 bytes and each step
    // down advances 16 rows.
    for (int32_t my = 0; my < kBenchHeight / 16; ++my)
      for (int32_t mx = 0; mx < kBenchWidth / 16; ++mx)
        fn(base + ptrdiff_t(my) * 16 * rowBytes + mx * 32, samples, rowBytes, 16, nullptr, 0, 1, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kBenchWidth * kBenchHeight / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(TwoVuyConverter)->Name("TwoVuyConverter/ProRes_422_full_size");

void TwoVuyLibyuv(benchmark::State& state) {
  const size_t plane = size_t(kBenchWidth) * kBenchHeight;
  std::vector<uint8_t> y(plane), u(plane / 2), v(plane / 2);
  for (size_t i = 0; i < plane; ++i) y[i] = uint8_t(16 + i % 219);
  // The two chroma planes ramp in opposite directions, from 16 up to 239 and from 240 down to 17,
  // so swapped planes would give different output.
  for (size_t i = 0; i < plane / 2; ++i) u[i] = uint8_t(16 + i % 224), v[i] = uint8_t(240 - i % 224);
  std::vector<uint8_t> out(plane * 2);
  for (auto _ : state) {
    libyuv::I422ToUYVY(y.data(), kBenchWidth, u.data(), kBenchWidth / 2, v.data(), kBenchWidth / 2, out.data(),
                       kBenchWidth * 2, kBenchWidth, kBenchHeight);
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * double(plane) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(TwoVuyLibyuv)->Name("TwoVuyConverter/libyuv_I422ToUYVY");

}  // namespace
