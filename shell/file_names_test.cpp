/*
 * Checks the path functions mainly through tables of inputs and expected texts, with edge cases
 * such as the root, empty text and blanks beside the ordinary ones. Cases that need real files
 * create them in a TestTempFolder, while the purely textual ones use paths that need not exist.
 * Questions and errors are observed by capturing stderr, where they are printed when no window is
 * available. Refusals are checked together with the buffer's content where the function promises
 * to leave it alone.
 */
#include "shell/file_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"

namespace {

// Read at run time, so the expected results for relative names do not depend on where the tests
// are started.
std::string Current() { return std::filesystem::current_path().string(); }

TEST(FileNames, AddSlash) {
  struct Case {
    const char* path;
    const char* result;
  } cases[] = {{"/clips", "/clips/"}, {" /clips/ ", "/clips/"}, {"/", "/"}, {"", ""}, {"  ", ""}, {"a", "a/"}};
  for (const Case& c : cases) {
    char path[PATH_TEXT_SIZE];
    std::strcpy(path, c.path);
    EXPECT_TRUE(PathAddSlash(path));
    EXPECT_STREQ(path, c.result) << c.path;
  }
  // The text and its terminator fill the four bytes, so a slash would need a fifth.
  char full[4] = "abc";
  EXPECT_FALSE(PathAddSlash(full, sizeof full));
  EXPECT_STREQ(full, "abc");
}

TEST(FileNames, MakeFullResolvesDotsWithoutTouchingTheDisk) {
  struct Case {
    std::string path;
    std::string full;
  } cases[] = {
      {"/a/b/../c/./d.kvo", "/a/c/d.kvo"},
      {"/a//b/", "/a/b/"},
      {"/..", "/"},
      {"/", "/"},
      {"clip.kvo", Current() + "/clip.kvo"},
      {"../x", std::filesystem::current_path().parent_path().string() + "/x"},
  };
  for (const Case& c : cases) {
    char path[PATH_TEXT_SIZE];
    std::strcpy(path, c.path.c_str());
    EXPECT_TRUE(PathMakeFull(path));
    EXPECT_EQ(std::string(path), c.full) << c.path;
  }
}

TEST(FileNames, PathsTooLongAreRefusedNotCut) {
  // With its slash the name has 5001 characters, more than the default limit of 4096. The buffer
  // itself is larger, so it is the size argument that causes the refusal.
  std::string longName = "/" + std::string(5000, 'a');
  std::vector<char> path(longName.begin(), longName.end());
  // The added bytes are zero and so supply the terminator that the copied characters lack.
  path.resize(longName.size() + 100);
  EXPECT_FALSE(PathMakeFull(path.data()));
  EXPECT_EQ(std::string(path.data()), longName);
  char small[16] = "/x/yyyyyyyy.kvo";
  // The path has 15 characters and fits its real buffer; the limit of 12 is passed to force the
  // refusal while the old text can still be compared.
  EXPECT_FALSE(PathCanonicalize(small, true, true, true, true, 12));
  EXPECT_STREQ(small, "/x/yyyyyyyy.kvo");
  char temp[16];
  // The folder's 12 characters and the name's 12 need 25 bytes with the terminator.
  EXPECT_EQ(PathMakeTempName(temp, "/tmp/folder/", "krv", 0, sizeof temp), nullptr);
}

TEST(FileNames, CanonicalizeKeepsTheAskedParts) {
  TestTempFolder folder;
  // The dot in the folder's name shows that the folder test comes before the search for an
  // extension.
  std::filesystem::create_directory(folder.path / "sub.d");
  std::string base = folder.path.string();
  struct Case {
    std::string path;
    bool folder, name, extension;
    std::string result;
  } cases[] = {
      {base + "/clip.kvo", true, true, true, base + "/clip.kvo"},
      {base + "/clip.kvo", true, false, false, base + "/"},
      {base + "/clip.kvo", false, true, false, "clip"},
      {base + "/clip.kvo", false, false, true, ".kvo"},
      {" " + base + "/x/../clip ", true, true, true, base + "/clip"},
      {base + "/sub.d", true, true, true, base + "/sub.d/"},    // an existing folder is all folder
      {base + "/sub.d/", false, true, true, ""},
      {"/", true, true, true, "/"},
      {"", true, true, true, ""},
  };
  for (const Case& c : cases) {
    char path[PATH_TEXT_SIZE];
    // Neither clip.kvo nor x is created, so these cases also show that a missing path is split by
    // its text.
    std::strcpy(path, c.path.c_str());
    EXPECT_TRUE(PathCanonicalize(path, true, c.folder, c.name, c.extension));
    EXPECT_EQ(std::string(path), c.result) << c.path;
  }
}

TEST(FileNames, FindExtension) {
  struct Case {
    const char* path;
    int32_t dot;  // -1: none
  } cases[] = {{"/a/clip.kvo", 7}, {"/a.b/clip", -1}, {"clip.tar.gz", 8}, {"clip", -1}, {"/a/.hidden", 3}, {"", -1}};
  for (const Case& c : cases) {
    const char* found = PathFindExtension(c.path);
    // A dot in a folder name does not count, and ".hidden" is an extension from its first
    // character on.
    EXPECT_EQ(found ? int32_t(found - c.path) : -1, c.dot) << c.path;
  }
}

TEST(FileNames, TempNames) {
  // The value 0x76543210 gives the letters ABCDEFGH, lowest group first; the prefix "krv" then
  // covers ABC and leaves DEFGH.
  struct Case {
    const char* folder;
    const char* prefix;
    uint32_t value;
    const char* result;
  } cases[] = {
      {"/tmp/", "", 0, "/tmp/AAAAAAAA.AAA"},
      {"/tmp/", "krv", 0x76543210, "/tmp/krvDEFGH.AAA"},
      {"", "", 0xFEDCBA98, "IJKLMNOP.AAA"},
      {"out/", "longerthan8", 0, "out/longerth.AAA"},
  };
  for (const Case& c : cases) {
    char out[PATH_TEXT_SIZE];
    EXPECT_EQ(PathMakeTempName(out, c.folder, c.prefix, c.value), out);
    EXPECT_STREQ(out, c.result);
  }
  char inPlace[PATH_TEXT_SIZE] = "/data/";
  // The folder is also the output buffer. The value 1 makes the first letter B, which the prefix
  // hides.
  PathMakeTempName(inPlace, inPlace, "krv", 1);
  EXPECT_STREQ(inPlace, "/data/krvAAAAA.AAA");
}

TEST(FileNames, FileSize) {
  TestTempFolder folder;
  folder.Write("f", std::string(12345, 'x'));
  EXPECT_EQ(PathGetFileSize(folder.Name("f").c_str()), 12345u);
  EXPECT_EQ(PathGetFileSize(folder.Name("missing").c_str()), 0u);
  // A folder counts as size 0, like a missing file.
  EXPECT_EQ(PathGetFileSize(folder.path.c_str()), 0u);
}

TEST(FileNames, OverwriteQuestion) {
  TestTempFolder folder;
  // Headless, the question is printed and takes its default answer, No.
  testing::internal::CaptureStderr();
  // A missing file needs no question, so nothing may be printed.
  EXPECT_TRUE(PathConfirmOverwrite(folder.Name("missing").c_str(), true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A name longer than any fixed question buffer.
  std::string longName = std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c') + "/" +
                         std::string(250, 'd');
  // Each part stays below the usual limit of 255 bytes for one name, so the length has to come
  // from nested folders.
  std::filesystem::create_directories((folder.path / longName).parent_path());
  folder.Write(longName, "x");
  // Both ways of asking must print the same full question and come back as a refusal.
  for (bool toolWindow : {true, false}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(PathConfirmOverwrite(folder.Name(longName).c_str(), toolWindow));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File " + folder.Name(longName) + " exists, overwrite?\n");
  }
}

TEST(FileNames, OutputMustNotBeTheInput) {
  TestTempFolder folder;
  folder.Write("in.kvo", "x");
  std::filesystem::create_symlink(folder.path / "in.kvo", folder.path / "link.kvo");
  std::string in = folder.Name("in.kvo");
  struct Case {
    std::string output;
    bool differ;
  } cases[] = {
      {folder.Name("out.kvo"), true},
      {folder.Name("IN.kvo"), true},              // another name on this system
      {in, false},
      {folder.Name("sub/../in.kvo"), false},      // the same full path
      {folder.Name("link.kvo"), false},           // the same file through a link
  };
  // The folder "sub" does not exist, so stat fails there and the full paths alone must reveal the
  // match. The link has a different full path, so there the device and inode must.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(PathCheckOutputNotInput(c.output.c_str(), in.c_str()), c.differ) << c.output;
    std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown, c.differ ? "" : "Output filename must be different than the input filename.\n") << c.output;
  }
}

TEST(FileNames, StrCopyEndReturnsTheTerminator) {
  char text[16];
  // The outer call starts on the terminator that the inner one returned, which joins the two
  // texts.
  char* end = StrCopyEnd(StrCopyEnd(text, "abc"), "de");
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(end, text + 5);
}

}  // namespace
