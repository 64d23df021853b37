// The Korvane frame encoder: both passes (block choice, records, trees and the coded video) over 60
// palettised frames of a photo pan with a cut, at 640 x 480 and 1280 x 720, on one thread and on the
// whole job pool, at the automatic rate and at -1 (lossless), in frames per second with the bytes of
// the video; beside giflib writing the same index frames as an animated GIF. Then the own sound coder
// at level 0 (lossless) beside libFLAC at level 0 on one sox-made WAV, in MB of PCM per second with
// the bytes written.
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "korvane/encode/korva_audio_enc.h"
#include "korvane/encode/testing/korva_frame_rig.h"
#include "platform/buf_file.h"
#include "platform/job_pool.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// The pan length handed to KorvaRigPan. The fps counters of both frame benchmarks multiply by it,
// so a pan of any other length would make their rates wrong.
constexpr uint32_t kFrames = 60;

// Makes the frames once for each width and hands the same ones to both encoders. The map is keyed
// by width alone, so a width must go with one height throughout, as 640 does with 480 and 1280
// with 720 below.
const std::vector<KorvaRigFrame>* Pan(uint32_t width, uint32_t height) {
  static std::map<uint32_t, std::vector<KorvaRigFrame>> pans;
  auto [it, made] = pans.try_emplace(width);
  // A failed pan is stored as an empty vector: made is true on the first call only, so later calls
  // return null at once instead of trying again. The returned pointer stays valid when another
  // width is added, since std::map doesn't move its elements.
  if (made && !KorvaRigPan(width, height, kFrames, &it->second)) it->second.clear();
  return it->second.empty() ? nullptr : &it->second;
}

// Arguments: width, height, rate (0 automatic, -1 lossless), all threads (1) or one (0).
void BM_KorvaEncodeBothPasses(benchmark::State& state) {
  const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
  const std::vector<KorvaRigFrame>* frames = Pan(width, height);
  if (!frames) {
    state.SkipWithError("needs ImageMagick and plasma-workspace-wallpapers");
    return;
  }
  KorvaRigOptions o;
  o.width = width, o.height = height, o.dataRate = state.range(2), o.decode = false;
  // With pool 0 the rig keeps its default parallelFor and workers, and the threads counter below
  // reports 1.
  if (state.range(3)) o.parallelFor = JobsRunAll, o.workers = JobsWorkerCount();
  KorvaRigResult r;
  for (auto _ : state)
    if (!KorvaRigRun(o, *frames, &r)) state.SkipWithError("the encoder failed");
  // The total frame count over all iterations, which kIsRate divides by the elapsed time: 10
  // iterations in 4 s are 600 frames, or 150 fps.
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
  // The result is from the last run, so this is the size of one coded pan and not a sum over the
  // iterations.
  state.counters["bytes"] = double(r.videoBytes);
  state.counters["threads"] = state.range(3) ? JobsWorkerCount() : 1;
}
// Rows come in pairs that differ only in the pool argument. Real time is needed for them, because
// the main thread's CPU time would leave out the work done on the pool's threads.
BENCHMARK(BM_KorvaEncodeBothPasses)
    ->ArgNames({"w", "h", "rate", "pool"})
    ->Args({640, 480, 0, 0})
    ->Args({640, 480, 0, 1})
    ->Args({640, 480, -1, 0})
    ->Args({640, 480, -1, 1})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 0, 1})
    ->Args({1280, 720, -1, 0})
    ->Args({1280, 720, -1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// giflib: the same indices, each frame with its own colour map and a 1/30 s delay.
void BM_GiflibAnimatedGif(benchmark::State& state) {
  const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
  const std::vector<KorvaRigFrame>* frames = Pan(width, height);
  if (!frames) {
    state.SkipWithError("needs ImageMagick and plasma-workspace-wallpapers");
    return;
  }
  TestTempFolder folder;
  const std::string path = folder.Name("pan.gif");
  for (auto _ : state) {
    int error = 0;
    // The false lets giflib overwrite an existing file, so each iteration writes the same path
    // anew and the size read at the end is that of one GIF.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // No global colour map is given, as each image descriptor below brings its own.
    EGifPutScreenDesc(gif, int(width), int(height), 8, 0, nullptr);
    for (const KorvaRigFrame& f : *frames) {
      GifColorType colours[256];
      for (int c = 0; c < 256; ++c)
        colours[c] = {f.palette[size_t(3 * c)], f.palette[size_t(3 * c + 1)], f.palette[size_t(3 * c + 2)]};
      ColorMapObject* map = GifMakeMapObject(256, colours);
      // GIF counts delays in hundredths of a second, so 3 is 0.03 s, the closest whole value to
      // 1/30 s.
      GraphicsControlBlock gcb{0, false, 3, NO_TRANSPARENT_COLOR};
      GifByteType extension[4];
      EGifGCBToExtension(&gcb, extension);
      // A graphics control extension applies to the image that follows it, so it has to be written
      // before the descriptor.
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
      EGifPutImageDesc(gif, 0, 0, int(width), int(height), false, map);
      for (uint32_t y = 0; y < height; ++y)
        EGifPutLine(gif, const_cast<GifPixelType*>(f.picture.data() + size_t(y) * width), int(width));
      // giflib keeps its own copy of the map in the image descriptor, so this one is still ours to
      // free for every frame.
      GifFreeMapObject(map);
    }
    EGifCloseFile(gif, &error);
  }
  state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
  // Opened at its end, the file gives its size as the read position. This must happen before the
  // function returns, as the file lies in the temporary folder.
  state.counters["bytes"] = double(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());
}
BENCHMARK(BM_GiflibAnimatedGif)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten seconds of 44.1 kHz 16-bit stereo: a sweep on the left, a chord with noise on the right.
const std::vector<uint8_t>& Sound() {
  // Filled once and shared by both sound benchmarks. An empty vector means that sox failed or no
  // data chunk was found, and callers then skip; the next call tries again.
  static std::vector<uint8_t> pcm;
  if (!pcm.empty()) return pcm;
  TestTempFolder folder;
  const std::string wav = folder.Name("sound.wav");
  const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + wav +
                              "' synth 10 sine 200-4000 sine 440 synth 10 pinknoise mix sine 660 vol 0.4 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return pcm;
  std::ifstream in(wav, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Walks the RIFF chunks after the 12-byte RIFF/WAVE header. Each has a 4-byte name and a 4-byte
  // size before its content, so a 16-byte "fmt " chunk at 12 puts the next one at 36.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // The declared size is cut at the end of the file, so a size larger than what was written
      // can't read past the buffer.
      pcm.assign(bytes.begin() + long(at + 8), bytes.begin() + long(std::min<size_t>(bytes.size(), at + 8 + size)));
      break;
    }
    // RIFF pads chunks to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + size + (size & 1);
  }
  return pcm;
}

void BM_KorvaOwnSoundLevel0(benchmark::State& state) {
  const std::vector<uint8_t>& pcm = Sound();
  if (pcm.empty()) {
    state.SkipWithError("needs sox");
    return;
  }
  // The encoder pulls its PCM through Read, which gives fewer bytes than asked near the end and 0
  // after it.
  struct Memory {
    const std::vector<uint8_t>* pcm;
    size_t at = 0;
    static uint32_t Read(void* c, uint8_t* out, uint32_t n) {
      auto* m = static_cast<Memory*>(c);
      const uint32_t take = uint32_t(std::min<size_t>(n, m->pcm->size() - m->at));
      std::memcpy(out, m->pcm->data() + m->at, take);
      m->at += take;
      return take;
    }
  };
  TestTempFolder folder;
  uint64_t bytes = 0;
  for (auto _ : state) {
    // A new reader for each iteration starts at byte 0 again; the encoder gets no rewind function.
    Memory memory{&pcm};
    KorvaAudioEncSettings settings;
    settings.level = 0;
    KorvaAudioEnc* e = KorvaAudioEncCreate({&memory, Memory::Read, nullptr, 44100, 16, 2, pcm.size()}, settings);
    BufFile* file = BufFileCreate(0, folder.Name("sound").c_str());
    KorvaAudioEncSetStream(e, file);
    // Asks for one second of sound at a time (44100 samples of 4 bytes) until a call takes no PCM.
    // The test comes after the call because lastPcmBytes describes the call just made.
    do KorvaAudioEncCompress(e, 44100 * 4);
    while (e->lastPcmBytes);
    // Read before the encoder is freed, as the total is kept inside it.
    bytes = e->totalChunkBytes;
    BufFileClose(file);
    KorvaAudioEncFree(e);
  }
  // Counts PCM going in and not coded bytes coming out, so the speed compares with libFLAC's
  // whatever size each one reaches.
  state.SetBytesProcessed(int64_t(pcm.size()) * int64_t(state.iterations()));
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_KorvaOwnSoundLevel0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlacLevel0(benchmark::State& state) {
  const std::vector<uint8_t>& pcm = Sound();
  if (pcm.empty()) {
    state.SkipWithError("needs sox");
    return;
  }
  std::vector<FLAC__int32> samples(pcm.size() / 2);
  // libFLAC takes each sample in a 32-bit integer. The two little-endian bytes are joined and the
  // cast to int16_t restores the sign: 0x34, 0xFF gives 0xFF34, which is -204.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
  uint64_t bytes = 0;
  for (auto _ : state) {
    // The write callback only adds to this, so without the reset the counter would grow with the
    // number of iterations.
    bytes = 0;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 44100);
    FLAC__stream_encoder_set_compression_level(e, 0);
    // Drops the coded data and counts its length; the context pointer is the bytes variable passed
    // to init_stream.
    const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte[], size_t n, uint32_t, uint32_t,
                          void* c) -> FLAC__StreamEncoderWriteStatus {
      *static_cast<uint64_t*>(c) += n;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    // The settings above must come first, since libFLAC refuses changes once the stream is
    // initialised. The null arguments are the seek, tell and metadata callbacks.
    FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, &bytes);
    // The count is per channel: 1,764,000 bytes of PCM are 882,000 samples, or 441,000 for each
    // side.
    FLAC__stream_encoder_process_interleaved(e, samples.data(), uint32_t(samples.size() / 2));
    // Codes the samples still waiting in an incomplete block, so the byte count is final only
    // after this call.
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
  }
  state.SetBytesProcessed(int64_t(pcm.size()) * int64_t(state.iterations()));
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_FlacLevel0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
