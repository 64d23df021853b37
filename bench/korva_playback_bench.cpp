// Unpaced Korvane playback in frames per second: a 640 x 480 file of 60 moving frames with a palette
// per frame, played through the library (decode, next frame) streamed with the automatic ring and
// with an 8192-byte ring, preloaded, and from memory, beside decoding the same frames alone. Then
// the cost of feeding a sound track per second of its sound, for each coding, and the own sound
// coding's decoder beside libFLAC decoding the same sound.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/runtime/testing/sound_test_driver.h"
#include "korvane/korva_audio.h"
#include "korvane/korva_library.h"
#include "korvane/korva_palette.h"
#include "korvane/korva_sound.h"
#include "platform/atomics.h"
#include "korvane/korva_video.h"
#include "korvane/testing/korva_test_decode.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// Both sides are multiples of 4, as the blit target in DecodeAlone takes them divided by 4.
// kFrames is also the frames/s counter's amount per iteration, so the loops must go through
// exactly that many frames.
constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 60;

// The picture clip in both forms the benchmarks need: the bytes for playing from memory and
// decoding alone, and a path for opening by name. The folder is a member so that it lives as long
// as the path into it.
struct Clip {
  KorvaTestFile file;
  TestTempFolder folder;
  std::string path;
  bool ok = false;
};

// Rings of waves drifting over the picture, 200 colours.
const Clip& ClipOf() {
  static Clip clip;
  // The clip is built on the first call and kept for the later ones. ok takes the result of
  // KorvaTestWriteFile, so after a failed write the next call builds it again.
  if (clip.ok) return clip;
  std::vector<KorvaTestPicture> pictures(kFrames);
  for (uint32_t f = 0; f < kFrames; ++f) {
    pictures[f].pixels.resize(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // The centre of the rings moves 3 pixels to the right each frame, from x = 320 in frame 0
        // to 497 in frame 59, so the picture changes from frame to frame.
        const double dx = double(x) - 320 - 3.0 * f, dy = double(y) - 240;
        // The two waves add at most 60 and 30 to either side of 100, so v stays within about 10 to
        // 190: never negative when cast, and unchanged by the % 200.
        const double v = 100 + 60 * std::sin(std::sqrt(dx * dx + dy * dy) / 9.0) + 30 * std::sin(x / 17.0 + f / 5.0);
        pictures[f].pixels[y * kWidth + x] = uint8_t(int(v) % 200);
      }
    // The mask keeps each component within six bits: i = 10 in frame 0 gives 70 & 63 = 6. Adding f
    // moves every entry by one step per frame, so no palette equals the one before it.
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t((i * 7 + f) & 63);
  }
  KorvaTestFileOptions options;
  options.width = kWidth;
  options.height = kHeight;
  clip.ok = KorvaTestWriteFile(pictures, options, &clip.file);
  clip.path = clip.folder.Name("clip.krv");
  clip.folder.Write("clip.krv", std::string(clip.file.bytes.begin(), clip.file.bytes.end()));
  return clip;
}

enum Source { kStreamedAuto, kStreamed8192, kPreloaded, kMemory };

// Times 60 frames of playback per iteration. The handle is opened once and stays open, so opening
// and preloading are not timed, and each iteration carries on from where the last KorvaNextFrame
// left the file.
void Play(benchmark::State& state, Source source) {
  const Clip& clip = ClipOf();
  KorvaSource from;
  if (source == kMemory) {
    from.memory = clip.file.bytes.data();
    from.bytes = clip.file.bytes.size();
  } else {
    from.name = clip.path.c_str();
  }
  const uint32_t flags = source == kPreloaded ? KORVA_OPEN_PRELOAD : 0;
  // The ring argument is a size in bytes, or -1 for the automatic choice; only the 8192-byte case
  // sets a size.
  KorvaHandle* h = KorvaOpen(from, flags, source == kStreamed8192 ? 8192 : -1);
  if (!h) {
    state.SkipWithError("the clip did not open");
    return;
  }
  std::vector<uint8_t> picture(kWidth * kHeight);
  uint8_t bgra[1024];
  // The target is set once before the loop. Its pitch is kWidth, as a pixel is one palette index
  // of one byte.
  KorvaToBuffer(h, picture.data(), kWidth);
  for (auto _ : state) {
    for (uint32_t f = 0; f < kFrames; ++f) {
      // The palette is converted only when the current frame changed it, as a player would do.
      // This has to come before KorvaNextFrame moves on to another frame.
      if (h->paletteChanged) KorvaPaletteToBgra(h, bgra);
      KorvaDoFrame(h);
      KorvaNextFrame(h);
    }
    benchmark::ClobberMemory();
  }
  // Checked once after the loop, so that the check adds nothing to the timed part.
  if (h->readError) state.SkipWithError("a read failed");
  // The library multiplies this kind of counter by the iterations and divides by the time: 100
  // iterations in 2 seconds give 60 * 100 / 2 = 3000 frames/s.
  state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ring_kB"] = double(h->ringSize) / 1024;
  KorvaClose(h);
}

// Decodes the clip's palettes and video without a handle, so the gap to Play is what the library
// adds around the decoder. Trees and chunk parts are prepared before the loop and are not timed.
void DecodeAlone(benchmark::State& state) {
  const Clip& clip = ClipOf();
  const KorvaFileHeader& h = clip.file.header;
  // Between the header and the tree data lie 5 bytes per frame: 4 bytes each, then one type byte
  // each. For 60 frames the tree data starts 300 bytes after the header, and the types are the
  // last 60 of those, which is why they are found by stepping back from treeData.
  const uint8_t* treeData = clip.file.bytes.data() + sizeof h + 5 * clip.file.chunks.size();
  KorvaTreeBlock* trees = KorvaTreesCreate(treeData, h.treeDataSize, h.treeSize);
  const uint8_t* types = treeData - clip.file.chunks.size();
  std::vector<KorvaTestChunkParts> parts(clip.file.chunks.size());
  for (size_t e = 0; e < parts.size(); ++e)
    KorvaTestSplitChunk(clip.file.chunks[e].data(), clip.file.chunks[e].size(), types[e], &parts[e]);
  std::vector<uint8_t> picture(kWidth * kHeight);
  // Carried from frame to frame and from one iteration into the next, as a palette chunk is
  // applied on top of the palette before it.
  uint8_t palette[KorvaPaletteBytes] = {};
  const KorvaBlitTarget target{picture.data(), kWidth, kWidth / 4, kHeight / 4, 1};
  for (auto _ : state) {
    for (const KorvaTestChunkParts& p : parts) {
      // The first byte of a palette chunk gives its length in units of 4 bytes, so 3 there means
      // 12 bytes.
      if (p.palette) KorvaApplyPaletteChunk(palette, p.palette, size_t(p.palette[0]) * 4);
      KorvaDecodeVideo(p.video, p.videoBytes, trees, &target, true);
    }
    benchmark::ClobberMemory();
  }
  KorvaTreesFree(trees);
  state.counters["frames/s"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// Two seconds a file, 44.1 kHz 16-bit stereo at 25 frames a second: chords with a little noise.
constexpr uint32_t kSoundRate = 44100, kSoundFrames = 50, kPerFrame = kSoundRate / 25;

// Returns interleaved stereo, 4 bytes per frame. The noise starts from the same seed on each call,
// so SoundClip and FlacDecode work on identical samples, which the comparison of speed and size
// depends on.
KorvaBytes Music(uint32_t frames) {
  KorvaBytes out(size_t(frames) * 4);
  uint32_t noise = 1;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / kSoundRate;
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525 + 1013904223;
      // The peaks add up to at most 6000 + 3000 + 1500 + 128 = 10628, well inside 16 bits. The
      // noise term is the top byte of the generator less 128, from -128 to 127, and the second
      // tone is 330 Hz on the left and 332 Hz on the right, so the channels differ.
      const double v = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * (330 + 2 * c) * t) +
                       1500 * std::sin(2 * M_PI * 440 * t * (1 + 0.01 * std::sin(t * 3))) + double(noise >> 24) - 128;
      const int16_t sample = int16_t(std::lround(v));
      std::memcpy(&out[4 * size_t(i) + 2 * size_t(c)], &sample, 2);
    }
  }
  return out;
}

// Keeps one file per coding, built on first use; bytes that are not empty mark it as built. The
// coding's value is the array index, so the values must stay within 0 to 2.
const KorvaTestFile& SoundClip(KorvaTestSoundCoding coding) {
  static KorvaTestFile files[3];
  KorvaTestFile& file = files[int(coding)];
  if (!file.bytes.empty()) return file;
  const KorvaBytes music = Music(kPerFrame * kSoundFrames);
  KorvaTestTrack track;
  track.rate = kSoundRate;
  track.channels = 2;
  track.coding = coding;
  // One chunk per video frame: 44100 / 25 = 1764 sample frames, or 7056 bytes. Chunk 2 covers
  // bytes 14112 to 21167 of the music.
  for (uint32_t k = 0; k < kSoundFrames; ++k)
    track.chunks.emplace_back(music.begin() + 4 * size_t(k) * kPerFrame, music.begin() + 4 * size_t(k + 1) * kPerFrame);
  KorvaTestFileOptions options;
  // The pictures are 16 x 16, hence 256 blank pixels each, to keep the video's share small; there
  // is one for each sound chunk.
  options.width = options.height = 16;
  options.tracks = {track};
  KorvaTestWriteFile(std::vector<KorvaTestPicture>(kSoundFrames, KorvaTestPicture{std::vector<uint8_t>(256), {}}),
                     options, &file);
  return file;
}

// Feeding a track frame after frame (no video, no mixing: a quiet driver, and the ring emptied as if
// heard after each frame). Counted in seconds of sound fed per second.
void Feed(benchmark::State& state, KorvaTestSoundCoding coding) {
  const KorvaTestFile& file = SoundClip(coding);
  // Clears what an earlier run left in the test driver before it is registered again. Registration
  // comes before KorvaOpen, which is asked for track 0.
  soundTestDrivers[0] = SoundTestDriver{};
  SoundRegisterDriver(SoundTestDriverOps<0>(), kSoundRate, 2, 5, 40);
  KorvaSource from;
  from.memory = file.bytes.data();
  from.bytes = file.bytes.size();
  KorvaHandle* h = KorvaOpen(from, KORVA_OPEN_TRACK0, -1);
  if (!h || !h->track[0]) {
    state.SkipWithError("the track did not open");
    KorvaClose(h);
    return;
  }
  KorvaSoundTrack* t = h->track[0];
  for (auto _ : state) {
    for (uint32_t f = 0; f < kSoundFrames; ++f) {
      KorvaDoFrame(h);
      // Marks all that was written as read. Nothing mixes here, so without this the ring would
      // fill up and later frames would no longer measure a normal feed.
      qxAtomicStore64(&t->mix.ringRead, qxAtomicLoad64(&t->mix.ringWrite));
      KorvaNextFrame(h);
    }
  }
  // 50 frames at 25 a second are 2 seconds of sound per iteration.
  state.counters["sound_s/s"] = benchmark::Counter(kSoundFrames / 25.0, benchmark::Counter::kIsIterationInvariantRate);
  KorvaClose(h);
  // The handle is closed before its driver is replaced.
  SoundRegisterDriver(nullptr, 48000, 2, 0, 0);
}

// The sound chunks of a clip's track 0 as they stand in its frames.
std::vector<const uint8_t*> SoundChunks(const KorvaTestFile& file) {
  // The type bytes follow 4 bytes per frame after the header, the same place DecodeAlone reaches
  // from the other end. The pointers returned lead into the file's chunks, so the file must
  // outlive them.
  const uint8_t* types = file.bytes.data() + sizeof(KorvaFileHeader) + 4 * file.chunks.size();
  std::vector<const uint8_t*> chunks;
  for (size_t e = 0; e < file.chunks.size(); ++e) {
    KorvaTestChunkParts parts;
    if (KorvaTestSplitChunk(file.chunks[e].data(), file.chunks[e].size(), types[e], &parts) && parts.tracks[0])
      chunks.push_back(parts.tracks[0]);
  }
  return chunks;
}

// Copies the bytes because a chunk may start at an address not aligned for uint32_t. The value
// comes out in the host's byte order, so this expects a little-endian host.
uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The same two seconds decoded chunk by chunk by the own coding's decoder, and as one FLAC stream by
// libFLAC; counted in seconds of sound per second, with each coding's size against the samples.
void OwnDecode(benchmark::State& state) {
  // Each chunk starts with 8 bytes: its whole size including those 8, then a second number handed
  // to the decoder along with the coded bytes. The output buffer holds one video frame of sound,
  // 7056 bytes.
  const std::vector<const uint8_t*> chunks = SoundChunks(SoundClip(KorvaTestSoundCoding::Own));
  std::vector<uint8_t> out(kPerFrame * 4);
  std::vector<uint32_t> work(KorvaAudioWorkBytes / 4);
  uint64_t coded = 0, decoded = 0;
  for (const uint8_t* c : chunks) coded += Le32(c);
  for (auto _ : state)
    for (const uint8_t* c : chunks)
      decoded += KorvaAudioDecode(c + 8, Le32(c) - 8, Le32(c + 4), out.data(), work.data());
  // Each iteration must yield 50 * 1764 * 4 = 352800 bytes. Comparing the total after the loop
  // catches a short chunk without a test inside it.
  if (decoded != uint64_t(state.iterations()) * kSoundFrames * kPerFrame * 4) state.SkipWithError("short decode");
  state.counters["sound_s/s"] = benchmark::Counter(kSoundFrames / 25.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["size_%"] = 100.0 * double(coded) / (kSoundFrames * kPerFrame * 4);
}

// What the libFLAC callbacks share through their data pointer. The encoder appends to bytes, the
// decoder reads them from position at, and samples adds up over all iterations.
struct FlacStream {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint64_t samples = 0;
};

// Appending is enough, as the encoder is set up without a seek callback and so never goes back to
// rewrite its header.
FLAC__StreamEncoderWriteStatus FlacWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                         uint32_t, void* data) {
  auto* stream = static_cast<FlacStream*>(data);
  stream->bytes.insert(stream->bytes.end(), buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Hands over as much as is asked for or left, whichever is less. Zero bytes left is reported as
// the end of the stream, which ends the decoder's run.
FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto* stream = static_cast<FlacStream*>(data);
  const size_t n = std::min(*bytes, stream->bytes.size() - stream->at);
  std::memcpy(buffer, stream->bytes.data() + stream->at, n);
  stream->at += n;
  *bytes = n;
  return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Interleaves the decoded block into 16-bit samples, as a player would hand them on.
FLAC__StreamDecoderWriteStatus FlacOutput(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* data) {
  auto* stream = static_cast<FlacStream*>(data);
  // Kept between calls so that its memory is reused and the blocks are not each charged an
  // allocation.
  static thread_local std::vector<int16_t> pcm;
  pcm.resize(size_t(frame->header.blocksize) * 2);
  for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
    pcm[2 * i] = int16_t(channels[0][i]);
    pcm[2 * i + 1] = int16_t(channels[1][i]);
  }
  benchmark::DoNotOptimize(pcm.data());
  stream->samples += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to set up a decoder without an error callback, so an empty one is given.
void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

void FlacDecode(benchmark::State& state) {
  const KorvaBytes music = Music(kPerFrame * kSoundFrames);
  std::vector<FLAC__int32> interleaved(music.size() / 2);
  for (size_t i = 0; i < interleaved.size(); ++i) {
    int16_t v;
    std::memcpy(&v, &music[2 * i], 2);
    interleaved[i] = v;
  }
  FlacStream stream;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 2);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, kSoundRate);
  FLAC__stream_encoder_set_compression_level(encoder, 5);
  bool ok = FLAC__stream_encoder_init_stream(encoder, FlacWrite, nullptr, nullptr, nullptr, &stream) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  // The count is per channel: 176400 interleaved values are 88200 samples.
  ok = ok && FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), uint32_t(interleaved.size() / 2));
  // Finish stands first so that it runs even when an earlier step failed. It also flushes the last
  // block, so the stream is complete only after it.
  ok = FLAC__stream_encoder_finish(encoder) && ok;
  FLAC__stream_encoder_delete(encoder);
  if (!ok) {
    state.SkipWithError("libFLAC did not encode");
    return;
  }
  for (auto _ : state) {
    // Rewinds the encoded stream for this pass; samples is left to grow, as the check after the
    // loop expects the sum. Making and deleting the decoder is part of the timed work.
    stream.at = 0;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream(decoder, FlacRead, nullptr, nullptr, nullptr, nullptr, FlacOutput, nullptr,
                                     FlacError, &stream);
    FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
  }
  if (stream.samples != uint64_t(state.iterations()) * kSoundFrames * kPerFrame) state.SkipWithError("short decode");
  state.counters["sound_s/s"] = benchmark::Counter(kSoundFrames / 25.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["size_%"] = 100.0 * double(stream.bytes.size()) / double(music.size());
}

BENCHMARK_CAPTURE(Play, streamed_auto_ring, kStreamedAuto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Play, streamed_8192_ring, kStreamed8192)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Play, preloaded, kPreloaded)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Play, memory, kMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Feed, raw, KorvaTestSoundCoding::Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Feed, own_coding, KorvaTestSoundCoding::Own)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Feed, main_format_coding, KorvaTestSoundCoding::Kivo)->Unit(benchmark::kMicrosecond);
BENCHMARK(OwnDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(FlacDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
