// The file information text, whole, for a sound, a folder, a text file, a still, a main-format clip and
// an older-format file with two tracks; the date on a fixed clock; the command's boxes and status.
#include "tools/file_info/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane/testing/korva_test_file.h"
#include "media/korva_input_services.h"
#include "platform/testing/test_temp_folder.h"
#include "tools/kivo_compress/testing/kivo_comp_clip_test_support.h"

namespace {

// Single quotes let the shell take a path with blanks as one word; the name itself must hold no
// single quote, which would end the quoting early.
std::string Quote(const std::string& name) { return "'" + name + "'"; }

// The lines of the file part as stat and date give them.
std::string FilePart(const std::string& path, bool withSize, const char* attributes = "read only-no  hidden-no") {
  std::string text;
  if (withSize) {
    std::string size = std::to_string(std::filesystem::file_size(path));
    // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
    // 1234,567 at 4 and then 1,234,567 at 1. The loop stops before 0, so 123456 gets no leading
    // comma.
    for (int at = int(size.size()) - 3; at > 0; at -= 3) size.insert(size_t(at), ",");
    text += "\n    Size:\t" + size + " bytes";
  }
  // The expected date comes from the date tool and not from the code under test. In its format "-"
  // drops the padding zeros and %P gives am or pm in lower case.
  std::string date = KivoCompShell("date -r " + Quote(path) + " +'%-m/%-d/%Y at %-I:%M %P'");
  // The output ends in a line feed that the expected line must not have; the check is needed
  // because pop_back on an empty string is undefined.
  if (!date.empty()) date.pop_back();
  return text + "\n    Last modified:\t" + date + "\n    Attributes:\tarchive-no  " + attributes + "  system-no";
}

// The name is taken by value because FileInfoBuild writes the resolved name back into it, so the
// caller's string stays as it was. The text is returned on failure too, since the heading is then
// still in it.
std::string Build(std::string name, bool* ok = nullptr, std::string* error = nullptr) {
  std::string text, lastError;
  const bool built = FileInfoBuild(&name, &text, &lastError);
  if (ok) *ok = built;
  if (error) *error = lastError;
  return text;
}

TEST(FileInfo, SoundFolderTextAndMissingFiles) {
  TestTempFolder folder;
  const std::string wav = folder.Name("tone.wav");
  if (!KivoCompSoxSynth(wav, "-r 44100 -c 2 -b 16", "0.5 sine 440")) GTEST_SKIP() << "sox is missing";
  EXPECT_EQ(Build(wav), "Information on " + wav +
                            "\t\n    Video format:\tSound-only\n    Sound format:\tWave\n"
                            "    Sound data:\t44100 Hz, 16 bit, 2 channel" +
                            FilePart(wav, true));
  // A folder gets a type line in place of the format lines, and its file part has no size.
  const std::string dir = folder.Name("sub");
  std::filesystem::create_directory(dir);
  EXPECT_EQ(Build(dir), "Information on " + dir + "\t\n    Type:\tDirectory" + FilePart(dir, false));
  folder.Write(".notes.txt", "just some text\n");
  const std::string notes = folder.Name(".notes.txt");
  // Mode 0444 takes away every write permission, which gives "read only-yes"; the leading dot of
  // the name gives "hidden-yes".
  chmod(notes.c_str(), 0444);
  EXPECT_EQ(Build(notes), "Information on " + notes + "\t" + FilePart(notes, true, "read only-yes  hidden-yes"));
  // A FIFO is not read (nothing would write to it); /dev/null reads as empty.
  const std::string fifo = folder.Name("pipe");
  // Opening a FIFO for reading normally blocks until a writer appears, so a build that tried to
  // read this one would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Build(fifo).find("Video format"), std::string::npos);
  bool ok = true;
  Build("/dev/null", &ok);
  EXPECT_TRUE(ok);
  std::string error;
  // The heading keeps its tab even when nothing follows it.
  EXPECT_EQ(Build(folder.Name("missing.png"), &ok, &error), "Information on " + folder.Name("missing.png") + "\t");
  EXPECT_FALSE(ok);
  // A name as long as the command text takes.
  Build(std::string(32767, 'n'), &ok);
  // One path component of this length is over the system's limit for a name, so no such file can
  // exist and the answer has to be false.
  EXPECT_FALSE(ok);
}

// Noon is 12:00 pm and midnight 12:00 am, on a fixed clock.
TEST(FileInfo, NoonAndMidnight) {
  TestTempFolder folder;
  const std::string file = folder.Name("f.txt");
  folder.Write("f.txt", "x");
  const char* saved = std::getenv("TZ");
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  // The C library takes over a changed TZ for certain only after tzset, hence the second call once
  // the old value is back.
  tzset();
  // The cases are the edges of the 12-hour clock: hour 12 stays 12 with pm, hour 0 is shown as 12
  // with am, and hour 23 becomes 23 - 12 = 11 with pm.
  for (const auto& [stamp, shown] : {std::pair{"2024-03-05 12:00:00", "3/5/2024 at 12:00 pm"},
                                     std::pair{"2024-03-05 00:00:00", "3/5/2024 at 12:00 am"},
                                     std::pair{"2009-11-30 23:59:00", "11/30/2009 at 11:59 pm"}}) {
    // The echo prints only if touch succeeded, so an empty output means that the date was not set.
    ASSERT_FALSE(KivoCompShell("TZ=UTC touch -d '" + std::string(stamp) + "' " + Quote(file) + " && echo ok").empty());
    EXPECT_NE(Build(file).find(std::string("\n    Last modified:\t") + shown + "\n"), std::string::npos) << stamp;
  }
  // A variable that was not set is removed again and not set to an empty text, because an empty TZ
  // means UTC while a missing one means the system's zone.
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(FileInfo, StillAndMainFormatClip) {
  TestTempFolder folder;
  KivoCompClip clip = KivoCompMakeClip(folder.path.string(), 64, 48, 30);
  if (!clip.error.empty()) {
    // A missing tool only skips the test; any other error in making the clip is a failure.
    if (clip.missingTool) GTEST_SKIP() << clip.error;
    FAIL() << clip.error;
  }
  // A still: its size as identify reads it, then the date and attributes without a size line.
  const std::string still = folder.Name("shot001.png");
  const std::string text = Build(still);
  const std::string size = KivoCompShell("identify -format '%w %h' " + Quote(still));
  EXPECT_EQ(size, "64 48");
  EXPECT_NE(text.find("\n    Width:\t64\n    Height:\t48\n    Frames:\t1\n"), std::string::npos) << text;
  // Comparing everything from the date line to the end also shows that nothing follows the
  // attributes. If the date line were missing, substr would throw and the test would fail.
  EXPECT_EQ(text.substr(text.find("\n    Last modified:")), FilePart(still, false)) << text;

  const std::string kv2 = folder.Name("clip.kv2");
  std::string info = Build(kv2);
  // The numbers follow from 30 frames at 30 per second: 1000 / 30 = 33.33 milliseconds for a frame
  // and 30 / 30 = 1 second in total.
  for (const char* line : {"\n    Width:\t64\n    Height:\t48\n    Frames:\t30\n", "\n    Frames per second:\t30.00\n",
                           "\n    Milliseconds per frame:\t33.33\n", "\n    Total time:\t0 minutes 1 seconds\n",
                           "\n    File type:\tColor\n", "\n    Compressed with:\tKivo 2026.11.0\n",
                           "\n    Video slices:\t", "\n    Track ID 0:\t44100 Hz, 16 bit, Stereo sound (KA2.0)"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  EXPECT_EQ(info.find("Sound format"), std::string::npos) << "the tracks describe the sound";
  EXPECT_EQ(info.find("Size:"), std::string::npos);
  EXPECT_EQ(info.find("Extra text"), std::string::npos);

  // The compressor's version word, patched: a patch number of 1 is not shown; an old-style word.
  std::string bytes = folder.Read("clip.kv2");
  // The length 4 is given because the word starts with a zero byte, at which a plain C string
  // would end.
  const size_t at = bytes.find(std::string("\x00\x0B\xEA\x87", 4));
  ASSERT_NE(at, std::string::npos);
  for (const auto& [word, shown] : {std::pair{std::string("\x01\x0B\xEA\x87", 4), "Kivo 2026.11\n"},
                                    std::pair{std::string("\x00\x02\x02\x03", 4), "Kivo 3.2c\n"}}) {
    // Four bytes replace four bytes, so the offset stays right for the next round and nothing
    // behind the word moves.
    bytes.replace(at, 4, word);
    folder.Write("patched.kv2", bytes);
    info = Build(folder.Name("patched.kv2"));
    EXPECT_NE(info.find(std::string("\n    Compressed with:\t") + shown), std::string::npos) << info;
  }
  // User text after the word, ending at its zero (here written over the start of the slice table).
  bytes.replace(at + 4, 4, std::string("abc\0", 4));
  // The old-style word of the loop's last round is still in the bytes; the new part is the text
  // behind it.
  folder.Write("patched.kv2", bytes);
  info = Build(folder.Name("patched.kv2"));
  EXPECT_NE(info.find("\n    Extra text:\tabc\n"), std::string::npos) << info;
}

TEST(FileInfo, OlderFormatWithTwoTracks) {
  KorvaRegisterInputServices();
  std::vector<KorvaTestPicture> pictures(3);
  for (uint32_t f = 0; f < 3; ++f) {
    pictures[f].pixels.assign(16 * 16, uint8_t(f * 7));
    // The mask keeps each of the 256 * 3 palette values within 0 to 63, the range of six bits.
    for (uint32_t i = 0; i < 768; ++i) pictures[f].palette6[i] = uint8_t(i & 63);
  }
  KorvaTestFileOptions options;
  options.width = options.height = 16;
  options.flags = KORVA_FLAG_INTERLACED;
  for (KorvaTestSoundCoding coding : {KorvaTestSoundCoding::Own, KorvaTestSoundCoding::Kivo}) {
    KorvaTestTrack track;
    track.coding = coding;
    // One track is mono and the other stereo, so that the two expected lines differ in channels as
    // well as in coding.
    track.channels = coding == KorvaTestSoundCoding::Own ? 1 : 2;
    // Each of the three pictures gets one chunk of 4 * 735 = 2940 zero bytes.
    track.chunks.assign(3, KorvaBytes(4 * 735, 0));
    options.tracks.push_back(track);
  }
  KorvaTestFile file;
  ASSERT_TRUE(KorvaTestWriteFile(pictures, options, &file));
  TestTempFolder folder;
  folder.Write("two.krv", std::string(file.bytes.begin(), file.bytes.end()));
  const std::string info = Build(folder.Name("two.krv"));
  // Tracks are counted from 1 in this format, while the main format's line shows the track's ID,
  // which starts at 0 in the clip above.
  for (const char* line : {"\n    Ring frame:\tNo\n    Y-interlaced:\tYes\n    Y-doubled:\tNo",
                           "\n    Track 1:\t22050 Hz, 16 bit, Mono sound data.",
                           "\n    Track 2:\t22050 Hz, 16 bit, Stereo sound data (Kivo Audio).",
                           "\n    Frames per second:\t25.00\n"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
}

// The command: help for "/?" alone, a file name for anything else, status 1 every time.
TEST(FileInfo, CommandBoxesAndStatus) {
  TestTempFolder folder;
  folder.Write("a.txt", "a");
  // With a second argument "/?" is no longer a call for help but part of a file name, and as no
  // such file exists the error is shown.
  const struct {
    std::vector<std::string> arguments;
    const char* printed;
  } cases[] = {
      {{"zelinfo", "/?"}, "Syntax:  ZELInfo <File>"},
      {{"zelinfo", "/?", "x"}, "Error"},
      {{"zelinfo", "missing.wav"}, "Error"},
      {{"zelinfo", "a.txt"}, "Attributes:"},
  };
  for (const auto& c : cases) {
    // The real program is run with the test's folder, in which the relative names of the cases are
    // looked up.
    KivoCompProgramRun run = KivoCompRunProgram(ZEL_VIDEO64_BINARY, folder.path.string(), c.arguments, nullptr);
    EXPECT_EQ(run.status, 1) << c.arguments.back();
    EXPECT_NE(run.printed.find(c.printed), std::string::npos) << run.printed;
  }
}

}  // namespace
