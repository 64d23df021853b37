// The frame-range editor headless: switch texts to entries, lines and back, float texts, and the
// list's buttons on a dialog of its own.
#include "tools/range_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/switches.h"

namespace {

struct Parsed {
  std::vector<std::string> lines;
  std::string left, formatted;
};

Parsed Parse(const char* text, int32_t mask) {
  RangeEditor editor;
  RangeEditInit(&editor, mask, 530, 531, 532, 533, 534, 535);
  std::vector<char> buffer(SWITCH_TEXT_SIZE);
  std::snprintf(buffer.data(), buffer.size(), "%s", text);
  RangeEditParse(&editor, buffer.data());
  Parsed parsed;
  for (const RangeEditEntry& entry : editor.entries) parsed.lines.push_back(RangeEditEntryText(entry));
  SwitchTrimBlanks(buffer.data());
  parsed.left = buffer.data();
  buffer[0] = 0;
  EXPECT_TRUE(RangeEditFormat(&editor, buffer.data()));
  parsed.formatted = buffer.data();
  RangeEditFreeAll(&editor);
  return parsed;
}

TEST(RangeEditor, SwitchTextsBecomeEntriesAndLinesAndComeBack) {
  struct Case {
    const char* text;
    int32_t mask;
    std::vector<std::string> lines;
    const char* left;
    const char* formatted;
  };
  const Case cases[] = {
      {" /i(1-100) /d500000 /smooth1", 3,
       {"Include frames 1-100", "Data rate 500,000 bytes/sec - all frames", "Smooth 1% - all frames"}, "",
       " /i(1-100) /d500000 /smooth1"},
      // Lossless only where the tool allows it.
      {" /d-1", 3, {}, "/d-1", ""},
      {" /d-1", 7, {"Lossless - all frames"}, "", " /d-1"},
      {" /d-01 /datarateautomatic-1(2)", 3, {}, "/d-01 /datarateautomatic-1(2)", ""},
      {" /d-01 /datarateautomatic-1(2)", 7, {"Lossless - all frames", "Lossless - frame 2"}, "", " /d-1 /d-1(2)"},
      {" /d0(5-e)", 3, {"Data rate automatic - frames 5-e"}, "", " /d0(5-e)"},
      {" /d50", 1, {"Data rate 50% of the input's size - all frames"}, "", " /d50"},
      {" /m3", 1, {"Peak data rate 3 times the data rate - all frames"}, "", " /m3"},
      {" /m2.5(7)", 1, {"Peak data rate 2.5 times the data rate - frame 7"}, "", " /m2.5(7)"},
      {" /peakdatarate1000", 1, {"Peak data rate 1,000 bytes/sec - all frames"}, "", " /peakdatarate1000"},
      {" /m250000", 1, {"Peak data rate 250,000 bytes/sec - all frames"}, "", " /m250000"},
      {" /keyframes1", 1, {"Key frames - all frames"}, "", " /keyframes"},
      {" /keyframes30(t5.5-t10)", 1, {"Key frames every 30 - frames t5.5-t10"}, "", " /keyframes30(t5.5-t10)"},
      {" /fliph /flipv(s)", 2, {"Flip horizontally - all frames", "Flip vertically - frame 1"}, "", " /fliph /flipv(1)"},
      {" /rotateleft /RotateRight", 2, {"Rotate left", "Rotate right"}, "", " /rotateleft /rotateright"},
      {" /crop8,0,320,240(1-e10)", 2, {"Crop at 8,0 to 320 x 240 - frames 1-e10"}, "", " /crop8,0,320,240(1-e10)"},
      {" /scale640,-1 /pointscale-0.5,0", 2,
       {"Scale to 640 by original - all frames", "Point sampled scale to 0.5x by aspect - all frames"}, "",
       " /scale640,-1 /pointscale-0.5,0"},
      {" /deinterlace9 /deinterlace2", 2,
       {"Deinterlace, keep the even lines, blended - all frames", "Deinterlace, keep the odd lines - all frames"}, "",
       " /deinterlace9 /deinterlace2"},
      {" /brightness0.5,1.5 /brightness2", 2, {"Brightness 0.5 to 1.5 - all frames", "Brightness 2 - all frames"}, "",
       " /brightness0.5,1.5 /brightness2"},
      {" /denoise0.05,3 /temporaldenoise0.03 /gamma2.2 /blackclamp0.1 /contrast0.25 /saturation0", 2,
       {"Bilateral denoise 0.05, radius 3 - all frames", "Temporal denoise 0.03 - all frames", "Gamma 2.2 - all frames",
        "Black clamp 0.1 - all frames", "Contrast 0.25 - all frames", "Saturation 0 - all frames"},
       "", " /denoise0.05,3 /temporaldenoise0.03 /gamma2.2 /blackclamp0.1 /contrast0.25 /saturation0"},
      // What the editor does not show stays where it was: filters of a rates-only editor, a second
      // include, a broken list, switches of other tools.
      {" /xyz5 /smooth1 /d500000", 1, {"Data rate 500,000 bytes/sec - all frames"}, "/xyz5 /smooth1", " /d500000"},
      {" /i(5) /i(1-2) \"a b.avi\" /o", 3, {"Include frames 5"}, "/i(1-2) \"a b.avi\" /o", " /i(5)"},
      {" /i(1- /d2000", 3, {"Data rate 2,000 bytes/sec - all frames"}, "/i(1-", " /d2000"},
      {" /smooth0 /gamma1", 2, {}, "/smooth0 /gamma1", ""},
      // Values are written as they read back: within nine digits, and not as zero when they are not.
      {" /temporaldenoise0.0000003", 2, {"Temporal denoise 0.000001 - all frames"}, "", " /temporaldenoise0.000001"},
      {" /smooth100051615", 2, {"Smooth 100051619% - all frames"}, "", " /smooth100051619"},
      // In the fewest decimals from which the filter stores the same value again, through its own
      // 32-bit arithmetic; a fraction no decimal reaches, as the nearest decimal.
      {" /smooth6295", 2, {"Smooth 6295% - all frames"}, "", " /smooth6295"},
      {" /smooth33.3 /scale-0.1,1234.567", 2, {"Smooth 33.3% - all frames", "Scale to 0.1x by 1235 - all frames"}, "",
       " /smooth33.3 /scale-0.1,1234.567"},
      {" /gamma1;3", 2, {"Gamma 0.333333 - all frames"}, "", " /gamma0.333333"},
      {" /inputtrack2 /d999", 3, {}, "/inputtrack2 /d999", ""},
      // The include entry goes first wherever it stood.
      {" /d2000 /i(e5-e)", 1, {"Include frames e5-e", "Data rate 2,000 bytes/sec - all frames"}, "", " /i(e5-e) /d2000"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.text, c.mask);
    EXPECT_EQ(parsed.lines, c.lines) << c.text;
    EXPECT_EQ(parsed.left, c.left) << c.text;
    EXPECT_EQ(parsed.formatted, c.formatted) << c.text;
    // What is written parses again into the same entries.
    EXPECT_EQ(Parse(parsed.formatted.c_str(), c.mask).formatted, parsed.formatted) << c.text;
  }
}

TEST(RangeEditor, FloatTexts) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"}, {2, "2"}, {0.05, "0.05"}, {0.9999996, "1"}, {-0.25, "-0.25"}, {-3, "-3"},
      {0, "0"},     {-0.0, "0"}, {123.000001, "123.000001"}, {2.2f, "2.2"},
      // Nine digits at most, and no more than 32 bits hold, so that the text reads back.
      {123456.000001, "123456"}, {100051618.75, "100051619"}, {12345678.25, "12345678.3"}, {4294967296.0, "2147483647"},
      {-4294967296.0, "-2147483648"}, {999.9999999, "1000"},
      // Nor as zero when it is not: zero reads as a filter's default.
      {0.0000003, "0.000001"}, {-0.0000003, "-0.000001"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(RangeEditFormatFloat(value), text) << value;
}

TEST(RangeEditor, FormatRefusesTextsPastTheLimitAndLeavesTheTextAlone) {
  RangeEditor editor;
  RangeEditInit(&editor, 3, 530, 531, 532, 533, 534, 535);
  std::vector<char> buffer(SWITCH_TEXT_SIZE);
  std::string many;
  for (int i = 0; i < 1200; ++i) many += " /fliph(" + std::to_string(i + 1) + ")";
  std::snprintf(buffer.data(), buffer.size(), "%s", many.c_str());
  RangeEditParse(&editor, buffer.data());
  ASSERT_EQ(editor.entries.size(), 1200u);
  std::string start(SWITCH_TEXT_SIZE - many.size() / 2, 'x');
  std::snprintf(buffer.data(), buffer.size(), "%s", start.c_str());
  EXPECT_FALSE(RangeEditFormat(&editor, buffer.data()));
  EXPECT_EQ(std::string(buffer.data()), start);
  buffer[0] = 0;
  EXPECT_TRUE(RangeEditFormat(&editor, buffer.data()));
  EXPECT_EQ(std::string(buffer.data()), many);
  RangeEditFreeAll(&editor);
}

// The list and its buttons on a dialog: Up and Down keep the include entry first, Delete selects the
// entry now in the place, the last delete disables everything.
TEST(RangeEditor, ListButtonsMoveAndDeleteEntries) {
  UiAddTemplates("dialog \"RangeListTest\" \"\" 200 100\n  list 530 \"\" 4 4 100 80\n"
                 "  button 531 \"&Add...\" 110 4 40 12\n  button 532 \"&Edit...\" 110 18 40 12\n"
                 "  button 533 \"&Up\" 110 32 40 12\n  button 534 \"Do&wn\" 110 46 40 12\n"
                 "  button 535 \"De&lete\" 110 60 40 12\nend\n");
  const UiWindow dialog = UiCreateDialog("RangeListTest", UI_NO_WINDOW, UiDefWindowProc, nullptr);
  RangeEditor editor;
  RangeEditInit(&editor, 3, 530, 531, 532, 533, 534, 535);
  char text[64] = " /i(1-9) /fliph /d2000 /rotateleft";
  RangeEditParse(&editor, text);
  RangeEditRefresh(&editor, dialog, -1);
  auto lines = [&] {
    std::vector<std::string> shown;
    for (int32_t i = 0; i < UiListCount(dialog, 530); ++i) shown.push_back(UiListItem(dialog, 530, i));
    return shown;
  };
  auto enabled = [&] {
    std::string state;
    for (int32_t id : {532, 533, 534, 535}) state += UiIsWindowEnabled(UiGetControl(dialog, id)) ? '1' : '0';
    return state;
  };
  EXPECT_EQ(lines(), (std::vector<std::string>{"Include frames 1-9", "Flip horizontally - all frames",
                                               "Data rate 2,000 bytes/sec - all frames", "Rotate left"}));
  EXPECT_EQ(enabled(), "0000");
  const struct {
    int32_t select, button;
    int32_t selected;
    const char* buttons;
    const char* formatted;
  } steps[] = {
      {0, 533, 0, "1001", " /i(1-9) /fliph /d2000 /rotateleft"},     // the include entry moves nowhere
      {0, 534, 0, "1001", " /i(1-9) /fliph /d2000 /rotateleft"},
      {1, 533, 1, "1011", " /i(1-9) /fliph /d2000 /rotateleft"},     // nothing goes above it
      {1, 534, 2, "1111", " /i(1-9) /d2000 /fliph /rotateleft"},
      {3, 534, 3, "1101", " /i(1-9) /d2000 /fliph /rotateleft"},
      {3, 533, 2, "1111", " /i(1-9) /d2000 /rotateleft /fliph"},
      {3, 535, 2, "1101", " /i(1-9) /d2000 /rotateleft"},            // the last deleted: the new last
      {0, 535, 0, "1011", " /d2000 /rotateleft"},
      {0, 535, 0, "1001", " /rotateleft"},
      {0, 535, -1, "0000", ""},
  };
  for (const auto& step : steps) {
    UiListSetSelection(dialog, 530, step.select);
    EXPECT_TRUE(RangeEditHandleCommand(&editor, dialog, 530 | UI_NOTIFY_CHANGED << 16));
    EXPECT_TRUE(RangeEditHandleCommand(&editor, dialog, static_cast<uintptr_t>(step.button)));
    EXPECT_EQ(UiListGetSelection(dialog, 530), step.selected) << step.formatted;
    EXPECT_EQ(enabled(), step.buttons) << step.formatted;
    char out[256] = "";
    ASSERT_TRUE(RangeEditFormat(&editor, out));
    EXPECT_STREQ(out, step.formatted);
  }
  // Nothing selected: the buttons do nothing; other controls are not the editor's.
  EXPECT_TRUE(RangeEditHandleCommand(&editor, dialog, 535));
  EXPECT_FALSE(RangeEditHandleCommand(&editor, dialog, 1));
  RangeEditFreeAll(&editor);
  UiDestroyWindow(dialog);
}

}  // namespace
