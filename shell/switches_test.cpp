/*
 * Runs the switch parser over tables of command texts, each row giving the value expected and the
 * exact text that must be left behind. Each editing row gets its own Text, a writable buffer,
 * because the operations remove what they take from the text they read. The cutting tests go
 * further: Reading lists the switches a text holds, and ReadsAsBeforeWithout compares the lists
 * from before and after a removal, so a cut that hides or uncovers a neighbouring switch fails
 * even where the leftover text looks plausible.
 */
#include "shell/switches.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell/testing/switch_cut_cases.h"

namespace {

// A command text in a buffer of the size callers use (or larger for long texts).
struct Text {
  // Never smaller than SWITCH_TEXT_SIZE, since SwitchMoveAll takes its destination to be a buffer
  // of that size and may append up to it.
  std::vector<char> bytes;
  explicit Text(const std::string& text) : bytes(std::max(SWITCH_TEXT_SIZE, text.size() + 1)) {
    std::memcpy(bytes.data(), text.c_str(), text.size() + 1);
  }
  char* get() { return bytes.data(); }
  // Stops at the first zero byte, so bytes left behind the new end after a removal do not show up
  // in a comparison.
  std::string str() const { return bytes.data(); }
};

// The switches a walk over the text meets, each from its "/" to its end.
std::vector<std::string> Reading(const char* text) {
  std::vector<std::string> switches;
  // The search goes on from the end of each switch, not from the byte after its "/", so a "/"
  // inside a single-quoted value is not taken for a switch. "/6x/L5/7" gives "/6x", "/L5" and
  // "/7".
  for (const char* p = SwitchFindNext(text); p; p = SwitchFindNext(SwitchSkip(p)))
    switches.emplace_back(p, SwitchSkip(p));
  return switches;
}

// Whether left reads as text did without `taken` of its switches, all of them of the group: the
// others are met as they were, and nothing comes to light or goes into hiding.
testing::AssertionResult ReadsAsBeforeWithout(const char* text, const char* left, const char* group, size_t taken) {
  // Walks both lists in step. With "/6x/L5/7" cut to "/6x/7", "/6x" matches, "/L5" has no partner
  // but is of the group and counts as missing, and "/7" matches again, which makes one taken.
  const std::vector<std::string> before = Reading(text), after = Reading(left);
  size_t missing = 0, i = 0;
  for (const std::string& s : before) {
    if (i < after.size() && after[i] == s) {
      // Equality is tried before the group test, so a switch of the group that was rightly left in
      // the text is not counted as taken.
      ++i;
    } else if (SwitchMatchName(s.c_str(), group)) {
      ++missing;
    } else {
      return testing::AssertionFailure() << "\"" << s << "\" is no longer met in \"" << left << "\"";
    }
  }
  // Entries of the new reading without a partner are switches that did not exist before, such as
  // the rest of a value that now begins with "/".
  if (i < after.size())
    return testing::AssertionFailure() << "\"" << after[i] << "\" came to light in \"" << left << "\"";
  // The exact count also catches an operation that stopped too early, which the walk alone would
  // accept.
  if (missing != taken) return testing::AssertionFailure() << missing << " switches taken from \"" << text << "\"";
  return testing::AssertionSuccess();
}

TEST(SwitchPresent, MatchesWholeNamesFollowedByLowCodes) {
  struct Case {
    const char* text;
    const char* group;
    bool present;
    const char* left;
  };
  // The byte after the name decides. "2" has code 50 and "x" 120, both above 47, so "/L2" and
  // "/Lx" stay; "+" has code 43, so "/L+" qualifies and leaves the "+". Empty names in ";;L;;"
  // match nothing, and a "/L" inside a quoted value or after a quote left open is no switch.
  const Case cases[] = {
      {"/L", "Loop;L", true, ""},
      {"a /Loop b", "Loop;L", true, "a  b"},
      {"/loop", "Loop;L", true, ""},
      {"/L2", "Loop;L", false, "/L2"},
      {"/Lx", "Loop;L", false, "/Lx"},
      {"/Loopy", "Loop;L", false, "/Loopy"},
      {"/L+", "Loop;L", true, "+"},
      {"/Lx /L", "Loop;L", true, "/Lx "},
      {"/L\"a\"", "Loop;L", true, "\"a\""},
      {"/AutoClose", "AutoClose;#", true, ""},
      {"/#", "AutoClose;#", true, ""},
      {"/#123", "AutoClose;#", false, "/#123"},
      {"/L", ";;L;;", true, ""},
      {"\"C:/clips/a.kvo\" x", "clips;a", false, "\"C:/clips/a.kvo\" x"},
      {"\"x /L\" /L", "Loop;L", true, "\"x /L\" "},
      {"/S\"a /L\" /L", "Loop;L", true, "/S\"a /L\" "},
      {"/S'a /L' b", "Loop;L", false, "/S'a /L' b"},
      {"a \"b /L", "Loop;L", false, "a \"b /L"},
      {"/", "Loop;L", false, "/"},
      {"/-", "Loop;L", false, "/-"},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    EXPECT_EQ(SwitchPresent(text.get(), c.group), c.present) << c.text;
    // Checked for the false rows too: a call that finds nothing must leave the text untouched.
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
}

TEST(SwitchCutText, TakingASwitchLeavesTheRestReadingAsItDid) {
  for (const switch_cut_cases::Case& c : switch_cut_cases::kCases) {
    Text text(c.text);
    EXPECT_TRUE(SwitchPresent(text.get(), "Overwrite;O")) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
    // Tests the table's own expected text, which the line before has just tied to the parser's
    // output, so a wrong row in the shared table is found as well.
    EXPECT_TRUE(ReadsAsBeforeWithout(c.text, c.left, "Overwrite;O", 1));
  }

  // Every operation that takes switches cuts them so.
  struct Case {
    const char* what;
    std::string text;
    // Runs one operation on the text and, where the operation yields a value, checks that value
    // itself; the loop then needs to compare only what is left.
    std::function<void(char*)> take;
    const char* left;
    // For a negation that cancels a switch this is "L;-", because the "/-L" leaves the text along
    // with the "/L" it cancels and both count as taken.
    const char* takenGroup;  // the group of the switches taken
    size_t taken;
  };
  const auto getInt = [](char* t) { EXPECT_EQ(SwitchGetInt(t, "L", 0), 5); };
  const auto getString = [](char* t) {
    char value[16];
    EXPECT_TRUE(SwitchGetString(t, "L", value, "", sizeof value));
  };
  const auto getRational = [](char* t) {
    int32_t n;
    uint32_t d;
    SwitchGetRational(t, "L", &n, &d, 0, 1);
    EXPECT_EQ(n, 5);
  };
  const auto remove = [](char* t) { SwitchRemoveGroup(t, "L"); };
  const auto negate = [](char* t) { SwitchApplyNegations(t); };
  // The rest of a cut value must not join its neighbour. In "/6x/L5'q /7" a blank goes between
  // "/6x" and "'q", or the value of /6x would run on. In "/6x/L5\"y /7\"" the rest begins with a
  // double quote that would hide "/7", so it goes with the switch.
  const Case cases[] = {
      {"number before a slash", "/6x/L5/7", getInt, "/6x/7", "L", 1},
      {"number's plain rest", "/6x/L5'q /7", getInt, "/6x 'q /7", "L", 1},
      {"number's rest opens a quote", "/6x/L5\"y /7\"", getInt, "/6x /7\"", "L", 1},
      {"number's rest opens a quote that never closes", "/L5\"y /7", getInt, " /7", "L", 1},
      {"rational's plain rest", "/6x/L5;'q", getRational, "/6x 'q", "L", 1},
      {"quoted string before a quote", "/6x/L\"a\"\"/7\"", getString, "/6x \"/7\"", "L", 1},
      {"removal of every one", "/6x/L'a'b /L /L\"c\"/7", remove, "/6x b  /7", "L", 3},
      {"negation after a cut that kept a blank", "/6x/L'a'b /-L /7", negate, "/6x b  /7", "L;-", 2},
      {"negation's name cut at its length", "/6x/-" + std::string(63, 'a') + "\"b /7\"", negate, "/6x /7\"", "-", 1},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    c.take(text.get());
    EXPECT_EQ(text.str(), c.left) << c.what;
    EXPECT_TRUE(ReadsAsBeforeWithout(c.text.c_str(), c.left, c.takenGroup, c.taken)) << c.what;
  }

  // The source needs the blank, or the quote that follows would become part of the value of /6x.
  // The destination gets its leading blank even when it was empty.
  Text source("/6x/L'a'\"/7\"");
  Text destination("");
  SwitchMoveAll(source.get(), "L", destination.get());
  EXPECT_EQ(source.str(), "/6x \"/7\"");
  EXPECT_EQ(destination.str(), " /L'a'");

  // Nothing to cut leaves the text as it is; the front of a text has no neighbour to keep apart.
  Text front("/6x");
  // An empty cut between "/" and "6x" must not put in a blank, although the bytes on either side
  // belong together.
  EXPECT_EQ(SwitchCutText(front.get(), front.get() + 1, front.get() + 1), front.get() + 1);
  EXPECT_EQ(front.str(), "/6x");
  EXPECT_EQ(SwitchCutText(front.get(), front.get(), front.get() + 2), front.get());
  EXPECT_EQ(front.str(), "x");
}

TEST(SwitchGetInt, ReadsSumsAndLeavesMalformedValues) {
  struct Case {
    const char* text;
    const char* group;
    int32_t value;
    const char* left;
  };
  // The default 99 marks the rows that do not qualify. "/T4294967297" is 2^32 + 1 and would read
  // as 1 if it wrapped; in "/T2000000000+2000000000" each term fits but the sum does not. Such a
  // switch is passed over, so in "/T4294967297 /T3" the later one gives 3. A "+" with nothing
  // after it leaves with the value, while "-2" after "1" is not a term and stays.
  const Case cases[] = {
      {"/L5", "Loop;L", 5, ""},
      {"a /T1+2 b", "T", 3, "a  b"},
      {"/T-5", "T", -5, ""},
      {"/T1+-2", "T", -1, ""},
      {"/T1-2", "T", 1, "-2"},
      {"/T12.5", "T", 12, ".5"},
      {"/T1+", "T", 1, ""},
      {"/#123 x", "#", 123, " x"},
      {"/T5x", "T", 99, "/T5x"},
      {"/T1+x", "T", 99, "/T1+x"},
      {"/T+5", "T", 99, "/T+5"},
      {"/T-", "T", 99, "/T-"},
      {"/T", "T", 99, "/T"},
      {"/Tracks1", "T", 99, "/Tracks1"},
      {"/T2147483647", "T", 2147483647, ""},
      {"/T-2147483648", "T", INT32_MIN, ""},
      {"/T2147483648", "T", 99, "/T2147483648"},
      {"/T4294967297", "T", 99, "/T4294967297"},
      {"/T99999999999999999999999", "T", 99, "/T99999999999999999999999"},
      {"/T2000000000+2000000000", "T", 99, "/T2000000000+2000000000"},
      {"/T4294967297 /T3", "T", 3, "/T4294967297 "},
      {"\"/T1\" /T2", "T", 2, "\"/T1\" "},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    EXPECT_EQ(SwitchGetInt(text.get(), c.group, 99), c.value) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
}

TEST(SwitchGetInt, TakesRepeatedSwitchesOneAtATime) {
  Text text("/T1 a /T2");
  // Without removal the text stays as it was, so the next call finds the same first switch again;
  // only removal makes repeated calls move on from 1 to 2 and then to the default.
  EXPECT_EQ(SwitchReadInt(text.get(), "T", 0, false), 1);
  EXPECT_EQ(text.str(), "/T1 a /T2");
  EXPECT_EQ(SwitchGetInt(text.get(), "T", 0), 1);
  EXPECT_EQ(SwitchGetInt(text.get(), "T", 0), 2);
  EXPECT_EQ(SwitchGetInt(text.get(), "T", 0), 0);
  EXPECT_EQ(text.str(), " a ");
}

TEST(SwitchGetInt64, ReadsOneWideTerm) {
  struct Case {
    const char* text;
    int64_t value;
    const char* left;
  };
  // Here "+2" stays in the text, unlike with SwitchGetInt, because the wide reading takes a single
  // term. The limits of 64 bits themselves qualify; one more falls back to the default 7.
  const Case cases[] = {
      {"/N4294967297", 4294967297, ""},
      {"/N1+2", 1, "+2"},
      {"/N-9223372036854775808", INT64_MIN, ""},
      {"/N9223372036854775807", INT64_MAX, ""},
      {"/N9223372036854775808", 7, "/N9223372036854775808"},
      {"/N5k", 7, "/N5k"},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    EXPECT_EQ(SwitchGetInt64(text.get(), "N", 7), c.value) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
}

TEST(SwitchGetRational, ReadsDecimalsAndRatios) {
  struct Case {
    const char* text;
    int32_t numerator;
    uint32_t denominator;
    const char* left;
  };
  // 9/8 is the default and marks a row that does not qualify. "/F24000;1001.5" is 24000 divided by
  // 10015/10, that is 240000/10015, reduced by 5 to 48000/2003. "/F0.0000000001" needs the
  // denominator 10^10 and "/F100000;0.00001" the numerator 10^10, neither of which fits in 32
  // bits.
  const Case cases[] = {
      {"/F30000;1001", 30000, 1001, ""},
      {"/F29.97 a", 2997, 100, " a"},
      {"/ForceFrameRate23.976", 2997, 125, ""},
      {"/F2.5;2", 5, 4, ""},
      {"/F24000;1001.5", 48000, 2003, ""},
      {"/F-1", -1, 1, ""},
      {"/F.5", 1, 2, ""},
      {"/F-.5", -1, 2, ""},
      {"/F25;0", 25, 1, ""},
      {"/F0", 0, 1, ""},
      {"/F30; x", 30, 1, " x"},
      {"/F30;x", 9, 8, "/F30;x"},
      {"/F5.", 5, 1, ""},
      {"/Fx", 9, 8, "/Fx"},
      {"/F-", 9, 8, "/F-"},
      {"/F4294967296", 9, 8, "/F4294967296"},
      {"/F3000000000", 9, 8, "/F3000000000"},
      {"/F-2147483648", INT32_MIN, 1, ""},
      {"/F0.0000000001", 9, 8, "/F0.0000000001"},
      {"/F1;4294967296", 9, 8, "/F1;4294967296"},
      {"/F100000;0.00001", 9, 8, "/F100000;0.00001"},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    int32_t numerator;
    uint32_t denominator;
    SwitchGetRational(text.get(), "ForceFrameRate;F", &numerator, &denominator, 9, 8);
    EXPECT_EQ(numerator, c.numerator) << c.text;
    EXPECT_EQ(denominator, c.denominator) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
}

TEST(NumParseRational, ReturnsThePositionAfterTheNumber) {
  // "25;x" gives 3: the ";" belongs to the number even when no divisor follows. That is why
  // "/F30;x" does not qualify as a switch, since its value runs into the letter, while "/F30; x"
  // does.
  const std::pair<const char*, size_t> cases[] = {
      {"30000;1001 x", 10}, {"25;x", 3}, {"12abc", 2}, {"abc", 0}, {"-x", 0}, {"", 0}, {".", 0},
  };
  for (const auto& [text, length] : cases) {
    // Both outputs start at 5 so that the 0/1 of a failed parse is seen to be written and not left
    // over.
    int32_t numerator = 5;
    uint32_t denominator = 5;
    EXPECT_EQ(NumParseRational(text, &numerator, &denominator) - text, static_cast<ptrdiff_t>(length)) << text;
    if (length == 0) {
      EXPECT_EQ(numerator, 0);
      EXPECT_EQ(denominator, 1u);
    }
  }
}

TEST(SwitchGetString, ReadsQuotedAndBareValues) {
  struct Case {
    const char* text;
    bool found;
    const char* value;
    const char* left;
  };
  // "/Sabc" is not S with the value "abc", because a letter runs the name on; "/Str:abc" does
  // match, by the group's second name. A "/" right after the name counts as an empty value, so
  // "/S/T" is found, whereas "/S" before a blank or the end has no value and is passed over.
  const Case cases[] = {
      {"/S1bc def", true, "1bc", " def"},
      {"/Sabc def", false, "dflt", "/Sabc def"},
      {"/Str:abc def", true, ":abc", " def"},
      {"/S\"a b\" c", true, "a b", " c"},
      {"/S'a \"b' c", true, "a \"b", " c"},
      {"/S\"a b", true, "a b", ""},
      {"/S1/Tb", true, "1", "/Tb"},
      {"/S/T", true, "", "/T"},
      {"/S", false, "dflt", "/S"},
      {"/S x", false, "dflt", "/S x"},
      {"/S /S5", true, "5", "/S "},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    char value[64];
    EXPECT_EQ(SwitchGetString(text.get(), "S;Str", value, "dflt"), c.found) << c.text;
    EXPECT_STREQ(value, c.value) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
  // A small buffer gets the value cut; the whole switch still leaves the text.
  Text text("/S\"abcdef\" x");
  // Three bytes hold two characters and the terminating zero.
  char small[3];
  EXPECT_TRUE(SwitchGetString(text.get(), "S", small, "", sizeof small));
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(text.str(), " x");
}

TEST(SwitchGetIntList, CollectsRunsOfDigits) {
  struct Case {
    const char* text;
    int32_t count;
    std::vector<uint32_t> values;
    const char* left;
  };
  // The "-" only separates here, so "1-2-5" holds no negative values. "/Tracks;;" has a value
  // without digits and gives 0, not the -1 of a switch that does not qualify. With room for three,
  // the 7 of "1;2;5;7" is dropped but still leaves the text with its switch.
  const Case cases[] = {
      {"/Tracks1;2;5 a", 3, {1, 2, 5}, " a"},
      {"/Tracks1,2,5", 3, {1, 2, 5}, ""},
      {"/Tracks1-2-5", 3, {1, 2, 5}, ""},
      {"/Tracks\"7 8\"", 2, {7, 8}, ""},
      {"/Tracks1;2;5;7", 3, {1, 2, 5}, ""},
      {"/Tracks;;", 0, {}, ""},
      {"/Tracks4294967295", 1, {4294967295u}, ""},
      {"/Tracks1;4294967296", -1, {}, "/Tracks1;4294967296"},
      {"/Tracks", -1, {}, "/Tracks"},
  };
  for (const Case& c : cases) {
    Text text(c.text);
    uint32_t values[3] = {};
    EXPECT_EQ(SwitchGetIntList(text.get(), "Tracks", values, 3), c.count) << c.text;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(values[i], c.values[i]) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
}

TEST(SwitchEdit, RemovesNegatesAndMoves) {
  struct Case {
    const char* what;
    const char* text;
    const char* left;
  };
  // "/Lx" is a different name and stays; the others go with their values, quoted ones included.
  // The blanks on both sides of a removed switch remain, which gives the double blanks in the
  // result.
  Text removed("/L1 a /Loop /Lx /L\"q r\" b /L");
  SwitchRemoveGroup(removed.get(), "Loop;L");
  EXPECT_EQ(removed.str(), " a  /Lx  b ");

  // A negation reaches only backwards, so "/L3" after "/-L" survives. It takes just the names it
  // gives: "/-L" leaves "/Loop", while "/-Loop;L" cancels both. One inside a quoted text or a
  // switch's value does nothing, and a "/-" without a name drops all that follows it.
  const Case negations[] = {
      {"earlier switch cancelled", "/L2 /-L /L3", "  /L3"},
      {"whole group", "/Loop /L /-Loop;L x", "   x"},
      {"one name only", "/Loop /-L", "/Loop "},
      {"lone negation cuts", "a /- b /L", "a "},
      {"negation at the end", "a /-", "a "},
      {"negation before a slash", "a /-/L", "a "},
      {"quoted", "\"/-L\" /L", "\"/-L\" /L"},
      {"inside a value", "/S'x /-S' /S", "/S'x /-S' /S"},
      {"two negations", "/L1 /T2 /-L /-T /L3", "    /L3"},
  };
  for (const Case& c : negations) {
    Text text(c.text);
    SwitchApplyNegations(text.get());
    EXPECT_EQ(text.str(), c.left) << c.what;
  }

  Text source("a /L1 b /Loop /T2 /L'c d");
  Text destination("x");
  SwitchMoveAll(source.get(), "Loop;L", destination.get());
  EXPECT_EQ(source.str(), "a  b  /T2 ");
  // A value left open ran to the end; closed, it takes nothing that the destination goes on with.
  EXPECT_EQ(destination.str(), "x /L1 /Loop /L'c d'");

  // A switch that would not fit into the destination is dropped, never written past it.
  Text full(std::string(SWITCH_TEXT_SIZE - 10, 'x'));
  Text more("/L123456789 /L1");
  SwitchMoveAll(more.get(), "L", full.get());
  EXPECT_EQ(more.str(), " ");
  EXPECT_EQ(full.str(), std::string(SWITCH_TEXT_SIZE - 10, 'x') + " /L1");
}

TEST(SwitchMergeSaved, TypedSwitchesOverrideSavedOnes) {
  const char* const table[] = {"Loop;L", "T", "AutoClose;#", nullptr};
  struct Case {
    const char* saved;
    const char* command;
    bool withTable;
    const char* left;
  };
  // Without the table, "/L3" removes only the saved "/L2"; with it, the group "Loop;L" takes
  // "/Loop" as well. A name in no group, such as Xyz, still overrides its own saved switch. Text
  // inside quotes on the command line overrides nothing, so the "/L" in the value of /T leaves
  // "/L1" alone.
  const Case cases[] = {
      {"/L2 /T5 /Loop", "a /L3", false, " /T5 /Loop"},
      {"/L2 /T5 /Loop", "a /L3", true, " /T5 "},
      {"/L2 /T5 /Loop", "/LOOP", true, " /T5 "},
      {"/L2 /T5", "\"/L3\" /x", true, "/L2 /T5"},
      {"/AutoClose /#12 /T1", "/#", true, "  /T1"},
      {"/Xyz1 /T1", "/Xyz2", true, " /T1"},
      {"/L1 /T1", "/T\"a /L\"", true, "/L1 "},
      {"/L1", "/", true, "/L1"},
  };
  for (const Case& c : cases) {
    Text saved(c.saved);
    SwitchMergeSaved(saved.get(), c.command, c.withTable ? table : nullptr);
    EXPECT_EQ(saved.str(), c.left) << c.saved << " | " << c.command;
  }
}

TEST(SwitchTakeWords, TakesWordsAndFileNamesOffTheFront) {
  struct Case {
    const char* text;
    const char* taken;
    const char* left;
  };
  // The "," stays with the word even when blanks stand between them, and then those blanks stay
  // too.
  const Case words[] = {
      {"  kivoc  a b ", "kivoc", "a b "},
      {"kivoc , a.kvo", "kivoc ,", "a.kvo"},
      {"kivoc, a", "kivoc,", "a"},
      {"word", "word", ""},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const Case& c : words) {
    Text text(c.text);
    char word[64];
    SwitchTakeFirstWord(word, text.get());
    EXPECT_STREQ(word, c.taken) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
  // Blanks just inside the quotes are trimmed from the name. A quote that is never closed takes
  // the whole rest of the text, with the quote kept.
  const Case names[] = {
      {" \"my file.kvo\" b.kvo ", "my file.kvo", "b.kvo"},
      {"\"/clips/a.kvo\"/L2", "/clips/a.kvo", "/L2"},
      {"\"unclosed name", "\"unclosed name", ""},
      {"\" padded \" x", "padded", "x"},
      {"a.kvo b.kvo", "a.kvo", "b.kvo"},
      {"a.kvo , b", "a.kvo ,", "b"},
  };
  for (const Case& c : names) {
    Text text(c.text);
    char name[64];
    SwitchTakeFileName(name, text.get());
    EXPECT_STREQ(name, c.taken) << c.text;
    EXPECT_EQ(text.str(), c.left) << c.text;
  }
  Text text("abcdef rest");
  char small[4];
  SwitchTakeFirstWord(small, text.get(), sizeof small);
  EXPECT_STREQ(small, "abc");
  // The word is cut to fit the buffer, yet all six letters leave the text.
  EXPECT_EQ(text.str(), "rest");
}

TEST(SwitchTrim, TrimsBlanksAndEnclosingQuotes) {
  // Bytes 1 to 31 are trimmed like the blank, but 0xA0 is no blank here and stays.
  const std::pair<const char*, const char*> trims[] = {
      {" \t a b \n", "a b"}, {"\x01x\x1f", "x"}, {"   ", ""}, {"\xa0x\xa0", "\xa0x\xa0"}};
  for (const auto& [in, out] : trims) {
    Text text(in);
    SwitchTrimBlanks(text.get());
    EXPECT_EQ(text.str(), out);
  }
  // Only the first and last characters are looked at, so "\"a\" \"b\"" loses its outer quotes and
  // keeps the inner ones. A single quote is no pair and stays.
  const std::pair<const char*, const char*> paths[] = {
      {"  \"a b\"  ", "a b"}, {"\"", "\""}, {"\"\"", ""}, {"\"a\" \"b\"", "a\" \"b"}, {"a\"", "a\""}};
  for (const auto& [in, out] : paths) {
    Text text(in);
    PathStripQuotes(text.get());
    EXPECT_EQ(text.str(), out) << in;
  }
}

TEST(SwitchWalk, SkipsSwitchesByTheirShape) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Loop5 x", " x"}, {"/#12 x", " x"}, {"/S'a b' c", " c"}, {"/S\"a b", ""},
      {"/", ""},          {"/L/T", "/T"},   {"/L x", " x"},
  };
  for (const auto& [text, rest] : cases) EXPECT_STREQ(SwitchSkip(text), rest) << text;
  const char* walk = "a \"b /c\" /d";
  EXPECT_STREQ(SwitchFindNext(walk), "/d");
  EXPECT_EQ(SwitchFindNext("a \"/b"), nullptr);
  const char* name = "Fps";
  // The name is given by its bounds. A letter after it refuses the match, and so does a digit when
  // the name itself ends in one: "x2" does not match "/x23" but does match "/x2.5".
  EXPECT_STREQ(SwitchMatchNameAt("/fps30", name, name + 3), "30");
  EXPECT_EQ(SwitchMatchNameAt("/fpsx", name, name + 3), nullptr);
  const char* digitName = "x2";
  EXPECT_EQ(SwitchMatchNameAt("/x23", digitName, digitName + 2), nullptr);
  EXPECT_STREQ(SwitchMatchNameAt("/x2.5", digitName, digitName + 2), ".5");
}

TEST(Switches, TextsLongerThanABufferAreWalkedToTheEnd) {
  // The switch lies beyond SWITCH_TEXT_SIZE, so a walk that stopped at that size instead of at the
  // terminating zero would miss it.
  std::string long_text = std::string(40000, 'a') + " /T7 " + std::string(100, '"');
  Text text(long_text);
  EXPECT_EQ(SwitchGetInt(text.get(), "T", 0), 7);
  EXPECT_EQ(text.str(), std::string(40000, 'a') + "  " + std::string(100, '"'));
}

}  // namespace
