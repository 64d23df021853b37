// Cut and damaged media files at the input. A MOV (qtmux, the movie box last), an MP4 with its movie
// box first (mp4mux) and an AVI cut at every box or chunk boundary, and a MOV with its movie box
// damaged, are refused with "Error opening: ..." and the container's reason, or read in part: the
// frames that are in the file as the whole file gives them, then the source read's message. None is
// read as sound alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/media/media_writers.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/testing/input_frames.h"
#include "platform/testing/test_temp_folder.h"

namespace {

std::vector<std::string> gMessages;
int32_t Collect(const char* text, int32_t kind) {
  if (kind != INPUT_MESSAGE_STATUS) gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

uint32_t Be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
void PutBe32(std::string* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// The start and end of every box of an ISO base media file, into the boxes that hold boxes.
void BoxBoundaries(const std::string& b, size_t at, size_t end, std::vector<size_t>* out) {
  while (at + 8 <= end) {
    const size_t size = Be32(b, at);
    const std::string type = b.substr(at + 4, 4);
    if (size < 8 || size > end - at) break;
    out->push_back(at);
    out->push_back(at + size);
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts")
      BoxBoundaries(b, at + 8, at + size, out);
    at += size;
  }
}

// The same for the chunks of a RIFF file, into its lists.
void ChunkBoundaries(const std::string& b, size_t at, size_t end, std::vector<size_t>* out) {
  while (at + 8 <= end) {
    const size_t size = Le32(b, at);
    const size_t next = std::min(end, at + 8 + size + (size & 1));
    out->push_back(at);
    out->push_back(next);
    const std::string id = b.substr(at, 4);
    if (id == "RIFF" || id == "LIST") ChunkBoundaries(b, at + 12, next, out);
    at = next;
  }
}

bool Gst(const std::string& pipeline) {
  return std::system(("timeout 120 gst-launch-1.0 -q " + pipeline + " > /dev/null 2>&1").c_str()) == 0;
}

// Opens `name` and reads it: true when it opened. A refusal must be one "Error opening" message with a
// reason; an opened file must not be sound alone, and it delivers the frames of `whole` until a read
// gives the source read's message. `partial` counts the reads that stopped so.
bool OpenAndRead(const std::string& name, const std::vector<std::vector<uint8_t>>& whole, int* partial) {
  gMessages.clear();
  InputRecord* r = InputOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  if (!r) {
    EXPECT_EQ(gMessages.size(), 1u);
    if (!gMessages.empty()) {
      EXPECT_EQ(gMessages[0].rfind("2 Error opening: " + name + "\n\n", 0), 0u) << gMessages[0];
    }
    return false;
  }
  EXPECT_NE(r->formatCode, INPUT_FORMAT_SOUND_ONLY);
  for (size_t n = 0; !r->end && InputReadFrame(r); ++n) {
    if (!gMessages.empty()) {
      ++*partial;
      break;
    }
    EXPECT_TRUE(n < whole.size() && InputTestDelivered(r) == whole[n]) << n;
  }
  InputClose(r);
  return true;
}

TEST(InputDamaged, CutAtEveryBoundary) {
  TestTempFolder folder;
  struct File {
    std::string name;
    bool iso;
  };
  std::vector<File> files;
  // An AVI of RGB frames and PCM sound through our writer.
  {
    HostAviWriter* w = HostAviWriterOpen(folder.Name("clip.avi").c_str(), 8, 8, 24, 10, 1, 0);
    ASSERT_NE(w, nullptr);
    HostAviSetAudio(w, 8000, 1, 16);
    std::vector<uint8_t> frame(8 * 8 * 3), sound(1600);
    for (uint32_t n = 0; n < 6; ++n) {
      frame.assign(frame.size(), uint8_t(40 * n));
      HostAviWriteAudio(w, sound.data(), sound.size());
      HostAviWriteVideo(w, frame.data(), frame.size());
    }
    ASSERT_TRUE(HostAviWriterClose(w, true));
    files.push_back({"clip.avi", false});
  }
  if (std::system("gst-inspect-1.0 x264enc > /dev/null 2>&1 && gst-inspect-1.0 qtmux > /dev/null 2>&1") == 0) {
    const std::string video = "videotestsrc num-buffers=8 pattern=ball ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
                              "x264enc key-int-max=4 ! ";
    ASSERT_TRUE(Gst(video + "qtmux name=m ! filesink location=" + folder.Name("clip.mov") +
                    " audiotestsrc num-buffers=2 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! queue ! m."));
    ASSERT_TRUE(Gst(video + "mp4mux faststart=true ! filesink location=" + folder.Name("first.mp4")));
    files.push_back({"clip.mov", true});
    files.push_back({"first.mp4", true});
  }
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string bytes = folder.Read(f.name);
    const std::vector<std::vector<uint8_t>> whole = InputTestAllFrames(folder.Name(f.name), nullptr, nullptr);
    ASSERT_FALSE(whole.empty());
    std::vector<size_t> cuts;
    if (f.iso) BoxBoundaries(bytes, 0, bytes.size(), &cuts);
    else ChunkBoundaries(bytes, 0, bytes.size(), &cuts);
    cuts.push_back(bytes.size() - 1);
    const std::string cutName = folder.Name("cut" + f.name.substr(f.name.find('.')));
    int partial = 0;
    for (size_t cut : cuts) {
      if (cut == 0 || cut >= bytes.size()) continue;
      SCOPED_TRACE(cut);
      folder.Write(cutName.substr(cutName.rfind('/') + 1), bytes.substr(0, cut));
      OpenAndRead(cutName, whole, &partial);
    }
    // With the movie box first, a file cut in its media reads the frames before the cut.
    if (f.name == "first.mp4") {
      EXPECT_GT(partial, 0);
    }
  }
}

TEST(InputDamaged, DamagedMovieBoxIsAnErrorWithItsReason) {
  if (std::system("gst-inspect-1.0 x264enc > /dev/null 2>&1 && gst-inspect-1.0 qtmux > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's qtmux or x264enc (gstreamer1.0-plugins-good, -ugly) is not installed";
  TestTempFolder folder;
  ASSERT_TRUE(Gst("videotestsrc num-buffers=8 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! x264enc ! qtmux name=m ! "
                  "filesink location=" + folder.Name("clip.mov") +
                  " audiotestsrc num-buffers=2 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! queue ! m."));
  const std::string bytes = folder.Read("clip.mov");
  const size_t moov = bytes.find("moov") - 4, trak = bytes.find("trak", moov) - 4;
  const size_t entry = bytes.find("avc1", moov), stco = bytes.find("stco", moov);
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
    const char* reason;
  } cases[] = {
      {"movie box past the end", moov, 0xFFFFFF00, "cut short"},
      {"track past the movie box", trak, Be32(bytes, trak) + 4096, "movie header (moov) is damaged"},
      {"video entry without a code", entry, 0, "sample description is damaged"},
      {"chunk past the end", stco + 12, 0x7FFFFFF0, "video track is damaged"},
  };
  int partial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = bytes;
    PutBe32(&damaged, c.at, c.value);
    folder.Write("damaged.mov", damaged);
    EXPECT_FALSE(OpenAndRead(folder.Name("damaged.mov"), {}, &partial));
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_NE(gMessages[0].find(c.reason), std::string::npos) << gMessages[0];
  }
  // Cut by one byte.
  folder.Write("cut.mov", bytes.substr(0, bytes.size() - 1));
  EXPECT_FALSE(OpenAndRead(folder.Name("cut.mov"), {}, &partial));
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_NE(gMessages[0].find("The file is cut short"), std::string::npos) << gMessages[0];
}

}  // namespace
