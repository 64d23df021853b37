// The sniffer on real files: main-format files of the test frame writers and of the compressor
// command, older-format and old-revision heads, self-playing executables of every command-area form
// and a Windows player, and what is not a video.
#include "tools/front/file_sniff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/registry/testing/temp_config_dir.h"
#include "host/sys/testing/pe_test_file.h"
#include "kivo/encode/testing/kivo1_test_frames.h"
#include "kivo/encode/testing/kivo_test_file.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/entry.h"
#include "shell/testing/self_play_test_file.h"
#include "tools/front/front_state.h"

namespace {

// The picture is a fixed formula of position cut to one byte, so every call gives the same input.
// For x = 31, y = 31 and p = 2 the sum is 93 + 155 + 120 = 368, which the mask turns into 112.
std::string Kivo2Bytes() {
  const KivoTestFile file = KivoTestMakeFile(32, 32, 1, 12, [](int) {
    return Kivo2TestMakePicture(32, 32, [](int p, int x, int y) { return (x * 3 + y * 5 + p * 60) & 255; });
  });
  // EXPECT and not ASSERT: googletest's fatal form returns without a value and cannot be used in a
  // function that gives back a string.
  EXPECT_EQ(file.error, "");
  return std::string(file.bytes.begin(), file.bytes.end());
}

std::string Kivo1Bytes(const char* revision) {
  Kivo1TestFrameOptions o;
  o.width = 16, o.height = 16;
  // Copies exactly four characters without a terminator, so `revision` must point to at least
  // four.
  std::memcpy(&o.magic, revision, 4);
  const Kivo1TestFile file = Kivo1TestMakeFile(o, 1, 0);
  EXPECT_EQ(file.error, "");
  return std::string(file.bytes.begin(), file.bytes.end());
}

// `Path` is the test's folder while it lives.
struct SniffFolder : TestTempFolder {
  // The relative names in the tests are resolved against this process-wide folder, so it has to be
  // set before the first sniff.
  SniffFolder() { std::strcpy(BrowserFolder, path.c_str()); }
  // Empties the folder again, so that no later test resolves its names against a folder that
  // belonged to this one.
  ~SniffFolder() { BrowserFolder[0] = 0; }
};

// One sniff: the name and flags to pass, the kind to be returned, and what the two process-wide
// self-play values must hold afterwards.
struct Expect {
  const char* name;
  uint32_t flags;
  int32_t kind;
  uint32_t offset;
  const char* text;
};

// The sniff has to come first, because it clears and refills the two values that the next lines
// compare. Name and flags go into each failure text, since many table rows share these lines.
void Check(const Expect& e) {
  EXPECT_EQ(BrowserSniffFileKind(e.name, e.flags), e.kind) << e.name << " flags " << e.flags;
  EXPECT_EQ(BrowserSelfPlayOffset, e.offset) << e.name << " flags " << e.flags;
  EXPECT_EQ(BrowserSelfPlayText, e.text) << e.name << " flags " << e.flags;
}

TEST(FileSniff, MainAndOlderFormatFilesByTheirHeads) {
  SniffFolder folder;
  folder.Write("gen2.kv2", Kivo2Bytes());
  folder.Write("gen1.kvo", Kivo1Bytes("KVOf"));
  folder.Write("krv2.krv", std::string("KRV2") + std::string(60, '\0'));
  folder.Write("krv4", "KRV4");
  folder.Write("krv3.krv", "KRV3....");
  folder.Write("old.kvo", "KVOz and more");
  folder.Write("text.txt", "just some text\n");
  // Writes the first 0, 1, 2 and 3 characters as four files. Each is too short for the four-byte
  // read of the head, so the sniffer gives up before comparing anything.
  for (int n = 0; n < 4; ++n) folder.Write("short" + std::to_string(n), std::string("VK2n").substr(0, size_t(n)));
  // A folder with a video's extension: the name alone must not make it a video.
  mkdir(folder.Name("folder.kv2").c_str(), 0700);
  ASSERT_EQ(mkfifo(folder.Name("fifo.kv2").c_str(), 0600), 0);
  // Capturing spans the whole table, so the exact comparison below also fails if a row other than
  // old.kvo raises a notice, or if that one raises it twice.
  testing::internal::CaptureStderr();
  // Flags 3 sets both bits. The first-generation file stays BROWSER_FILE_KIVO even with flag 2,
  // which only splits off the second generation.
  const Expect cases[] = {
      {"gen2.kv2", 0, BROWSER_FILE_KIVO, 0, ""},
      {"gen2.kv2", BROWSER_SNIFF_TELL_KIVO2, BROWSER_FILE_KIVO2, 0, ""},
      {"\"gen2.kv2\"", 3, BROWSER_FILE_KIVO2, 0, ""},  // a name in its selection form
      {"gen1.kvo", 2, BROWSER_FILE_KIVO, 0, ""},
      {"krv2.krv", 0, BROWSER_FILE_KORVANE, 0, ""},
      {"krv4", 0, BROWSER_FILE_KORVANE, 0, ""},
      {"krv3.krv", 0, BROWSER_FILE_OTHER, 0, ""},
      {"old.kvo", 2, BROWSER_FILE_OLD_KIVO, 0, ""},
      {"text.txt", 0, BROWSER_FILE_OTHER, 0, ""},
      {"short0", 0, BROWSER_FILE_OTHER, 0, ""},
      {"short1", 0, BROWSER_FILE_OTHER, 0, ""},
      {"short2", 0, BROWSER_FILE_OTHER, 0, ""},
      {"short3", 0, BROWSER_FILE_OTHER, 0, ""},
      {"folder.kv2", 0, BROWSER_FILE_OTHER, 0, ""},
      {"fifo.kv2", 0, BROWSER_FILE_OTHER, 0, ""},  // not opened for a read that would wait
      {"missing.kv2", 0, BROWSER_FILE_OTHER, 0, ""},
      {"", 0, BROWSER_FILE_OTHER, 0, ""},
  };
  for (const Expect& e : cases) Check(e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Notice...: This Kivo file uses an old or beta Kivo file format - please re-Kivo the original video file.\n");
  // Absolute names are taken as they are, whatever `Path` is.
  BrowserFolder[0] = 0;
  EXPECT_EQ(BrowserSniffFileKind(folder.Name("gen1.kvo").c_str(), 0), BROWSER_FILE_KIVO);
}

TEST(FileSniff, FilesOfTheCompressorCommand) {
  SniffFolder folder;
  TempConfigDir config;
  // Needs ImageMagick's convert on the search path; without the picture the commands below have no
  // input, so the test stops here.
  ASSERT_EQ(std::system(("convert -size 48x32 gradient:red-blue '" + folder.Name("in.png") + "'").c_str()), 0);
  // "/#" closes the tool window when the work is done.
  for (const char* line : {"kivoc in.png out.kv2 /#", "kivoc in.png out.kvo /v1 /#"}) {
    // The binary's macro must be a string literal, as it is pasted between two others. A failing
    // cd skips the command and still gives a nonzero status.
    const std::string command = "cd '" + folder.path.string() + "' && ZEL_HEADLESS=1 " ZEL_VIDEO64_BINARY " " + line +
                                " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << line;
  }
  // Flag 2 on both files shows the effect of /v1: without it the command writes the second
  // generation, with it the first.
  Check({"out.kv2", 2, BROWSER_FILE_KIVO2, 0, ""});
  Check({"out.kvo", 2, BROWSER_FILE_KIVO, 0, ""});
}

TEST(FileSniff, ExecutablesWithAppendedVideoAreLookedIntoWithFlagBit0) {
  SniffFolder folder;
  const std::string video = Kivo2Bytes();
  // Indexed by the SELF_PLAY_ values in the loop below, so the names must stand in the order of
  // those constants. The upper-case .EXE checks that case is ignored.
  const char* forms[] = {"wide512.exe", "wide256.EXE", "narrow.scr"};
  for (int32_t form : {SELF_PLAY_WIDE_512, SELF_PLAY_WIDE_256, SELF_PLAY_NARROW})
    folder.Write(forms[form], SelfPlayTestPlayer(form, ":8192 /L", 8192) + video);
  // The trailing "~" is cut, which leaves no text and no offset, so the player's own head is
  // sniffed.
  folder.Write("notext.exe", SelfPlayTestPlayer(SELF_PLAY_WIDE_512, "~", 8192) + video);
  // A ":" before a letter starts no offset, yet it is still dropped from the switch text: "/x:y"
  // becomes "/xy".
  folder.Write("switches.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, "/L /x:y", 8192) + video);
  // 90000 lies past the end of the file but below 2 GiB, so the offset is kept although reading
  // there fails.
  folder.Write("past.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":90000 /L", 8192) + video);
  folder.Write("big.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":999999999999 /S", 8192) + video);
  // The value is capped after each digit, so the next multiplication by ten starts from at most
  // 2147483648 and cannot wrap round to a small, reachable offset.
  folder.Write("huge.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":99999999999999999999999 /S", 8192) + video);
  // The first two colons have no digit after them, so 8192 is the first offset. Removing "::",
  // ":8192" and ":9000" leaves the three blanks around them in front of "/L".
  folder.Write("two.exe", SelfPlayTestPlayer(SELF_PLAY_NARROW, ":: :8192 :9000 /L", 8192) + video);
  folder.Write("plain.kv2", video);
  const Expect cases[] = {
      {"wide512.exe", 1, BROWSER_FILE_KIVO, 8192, " /L"},
      {"wide256.EXE", 3, BROWSER_FILE_KIVO2, 8192, " /L"},
      {"narrow.scr", 1, BROWSER_FILE_KIVO, 8192, " /L"},
      {"wide512.exe", 0, BROWSER_FILE_OTHER, 0, ""},  // not looked into: its own head is sniffed
      {"notext.exe", 1, BROWSER_FILE_OTHER, 0, ""},
      {"switches.exe", 1, BROWSER_FILE_OTHER, 0, "/L /xy"},
      {"past.exe", 1, BROWSER_FILE_OTHER, 90000, " /L"},
      {"big.exe", 1, BROWSER_FILE_OTHER, 0, " /S"},   // 12 digits: beyond 2 GiB, cannot be reached
      {"huge.exe", 1, BROWSER_FILE_OTHER, 0, " /S"},  // more digits than 64 bits hold
      {"two.exe", 1, BROWSER_FILE_KIVO, 8192, "   /L"},
      {"plain.kv2", 1, BROWSER_FILE_KIVO, 0, ""},
  };
  for (const Expect& e : cases) Check(e);
  // The next sniff clears what the last executable left.
  Check({"plain.kv2", 1, BROWSER_FILE_KIVO, 0, ""});
}

TEST(FileSniff, WindowsPlayersCarryTheTextInTheirStringTable) {
  if (!PeTestToolsPresent()) GTEST_SKIP() << "the MinGW-w64 binutils are not installed";
  SniffFolder folder;
  const std::string video = Kivo2Bytes();
  // The executable padded to 8192 bytes, where the video starts.
  auto padded = [](std::string exe) {
    EXPECT_FALSE(exe.empty());
    // A longer executable would be cut by the resize below, and the string table could be lost
    // with the end.
    EXPECT_LE(exe.size(), 8192u);
    exe.resize(8192, '\0');
    return exe;
  };
  // A block holds 16 strings, so id 16 is the first of block 2 (16 / 16 + 1), the one tried first.
  // The tildes must be cut from the end.
  const std::string exe = PeTestMakeExe("STRINGTABLE\nBEGIN\n 16, \":8192 /L~~~~\"\nEND\n");
  folder.Write("player.exe", padded(exe) + video);
  // Id 5 falls into block 1, which is read only because block 2 is missing.
  folder.Write("block1.scr", padded(PeTestMakeExe("STRINGTABLE\nBEGIN\n 5, \":8192 /Q\"\nEND\n")) + video);
  // Id 40 falls into block 3, which is not tried, so its offset is not found.
  folder.Write("empty.exe", padded(PeTestMakeExe("STRINGTABLE\nBEGIN\n 40, \":8192\"\nEND\n")) + video);
  // The resource directory overwritten: the string table cannot be found.
  std::string damaged = exe;
  // Only the second half is overwritten: the leading "MZ" survives, so the file still takes the
  // Windows path and fails there.
  std::fill(damaged.begin() + long(damaged.size() / 2), damaged.end(), '\xFF');
  folder.Write("damaged.exe", padded(damaged) + video);
  const Expect cases[] = {
      {"player.exe", 1, BROWSER_FILE_KIVO, 8192, " /L"},
      {"player.exe", 0, BROWSER_FILE_OTHER, 0, ""},
      {"block1.scr", 3, BROWSER_FILE_KIVO2, 8192, " /Q"},
      {"empty.exe", 1, BROWSER_FILE_OTHER, 0, ""},
      {"damaged.exe", 1, BROWSER_FILE_OTHER, 0, ""},
  };
  for (const Expect& e : cases) Check(e);
}

}  // namespace
