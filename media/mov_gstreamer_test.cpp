// QuickTime files of another writer: GStreamer's qtmux with its raw RGB, UYVY, v210, PNG and JPEG
// video and its PCM sound, each against what GStreamer itself makes of the same source (videoconvert
// without dithering, djpeg for JPEG samples, the audiotestsrc capture). Skipped when gst-launch-1.0
// with qtmux (GStreamer's good plug-ins) is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/media/iso_box.h"
#include "host/media/media_file.h"
#include "host/sys/byte_source.h"
#include "media/audio_input.h"
#include "media/input.h"
#include "media/mf_audio_reader.h"
#include "media/mov_sound.h"
#include "media/mov_video.h"
#include "platform/testing/test_temp_folder.h"

namespace {

bool HasQtmux() {
  static const bool has = std::system("gst-inspect-1.0 qtmux > /dev/null 2>&1") == 0;
  return has;
}

bool RunPipeline(const std::string& pipeline) { return std::system(("timeout 120 gst-launch-1.0 -q " + pipeline + " > /dev/null 2>&1").c_str()) == 0; }

// The sources: a test pattern, or a wallpaper photo scaled to the size (empty when not installed).
std::string Source(const std::string& kind, uint32_t width, uint32_t height) {
  const std::string size = ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
  if (kind == "photo") {
    const char* photo = "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg";
    if (std::system((std::string("test -r ") + photo).c_str()) != 0) return "";
    return std::string("filesrc location=") + photo + " ! jpegdec ! videoconvert ! videoscale ! video/x-raw" + size +
           " ! imagefreeze num-buffers=2 ! video/x-raw,framerate=25/1";
  }
  return "videotestsrc num-buffers=2 pattern=smpte ! video/x-raw" + size + ",framerate=25/1";
}

struct Movie {
  std::string path;
  MovVideo* video = nullptr;
  explicit Movie(const std::string& p) : path(p), video(MovOpenVideo(p.c_str(), 1)) {}
  ~Movie() { MovCloseVideo(video); }
};

const char* const kSources[] = {"pattern", "photo"};
const uint32_t kWidths[] = {64, 62, 1920};
constexpr uint32_t kHeight = 16;  // the least height qtmux takes for raw video

// Each frame of the movie in `format` against the reference frames videoconvert writes in `refFormat`;
// compare(video, reference bytes of one frame) checks one frame.
template <class Compare>
void EachCase(const char* format, const char* encoder, const char* refFormat, uint32_t refBytesPerPixel, Compare compare) {
  if (!HasQtmux()) GTEST_SKIP() << "GStreamer's qtmux (gstreamer1.0-plugins-good) is not installed";
  TestTempFolder folder;
  for (const char* kind : kSources) {
    for (uint32_t width : kWidths) {
      const std::string source = Source(kind, width, kHeight);
      if (source.empty()) continue;
      const std::string mov = folder.Name("clip.mov"), ref = folder.Name("clip.ref");
      const std::string caps = ",width=" + std::to_string(width) + ",height=" + std::to_string(kHeight) + ",framerate=25/1";
      // YCbCr in the colorimetry the reader takes for pictures below 720 lines without a 'colr' atom,
      // which qtmux does not write.
      const bool ycbcr = !std::strcmp(format, "UYVY") || !std::strcmp(format, "v210");
      const std::string formatCaps = "video/x-raw,format=" + std::string(format) + caps + (ycbcr ? ",colorimetry=bt601" : "");
      const std::string pipeline = source + " ! videoconvert dither=none ! " + formatCaps + " ! tee name=t ! queue ! " +
                                   formatCaps + " ! " + encoder + "qtmux ! filesink location=" + mov +
                                   " t. ! queue ! videoconvert dither=none chroma-mode=none ! video/x-raw,format=" + refFormat +
                                   " ! filesink location=" + ref;
      ASSERT_TRUE(RunPipeline(pipeline)) << pipeline;
      const std::string reference = folder.Read("clip.ref");
      const size_t frameBytes = size_t(width) * kHeight * refBytesPerPixel;
      ASSERT_EQ(reference.size(), 2 * frameBytes) << kind << " " << width;
      Movie m(mov);
      ASSERT_TRUE(m.video) << format << " " << kind << " " << width;
      ASSERT_EQ(m.video->width, width);
      for (uint32_t f = 0; f < 2; ++f) {
        ASSERT_EQ(MovReadVideoFrame(m.video), 1) << format << " " << kind << " " << width;
        compare(m.video, reinterpret_cast<const uint8_t*>(reference.data()) + f * frameBytes, width,
                std::string(format) + " " + kind + " " + std::to_string(width));
      }
    }
  }
}

void ExpectBgraWithin(const MovVideo* v, const uint8_t* ref, uint32_t width, const std::string& what, int tolerance) {
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(v->frame[size_t(y) * v->outputPitch + x * 4 + c], ref[(size_t(y) * width + x) * 4 + c], tolerance)
            << what << " at " << x << "," << y << " channel " << c;
}

TEST(MovGStreamer, RawRgbAndPngEqualTheSource) {
  for (const char* encoder : {"", "pngenc ! "}) {
    EachCase(*encoder ? "RGBA" : "RGB", encoder, "BGRA", 4,
             [](const MovVideo* v, const uint8_t* ref, uint32_t width, const std::string& what) {
               ExpectBgraWithin(v, ref, width, what, 0);
             });
  }
}

// videoconvert's 8-bit YCbCr conversion strays from the exact BT.601 result by up to 6 (Y 210, Cb 72,
// Cr 137 gives R, G, B 237, 236, 111 where the exact values round to 240, 241, 113), so the bound
// here is 8; the reader's conversion is held to the exact one within 1 by the builder's tests.
TEST(MovGStreamer, UyvyNearVideoconvert) {
  EachCase("UYVY", "", "BGRA", 4, [](const MovVideo* v, const uint8_t* ref, uint32_t width, const std::string& what) {
    EXPECT_EQ(v->codec, HostFourcc("2vuy"));
    ExpectBgraWithin(v, ref, width, what, 8);
  });
}

TEST(MovGStreamer, V210WithinOneIn256OfVideoconvert) {
  EachCase("v210", "", "ARGB64", 8, [](const MovVideo* v, const uint8_t* ref, uint32_t width, const std::string& what) {
    // The 16-bit staging rows ('b64a', big-endian) against videoconvert's native-endian A, R, G, B.
    const uint8_t* staging = v->frame + size_t(v->outputPitch) * v->height;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 1; c < 4; ++c) {
          const uint8_t* s = staging + size_t(y) * v->stagingPitch + x * 8 + c * 2;
          uint16_t r;
          std::memcpy(&r, ref + (size_t(y) * width + x) * 8 + c * 2, 2);
          ASSERT_NEAR(s[0] << 8 | s[1], r, 256) << what << " at " << x << "," << y << " channel " << c;
        }
  });
}

TEST(MovGStreamer, JpegWithinThreeOfDjpeg) {
  EachCase("I420", "jpegenc ! ", "BGRA", 4, [](const MovVideo* v, const uint8_t*, uint32_t width, const std::string& what) {
    // djpeg's decode of the frame just read.
    const MovTrack& t = v->file->tracks[v->file->videoTrack];
    const MovSampleEntry& s = t.samples[v->nextFrame - 1];
    std::string jpeg(s.size, '\0');
    ASSERT_EQ(MovReadAt(v->file, s.offset, jpeg.data(), s.size), s.size);
    TestTempFolder folder;
    folder.Write("f.jpg", jpeg);
    ASSERT_EQ(std::system(("djpeg -nosmooth -pnm -outfile '" + folder.Name("f.ppm") + "' '" + folder.Name("f.jpg") + "'").c_str()), 0);
    const std::string ppm = folder.Read("f.ppm");
    const size_t header = ppm.size() - size_t(width) * kHeight * 3;
    std::vector<uint8_t> ref;
    for (size_t i = header; i + 2 < ppm.size(); i += 3) ref.insert(ref.end(), {uint8_t(ppm[i + 2]), uint8_t(ppm[i + 1]), uint8_t(ppm[i]), 255});
    ExpectBgraWithin(v, ref.data(), width, what, 3);
  });
}

TEST(MovGStreamer, PcmEqualsTheCapture) {
  if (!HasQtmux()) GTEST_SKIP() << "GStreamer's qtmux (gstreamer1.0-plugins-good) is not installed";
  const struct {
    const char* format;
    uint32_t bytes;
    bool bigEndian, flipSign;
  } cases[] = {{"S16LE", 2, false, false}, {"S16BE", 2, true, false}, {"S24LE", 3, false, false},
               {"S24BE", 3, true, false},  {"S32LE", 4, false, false}, {"S32BE", 4, true, false},
               {"U8", 1, false, false},    {"S8", 1, false, true}};
  TestTempFolder folder;
  for (const auto& c : cases) {
    const std::string mov = folder.Name("a.mov"), ref = folder.Name("a.raw");
    const std::string pipeline =
        "videotestsrc num-buffers=25 ! video/x-raw,format=RGB,width=16,height=16,framerate=25/1 ! qtmux name=m ! "
        "filesink location=" + mov + " audiotestsrc num-buffers=10 wave=ticks ! audio/x-raw,format=" + c.format +
        ",rate=48000,channels=2 ! tee name=t ! queue ! m. t. ! queue ! filesink location=" + ref;
    ASSERT_TRUE(RunPipeline(pipeline)) << c.format;
    std::string want = folder.Read("a.raw");
    for (size_t i = 0; i + c.bytes <= want.size(); i += c.bytes) {
      if (c.bigEndian) std::reverse(want.begin() + long(i), want.begin() + long(i + c.bytes));
      if (c.flipSign) want[i] = char(want[i] ^ 0x80);
    }
    MovSound* sound = MovOpenSound(mov.c_str());
    ASSERT_TRUE(sound) << c.format;
    EXPECT_EQ(sound->bits, c.bytes * 8) << c.format;
    EXPECT_EQ(sound->channels, 2u);
    EXPECT_EQ(sound->totalBytes, 48000u * 2 * c.bytes) << c.format;
    MovSeekSound(sound, 0);
    std::string got;
    std::vector<uint8_t> buffer(6000);
    while (uint32_t n = MovReadSound(sound, buffer.data(), uint32_t(buffer.size())))
      got.append(reinterpret_cast<char*>(buffer.data()), n);
    MovCloseSound(sound);
    ASSERT_EQ(got.size(), want.size()) << c.format;
    EXPECT_TRUE(got == want) << c.format;
  }
}

// H.264 (x264enc) with PCM sound in a MOV goes to the system media reader: the sound format the
// container states in every field, what the input and the audio input report of it, and the samples
// as captured.
TEST(MovGStreamer, H264WithPcmSoundReportsItsSoundFormat) {
  if (!HasQtmux() || std::system("gst-inspect-1.0 x264enc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's qtmux or x264enc (gstreamer1.0-plugins-good, -ugly) is not installed";
  const struct {
    const char* format;
    uint32_t bytes;
    bool bigEndian, signed8;
  } cases[] = {{"S16LE", 2, false, false}, {"S16BE", 2, true, false}, {"U8", 1, false, false},
               {"S8", 1, false, true},     {"S24LE", 3, false, false}, {"S32BE", 4, true, false}};
  TestTempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string mov = folder.Name("clip.mov"), ref = folder.Name("clip.raw");
    ASSERT_TRUE(RunPipeline("videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! x264enc ! "
                            "qtmux name=m ! filesink location=" + mov + " audiotestsrc num-buffers=2 wave=ticks ! "
                            "audio/x-raw,format=" + c.format + ",rate=48000,channels=2 ! tee name=t ! queue ! m. t. ! "
                            "queue ! filesink location=" + ref));
    {
      HostFileSource file(mov.c_str());
      HostMediaFile media;
      ASSERT_TRUE(HostMediaOpen(file.source, &media));
      EXPECT_EQ(media.hasVideo, 1);
      ASSERT_EQ(media.hasAudio, 1);
      EXPECT_EQ(media.audio.codec, HOST_AUDIO_PCM);
      EXPECT_EQ(media.audio.rate, 48000u);
      EXPECT_EQ(media.audio.channels, 2u);
      EXPECT_EQ(media.audio.bits, c.bytes * 8);
      EXPECT_EQ(media.audio.sampleBytes, c.bytes);
      EXPECT_EQ(media.audio.bigEndian, c.bigEndian ? 1 : 0);
      EXPECT_EQ(media.audio.isFloat, 0);
      EXPECT_EQ(media.audio.signed8, c.signed8 ? 1 : 0);
    }
    InputRecord* input = InputOpen(mov.c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->formatCode, INPUT_FORMAT_MF);
    EXPECT_EQ(input->sourceFrameCount, 5u);
    EXPECT_EQ(input->hasAudio, 1);
    const uint32_t sourceKind = input->sourceKind;
    InputClose(input);
    AudioInRecord* audio = AudioInOpen(mov.c_str(), 0, 0, sourceKind & AUDIOIN_SELECTOR_MASK, 0, 0, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_STREQ(audio->formatText, "Windows Media");
    EXPECT_EQ(audio->sourceRate, 48000u);
    EXPECT_EQ(audio->sourceChannels, 2u);
    EXPECT_EQ(audio->sourceBits, c.bytes * 8);
    EXPECT_EQ(audio->sourceIsFloat, 0);
    AudioInClose(audio);
    // The reader delivers little-endian samples, 8-bit ones unsigned.
    std::string want = folder.Read("clip.raw");
    for (size_t i = 0; i + c.bytes <= want.size(); i += c.bytes) {
      if (c.bigEndian) std::reverse(want.begin() + long(i), want.begin() + long(i + c.bytes));
      if (c.signed8) want[i] = char(want[i] ^ 0x80);
    }
    MfAudioReader* reader = MfAudioReaderOpen(mov.c_str());
    ASSERT_NE(reader, nullptr);
    std::string got(reader->totalBytes, '\0');
    uint32_t total = 0;
    for (uint32_t n; total < got.size() && (n = MfAudioReaderRead(reader, &got[total], uint32_t(got.size() - total)));)
      total += n;
    MfAudioReaderClose(reader);
    // The sound is as long as the video: silence follows the capture.
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
  }
}

}  // namespace
