/*
 * Makes real changes in temporary folders and checks what a watch reports about them. A look takes
 * all waiting events, so most changes are followed by two looks: the first tells whether the
 * change counted, the second must find nothing. Paths that cannot be watched, null, and the
 * inotify instance held by each watch are covered too.
 */
#include "host/sys/folder_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "host/sys/testing/inotify_count.h"
#include "platform/testing/test_temp_folder.h"

namespace {

TEST(FolderWatch, CannotWatchWhatIsNoFolder) {
  TestTempFolder folder;
  folder.Write("file", "x");
  const struct {
    std::string path;
    int error;
  } cases[] = {{folder.Name("missing"), ENOENT}, {folder.Name("file"), ENOTDIR}};
  for (const auto& c : cases) {
    // Cleared first, so that an error left by the case before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(SysFolderWatchOpen(c.path.c_str()), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
  }
  EXPECT_FALSE(SysFolderWatchChanged(nullptr));
  SysFolderWatchClose(nullptr);
}

// Each change to the names is seen once; writes into a file are not a change of names.
TEST(FolderWatch, SeesNamesThatComeGoOrAreRenamedOnce) {
  TestTempFolder folder;
  folder.Write("old.kv2", "x");
  SysFolderWatch* watch = SysFolderWatchOpen(folder.path.c_str());
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(SysFolderWatchChanged(watch));
  const struct {
    const char* what;
    std::function<void()> change;
    bool seen;
  } cases[] = {
      {"file made", [&] { folder.Write("New_pan.kv2", "x"); }, true},
      {"contents written", [&] { folder.Write("New_pan.kv2", "more bytes"); }, false},
      {"renamed", [&] { std::filesystem::rename(folder.Name("old.kv2"), folder.Name("pan.exe")); }, true},
      {"folder made", [&] { mkdir(folder.Name("sub").c_str(), 0700); }, true},
      {"inside a subfolder", [&] { folder.Write("sub/inner.kv2", "x"); }, false},
      {"file removed", [&] { std::remove(folder.Name("pan.exe").c_str()); }, true},
      {"permissions of the folder", [&] { chmod(folder.path.c_str(), 0500); }, true},
  };
  // The cases run in order on one folder and build on each other: the write needs the file made
  // before it, and the removal needs the pan.exe that the rename produced. The 0500 mode comes
  // last because it takes away the right to make names in the folder.
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(SysFolderWatchChanged(watch), c.seen) << c.what;
    EXPECT_FALSE(SysFolderWatchChanged(watch)) << c.what << ", asked again";
  }
  chmod(folder.path.c_str(), 0700);
  // Thousands of names at once are one change.
  SysFolderWatchChanged(watch);
  // An event takes at least 16 bytes, so 3000 of them (48000 bytes or more) exceed the 16384 that
  // one read of the watch can take. The second look is false only if the first kept reading until
  // nothing was left.
  for (int i = 0; i < 3000; ++i) folder.Write("many_" + std::to_string(i) + ".png", "");
  EXPECT_TRUE(SysFolderWatchChanged(watch));
  EXPECT_FALSE(SysFolderWatchChanged(watch));
  SysFolderWatchClose(watch);
}

TEST(FolderWatch, SeesTheFolderRemovedOnceAndFreesItsInstance) {
  TestTempFolder folder;
  const int before = OpenInotifyInstances();
  // A moved folder lives on under its new name while a removed one is gone; either way the watch
  // must not pass to a new folder at the old path.
  for (const bool moved : {false, true}) {
    const std::string shown = folder.Name("shown");
    std::filesystem::create_directory(shown);
    folder.Write("shown/a.kv2", "x");
    SysFolderWatch* watch = SysFolderWatchOpen(shown.c_str());
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(OpenInotifyInstances(), before + 1);
    if (moved)
      std::filesystem::rename(shown, folder.Name("elsewhere"));
    else
      std::filesystem::remove_all(shown);
    EXPECT_TRUE(SysFolderWatchChanged(watch)) << moved;
    EXPECT_FALSE(SysFolderWatchChanged(watch)) << moved;
    std::filesystem::create_directory(shown);  // a new folder of the name is not the one watched
    folder.Write("shown/b.kv2", "x");
    EXPECT_FALSE(SysFolderWatchChanged(watch)) << moved;
    SysFolderWatchClose(watch);
    EXPECT_EQ(OpenInotifyInstances(), before);
    std::filesystem::remove_all(shown);
  }
}

}  // namespace
