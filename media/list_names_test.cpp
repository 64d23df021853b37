/*
 * Checks how list files and numbered series turn into entry names. A case writes a list into a
 * temporary folder or gives a series name directly; NamesOf then steps through InputListNextName
 * up to the first empty name and collects the entries for comparison. File existence is faked
 * through gExisting, which the tests share and set before they use an open-ended series.
 */
#include "media/list_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/testing/test_temp_folder.h"

namespace {

// With more digits than places the leftmost place takes the surplus: 123 in "a?b?c" puts 12 in the
// first place and 3 in the second. A pattern without a place comes back unchanged.
TEST(InputFormatSeriesName, FillsPlacesFromTheRight) {
  const struct {
    const char* pattern;
    uint32_t number;
    const char* name;
  } cases[] = {
      {"shot???.png", 5, "shot005.png"},   {"shot???.png", 1000, "shot1000.png"},
      {"shot?.png", 12, "shot12.png"},     {"a?b?c", 123, "a12b3c"},
      {"x??", 0, "x00"},                   {"plain.png", 7, "plain.png"},
      {"??", 4294967295u, "4294967295"},
  };
  for (const auto& c : cases) {
    char out[64];
    ASSERT_TRUE(InputFormatSeriesName(out, sizeof out, c.pattern, c.number)) << c.pattern;
    EXPECT_STREQ(out, c.name) << c.pattern << " " << c.number;
  }
  // Eight bytes must hold the name and its ending zero. "ab?.png" has 7 characters and 1000 adds
  // 3, so it fails; "ab?.pn" with 10 comes to 7 and just fits.
  char small[8];
  EXPECT_FALSE(InputFormatSeriesName(small, sizeof small, "ab?.png", 1000));
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(InputFormatSeriesName(small, sizeof small, "ab?.pn", 10));
  EXPECT_STREQ(small, "ab10.pn");
}

// Global because the state's fileExists hook is a plain function pointer that gets only the name.
std::set<std::string> gExisting;
bool FakeExists(const char* name) { return gExisting.count(name) != 0; }

struct Entry {
  std::string name;
  std::string include;  // the list as text, "" when none
  bool repeatOrSeries;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.name << " (" << e.include << ") " << e.repeatOrSeries << "}";
}

// Every name up to the first empty one (at most `limit`) from a state open on `name`.
std::vector<Entry> NamesOf(const std::string& name, size_t limit = 64) {
  ListNameState* state = ListNamesOpen(name.c_str());
  EXPECT_NE(state, nullptr);
  if (!state) return {};
  // Set before the first name is asked for; while it is null, an open-ended series looks for real
  // files.
  state->fileExists = FakeExists;
  std::vector<Entry> out;
  std::vector<char> text(LIST_NAME_SIZE), ranges(LIST_LINE_SIZE);
  FrameRangeList include{};
  while (out.size() < limit) {
    const bool flag = InputListNextName(text.data(), state, &include);
    // The empty name marks the end; the return value cannot, being false for ordinary lines too.
    if (!text[0]) break;
    RangeListFormat(&include, ranges.data(), ';');
    out.push_back({text.data(), include.count ? ranges.data() : "", flag});
  }
  RangeListFree(&include);
  ListNamesClose(state);
  return out;
}

// The same from a list file holding `text`.
std::vector<Entry> Names(const std::string& text) {
  TestTempFolder folder;
  folder.Write("a.lst", text);
  return NamesOf(folder.Name("a.lst"));
}

std::vector<Entry> Series(const char* pattern, std::initializer_list<uint32_t> numbers) {
  std::vector<Entry> out;
  // The names come from the formatter itself, so these expectations check which numbers appear and
  // in what order; digit placement has its own test.
  for (uint32_t n : numbers) {
    char name[256];
    InputFormatSeriesName(name, sizeof name, pattern, n);
    out.push_back({name, "", true});
  }
  return out;
}

TEST(InputListNextName, LinesSwitchesAndSeries) {
  // The missing s10.png ends the open-ended s series. m1.png and n1.png are absent too, yet come
  // out, because a series' first name is not looked up.
  gExisting = {"s3.png", "s4.png", "s5.png", "s6.png", "s7.png", "s8.png", "s9.png"};
  // In the downward case "*5-1" counts 1 to 5 with a base of 6, so 6 - 1 = 5 comes first and 6 - 5
  // = 1 last. "/L-2" gives a repeat count of -3, which is not above zero, so that entry appears
  // once.
  const struct {
    const char* what;
    std::string text;
    std::vector<Entry> names;
  } cases[] = {
      {"plain lines, trimmed", "  a.kv2  \r\n\tb.kv2\n", {{"a.kv2", "", false}, {"b.kv2", "", false}}},
      {"downward range", "shot???.png*5-1\n", Series("shot???.png", {5, 4, 3, 2, 1})},
      {"range past the places", "shot?.png*9-12", Series("shot?.png", {9, 10, 11, 12})},
      {"loop with its include list",
       "a.kv2 /i(1-2) /Loop3\nb.kv2 /L-2\n",
       {{"a.kv2", "1-2", false}, {"a.kv2", "1-2", true}, {"a.kv2", "1-2", true}, {"b.kv2", "", false}}},
      {"as the list editor writes them",
       "/v/clip.avi /i(1-4;8;100-e) /Loop2\r\n/v/shot???.png*240-239\r\n",
       {{"/v/clip.avi", "1-4;8;100-e", false},
        {"/v/clip.avi", "1-4;8;100-e", true},
        {"/v/shot240.png", "", true},
        {"/v/shot239.png", "", true}}},
      {"short include name, loop 2",
       "/x/l2/a.kv2 /I(e) /l2\n",
       {{"/x/l2/a.kv2", "e", false}, {"/x/l2/a.kv2", "e", true}}},
      {"comments and empty lines", "# c.kv2 /Loop3\n\n   \n\x01#x\nb.kv2\n#", {{"b.kv2", "", false}}},
      {"all comments", "#a\n#b /L4\n", {}},
      {"bad include stays in the line", "c.kv2 /i(zz)\n", {{"c.kv2 /i(zz)", "", false}}},
      {"second include stays in the line", "c.kv2 /i(1) /i(2)\n", {{"c.kv2  /i(2)", "1", false}}},
      {"open-ended series ends at a missing file", "s?.png*3\nz.kv2\n",
       [] {
         // The call that finds s10.png missing goes straight on to the next line, so no empty name
         // comes before z.kv2.
         auto v = Series("s?.png", {3, 4, 5, 6, 7, 8, 9});
         v.push_back({"z.kv2", "", false});
         return v;
       }()},
      {"open-ended series gives its first name even when missing", "m?.png\n", Series("m?.png", {1})},
      {"loop and include on a series line are ignored", "q?.png*1-2 /L3 /i(1)\nz.kv2",
       [] {
         auto v = Series("q?.png", {1, 2});
         v.push_back({"z.kv2", "", false});
         return v;
       }()},
      {"star alone, star and last only: from 1", "m?.png*\nn?.png*-5\n",
       {{"m1.png", "", true}, {"n1.png", "", true}}},
      {"blank before the star", "q?.png *1-2 /L3\n", Series("q?.png", {1, 2})},
      {"number too large is no range", "m?.png*99999999999\n", Series("m?.png", {1})},
      {"star, first and dash: open from first", "s?.png*5-\n", Series("s?.png", {5, 6, 7, 8, 9})},
      {"counters near the top", "x?.png*1073741822-1073741823\nx?.png*4294967294-4294967294\n",
       Series("x?.png", {1073741822, 1073741823, 4294967294u})},
      {"NUL ends a line, CR alone does not", std::string("a.kv2\0junk\nb.kv2\rc.kv2\r\n", 25),
       {{"a.kv2", "", false}, {"b.kv2\rc.kv2", "", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(c.text), c.names) << c.what;
}

TEST(InputListNextName, SeriesGivenAsTheName) {
  // No list file is opened: the name is its own only line. After the range it is read again, and
  // the series end already set turns that into the end of the list.
  EXPECT_EQ(NamesOf("f??.png*1-3"), Series("f??.png", {1, 2, 3}));
  // Open-ended: up to the first missing file.
  gExisting = {"g1.png", "g2.png"};
  EXPECT_EQ(NamesOf("g?.png"), Series("g?.png", {1, 2}));
}

TEST(InputListNextName, EndOfListStartsOverAndRewindRestarts) {
  TestTempFolder folder;
  folder.Write("a.lst", "a.kv2\nb?.png*1-3\n");
  ListNameState* state = ListNamesOpen(folder.Name("a.lst").c_str());
  ASSERT_NE(state, nullptr);
  std::vector<char> name(LIST_NAME_SIZE);
  FrameRangeList include{};
  auto next = [&] {
    InputListNextName(name.data(), state, &include);
    return std::string(name.data());
  };
  EXPECT_EQ(next(), "a.kv2");
  EXPECT_EQ(next(), "b1.png");
  // Two names of the series are still due; rewinding must drop them as well as seek the file, or
  // b2.png would come next.
  ListNamesRewind(state);
  EXPECT_EQ(next(), "a.kv2");
  EXPECT_EQ(next(), "b1.png");
  EXPECT_EQ(next(), "b2.png");
  EXPECT_EQ(next(), "b3.png");
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "a.kv2");
  ListNamesClose(state);
  EXPECT_EQ(ListNamesOpen(folder.Name("missing.lst").c_str()), nullptr);
}

TEST(InputListNextName, OversizedInputStaysBounded) {
  // A line longer than a line buffer reads as two lines.
  const std::string longName(LIST_LINE_SIZE + 5000, 'a');
  auto names = Names(longName + "\n");
  // The 37768 characters split into 32767, the most one read takes, and the remaining 5001.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name.size(), LIST_LINE_SIZE - 1);
  EXPECT_EQ(names[1].name.size(), 5001u);
  // 20,000 places, and a pattern that fills the line: every name fits the name buffer.
  names = Names(std::string(20000, '?') + "*123-124\n");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].name, std::string(19997, '0') + "124");
  // 32744 letters, one place and a 22-character range fill a line of 32767. The 10-digit numbers
  // then give names of 32754 characters.
  const std::string full = std::string(LIST_LINE_SIZE - 24, 'b') + "?*4294967290-4294967291";
  names = Names(full + "\n");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_LT(names[1].name.size(), size_t(LIST_NAME_SIZE));
  EXPECT_EQ(names[1].name.substr(names[1].name.size() - 10), "4294967291");
}

TEST(InputIsListName, SeriesAndListExtension) {
  EXPECT_TRUE(InputIsListName("a.LST"));
  EXPECT_TRUE(InputIsListName("/x/shot??.png*1-3"));
  // Only the last extension counts, and a dot in a folder name starts none.
  EXPECT_FALSE(InputIsListName("a.lst.png"));
  EXPECT_FALSE(InputIsListName("/x.lst/a"));
}
}  // namespace
