// Series detection on files made in the test, in `Path` and in folders below it.
#include "tools/front/file_series.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/testing/test_temp_folder.h"
#include "shell/entry.h"

namespace {

// `Path` is the test's folder while it lives; Make writes empty files name(first) to name(last).
struct SeriesFolder : TestTempFolder {
  SeriesFolder() { std::strcpy(BrowserFolder, path.c_str()); }
  ~SeriesFolder() { BrowserFolder[0] = 0; }
  template <class Name>
  void Make(int first, int last, Name name) {
    for (int n = first; n <= last; ++n) Write(name(n), "");
  }
};

std::string Padded(int n, int width) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < size_t(width) ? size_t(width) - digits.size() : 0, '0') + digits;
}

struct Found {
  bool found;
  std::string series;
  int32_t first = -1, last = -1;
};

Found FindSeries(const char* name) {
  Found f;
  f.found = BrowserFindSeries(&f.series, &f.first, &f.last, name);
  return f;
}

TEST(FileSeries, FindsTheVaryingDigitsOfNumberedStills) {
  SeriesFolder folder;
  mkdir(folder.Name("take2").c_str(), 0700);
  folder.Make(1, 240, [](int n) { return "shot" + Padded(n, 4) + ".png"; });
  folder.Make(1, 120, [](int n) { return "f" + std::to_string(n) + ".png"; });
  folder.Make(1, 12, [](int n) { return "a" + std::to_string(n) + ".tga"; });
  folder.Make(1, 9, [](int n) { return "take2/img" + Padded(n, 2) + ".png"; });
  folder.Make(1, 240, [](int n) { return "clip_20241130_" + Padded(n, 4) + ".png"; });
  folder.Make(1, 1005, [](int n) { return "g" + std::to_string(n) + ".png"; });
  folder.Make(1, 12, [](int n) { return "w" + Padded(n, n < 10 ? 2 : 3) + ".png"; });  // w01..w09, w010..w012
  folder.Make(200, 209, [](int n) { return "x" + std::to_string(n) + ".png"; });
  folder.Make(100, 105, [](int n) { return "y" + std::to_string(n) + ".png"; });
  const struct {
    const char* name;
    const char* series;
    int32_t first, last;
  } cases[] = {
      {"shot0001.png", "shot0???.png*1-240", 1, 240},
      {"shot0117.png", "shot0???.png*1-240", 1, 240},
      {"f10.png", "f?.png*1-120", 1, 120},
      {"a9.tga", "a?.tga*1-12", 1, 12},
      {"take2/img05.png", "take2/img0?.png*1-9", 1, 9},
      {"clip_20241130_0001.png", "clip_20241130_0???.png*1-240", 1, 240},
      {"g500.png", "g?.png*1-1005", 1, 1005},  // past 9, 99 and 999 without leading zeros
      {"w05.png", "w0?.png*1-12", 1, 12},      // past 9 in wider names
      {"x205.png", "x20?.png*0-9", 0, 9},      // a "0" led by "2" ends the step
      {"y103.png", "y???.png*100-105", 100, 105},
  };
  for (const auto& c : cases) {
    Found f = FindSeries(c.name);
    EXPECT_TRUE(f.found) << c.name;
    EXPECT_EQ(f.series, c.series) << c.name;
    EXPECT_EQ(f.first, c.first) << c.name;
    EXPECT_EQ(f.last, c.last) << c.name;
  }
  // An absolute name works wherever `Path` is.
  const std::string absolute = folder.Name("a3.tga");
  BrowserFolder[0] = 0;
  EXPECT_EQ(FindSeries(absolute.c_str()).series, folder.Name("a?.tga") + "*1-12");
}

TEST(FileSeries, NamesWithoutANeighbourAreNoSeries) {
  SeriesFolder folder;
  folder.Write("solo5.png", "");
  folder.Write("gap1.png", "");
  folder.Write("gap3.png", "");
  folder.Write("m1.png", "");
  mkdir(folder.Name("m2.png").c_str(), 0700);  // a folder named like a member is none
  folder.Write("m3.png", "");
  folder.Write("plain.png", "");
  const std::string twenty = "n12345678901234567890.png";
  folder.Write(twenty, "");
  folder.Write("n12345678901234567891.png", "");
  for (const std::string& name : {std::string("solo5.png"), std::string("gap1.png"), std::string("m1.png"),
                                  std::string("plain.png"), std::string(""), twenty, std::string(40000, '7')})
    EXPECT_FALSE(FindSeries(name.c_str()).found) << name.substr(0, 40);
  // A lone file asks nothing.
  std::string name = "solo5.png";
  testing::internal::CaptureStderr();
  EXPECT_EQ(BrowserAskSeries(&name), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(name, "solo5.png");
}

// Members that only a check of the test's own knows: numbers far beyond 32 bits.
std::set<std::string> knownNames;
bool Known(const char* name) { return knownNames.count(name) != 0; }

TEST(FileSeries, CountsLongNumbersIn64BitsAndRefusesRangesBeyond31Bits) {
  BrowserSetSeriesExistsCheck(Known);
  knownNames = {"cam99999999990000.png", "cam99999999990001.png", "cam99999999990002.png", "z2999999999.png",
                "z3000000000.png"};
  Found f = FindSeries("cam99999999990001.png");
  EXPECT_EQ(f.series, "cam9999999999000?.png*0-2");
  // No digit is shared by 2999999999 and 3000000000: the numbers stay, and do not fit in 31 bits.
  EXPECT_FALSE(FindSeries("z3000000000.png").found);
  BrowserSetSeriesExistsCheck(nullptr);
}

TEST(FileSeries, TheQuestionReplacesTheNameOnYes) {
  SeriesFolder folder;
  folder.Make(1, 240, [](int n) { return "shot" + Padded(n, 4) + ".png"; });
  const std::string question =
      "Treat as sequence?: File, \"shot0002.png\", appears to be part of a sequence of files (1 to 240).\n"
      "Do you want to treat the sequence as a single animation?\n";
  for (const char* answer : {"no", "yes"}) {
    UiSetScriptedAnswers(answer);
    std::string name = "shot0002.png";
    testing::internal::CaptureStderr();
    EXPECT_EQ(BrowserAskSeries(&name), std::strcmp(answer, "yes") == 0 ? UI_BUTTON_YES : UI_BUTTON_NO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), question);
    EXPECT_EQ(name, std::strcmp(answer, "yes") == 0 ? "shot0???.png*1-240" : "shot0002.png");
  }
  UiSetScriptedAnswers(nullptr);
}

TEST(FileSeries, TheListEditorsFormMarksOnlyWholeMemberNames) {
  SeriesFolder folder;
  folder.Make(1, 5, [](int n) { return "img" + Padded(n, 2) + ".png"; });
  folder.Make(1, 3, [](int n) { return "bigimg" + Padded(n, 2) + ".png"; });
  const std::string selection = "\"img01.png\" \"bigimg01.png\" \"img03.png\" \"other.png\" \"img02.png\"";
  std::string marked = selection, series;
  int32_t first, last;
  ASSERT_TRUE(BrowserFindFirstRunSeries(&series, &first, &last, "img01.png", &marked));
  EXPECT_EQ(series, "img??.png*1-5");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(marked, "\"img01.png\" \"bigimg01.png\" \"\xFFimg03.png\" \"other.png\" \"\xFFimg02.png\"");

  UiSetScriptedAnswers("yes");
  std::string name = "img01.png", edited = selection;
  testing::internal::CaptureStderr();
  BrowserAskFirstRunSeries(&name, &edited);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(name, "img??.png*1-5");
  // Marked entries become blanks up to the next entry; the marked last one cuts the text.
  EXPECT_EQ(edited, "\"img01.png\" \"bigimg01.png\" " + std::string(13, ' ') + "\"other.png\" ");

  UiSetScriptedAnswers("no");
  name = "img01.png", edited = selection;
  testing::internal::CaptureStderr();
  BrowserAskFirstRunSeries(&name, &edited);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(name, "img01.png");
  EXPECT_EQ(edited, marked);  // the marks stay for the editor to add those names without asking
  UiSetScriptedAnswers(nullptr);

  // The first run of digits is the number, zero-padded: "bigimg" and "2" keep their places.
  folder.Make(7, 9, [](int n) { return "v2_" + Padded(n, 3) + ".png"; });
  EXPECT_FALSE(BrowserFindFirstRunSeries(&series, nullptr, nullptr, "v2_008.png", nullptr));
  EXPECT_FALSE(BrowserFindFirstRunSeries(&series, nullptr, nullptr, "nodigits.png", nullptr));
  EXPECT_FALSE(BrowserFindFirstRunSeries(&series, nullptr, nullptr, "n12345678901234567890.png", nullptr));
  ASSERT_TRUE(BrowserFindFirstRunSeries(&series, nullptr, nullptr, "bigimg02.png", nullptr));
  EXPECT_EQ(series, "bigimg??.png*1-3");
}

}  // namespace
