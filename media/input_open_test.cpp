/*
 * Tests of opening input files, run on small files built in a temporary folder that is the current
 * one, so that bare names work. KivoFile, Png and the sound and executable builders make the
 * inputs; Open runs InputOpen, keeps the fields of interest and closes the record. Messages pass
 * through the Collect callback into a global list, which Open clears before each call. Different
 * widths tell the test videos apart, so a test can see which file or offset was read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/sys/testing/pe_test_file.h"
#include "kivo/runtime/testing/kivo_test_image.h"
#include "media/input.h"
#include "media/input_read.h"
#include "media/korva_services.h"
#include "media/testing/wav_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/testing/self_play_test_file.h"
#include "stillimage/png.h"

namespace {

std::vector<std::string> gMessages;
// Puts the message kind before the text, so an expected "2 Error opening: clip" checks both at
// once.
int32_t Collect(const char* text, int32_t kind) {
  gMessages.push_back(std::to_string(kind) + " " + text);
  return 0;
}

using Folder = TestCurrentTempFolder;

// A main-format file of `frames` frames of the given size and revision.
std::string KivoFile(uint32_t width, const char (&magic)[5] = "VK2j", uint32_t frames = 3, uint32_t flags = 0,
                     uint32_t tracks = 0) {
  KivoTestImageOptions options;
  options.magic = KivoMagic(magic);
  options.width = width;
  options.height = 32;
  options.flags = flags;
  options.tracks = tracks;
  // Frames hold zeros, 64 bytes plus 4 for each sound track, so the size of the file does not
  // depend on the width.
  std::vector<KivoTestFrame> list(frames, KivoTestFrame{std::vector<uint8_t>(tracks * 4 + 64, 0), true});
  std::vector<uint8_t> bytes = KivoTestMakeImage(options, list);
  return std::string(bytes.begin(), bytes.end());
}

std::string PadTo512(std::string bytes) {
  // Rounds up to a multiple of 512: 600 bytes become 1024, while 512 stay 512.
  bytes.resize((bytes.size() + 511) / 512 * 512, '\0');
  return bytes;
}

// Holds copies, so it stays valid after Open has closed the record.
struct Result {
  bool opened = false;
  std::string formatText, name;
  int32_t formatCode = 0;
  uint32_t width = 0;
  uint64_t offset = 0;
  std::vector<std::string> messages;
};

// Opens with no flags, forced rates or filters. When the open fails, the result carries the
// messages and default values.
Result Open(const std::string& name, const FrameRangeList* include = nullptr) {
  gMessages.clear();
  Result result;
  InputRecord* r = InputOpen(name.c_str(), 0, 0, 0, 0, 0, nullptr, 0, include, nullptr, Collect);
  result.messages = gMessages;
  if (!r) return result;
  result.opened = true;
  result.formatText = r->formatText;
  result.name = r->name;
  result.formatCode = r->formatCode;
  result.width = r->sourceWidth;
  result.offset = r->executableOffset;
  InputClose(r);
  return result;
}

// Makes the picture in a temporary folder of its own and returns the bytes, so the test can write
// them under any name it likes.
std::string Png(int32_t width, int32_t height) {
  std::vector<uint32_t> rows(size_t(width) * height, 0xFF336699u);
  TestTempFolder folder;
  EXPECT_EQ(ImgPngSaveBuffer(folder.Name("a.png").c_str(), rows.data(), width * 4, width, height, IMG_PNG_DEFAULT_FLAGS, 0), 0);
  return folder.Read("a.png");
}

TEST(InputOpen, RevisionTexts) {
  Folder folder;
  const struct {
    // An array of five characters and not a pointer, because KivoFile takes its magic as a
    // reference to such an array.
    const char magic[5];
    const char* text;
  } cases[] = {{"VK2f", "Kivo 2 (deprecated)"}, {"VK2g", "Kivo 2.2"}, {"VK2h", "Kivo 2.3"}, {"VK2i", "Kivo 2.3d"},
               {"VK2j", "Kivo 2.5"},            {"VK2k", "Kivo 2.6"}, {"VK2m", "Kivo 2.7"}, {"VK2n", "Kivo 2.8"},
               {"KVOk", "Kivo 1.1"},            {"KVOi", "Kivo 1"},   {"KVOf", "Kivo 1"}};
  for (const auto& c : cases) {
    folder.Write("clip.kv2", KivoFile(64, c.magic));
    Result r = Open("clip.kv2");
    ASSERT_TRUE(r.opened) << c.magic << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(r.formatText, c.text) << c.magic;
    EXPECT_EQ(r.formatCode, INPUT_FORMAT_KIVO);
  }
}

// Without extension the main-format probe tries .kvo, then .kv2; then the other probes go on.
TEST(InputOpen, DefaultExtensions) {
  Folder folder;
  // With no extension the missing file passes the "File not found" test, so the refusal comes from
  // the probes.
  EXPECT_EQ(Open("clip").messages, std::vector<std::string>{"2 Error opening: clip"});
  folder.Write("clip.kv2", KivoFile(96));
  Result r = Open("clip");
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.name, "clip.kv2");
  EXPECT_EQ(r.width, 96u);
  // Both files exist now, and .kvo wins because it is the first default extension.
  folder.Write("clip.kvo", KivoFile(64));
  r = Open("clip");
  EXPECT_EQ(r.name, "clip.kvo");
  EXPECT_EQ(r.width, 64u);
  // A main-format file under another name is found by the content probes.
  folder.Write("video.bin", KivoFile(80));
  // The .bin extension is in no row of the extension table, so this open depends on the content
  // probes.
  EXPECT_EQ(Open("video.bin").width, 80u);
}

TEST(InputOpen, MessagesOfRefusals) {
  Folder folder;
  folder.Write("clip.mov", "not a movie");
  folder.Write("clip.krv", "KRV");
  folder.Write("one.png", "x");
  folder.Write("still.png", Png(3, 2));
  // A range that starts past the single frame of a still, so the probe accepts the file and the
  // open fails afterwards.
  FrameRangeList late{};
  ASSERT_TRUE(RangeListParseText("5-9", &late));
  const std::string quickTime =
      "2 You specified a QuickTime video file and we couldn't open it.\n\nThe ZEL Video Tools read ProRes, Animation, "
      "PNG, JPEG and uncompressed QuickTime files, plus whatever Windows Media Foundation decodes (H.264, HEVC...). "
      "Re-export the video in one of those formats.";
  // Each case expects exactly one message, which also catches a refusal reported twice. The two
  // very long names must come back whole in the text.
  const struct {
    std::string name;
    const FrameRangeList* include;
    std::string message;
  } cases[] = {
      {"clip.avi", nullptr, "2 File not found: clip.avi"},
      {"clip", nullptr, "2 Error opening: clip"},
      {"clip.mov", nullptr, quickTime},
      {"clip.krv", nullptr, "2 Korvane files are not supported in this build."},
      {"one.png", nullptr, "2 Error opening: one.png"},
      {"still.png", &late, "2 The include frames leave no frames to read."},
      {"list.lst", nullptr, "2 Error opening: list.lst"},
      {std::string(32767, 'a'), nullptr, "2 Error opening: " + std::string(32767, 'a')},
      {std::string(40000, 'a'), nullptr, "2 Error opening: " + std::string(40000, 'a')},
  };
  for (const auto& c : cases) {
    Result r = Open(c.name, c.include);
    EXPECT_FALSE(r.opened) << c.name.substr(0, 40);
    EXPECT_EQ(r.messages, std::vector<std::string>{c.message}) << c.name.substr(0, 40);
  }
  // Without a callback a refusal is silent.
  EXPECT_EQ(InputOpen("clip", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr), nullptr);
  // The parsed list belongs to the test and is released after its last use.
  RangeListFree(&late);
}

TEST(InputOpen, PngStills) {
  Folder folder;
  folder.Write("still.png", Png(5, 3));
  // PNG stills are found only by their extension.
  EXPECT_FALSE(Open("still").opened);
  Result r = Open("still.png");
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.name, "still.png");
  EXPECT_EQ(r.formatText, "PNG still image");
  EXPECT_EQ(r.formatCode, INPUT_FORMAT_STILL);
  // The two widths pin the limit from both sides: 16384 is the largest side accepted and one pixel
  // more is refused.
  folder.Write("wide.png", Png(16384, 1));
  EXPECT_TRUE(Open("wide.png").opened);
  folder.Write("wider.png", Png(16385, 1));
  EXPECT_EQ(Open("wider.png").messages, std::vector<std::string>{"2 Error opening: wider.png"});
}

// A sound file opens as sound only: black 4 x 4 frames at 15 a second for the sound's length, one more
// for the part of a frame at the end. It is found by its extension, by its content under another name
// and by the default extension; a ".wav" that holds no sound the audio input reads is refused.
TEST(InputOpen, SoundOnly) {
  Folder folder;
  // 2.5 s of 8000 Hz stereo: 37 whole frames and half of one.
  const std::string tone = Wav16(8000, 2, std::vector<int16_t>(8000 * 2 * 5 / 2, 1000));
  folder.Write("tone.wav", tone);
  folder.Write("tone.bin", tone);
  // Holds a data chunk but no format chunk, so the sound has no known rate or sample size.
  folder.Write("nofmt.wav", WavRiff(WavChunk("data", std::string(64, '\0'))));
  folder.Write("text.wav", "not a sound file at all");
  for (const char* name : {"tone.wav", "tone", "tone.bin"}) {
    SCOPED_TRACE(name);
    InputRecord* r = InputOpen(name, 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
    ASSERT_NE(r, nullptr) << (gMessages.empty() ? "" : gMessages[0]);
    EXPECT_STREQ(r->formatText, "Sound-only");
    EXPECT_EQ(r->formatCode, INPUT_FORMAT_SOUND_ONLY);
    // The bare name must come back with the extension that was found; the other two are kept as
    // given.
    EXPECT_STREQ(r->name, std::string(name) == "tone" ? "tone.wav" : name);
    EXPECT_EQ(r->outputWidth, 4u);
    EXPECT_EQ(r->outputHeight, 4u);
    // 80000 bytes of sound at 32000 per second make 37.5 frames at 15 per second: 37 whole ones
    // and one for the rest.
    EXPECT_EQ(r->outputFrameCount, 38u);
    EXPECT_EQ(r->outputRateNumerator, 15u * r->outputRateDenominator);
    EXPECT_EQ(r->hasAudio, 1);
    EXPECT_EQ(r->totalInputBytes, tone.size());
    uint32_t frames = 0;
    bool black = true;
    // Stops at the end mark or at a failed read; the count checked after the loop tells a read
    // that failed early from a complete one.
    while (!r->end && InputReadFrame(r)) {
      ++frames;
      const uint8_t* row = static_cast<const uint8_t*>(r->outputBuffer);
      // Rows are stepped by the output pitch and pixels by 4 bytes; the fourth byte of a pixel is
      // not checked.
      for (uint32_t y = 0; y < 4; ++y, row += r->outputPitch)
        for (uint32_t x = 0; x < 4; ++x) black = black && row[4 * x] == 0 && row[4 * x + 1] == 0 && row[4 * x + 2] == 0;
    }
    EXPECT_EQ(frames, 38u);
    EXPECT_TRUE(black);
    InputClose(r);
  }
  for (const char* name : {"nofmt.wav", "text.wav"})
    EXPECT_EQ(Open(name).messages, std::vector<std::string>{std::string("2 Error opening: ") + name});
}

// Self-playing executables in the ELF form: each marker form with a text naming two appended videos.
TEST(InputOpen, ExecutablesWithAppendedVideos) {
  Folder folder;
  for (int32_t form : {SELF_PLAY_WIDE_512, SELF_PLAY_WIDE_256, SELF_PLAY_NARROW}) {
    const std::string first = PadTo512(KivoFile(64)), second = PadTo512(KivoFile(96, "VK2n"));
    const size_t start = 3072;
    // Names both videos by their byte offsets: the first at 3072 and the second right after the
    // padded first one.
    const std::string text = ":" + std::to_string(start) + " :" + std::to_string(start + first.size()) + " /L";
    folder.Write("movie.exe", PadTo512(SelfPlayTestPlayer(form, text, start)) + first + second);
    Result r = Open("movie.exe");
    ASSERT_TRUE(r.opened) << form << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.offset, start);
    // The name was given relative to the folder but comes back as a full path, because the
    // executable probe canonicalizes it.
    EXPECT_EQ(r.name, folder.Name("movie.exe"));
    // An explicit offset goes past the search for the executable's own text and reaches the second
    // video.
    r = Open("movie.exe|" + std::to_string(start + first.size()));
    ASSERT_TRUE(r.opened) << form;
    EXPECT_EQ(r.width, 96u);
    EXPECT_EQ(r.formatText, "Kivo 2.8");
    EXPECT_EQ(r.offset, start + first.size());
  }
  // "name|digits" reads that file from that byte whatever its extension.
  folder.Write("clip.kv2", KivoFile(48));
  EXPECT_EQ(Open("clip.kv2|0").width, 48u);
  // The offset 512 below holds as long as the first image pads to a single block of 512 bytes.
  folder.Write("joined.kv2", PadTo512(KivoFile(48)) + KivoFile(112));
  EXPECT_EQ(Open("joined.kv2|512").width, 112u);
  EXPECT_EQ(Open("joined.kv2").width, 48u);
}

TEST(InputOpen, BadExecutablesAndOffsets) {
  Folder folder;
  const std::string video = PadTo512(KivoFile(64));
  folder.Write("noarea.exe", PadTo512(std::string(600, 'x')) + video);
  folder.Write("nodigits.exe", PadTo512(SelfPlayTestPlayer(SELF_PLAY_NARROW, ":x /L")) + video);
  folder.Write("past.exe", PadTo512(SelfPlayTestPlayer(SELF_PLAY_WIDE_512, ":99999999")) + video);
  folder.Write("cut.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":512").substr(0, 316));
  folder.Write("clip.kv2", video);
  // Covers an executable without a marker, a text without digits, an offset past the end, a player
  // cut short, a number too large for 64 bits and offsets at which no video starts.
  for (std::string name : {"noarea.exe", "nodigits.exe", "past.exe", "cut.exe", "clip.kv2|123456789012345678901234567890",
                           "clip.kv2|512", "clip.kv2|511"}) {
    Result r = Open(name);
    EXPECT_FALSE(r.opened) << name;
    // The message shows the name without its "|digits" part, since that part is split off before
    // the refusal is worded.
    EXPECT_EQ(r.messages, std::vector<std::string>{"2 Error opening: " + name.substr(0, name.find('|'))}) << name;
  }
  EXPECT_EQ(Open("missing.exe|512").messages, std::vector<std::string>{"2 File not found: missing.exe"});
  // A bar with no digits after it is not an offset, so the whole string is taken as a file name,
  // one with an extension, and is looked for as such.
  EXPECT_EQ(Open("clip.kv2|").messages, std::vector<std::string>{"2 File not found: clip.kv2|"});
}

// A Windows player made by the MinGW-w64 binutils, its string 16 naming the video at 8192.
TEST(InputOpen, WindowsExecutable) {
  // The test builds a real executable with an outside tool, so it is skipped where that tool is
  // not installed.
  if (!PeTestToolsPresent()) GTEST_SKIP() << "x86_64-w64-mingw32-windres is missing (scripts/deps installs it)";
  Folder folder;
  std::string exe = PeTestMakeExe("STRINGTABLE\nBEGIN\n  16, \":8192 /L\"\nEND\n");
  ASSERT_FALSE(exe.empty());
  // Must hold before the resize below, which would otherwise cut the program short instead of
  // padding it up to the video's offset.
  ASSERT_LE(exe.size(), 8192u);
  exe.resize(8192, '\0');
  folder.Write("movie.exe", exe + KivoFile(80));
  Result r = Open("movie.exe");
  ASSERT_TRUE(r.opened) << (r.messages.empty() ? "" : r.messages[0]);
  EXPECT_EQ(r.offset, 8192u);
  EXPECT_EQ(r.width, 80u);
  // The offset lies far beyond the end of this small file, which has no video appended.
  std::string outside = PeTestMakeExe("STRINGTABLE\nBEGIN\n  16, \":4000000000\"\nEND\n");
  folder.Write("outside.exe", outside);
  EXPECT_FALSE(Open("outside.exe").opened);
}

// The older-format library's table: .krv names and offsets go to it first once it is registered.
KorvaHandle* FakeOpen(const char* name, uint64_t offset) {
  // The handle is a mere marker that is not null; the fake functions ignore it and nothing may
  // read through it. Any offset other than 0 is refused.
  return std::string(name).find("old") != std::string::npos && offset == 0 ? reinterpret_cast<KorvaHandle*>(1) : nullptr;
}
void FakeClose(KorvaHandle*) {}
// The rate word -4000 stands for 100000/4000, which gives the 25 frames per second expected below,
// and the one nonzero track word makes the record report sound.
void FakeDescribe(const KorvaHandle*, KorvaInfo* info) { *info = {320, 200, 10, -4000, {0, 22050, 0, 0, 0, 0, 0}}; }

TEST(InputOpen, OlderFormatThroughTheRegisteredTable) {
  Folder folder;
  folder.Write("old.krv", "KRV");
  folder.Write("zero.krv", "KRV");
  KorvaServices services = {};  // reading is not needed here
  services.open = FakeOpen;
  services.close = FakeClose;
  services.describe = FakeDescribe;
  InputRegisterKorva(&services);
  gMessages.clear();
  InputRecord* r = InputOpen("old.krv", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, Collect);
  // Taken out straight after the open and before the first assertion, so a failing test cannot
  // leave the global pointing at this local table or change the .krv message in other tests.
  InputRegisterKorva(nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->formatText, "Korvane");
  EXPECT_EQ(r->formatCode, INPUT_FORMAT_KORVA);
  EXPECT_EQ(r->outputRateNumerator, 25u);
  EXPECT_EQ(r->hasAudio, 1);
  EXPECT_EQ(r->sourceKind, 0x20000000u);
  EXPECT_EQ(r->sourceBits, 8);
  InputClose(r);
}

TEST(InputOpen, JsonTool) {
  Folder folder;
  folder.Write("clip.kv2", KivoFile(64, "VK2j", 30));
  // The single quotes keep the shell from reading the parentheses of /I(1-10) as its own syntax.
  const std::string command = std::string(INPUT_JSON_TOOL) + " clip.kv2 /F25 /A50 '/I(1-10)' > out.json";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string json = folder.Read("out.json");
  // The range keeps 10 of the 30 frames. Read at 25 per second they last 0.4 seconds, which at an
  // output rate of 50 makes 20 frames.
  for (const char* field : {"\"format_text\": \"Kivo 2.5\"", "\"format_code\": 131", "\"source_frames\": 10",
                            "\"output_frames\": 20", "\"output_rate\": [50, 1]", "\"read_rate\": [25, 1]",
                            "\"source_width\": 64"})
    EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
  // A file that cannot be opened must show in the tool's exit status; its error text is thrown
  // away to keep the test log short.
  EXPECT_NE(std::system((std::string(INPUT_JSON_TOOL) + " missing.kv2 2>/dev/null").c_str()), 0);
}

}  // namespace
