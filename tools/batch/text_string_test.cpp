// The text strings: views share buffers, changes copy only what is shared, and random sequences of
// operations read like the same operations on std::string.
#include "tools/batch/text_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

// Copies by length rather than up to a terminator, so a view that has none reads correctly. The
// first test relies on this read leaving sharing alone: after it, the view still uses its source's
// buffer.
std::string Text(StrObject* s) {
  int32_t length = 0;
  const char* text = StrGetTextLength(s, &length);
  return std::string(text, size_t(length));
}

// A string that frees its buffer at the end of the test.
struct Str {
  // Set before either constructor body runs, so StrSetText always receives a valid empty
  // destination.
  StrObject s = StrEmpty();
  Str() = default;
  explicit Str(const char* text) { StrSetText(&s, text, STR_TO_END); }
  // Gives back one buffer reference. Pass a Str by address only: the implicit copy would duplicate
  // the buffer pointer without counting it.
  ~Str() { StrClear(&s); }
  // Lets &word go straight into the string functions. The address of the Str itself would need
  // std::addressof.
  StrObject* operator&() { return &s; }
};

TEST(TextString, ViewsShareAndChangesCopyWhatIsShared) {
  // The hex escape \x1A ends at the next backslash; a hex digit placed right after it would be
  // absorbed into the escape.
  Str line("\t \r\n\x1A\bword \b\r\n");
  Str word;
  StrTrim(&word, &line);
  EXPECT_EQ(Text(&word), "word");
  EXPECT_EQ(word.s.buffer, line.s.buffer);
  EXPECT_EQ(line.s.buffer->references, 2);
  // The view ends before a blank, not before a zero, so it cannot claim a terminator.
  EXPECT_FALSE(word.s.flags & STR_TERMINATED);

  // A view in the middle gets its terminator from a private copy; the source keeps its text.
  EXPECT_STREQ(StrGetText(&word), "word");
  EXPECT_NE(word.s.buffer, line.s.buffer);
  EXPECT_EQ(line.s.buffer->references, 1);
  EXPECT_EQ(Text(&line), "\t \r\n\x1A\bword \b\r\n");

  // All trim: empty, with no buffer.
  Str blanks(" \t\r\n");
  StrTrim(&blanks, &blanks);
  EXPECT_EQ(blanks.s.length, 0);
  EXPECT_EQ(blanks.s.buffer, nullptr);
  EXPECT_STREQ(StrGetText(&blanks), "");

  // A private buffer with room is changed in place.
  Str grow("abc");
  const StrBuffer* before = grow.s.buffer;
  // Needs the buffer made for three characters to have room for five; a tighter allocation would
  // move the text and fail the pointer check.
  StrConcatText(&grow, &grow, "de");
  EXPECT_EQ(grow.s.buffer, before);
  EXPECT_EQ(Text(&grow), "abcde");
  // A shared one is not.
  Str other;
  // Raises the reference count to two, so the next append has to leave this buffer untouched.
  StrAssign(&other, &grow);
  StrConcatText(&grow, &grow, "f");
  EXPECT_EQ(Text(&other), "abcde");
  EXPECT_EQ(Text(&grow), "abcdef");
  // Inserting a string's own text into itself.
  StrConcat(&grow, &grow, &grow);
  EXPECT_EQ(Text(&grow), "abcdefabcdef");
}

TEST(TextString, EdgeCases) {
  // Results are held as std::string copies, so the loops below can reuse the same strings for
  // every row before all cases are compared at the end.
  struct Case {
    const char* what;
    std::string got, want;
  };
  Str number;
  StrSetNumber(&number, 42);
  Str line("\"my clip.kv2\"  out.kv2 /O");
  Str argument;
  StrTakeArgument(&argument, &line);
  Str aaa("aaa"), doubled, removed;
  // The last "a" inside "aa" is at 1, so each search resumes two characters on: three replacements
  // at 0, 2 and 4 give six letters, and inserted text is not matched again.
  StrReplaceAllText(&doubled, &aaa, 0, "a", "aa", 0);
  // An empty replacement holds no "a", so the search stays at 0 while the text shrinks from "aaa"
  // to nothing.
  StrReplaceAllText(&removed, &aaa, 0, "a", "", 0);
  Str words("one two\tthree"), first;
  StrTakeWord(&first, &words);
  Str empty;
  std::vector<Case> cases = {
      {"number", Text(&number), "        42"},
      {"argument", Text(&argument), "my clip.kv2"},
      {"rest", Text(&line), "out.kv2 /O"},
      {"a to aa", Text(&doubled), "aaaaaa"},
      {"a to nothing", Text(&removed), ""},
      {"word", Text(&first), "one"},
      {"words left", Text(&words), "two\tthree"},
      {"last of empty", std::string(1, StrGetChar(&empty, STR_TO_END)), std::string(1, '\0')},
  };
  Str folder, name, joined;
  // The first row has a separator on both sides: one remains, and it is the slash, not the
  // folder's backslash.
  const struct {
    const char *folder, *name, *want;
  } joins[] = {
      {"C:\\clips\\", "/a.kv2", "C:\\clips/a.kv2"}, {"", "\\\\a.kv2", "a.kv2"}, {"/clips", "a.kv2", "/clips/a.kv2"},
      {"/clips/", "a.kv2", "/clips/a.kv2"},          {"/clips", "", "/clips"},
  };
  for (const auto& j : joins) {
    StrSetText(&folder, j.folder, STR_TO_END);
    StrSetText(&name, j.name, STR_TO_END);
    StrPathJoin(&joined, &folder, &name);
    cases.push_back({j.name, Text(&joined), j.want});
  }
  // In "\\server\a" the last separator is at 8 and is dropped; in "C:\a.kv2" it is at 2 after a
  // colon and stays, as does the one at 0 in "/a.kv2".
  const struct {
    const char *path, *want;
  } dirs[] = {{"C:\\a.kv2", "C:\\"}, {"\\\\server\\a", "\\\\server"}, {"/a.kv2", "/"},
              {"/clips/a.kv2", "/clips"}, {"a.kv2", ""}};
  for (const auto& d : dirs) {
    StrSetText(&name, d.path, STR_TO_END);
    StrPathGetDir(&joined, &name);
    cases.push_back({d.path, Text(&joined), d.want});
  }
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(number.s.length, 10);

  // Positions used below: the quotes are at 2 and 6, "b x" starts at 3 inside them and at 8
  // outside, and the last character is at 10.
  Str quoted("a \"b x\" b x");
  EXPECT_EQ(StrFindChar(&quoted, STR_TO_END, 'x', STR_BACKWARDS), 10);
  EXPECT_EQ(StrFindChar(&quoted, 9, 'x', STR_BACKWARDS), 5);
  EXPECT_EQ(StrFindChar(&quoted, 9, 'x', STR_BACKWARDS | STR_SKIP_QUOTED), -1);
  EXPECT_EQ(StrFindChar(&quoted, 0, 'x', STR_SKIP_QUOTED), 10);
  EXPECT_EQ(StrFindChar(&quoted, 0, 'b', STR_SKIP_QUOTED), 8);
  EXPECT_EQ(StrFindChar(&quoted, 0, 'a', STR_NOT_CHAR), 1);
  EXPECT_EQ(StrFindText(&quoted, 0, "B X", STR_IGNORE_CASE), 3);
  EXPECT_EQ(StrFindText(&quoted, 10, "b x", STR_BACKWARDS), 8);
  // A backward search bounds the end of the match, not its beginning: the one at 8 reaches 10, so
  // starting from 9 finds the one at 3.
  EXPECT_EQ(StrFindText(&quoted, 9, "b x", STR_BACKWARDS), 3);
  EXPECT_EQ(StrFindText(&quoted, 20, "", 0), -1);
  EXPECT_EQ(StrFindText(&quoted, -5, "", 0), 0);
  EXPECT_EQ(StrFindText(&quoted, -1, "a", STR_BACKWARDS), -1);

  EXPECT_EQ(StrCompareText(&quoted, "A \"B X\" B X", STR_IGNORE_CASE), 0);
  // The blanks lie outside the quotes, so trimming has to come first for the quotes to be at the
  // ends and be ignored.
  Str padded(" \"Cd\" ");
  EXPECT_EQ(StrCompareText(&padded, "cd", STR_IGNORE_CASE | STR_IGNORE_TRIM | STR_IGNORE_QUOTES), 0);
  EXPECT_LT(StrCompareText(&empty, "x", 0), 0);
  EXPECT_GT(StrCompareText(&padded, "", 0), 0);
  EXPECT_LT(StrCompareText(&aaa, "aaaa", 0), 0);

  Str digits("Wait 12 h 30");
  EXPECT_EQ(StrParseFirstInt(&digits), 12u);
  Str huge("99999999999 h");
  EXPECT_EQ(StrParseFirstInt(&huge), UINT32_MAX);

  // Temporaries nest and go back to the pool.
  const int32_t inUse = StrTempInUse();
  Str spaced("  Mixed Case  ");
  EXPECT_STREQ(StrGetText(StrToUpper(STR_TEMP_NEW, StrTrim(STR_TEMP_NEW, &spaced))), "MIXED CASE");
  // One slot for the trimmed view and one for its upper-case copy; Str variables take none.
  EXPECT_EQ(StrTempInUse(), inUse + 2);
  StrTempFreeAll();
  EXPECT_EQ(StrTempInUse(), 0);
}

// Random operations against a std::string model; under ASan also no read outside a text.
TEST(TextString, RandomOperationsMatchAModel) {
  // The fixed seed, with plain remainders instead of library distributions, repeats the same
  // sequence on every run.
  std::mt19937 random(1234);
  const char alphabet[] = "ab \"\t\r\n/#";
  const auto randomText = [&](int max) {
    std::string text(random() % uint32_t(max + 1), ' ');
    // Leaves out the array's terminator, so no text contains a zero that would cut it short when
    // passed as c_str().
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    return text;
  };
  // strchr also finds the set's own terminator, hence the extra test that keeps a zero character
  // from counting as blank.
  const auto trimmed = [](const std::string& s) {
    const char* set = " \r\n\t\x1A\b";
    size_t first = 0, end = s.size();
    while (first < end && (std::strchr(set, s[first]) && s[first])) ++first;
    while (end > first && (std::strchr(set, s[end - 1]) && s[end - 1])) --end;
    return s.substr(first, end - first);
  };
  for (int round = 0; round < 300; ++round) {
    Str a, b;
    std::string ma = randomText(24), mb;
    StrSetText(&a, ma.c_str(), STR_TO_END);
    for (int step = 0; step < 40; ++step) {
      // Both run from -3 to 26, reaching before the start and past the end of the text.
      const int32_t pos = int32_t(random() % 30) - 3, count = int32_t(random() % 30) - 3;
      // A negative position moves to 0 without shortening the count: with 5 characters, position
      // -3 and count 4 select the first four.
      const int32_t cp = std::clamp(pos, 0, int32_t(ma.size()));
      const int32_t cc = std::clamp(count, 0, int32_t(ma.size()) - cp);
      const std::string insert = randomText(6);
      switch (random() % 9) {
        case 0:
          StrMid(&b, &a, pos, count);
          mb = ma.substr(size_t(cp), size_t(cc));
          break;
        case 1:
          StrSpliceText(&a, &a, pos, count, insert.c_str(), STR_TO_END);
          ma.replace(size_t(cp), size_t(cc), insert);
          break;
        case 2:
          StrRemove(&b, &a, pos, count);
          mb = ma;
          mb.erase(size_t(cp), size_t(cc));
          break;
        case 3:
          // The destination is also the second source, so its old text must survive until it has
          // been placed after b.
          StrConcat(&a, &b, &a);
          ma = mb + ma;
          break;
        case 4:
          StrTrim(&b, &a);
          mb = trimmed(ma);
          break;
        case 5: {
          // Sharing the buffer just before the insert checks that b keeps the old text while a
          // changes.
          StrAssign(&b, &a);
          mb = ma;
          StrInsertText(&a, &a, pos, insert.c_str());
          ma.insert(size_t(cp), insert);
          break;
        }
        case 6: {
          const std::string find = randomText(2), repl = randomText(3);
          if (find.empty()) break;
          StrReplaceAllText(&a, &a, 0, find.c_str(), repl.c_str(), 0);
          // The model: replace, resume one past the last occurrence of find inside repl.
          const size_t inside = repl.rfind(find);
          // For "a" replaced by "ba" the search resumes 2 on. With no occurrence inside it stays
          // put, so inserted text can join what follows: "ab" to "a" turns "abb" into "ab", then
          // "a".
          const size_t resume = inside == std::string::npos ? 0 : inside + 1;
          for (size_t at = 0; (at = ma.find(find, at)) != std::string::npos && ma.size() < 100000;) {
            ma.replace(at, find.size(), repl);
            at += resume;
          }
          break;
        }
        case 7: {
          const int32_t found = StrFindText(&a, pos, insert.c_str(), 0);
          // An empty text is found at the clamped start, but not at or past the end, where
          // std::string::find would still accept the position equal to the size. A start of 0 or
          // less gives 0 even in an empty string.
          const size_t want = insert.empty() ? (pos <= 0 ? 0 : cp < int32_t(ma.size()) ? size_t(cp) : std::string::npos)
                                             : ma.find(insert, size_t(std::max(pos, 0)));
          EXPECT_EQ(found, want == std::string::npos ? -1 : int32_t(want));
          break;
        }
        case 8:
          // Asking for the terminator may give b a private buffer, so later steps also run with
          // the two strings unshared.
          EXPECT_STREQ(StrGetText(&b), mb.c_str());
          break;
      }
      // Repeated concatenation and replacement can grow the text quickly; this leaves the step
      // loop and starts a new round.
      if (ma.size() > 4000) break;
      // Stops at the first mismatch, since later steps would build on texts that already differ.
      ASSERT_EQ(Text(&a), ma) << "round " << round << " step " << step;
      ASSERT_EQ(Text(&b), mb) << "round " << round << " step " << step;
    }
  }
  StrTempFreeAll();
}

}  // namespace
