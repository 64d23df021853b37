// The track mixer: files of 60 frames with 0, 1 and 3 tracks (sox tones and espeak-ng speech) are
// mixed again; the video, the key bits and the kept packets come through byte for byte, new tracks
// are the packets the compressor library codes from the same sound, and the output plays. Every
// failure leaves the old output as it was and no temporary file.
#include "kivo/encode/kivo_track_mixer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/encode/testing/kivo_comp_test_support.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "kivo/encode/testing/kivo_test_sound.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "platform/testing/test_sanitizer.h"
#include "platform/testing/test_temp_folder.h"

namespace {

namespace fs = std::filesystem;
// 60 frames at 25 fps last 2.4 s. The tones are synthesized 3 s long, so a tone mixed from the
// first frame still has samples left when the video ends.
constexpr int kWidth = 64, kHeight = 48, kFrames = 60;  // 2.4 s at 25 fps
constexpr uint32_t kRate = 22050;

// Sound of one track, read through a callback.
struct Source {
  // Borrowed, so the vector must outlive every read. It stays null for a track described without a
  // callback, since nothing then reads the source.
  const std::vector<int16_t>* pcm = nullptr;
  // Moves forward with each read and is never rewound here, so a source that has fed one mix needs
  // a fresh Source before it feeds another.
  uint64_t position = 0;  // bytes delivered
};

// Hands out the next piece of the samples as raw bytes and returns how many it gave; fewer than
// asked means the sound has ended. With 300 bytes left, a request for 4096 copies 300 and the next
// call returns 0.
uint32_t ReadSource(void*, void* userData, uint32_t, uint8_t* buffer, uint32_t bytes) {
  auto* s = static_cast<Source*>(userData);
  // The vector counts 16-bit samples, hence the factor 2. The position grows by no more than what
  // was left, so the subtraction cannot wrap below zero.
  uint64_t left = s->pcm->size() * 2 - s->position;
  auto n = uint32_t(std::min<uint64_t>(bytes, left));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(buffer, reinterpret_cast<const uint8_t*>(s->pcm->data()) + s->position, n);
  s->position += n;
  return n;
}

// Tests keep pointers to these vectors in their track lists, so the vectors must stay where they
// are while any test runs.
struct Sounds {
  std::vector<int16_t> tone440, tone880, tone1320, speech;
};

// The sounds, made once: three mono tones and a sentence, all at 22050 Hz.
const Sounds& TheSounds() {
  // The lambda runs on the first call and the result lives until the process ends, so the external
  // tools run once and the references handed out stay valid. The fixture checks that the tools
  // exist before it calls this.
  static const Sounds sounds = [] {
    SoundFolder folder;
    // Raw output has no header, so the whole file can be taken as signed 16-bit mono samples.
    const std::string raw = " -r 22050 -c 1 -b 16 -e signed-integer -t raw OUT";
    Sounds s;
    s.tone440 = folder.Make("sox -R -n" + raw + " synth 3 sine 440 gain -6");
    s.tone880 = folder.Make("sox -R -n" + raw + " synth 3 sine 880 gain -6");
    s.tone1320 = folder.Make("sox -R -n" + raw + " synth 3 sine 1320 gain -6");
    // The speech tool writes a WAV file first; sox then turns it into the same raw form as the
    // tones.
    s.speech = folder.Make("espeak-ng -w DIR/speech.wav 'Seven slow sheep sat on the wall.' && sox DIR/speech.wav" + raw);
    return s;
  }();
  return sounds;
}

// Each frame shifts the pattern by 11 modulo 256, so all 60 pictures differ and a frame copied to
// the wrong place would show. In frame 3, the pixel at x 2, y 1 of plane 1 is 6 + 5 + 33 + 70 =
// 114.
Kivo2TestPicture Scene(int n) {
  return Kivo2TestMakePicture(kWidth, kHeight, [n](int p, int x, int y) { return (x * 3 + y * 5 + n * 11 + p * 70) & 255; });
}

// A track description reading `pcm` (sources must outlive its use).
KivoCompSoundTrack Track(uint32_t id, Source* source, int32_t level = 4) {
  // A null source gives a null callback, which is how the tests ask the mixer to drop the old
  // track with that id without adding a new one.
  return {id, kRate, 16, 1, level, source, source ? ReadSource : nullptr};
}

// A 60-frame file with one track per (id, sound).
std::vector<uint8_t> MakeFile(const std::vector<std::pair<uint32_t, const std::vector<int16_t>*>>& sounds) {
  // Sized before any address is taken: the track descriptions point into this vector, and growing
  // it would leave them dangling.
  std::vector<Source> sources(sounds.size());
  std::vector<KivoCompSoundTrack> tracks;
  for (size_t t = 0; t < sounds.size(); ++t) {
    sources[t].pcm = sounds[t].second;
    tracks.push_back(Track(sounds[t].first, &sources[t]));
  }
  KivoTestFile f = KivoTestMakeFile(kWidth, kHeight, kFrames, 10, Scene, 1, {.tracks = tracks});
  EXPECT_EQ(f.error, "");
  return f.bytes;
}

// A file as laid out: header words, track tables, index and the frames split into packets and video.
struct Layout {
  // The layout owns its copy of the file, so tests can go on comparing it after the file on disk
  // has been replaced.
  std::vector<uint8_t> bytes;
  // `frames` counts the frames written and `indexFrames` those the index has room for. They differ
  // in a file kept after a cancel, for example 20 and 60.
  uint32_t frames = 0, indexFrames = 0, largest = 0, numerator = 0, denominator = 0, tracks = 0;
  // The first three hold one word per track. `index` holds one entry more than `indexFrames`, each
  // with flag bits in its two lowest bits and the file position in the rest.
  std::vector<uint32_t> largestDecoded, rates, ids, index;
  std::vector<FrameBytes> split;
  // Stays false when the file is shorter than the fixed header or its frames cannot be split;
  // check it before using `split`.
  bool ok = false;
};

// Reads the little-endian header words at their fixed places, then walks one running position
// through the parts whose size depends on the flags and the track count.
Layout Parse(std::vector<uint8_t> bytes) {
  Layout l;
  l.bytes = std::move(bytes);
  const auto& b = l.bytes;
  // The last fixed word starts at byte 40 and ends at 44, so a shorter file cannot be read even
  // this far.
  if (b.size() < 44) return l;
  l.frames = Le32(b, 8), l.largest = Le32(b, 12), l.indexFrames = Le32(b, 16);
  l.numerator = Le32(b, 28), l.denominator = Le32(b, 32), l.tracks = Le32(b, 40);
  uint32_t flags = Le32(b, 36);
  // The top byte of the flags counts extra words after the header; one more word and an optional
  // block of 12 or 24 bytes follow. With none of these options the tables start at 44 + 0 + 4 =
  // 48, and with one track the index starts at 48 + 12 = 60.
  uint64_t at = 44 + (flags >> 24) * 4 + 4 + ((flags & 4) ? 12 : (flags & 0x10000) ? 24 : 0);
  for (auto* table : {&l.largestDecoded, &l.rates, &l.ids})
    for (uint32_t t = 0; t < l.tracks; ++t, at += 4) table->push_back(Le32(b, at));
  std::vector<uint64_t> index;
  // The bound is inclusive because frame n ends where entry n + 1 starts, so the last frame needs
  // an entry behind it.
  for (uint32_t n = 0; n <= l.indexFrames; ++n, at += 4) {
    l.index.push_back(Le32(b, at));
    // The splitter takes 64-bit entries, so the same values are kept a second time in wider form.
    index.push_back(l.index.back());
  }
  // Walks the frames written rather than the whole index, so zero entries behind the last written
  // frame of a cancelled file do no harm.
  l.ok = SplitFrames(b, index.data(), l.frames, l.tracks, &l.split);
  return l;
}

// Opens the file in the run-time library and decodes every frame.
void ExpectPlays(const std::string& path, uint32_t frames) {
  // The decoders are installed before the file is opened, since decoding its frames depends on
  // them.
  KivoInstallDecoders();
  HKIVO h = KivoOpen(path.c_str(), 0);
  ASSERT_NE(h, nullptr) << KivoLastError();
  EXPECT_EQ(h->frameCount, frames);
  // Frames are decoded strictly in order, with one advance after each; the first that fails ends
  // the check with the library's error text.
  for (uint32_t n = 1; n <= h->frameCount; ++n) {
    ASSERT_EQ(KivoDecodeFrame(h), 1) << "frame " << n << ": " << KivoLastError();
    KivoAdvanceFrame(h);
  }
  KivoClose(h);
}

// The decoded sound of track t of a file.
std::vector<int16_t> TrackPcm(const Layout& l, uint32_t t) {
  // Joins the track's blocks of all frames before decoding, because the sound is one continuous
  // stream whose packets need not match the length of their frames. The low 16 bits of the rate
  // word are the sample rate, and bit 0x20000000 marks stereo.
  std::vector<uint8_t> blocks;
  for (const FrameBytes& f : l.split) blocks.insert(blocks.end(), f.blocks[t].begin(), f.blocks[t].end());
  return DecodeAll(blocks, l.rates[t] & 0xFFFF, (l.rates[t] & 0x20000000) ? 2 : 1, 1);
}

// Track t of the file at path as the run-time library's track reader gives it, frame by frame.
std::vector<int16_t> ReaderPcm(const std::string& path, uint32_t t) {
  // Takes the sound through the library's own reader instead of this file's parser, so comparing
  // it with TrackPcm checks the packets and the tables that describe them by two separate routes.
  std::vector<int16_t> pcm;
  KivoInstallDecoders();
  HKIVO h = KivoOpen(path.c_str(), 0);
  EXPECT_NE(h, nullptr) << KivoLastError();
  if (!h) return pcm;
  KivoTrackReader* reader = KivoOpenTrack(h, t);
  EXPECT_NE(reader, nullptr);
  for (uint32_t n = 0; reader && n < h->frameCount; ++n) {
    std::vector<int16_t> buffer(reader->bufferBytes / 2);
    const uint32_t got = KivoReadTrackAudio(reader, buffer.data(), reader->bufferBytes);
    // The reader counts in bytes and may fill less than the buffer, so half of `got` is the number
    // of samples to keep.
    pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got / 2);
    KivoAdvanceFrame(h);
  }
  KivoFreeTrack(reader);
  KivoClose(h);
  return pcm;
}

// The output's frames hold the input's video and key bits; kept[i] is the input track whose packets
// output track i must repeat.
void ExpectCopied(const Layout& in, const Layout& out, const std::vector<uint32_t>& kept) {
  ASSERT_TRUE(in.ok);
  ASSERT_TRUE(out.ok);
  // Stops here on a mismatch, because the loop below indexes both files' frames with the same
  // number.
  ASSERT_EQ(out.frames, in.frames);
  EXPECT_EQ(out.indexFrames, in.indexFrames);
  uint32_t largest = 0;
  for (uint32_t n = 0; n < out.frames; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(out.split[n].video, in.split[n].video);
    // The two low bits are flags and must survive the copy, while the positions above them may
    // move as packets are added or removed.
    EXPECT_EQ(out.index[n] & 3, in.index[n] & 3) << "key bit";
    EXPECT_LT(out.index[n] & ~3u, out.index[n + 1] & ~3u);
    // Works out the longest frame from the output's own index. The header's value cannot be taken
    // over from the input, since new packets lengthen frames and dropped ones shorten them.
    largest = std::max(largest, (out.index[n + 1] & ~3u) - (out.index[n] & ~3u));
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(out.split[n].packetBytes[i], in.split[n].packetBytes[kept[i]]);
      EXPECT_EQ(out.split[n].decodedBytes[i], in.split[n].decodedBytes[kept[i]]);
      EXPECT_EQ(out.split[n].blocks[i], in.split[n].blocks[kept[i]]);
    }
  }
  EXPECT_EQ(out.largest, largest);
  // The size word at byte 4 leaves out the first 8 bytes of the file.
  EXPECT_EQ(out.bytes.size(), uint64_t{Le32(out.bytes, 4)} + 8);
  for (size_t i = 0; i < kept.size(); ++i) {
    // Kept tracks come first in the output, in input order, so output track i is matched with
    // input track kept[i] and new tracks start at kept.size().
    EXPECT_EQ(out.ids[i], in.ids[kept[i]]);
    EXPECT_EQ(out.rates[i], in.rates[kept[i]]);
    EXPECT_EQ(out.largestDecoded[i], in.largestDecoded[kept[i]]);
  }
}

// Collects what the mixer tells its callback during one run, so a test can check the messages and
// the frame calls afterwards.
struct Messages {
  std::vector<std::string> texts;
  std::vector<uint32_t> frames;
  // The frame whose progress call asks for a cancel; -1 matches none of the test's frames.
  int32_t cancelAt = -1;
};
// The callback has no parameter for a test's own data, so it finds its record through this global.
// SetUp points it at the fixture's record, and forked children point it at one of their own.
Messages* messages;

// Tells the two kinds of call apart: a message is stored and answered with 0, while a progress
// call must come with empty text and records its frame. A nonzero answer cancels the run.
int32_t Callback(int32_t kind, void* pointer, const char* text) {
  auto* p = static_cast<KivoCompMixProgress*>(pointer);
  // For a message the pointer is not looked into; only progress calls are relied on to bring a
  // progress record.
  if (kind == KIVO_COMP_MESSAGE) {
    messages->texts.push_back(text);
    return 0;
  }
  EXPECT_STREQ(text, "");
  messages->frames.push_back(p->frame);
  return int32_t(p->frame) == messages->cancelAt;
}

class KivoTrackMixer : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sox") || !HaveTool("espeak-ng")) GTEST_SKIP() << "sox or espeak-ng is not installed";
    const Sounds& s = TheSounds();
    // A tool that is installed but fails would leave a sound empty, and tests would then compare
    // silence; this stops them first.
    ASSERT_FALSE(s.tone440.empty() || s.tone880.empty() || s.tone1320.empty() || s.speech.empty());
    messages = &seen;
    input = folder.Name("in.kv2");
    output = folder.Name("out.kv2");
  }
  void TearDown() override { KivoCompMixReplaceFile = PathReplaceFile; }

  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the mixer opens it.
  void WriteInput(const std::vector<uint8_t>& bytes, const std::string& path = "") const {
    std::ofstream(path.empty() ? input : path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Mixes from `input` to `output` at offset 0 and starts with an empty record, so the messages
  // and frames seen belong to this run alone. The cancel frame is not reset here; a test that sets
  // it must clear it.
  uint64_t Mix(std::vector<KivoCompSoundTrack> tracks, int32_t startFrame = 0, uint32_t numerator = 0,
               uint32_t denominator = 0) {
    seen.texts.clear();
    seen.frames.clear();
    return KivoCompressMixTracks(input.c_str(), output.c_str(), 0, numerator, denominator, startFrame,
                                 uint32_t(tracks.size()), tracks.data(), Callback, &failure);
  }

  TestTempFolder folder;
  std::string input, output;
  Messages seen;
  KivoCompMixFailure failure = KIVO_MIX_WRITTEN;
};

TEST_F(KivoTrackMixer, NewTracksAreTheCompressorsPacketsOfTheSameSound) {
  const Sounds& s = TheSounds();
  for (size_t oldCount : {0, 1, 3}) {
    SCOPED_TRACE(oldCount);
    // Built anew in each pass, because the list is cut to the wanted count and later gains the
    // speech track for the reference file.
    std::vector<std::pair<uint32_t, const std::vector<int16_t>*>> old = {{1, &s.tone440}, {2, &s.tone880}, {3, &s.tone1320}};
    old.resize(oldCount);
    const Layout in = Parse(MakeFile(old));
    WriteInput(in.bytes);
    Source speech{&s.speech};
    const uint64_t size = Mix({Track(9, &speech)});
    ASSERT_EQ(size, fs::file_size(output));
    EXPECT_TRUE(seen.texts.empty()) << seen.texts[0];
    EXPECT_EQ(seen.frames.size(), size_t(kFrames));
    EXPECT_FALSE(fs::exists(output + ".tmp"));
    const Layout out = Parse(ReadBytes(output));
    // The new track's id 9 matches none of the old ones, so every old track must be kept, in
    // order.
    std::vector<uint32_t> kept(oldCount);
    std::iota(kept.begin(), kept.end(), 0u);
    ExpectCopied(in, out, kept);
    ASSERT_EQ(out.tracks, oldCount + 1);

    // The same sound as a track of a file the compressor library writes at the same rate.
    old.push_back({9, &s.speech});
    // The compressor library writes the old tracks and the speech in one go, which puts the speech
    // at index `oldCount`, the same place the mixer gives it.
    const Layout reference = Parse(MakeFile(old));
    EXPECT_EQ(out.ids[oldCount], 9u);
    EXPECT_EQ(out.rates[oldCount], reference.rates[oldCount]);
    EXPECT_EQ(out.largestDecoded[oldCount], reference.largestDecoded[oldCount]);
    for (uint32_t n = 0; n < out.frames; ++n) EXPECT_EQ(out.split[n].blocks[oldCount], reference.split[n].blocks[oldCount]) << n;
    std::vector<int16_t> pcm = ReaderPcm(output, uint32_t(oldCount));
    EXPECT_EQ(pcm, TrackPcm(reference, uint32_t(oldCount)));
    EXPECT_EQ(pcm, TrackPcm(out, uint32_t(oldCount)));
    EXPECT_GT(Snr(s.speech, pcm), 10.0) << "within the codec's error of the sound";
    ExpectPlays(output, kFrames);
  }
}

TEST_F(KivoTrackMixer, EdgeCases) {
  const Sounds& s = TheSounds();
  const Layout three = Parse(MakeFile({{1, &s.tone440}, {2, &s.tone880}, {3, &s.tone1320}}));
  // The tone with 0.5 s (in whole 4-byte units) and with 0.4 s (10 frames) of silence in front, as
  // the sources of references.
  std::vector<int16_t> halfSecond(kRate / 2 & ~1u), tenFrames(kRate * 10 / 25);
  // The vectors start as zeros. 22050 / 2 = 11025 is made even, giving 11024 samples or 22048
  // bytes, a multiple of 4. Ten frames are 22050 * 10 / 25 = 8820 samples.
  halfSecond.insert(halfSecond.end(), s.tone440.begin(), s.tone440.end());
  tenFrames.insert(tenFrames.end(), s.tone440.begin(), s.tone440.end());

  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, const std::vector<int16_t>*>> tracks;  // null sound: no callback
    int32_t startFrame;
    uint32_t numerator, denominator;
    // 0-based indexes of input tracks, not ids: replacing id 2 of the ids 1, 2, 3 leaves {0, 2}.
    std::vector<uint32_t> kept;
    std::vector<uint32_t> newIds;
    const std::vector<int16_t>* sameAsFromStart;  // the new track equals this sound mixed from frame 0
  } cases[] = {
      {"replace by id", {{2, &s.speech}}, 0, 0, 0, {0, 2}, {2}, &s.speech},
      {"a track without callback is ignored", {{5, nullptr}, {6, &s.speech}}, 0, 0, 0, {0, 1, 2}, {6}, &s.speech},
      {"removal: no track has a callback", {{2, nullptr}}, 0, 0, 0, {0, 2}, {}, nullptr},
      {"start frame 1 is frame 0", {{7, &s.tone440}}, 1, 0, 0, {0, 1, 2}, {7}, &s.tone440},
      {"start frame 11", {{7, &s.tone440}}, 11, 0, 0, {0, 1, 2}, {7}, &tenFrames},
      {"half a second of silence first", {{7, &s.tone440}}, -500, 0, 0, {0, 1, 2}, {7}, &halfSecond},
      {"rate override", {{7, &s.tone440}}, 0, 100, 2, {0, 1, 2}, {7}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteInput(three.bytes);
    std::vector<Source> sources(c.tracks.size());
    std::vector<KivoCompSoundTrack> tracks;
    // A null sound becomes a null source and so a track without a callback.
    for (size_t t = 0; t < c.tracks.size(); ++t) {
      sources[t].pcm = c.tracks[t].second;
      tracks.push_back(Track(c.tracks[t].first, c.tracks[t].second ? &sources[t] : nullptr));
    }
    ASSERT_GT(Mix(tracks, c.startFrame, c.numerator, c.denominator), 0u) << (seen.texts.empty() ? "" : seen.texts[0]);
    const Layout out = Parse(ReadBytes(output));
    ExpectCopied(three, out, c.kept);
    ASSERT_EQ(out.tracks, c.kept.size() + c.newIds.size());
    for (size_t i = 0; i < c.newIds.size(); ++i) EXPECT_EQ(out.ids[c.kept.size() + i], c.newIds[i]);
    // The override 100/2 must be stored in lowest terms as 50/1; without an override the input's
    // 25/1 stays.
    EXPECT_EQ(out.numerator, c.numerator ? 50u : 25u);
    EXPECT_EQ(out.denominator, 1u);
    ExpectPlays(output, kFrames);
    const auto newTrack = uint32_t(c.kept.size());

    if (c.sameAsFromStart) {
      // Points `output` at a second file for the reference run, so the mixed file is not
      // overwritten, and restores the name afterwards.
      const std::string mixed = output;
      output = folder.Name("reference.kv2");
      Source from{c.sameAsFromStart};
      // Mixes the padded sound from the first frame. If silence from the start frame is laid out
      // correctly, its packets equal those of the tone that was delayed by the mixer.
      ASSERT_GT(Mix({Track(c.newIds[0], &from)}), 0u);
      const Layout reference = Parse(ReadBytes(output));
      output = mixed;
      for (uint32_t n = 0; n < out.frames; ++n)
        EXPECT_EQ(out.split[n].blocks[newTrack], reference.split[n].blocks[reference.tracks - 1]) << n;
    }
    if (c.numerator) {
      // The sound is laid out for 50 frames per second: 1.2 s in all, 0.75 s in the first packet.
      uint64_t total = 0;
      for (const FrameBytes& f : out.split) total += f.decodedBytes[newTrack];
      // 60 frames at 50 fps last 1.2 s: 60 * 22050 * 2 / 50 = 52920 bytes. Laid out for the
      // input's 25 fps the total would be twice that.
      EXPECT_EQ(total, uint64_t{kFrames} * kRate * 2 / 50);
      EXPECT_GE(out.split[0].decodedBytes[newTrack], kRate * 2 * 3 / 4);
    }
  }
}

TEST_F(KivoTrackMixer, BadInputsAndFailuresLeaveTheOldOutput) {
  const Sounds& s = TheSounds();
  const std::vector<uint8_t> one = MakeFile({{1, &s.tone440}});
  // Where the index lies in the one-track file.
  const uint32_t flags = Le32(one, 36);
  // The last 12 bytes are the three tables of one word each for the single track; this file has
  // none of the optional header blocks that Parse allows for.
  const uint64_t index = 44 + (flags >> 24) * 4 + 4 + 12;
  // Returns a copy with one little-endian word replaced. An empty `b` means the good file, so
  // passing the result of another call applies two patches to the same copy.
  auto patched = [&](uint64_t at, uint32_t value, std::vector<uint8_t> b = {}) {
    if (b.empty()) b = one;
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
    return b;
  };
  // Raw entries with their flag bits. These shift a difference by at most 3, so a largest-frame
  // value taken from the differences less 4 is still below the true longest frame.
  const uint32_t frame0 = Le32(one, index), frame1 = Le32(one, index + 4), frame2 = Le32(one, index + 8);
  // A file kept after a cancel: 20 frames written of 60 laid out, the rest of the index 0.
  std::vector<uint8_t> kept = patched(8, 20);
  // Entries 0 to 20 stay, because entry 20 marks the end of the 20th frame; entries 21 to 60
  // become 0.
  std::fill(kept.begin() + index + 4 * 21, kept.begin() + index + 4 * 61, 0);
  // Cuts the file where the 20th frame ends; the size word is then set to match the shorter file.
  kept.resize(Le32(one, index + 4 * 20) & ~3u);
  for (int i = 0; i < 4; ++i) kept[4 + i] = uint8_t((kept.size() - 8) >> (8 * i));

  // Must outlive the table, whose entries keep a pointer to its characters.
  const std::string badText = "This file has bad frame size data.";
  struct Case {
    const char* name;
    std::vector<uint8_t> file;  // empty: no input file
    const char* message;        // null: the mix succeeds
    std::function<void()> before = {};
    int32_t cancelAt = -1;
  } cases[] = {
      {"input missing", {}, "Couldn't open input Kivo file."},
      {"not a main-format file", std::vector<uint8_t>(200, 'x'), "Input file isn't a Kivo file."},
      {"falling index entries", patched(index + 4, frame0 - 4), badText.c_str()},
      {"entries past the end of the file",
       patched(index + 4 * kFrames, uint32_t(one.size() + 4), patched(12, 0x10000000)), badText.c_str()},
      {"a frame above the largest frame", patched(12, std::max(frame1 - frame0, frame2 - frame1) - 4), badText.c_str()},
      {"a packet past its frame", patched(frame1 & ~3u, frame2 - frame1), "A frame's sound packets run past the end of the frame."},
      {"tables past the end of the file", patched(16, 1000000), "Error reading Kivo header."},
      {"no frames written", patched(8, 0), "The file doesn't contain any compressed frames yet."},
      {"a corrupt header", patched(20, 0), "The file has a corrupt header."},
      {"a file kept after a cancel", kept, nullptr},
      {"cancel from the callback", one, nullptr, nullptr, 5},
      {"temporary file not creatable", one, nullptr,
       [&] { output = folder.Name("missing/out.kv2"); }},
      {"disk full", one, "Error writing to disk - probably out of disk space.",
       [&] { ASSERT_EQ(symlink("/dev/full", (output + ".tmp").c_str()), 0); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have pointed `output` into a folder that does not exist.
    output = folder.Name("out.kv2");
    // The case without a file depends on this removal, as the previous case's input would still be
    // there.
    fs::remove(input);
    if (!c.file.empty()) WriteInput(c.file);
    folder.Write("out.kv2", "previous output");
    // Runs after the old output is in place and just before the mix, so a case can change the
    // output name or plant something under the temporary name.
    if (c.before) c.before();
    seen.cancelAt = c.cancelAt;
    Source speech{&s.speech};
    uint64_t size = Mix({Track(9, &speech)});
    seen.cancelAt = -1;
    // A null message does not by itself mean success: the cancel and the temporary file that
    // cannot be made have none in the table either, and are checked on their own below.
    const bool succeeds = !c.message && c.cancelAt < 0 && !c.before;
    const std::string name = c.name;
    // A cancel reports the same code as a whole run, so the returned size of 0 is what tells them
    // apart.
    EXPECT_EQ(failure, succeeds || c.cancelAt >= 0          ? KIVO_MIX_WRITTEN
                       : name == "temporary file not creatable" ? KIVO_MIX_NO_OUTPUT
                       : name == "disk full"                    ? KIVO_MIX_WRITE_FAILED
                                                                : KIVO_MIX_BAD_INPUT);
    if (succeeds) {
      EXPECT_EQ(size, fs::file_size(output));
      EXPECT_TRUE(seen.texts.empty());
      const Layout out = Parse(ReadBytes(output));
      EXPECT_EQ(out.frames, 20u) << "mixed up to the last frame written";
      ExpectPlays(output, 20);
      continue;
    }
    EXPECT_EQ(size, 0u);
    if (c.cancelAt >= 0) {
      EXPECT_TRUE(seen.texts.empty());
      // Frames count from 0, so a cancel at frame 5 comes after six progress calls.
      EXPECT_EQ(seen.frames.size(), size_t(c.cancelAt) + 1);
    } else if (c.message) {
      ASSERT_EQ(seen.texts.size(), 1u);
      EXPECT_EQ(seen.texts[0], c.message);
    } else {
      ASSERT_EQ(seen.texts.size(), 1u);
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test; the rest of the text may vary.
      EXPECT_EQ(seen.texts[0].rfind("Couldn't create temporary file.", 0), 0u) << seen.texts[0];
    }
    // Read by its fixed name, because one case has moved `output` elsewhere.
    EXPECT_EQ(folder.Read("out.kv2"), "previous output");
    // An existence check follows links and misses one whose target is gone, so the link itself is
    // looked for as well.
    EXPECT_FALSE(fs::exists(output + ".tmp") || fs::is_symlink(output + ".tmp"));
    EXPECT_FALSE(fs::exists(folder.Name("out.kv2.tmp")) || fs::is_symlink(folder.Name("out.kv2.tmp")));
  }
}

TEST_F(KivoTrackMixer, AFullDiskPartWayLeavesTheOldOutput) {
  const Sounds& s = TheSounds();
  WriteInput(MakeFile({{1, &s.tone440}}));
  folder.Write("out.kv2", "previous output");
  const uint64_t inputSize = fs::file_size(input);
  // The child may write files of half the input's size only; it reports whether the mix gave 0 with
  // the disk message.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With the signal ignored, a write past the size limit fails with an error the mixer can
    // report, instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    // Set in the child alone: a process cannot raise its hard limit again without privilege, so
    // the test process itself must not take it on.
    rlimit limit{inputSize / 2, inputSize / 2};
    setrlimit(RLIMIT_FSIZE, &limit);
    Source speech{&s.speech};
    std::vector<KivoCompSoundTrack> tracks = {Track(9, &speech)};
    Messages local;
    messages = &local;
    uint64_t size = KivoCompressMixTracks(input.c_str(), output.c_str(), 0, 0, 0, 0, 1, tracks.data(), Callback);
    bool right = size == 0 && local.texts.size() == 1 && local.texts[0] == "Error writing to disk - probably out of disk space.";
    // Leaves at once, without running destructors or the rest of the tests in the child; the
    // parent still needs the folder for its own checks.
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has meaning only if the child ended normally, so a crash counts as a failure
  // too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(folder.Read("out.kv2"), "previous output");
  EXPECT_FALSE(fs::exists(output + ".tmp"));
}

TEST_F(KivoTrackMixer, NoMemoryForItsBlockLeavesTheOldOutput) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
  const Sounds& s = TheSounds();
  std::vector<uint8_t> file = MakeFile({{1, &s.tone440}});
  // Raises only the header's largest-frame word, at byte 12. A value above the real longest frame
  // passes the checks, so the run gets as far as asking for the buffer.
  for (int i = 0; i < 4; ++i) file[12 + i] = uint8_t(0x10000000u >> (8 * i));  // largest frame 256 MB
  WriteInput(file);
  folder.Write("out.kv2", "previous output");
  // The child may map 64 MB more than it has: the block with a 256 MB frame buffer cannot be had.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first number in this Linux file is the process's whole address space in pages, which is
    // what the limit below counts.
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    // The allowance is today's size plus 64 MB: room for small allocations, but not for 256 MB.
    rlimit limit{pages * uint64_t(sysconf(_SC_PAGESIZE)) + (64 << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    Source speech{&s.speech};
    std::vector<KivoCompSoundTrack> tracks = {Track(9, &speech)};
    Messages local;
    messages = &local;
    uint64_t size = KivoCompressMixTracks(input.c_str(), output.c_str(), 0, 0, 0, 0, 1, tracks.data(), Callback);
    // The message must be the one for memory, which shows that the run stopped there and not at a
    // write.
    _exit(size == 0 && local.texts.size() == 1 && local.texts[0] == "Out of memory!" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(folder.Read("out.kv2"), "previous output");
  EXPECT_FALSE(fs::exists(output + ".tmp"));
}

// Touches neither file and reports failure, which sends the mixer down the path that keeps the
// temporary name.
PathResult FailingReplace(const char*, const char*) { return PATH_FAILED; }

TEST_F(KivoTrackMixer, AFailedRenameKeepsBothFiles) {
  const Sounds& s = TheSounds();
  WriteInput(MakeFile({{1, &s.tone440}}));
  folder.Write("out.kv2", "previous output");
  KivoCompMixReplaceFile = FailingReplace;
  Source speech{&s.speech};
  uint64_t size = Mix({Track(9, &speech)});
  const std::string temp = output + ".tmp";
  // The failure code is set although a size is returned, so a caller that looks at the size alone
  // would miss that the output is still the old file.
  EXPECT_EQ(failure, KIVO_MIX_NO_OUTPUT);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0], "Kivo couldn't overwrite, '" + output + "', so the new Kivo file is called: '" + temp + "'.");
  EXPECT_EQ(folder.Read("out.kv2"), "previous output");
  ASSERT_TRUE(fs::exists(temp));
  EXPECT_EQ(size, fs::file_size(temp));
  ExpectPlays(temp, kFrames);
}

TEST_F(KivoTrackMixer, OffsetsSameFilesTooManyTracksAndDrySources) {
  const Sounds& s = TheSounds();
  const std::vector<uint8_t> one = MakeFile({{1, &s.tone440}});

  // A video appended to an executable: mixed from its offset; one byte further it is no file.
  std::vector<uint8_t> joined(1000, 0x7F);
  joined.insert(joined.end(), one.begin(), one.end());
  WriteInput(joined);
  Source speech{&s.speech};
  std::vector<KivoCompSoundTrack> tracks = {Track(9, &speech)};
  EXPECT_GT(KivoCompressMixTracks(input.c_str(), output.c_str(), 1000, 0, 0, 0, 1, tracks.data(), Callback), 0u);
  // The result is compared with the plain video, since the 1000 bytes in front of it are not
  // carried over.
  ExpectCopied(Parse(one), Parse(ReadBytes(output)), {0});
  // One byte into the video, exactly at the end of the file, and one byte past the end.
  for (uint64_t offset : {uint64_t{1001}, uint64_t(joined.size()), uint64_t(joined.size()) + 1}) {
    seen.texts.clear();
    // `tracks` holds the address of this object, so assigning to it rewinds the sound without
    // building the list again.
    speech = Source{&s.speech};
    EXPECT_EQ(KivoCompressMixTracks(input.c_str(), output.c_str(), offset, 0, 0, 0, 1, tracks.data(), Callback,
                                    &failure),
              0u);
    ASSERT_EQ(seen.texts.size(), 1u);
    EXPECT_EQ(seen.texts[0], "Input file isn't a Kivo file.");
    EXPECT_EQ(failure, KIVO_MIX_BAD_INPUT);
  }

  // Input and output the same file: mixed in place.
  WriteInput(one);
  speech = Source{&s.speech};
  seen.texts.clear();
  // Works because the input is read while the result grows under another name, and is replaced
  // only at the end.
  EXPECT_GT(KivoCompressMixTracks(input.c_str(), input.c_str(), 0, 0, 0, 0, 1, tracks.data(), Callback), 0u);
  EXPECT_EQ(Parse(ReadBytes(input)).tracks, 2u);
  EXPECT_FALSE(fs::exists(input + ".tmp"));

  // The input is the output's temporary file: refused, the input untouched.
  const std::string tempInput = output + ".tmp";
  WriteInput(one, tempInput);
  speech = Source{&s.speech};
  seen.texts.clear();
  EXPECT_EQ(KivoCompressMixTracks(tempInput.c_str(), output.c_str(), 0, 0, 0, 0, 1, tracks.data(), Callback, &failure),
            0u);
  EXPECT_EQ(failure, KIVO_MIX_NO_OUTPUT);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0].rfind("Couldn't create temporary file.", 0), 0u);
  // Creating the temporary file here would have emptied the input before it was read.
  EXPECT_EQ(ReadBytes(tempInput), one);
  // Removed so that the later check for a leftover temporary file looks at the mixer's own work.
  fs::remove(tempInput);

  // Kept plus new tracks above 256, and a rate the reader refuses.
  WriteInput(one);
  folder.Write("out.kv2", "previous output");
  std::vector<Source> many(256, Source{&s.speech});
  std::vector<KivoCompSoundTrack> manyTracks;
  // Ids 100 to 355 match no old track, so the kept one stays and the total is 1 + 256 = 257, one
  // above the limit.
  for (uint32_t t = 0; t < 256; ++t) manyTracks.push_back(Track(100 + t, &many[t]));
  seen.texts.clear();
  EXPECT_EQ(Mix(manyTracks), 0u);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0], "A Kivo file holds at most 256 sound tracks.");
  EXPECT_EQ(failure, KIVO_MIX_BAD_LAYOUT);
  speech = Source{&s.speech};
  // 20002 / 2 = 10001 frames per second, just above the limit although neither term alone says so.
  EXPECT_EQ(Mix(tracks, 0, 20002, 2), 0u);
  EXPECT_EQ(failure, KIVO_MIX_BAD_LAYOUT);
  ASSERT_EQ(seen.texts.size(), 1u);
  EXPECT_EQ(seen.texts[0], "The frame rate must not be above 10000 frames per second.");
  EXPECT_EQ(folder.Read("out.kv2"), "previous output");
  EXPECT_FALSE(fs::exists(output + ".tmp"));

  // A source that runs dry at once: silence up to the encoder's first block, then empty packets.
  std::vector<int16_t> nothing;
  // Its first read already returns 0, so the mixer gets no sample at all from the caller.
  Source dry{&nothing};
  ASSERT_GT(Mix({Track(9, &dry)}), 0u);
  EXPECT_EQ(failure, KIVO_MIX_WRITTEN);
  const Layout out = Parse(ReadBytes(output));
  ASSERT_TRUE(out.ok);
  EXPECT_GT(out.split[0].packetBytes[1], 8u);
  for (uint32_t n = 1; n < out.frames; ++n) EXPECT_EQ(out.split[n].packetBytes[1], 4u) << n;
  for (int16_t v : TrackPcm(out, 1)) ASSERT_EQ(v, 0);
  ExpectPlays(output, kFrames);
  EXPECT_EQ(KivoCompressMixTracks(input.c_str(), output.c_str(), 0, 0, 0, 0, 0, tracks.data(), Callback), 0u)
      << "no tracks: nothing written";
}

TEST_F(KivoTrackMixer, TheTestToolMixesWavFilesAndRemovesTracks) {
  const std::string tool = std::string(ZEL_BUILD_DIR) + "/testing/kivo_mix_tracks";
  if (!fs::exists(tool)) GTEST_SKIP() << "the tool is not built";
  const Sounds& s = TheSounds();
  WriteInput(MakeFile({{1, &s.tone440}, {2, &s.tone880}}));
  const std::string wav = folder.Name("tone.wav"), log = folder.Name("log.txt");
  ASSERT_EQ(std::system(("sox -R -n -r 32000 -c 2 -b 16 " + wav + " synth 2 sine 300 2>/dev/null").c_str()), 0);
  // `2=-` removes the track with id 2, and `5=` adds the WAV file as id 5.
  const std::string command = tool + " '" + input + "' '" + output + "' 2=- level=7 5='" + wav + "' > '" + log + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << folder.Read("log.txt");
  EXPECT_EQ(folder.Read("log.txt"), "result: " + std::to_string(fs::file_size(output)) + " bytes\n");
  const Layout out = Parse(ReadBytes(output));
  EXPECT_EQ(out.ids, (std::vector<uint32_t>{1, 5}));
  // The low 16 bits must hold the WAV file's 32000 Hz, and 0x20000000 is the stereo bit that
  // TrackPcm reads.
  EXPECT_EQ(out.rates[1], 32000u | 0x20000000u | 0x40000000u | 0x10000000u);
  ExpectPlays(output, kFrames);

  // With no input file the tool must exit with a nonzero status, and its log must show the mixer's
  // message before the size of 0.
  ASSERT_NE(std::system((tool + " '" + folder.Name("none.kv2") + "' '" + output + "' 2=- > '" + log + "'").c_str()), 0);
  EXPECT_EQ(folder.Read("log.txt"), "message: Couldn't open input Kivo file.\nresult: 0 bytes\n");
}

}  // namespace
