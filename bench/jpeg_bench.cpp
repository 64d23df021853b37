// JPEG decode and encode speed (Mpix/s, one thread) side by side with libjpeg-turbo through its
// library (islow DCT, no fancy upsampling or block smoothing: the same work) and stb_image, on a 4K
// photo (Debian's Path wallpaper scaled by ImageMagick) that cjpeg compresses as 4:2:0, 4:4:4, grey
// and progressive at the first run (arguments 0 to 3 in that order).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "stillimage/jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ImageMagick reads this file at the first run, and the program ends with exit code 1 if the
// conversion fails.
const char kPhoto[] = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";
// The benchmark argument indexes this array, kNames and Inputs::jpeg alike, so the three must keep
// the same order and length. The progressive entry leaves the sampling to cjpeg's default.
const char* const kSwitches[] = {"-sample 2x2", "-sample 1x1", "-grayscale", "-progressive"};
const char* const kNames[] = {"420", "444", "grey", "progressive"};  // file names of the inputs

// A file that can't be opened gives an empty vector, because the stream's iterator then equals the
// end iterator at once.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The 4K photo as a PPM, and compressed by cjpeg at quality 90 in each kind.
struct Inputs {
  // Holds the whole file with its header; Picture finds the pixels by counting back from the end.
  Bytes ppm;
  Bytes jpeg[4];
  // Must agree with the size in the convert command below: buffers, pixel offsets and the reported
  // rate are all computed from these two.
  int32_t width = 3840, height = 2160;
  Inputs() {
    // The process id keeps the temporary files of two simultaneous runs apart.
    const std::string base = "/tmp/zel_jpeg_bench_" + std::to_string(::getpid());
    const std::string ppm = base + ".ppm";
    // The "!" forces the exact size although the photo has another aspect ratio, and "-depth 8"
    // gives one byte per sample, so a pixel takes the three bytes Picture counts on.
    if (std::system(("convert " + std::string(kPhoto) + " -resize 3840x2160! -depth 8 ppm:" + ppm).c_str()) != 0) {
      std::fprintf(stderr, "ImageMagick failed on %s\n", kPhoto);
      std::exit(1);
    }
    // "this->" is needed because the local path string hides the member of the same name.
    this->ppm = ReadAll(ppm);
    for (int i = 0; i < 4; ++i) {
      const std::string out = base + "_" + kNames[i] + ".jpg";
      if (std::system(("cjpeg -dct int -quality 90 " + std::string(kSwitches[i]) + " -outfile " + out + " " + ppm).c_str()) != 0)
        std::exit(1);
      jpeg[i] = ReadAll(out);
      std::remove(out.c_str());
    }
    // Removed only after the loop, since each cjpeg run reads it.
    std::remove(ppm.c_str());
  }
};

// Built on the first call. The benchmarks call it before their timing loops, so the external
// programs and file reads stay out of the measured time.
const Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

// Call it after the timing loop, when the iteration count is final. One iteration counts 3840 *
// 2160 * 1e-6 = 8.2944 Mpix, so 100 iterations in 2 seconds report about 415 Mpix/s.
void Report(benchmark::State& state, const Inputs& in) {
  state.counters["Mpix/s"] = benchmark::Counter(double(in.width) * in.height * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state) {
  const Inputs& in = TheInputs();
  const Bytes& file = in.jpeg[state.range(0)];
  ImgDescriptor d;
  // Kind 2 is the grey file and gets 8 bits per pixel, the others 24. Allocated once, so the loop
  // times decoding into an existing buffer.
  ImgDescriptorAlloc(&d, in.width, in.height, state.range(0) == 2 ? 8 : 24);
  for (auto _ : state)
    if (ImgJpegDecode({nullptr, file.data(), uint32_t(file.size())}, &d, 0, 0) != IMG_OK) state.SkipWithError("decode");
  ImgDescriptorFree(&d);
  Report(state, in);
}

void LibjpegTurbo(benchmark::State& state) {
  const Inputs& in = TheInputs();
  const Bytes& file = in.jpeg[state.range(0)];
  // Three bytes per pixel are enough for every kind; the grey file has one component and fills
  // only the first third.
  std::vector<uint8_t> pixels(size_t(in.width) * size_t(in.height) * 3);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager has to be in place before the create call, which may already report
    // through it. The standard one exits the process on a fatal error, so the calls below need no
    // checks.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // These settings belong between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which acts on them.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    if (cinfo.num_components == 3) cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    // jpeg_read_scanlines advances output_scanline itself, which moves the row pointer and ends
    // the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * stride;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
  }
  Report(state, in);
}

void StbImage(benchmark::State& state) {
  const Inputs& in = TheInputs();
  const Bytes& file = in.jpeg[state.range(0)];
  for (auto _ : state) {
    int w, h, n;
    // The final 0 keeps the file's own channel count. The library allocates the pixels on each
    // call, so unlike in the two decoders above that cost is part of the time.
    stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  Report(state, in);
}

// The PPM's pixels as a 24-bit descriptor (blue, green, red).
struct Picture {
  ImgDescriptor d{};
  std::vector<uint8_t> rgb;
  Picture() {
    const Inputs& in = TheInputs();
    // Taking the last 3840 * 2160 * 3 = 24,883,200 bytes skips the PPM header without parsing it.
    rgb.assign(in.ppm.end() - long(size_t(in.width) * size_t(in.height) * 3), in.ppm.end());
    ImgDescriptorAlloc(&d, in.width, in.height, 24);
    for (int32_t y = 0; y < in.height; ++y) {
      uint8_t* row = ImgDescriptorRow(&d, y);
      const uint8_t* src = rgb.data() + size_t(y) * size_t(in.width) * 3;
      // Swaps red and blue: source bytes 10, 20, 30 are stored as 30, 20, 10. The rgb copy stays
      // as it is for libjpeg-turbo, which is given JCS_RGB.
      for (int32_t x = 0; x < in.width; ++x) row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
    }
  }
};

const Picture& ThePicture() {
  static Picture picture;
  return picture;
}

void OursEncode(benchmark::State& state) {
  const Picture& p = ThePicture();
  for (auto _ : state) {
    // The encoder returns its output through this pointer, and the loop frees it on each pass so
    // that results don't pile up.
    void* block = nullptr;
    uint32_t size = 0;
    if (ImgJpegEncode({nullptr, &block, &size}, const_cast<ImgDescriptor*>(&p.d), 90, 0) != IMG_OK)
      state.SkipWithError("encode");
    std::free(block);
  }
  Report(state, TheInputs());
}

void LibjpegTurboEncode(benchmark::State& state) {
  const Picture& p = ThePicture();
  const Inputs& in = TheInputs();
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // A null buffer with size 0 makes jpeg_mem_dest allocate and grow its own. Pointer and size
    // are valid after jpeg_finish_compress, and jpeg_destroy_compress leaves the buffer for the
    // caller to free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(in.width), cinfo.image_height = JDIMENSION(in.height);
    cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set above and overwrites the other parameters, so the DCT
    // method and quality must follow it.
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&cinfo, 90, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<uint8_t*>(p.rgb.data()) + size_t(cinfo.next_scanline) * size_t(in.width) * 3;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
  Report(state, in);
}

// The range must cover exactly the indexes of kSwitches. The encoders don't use it, as they have a
// single input picture.
void Kinds(benchmark::internal::Benchmark* b) {
  b->DenseRange(0, 3)->ArgName("kind");
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Ours)->Apply(Kinds);
BENCHMARK(LibjpegTurbo)->Apply(Kinds);
BENCHMARK(StbImage)->Apply(Kinds);
BENCHMARK(OursEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(LibjpegTurboEncode)->Unit(benchmark::kMillisecond);
