// What the graph shows over the plot: the help box or its hint, the single-frame statistics boxes,
// and the popup menu of the display toggles, whose pick comes back as a key press.
#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/ana_font.h"
#include "analyzer/ana_main.h"
#include "analyzer/ana_view.h"
#include "analyzer/grix_gl.h"

namespace {

// Lays out and draws the boxes over the plot, and turns menu picks into commands. The help box's
// geometry comes from one function, used both to draw it and to work out the smallest client, so
// the two agree. Statistics boxes are first laid out, which may add a shared box, and only then
// given text and widths. The menu runs through messages: one opens it and fills menuCommands, a
// later one looks the pick up there and leaves it in anaSettings.pendingCommand for a coming
// frame. menuState ties this to the frame loop, which keeps running while it is not 0.
constexpr uint32_t kMenuPick = 0x8002;
// The commands of the open menu's items (0 for a separator), by item number from 1.
std::vector<int32_t> menuCommands;

struct HelpRow {
  const char* key;
  const char* text;
};

const int32_t kHelpPitch = static_cast<int32_t>(1.3 * ANA_GRAPH_FONT_HEIGHT);
// The number of rows here and in kHelpFull is written out again in AnaHelpBox; a row added to
// either must be added there, or the text runs out of the box.
const HelpRow kHelpRows[] = {{"A", "Toggle 1-second moving average on/off"},
                             {"P", "Toggle peak bitrate indicator on/off"},
                             {"B", "Show Y-axis as bytes/frame or as bytes/second"},
                             {"G", "Toggle grid on/off"},
                             {"T", "Toggle between time formats (e.g. 3m20s or 3:20)"},
                             {"D", kAnaRefLines[0].help},
                             {"C", kAnaRefLines[1].help},
                             {"ESC", "Exit"}};
const char* const kHelpFull[] = {"Right-drag to select a zoom region", "Right-click for a menu of these commands",
                                 "Double-click to view single-frame stats"};
const char* const kHelpHint = "Press F1 or H for help";

// The width of the key and text columns of the help box (0 for the hint).
int32_t HelpBlockWidth(bool shown) {
  if (!shown) return 0;
  int32_t widestText = 0;
  for (const HelpRow& row : kHelpRows) widestText = std::max(widestText, AnaTextWidth(ANA_FONT_GRAPH, row.text));
  return AnaTextWidth(ANA_FONT_GRAPH, "ESC   ") + widestText;
}

}  // namespace

// The box hangs from the client's right edge, and its size depends only on the texts, so another
// client width just shifts it. At a width of 1280 the text ends at 1230 and the box at 1240. A
// width of 0 gives negative x values, which AnaMinimumClient relies on.
AnaRect AnaHelpBox(bool shown, int32_t clientWidth, int32_t top) {
  int32_t widestFull = 0;
  if (shown)
    for (const char* line : kHelpFull) widestFull = std::max(widestFull, AnaTextWidth(ANA_FONT_GRAPH, line));
  else
    widestFull = AnaTextWidth(ANA_FONT_GRAPH, kHelpHint);
  // Eight key rows, one blank row and three full-width lines, matching the steps of y in
  // AnaDrawHelp.
  const int32_t rowCount = shown ? 8 + 1 + 3 : 1;
  const int32_t right = clientWidth - 50;
  const int32_t left = right - std::max(HelpBlockWidth(shown), widestFull);
  return {left - 10, top + 5, right + 10, top + 10 + rowCount * kHelpPitch};
}

void AnaMinimumClient(const AnaData& data, int32_t* width, int32_t* height) {
  // The box and the layout in a client of 0 x 0: the box's left edge and the plot's bottom then lie
  // as far left of and above 0 as the client must grow. The plot's left edge does not depend on the
  // size; its top does where a legend's rows depend on the width. The box keeps clear of the y axis.
  constexpr int32_t kAxisGap = 10;
  // If the box starts at -500 and the plot at 180, the width becomes 180 + 10 + 500 = 690; in that
  // client the box starts at 190, 10 clear of the axis.
  const AnaRect box = AnaHelpBox(true, 0, 0);
  *width = AnaComputeLayout(data, 0, 0).x0 + kAxisGap - box.x0;
  // Laid out again with the width just found. With a plot top of 30, a box bottom of 250 and a
  // plot bottom of -60, the height is 30 + 250 + 60 = 340.
  const AnaLayout layout = AnaComputeLayout(data, *width, 0);
  *height = layout.y0 + box.y1 - layout.y1;
}

void AnaDrawHelp(int32_t top) {
  const bool shown = anaSettings.help != 0;
  const AnaRect box = AnaHelpBox(shown, anaLayerState->client_width, top);
  grixgl.glColor4f(0.9f, 0.92f, 0.88f, 1.0f);
  AnaFillRect(box.x0, box.y0, box.x1, box.y1);
  const int32_t cx = (box.x0 + box.x1) / 2, block = HelpBlockWidth(shown);
  int32_t y = top + 10;
  grixgl.glColor4f(0.07f, 0.08f, 0.02f, 1.0f);
  if (!shown) {
    AnaDrawText(ANA_FONT_GRAPH, cx, y, 1, kHelpHint);
    return;
  }
  // The key and text columns are centred in the box as one block. Keys are centred on kx, one
  // letter in from the block's left, and the texts all start at tx.
  const int32_t kx = cx - block / 2 + AnaTextWidth(ANA_FONT_GRAPH, "E");
  const int32_t tx = kx + AnaTextWidth(ANA_FONT_GRAPH, "SC    ");
  for (const HelpRow& row : kHelpRows) {
    AnaDrawText(ANA_FONT_GRAPH, kx, y, 1, row.key);
    AnaDrawText(ANA_FONT_GRAPH, tx, y, 0, row.text);
    y += kHelpPitch;
  }
  // Leaves the blank row that AnaHelpBox counted.
  y += kHelpPitch;
  for (const char* line : kHelpFull) {
    AnaDrawText(ANA_FONT_GRAPH, cx, y, 1, line);
    y += kHelpPitch;
  }
}

// Boxes with equal y may come out in either order, as std::sort is not stable.
void AnaSortBoxes(AnaStatBox* boxes, int32_t count) {
  std::sort(boxes, boxes + count, [](const AnaStatBox& a, const AnaStatBox& b) { return a.y < b.y; });
}

// Works in place on the caller's array. Heights come after the shared fields have moved out,
// sorting after that, and two passes then remove overlaps.
int32_t AnaLayOutStatBoxes(AnaStatBox* boxes, int32_t count, int32_t fileCount, int32_t plotBottom, int32_t rowHeight) {
  if (count == 0) return 0;
  if (fileCount > 1) {
    // Exact comparison with the first box. A single box with several files loaded matches itself,
    // so its time and frame move to the shared box too.
    bool sameTime = true, sameFrame = true;
    for (int32_t i = 1; i < count; ++i) {
      sameTime &= boxes[i].time == boxes[0].time;
      sameFrame &= boxes[i].frame == boxes[0].frame;
    }
    if (sameTime || sameFrame) {
      // The y of -1000 is a sort key that brings this box to the front; its real place is set
      // after sorting. Size and rate stay -1, as they belong to one file.
      AnaStatBox shared = {boxes[0].x, -1000, 0, sameTime ? boxes[0].time : -1, sameFrame ? boxes[0].frame : -1,
                           -1, -1, {255, 255, 255, 255}, true};
      for (int32_t i = 0; i < count; ++i) {
        if (sameTime) boxes[i].time = -1;
        if (sameFrame) boxes[i].frame = -1;
      }
      boxes[count++] = shared;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const AnaStatBox& b = boxes[i];
    // A row for each field not hidden by -1, plus 5 pixels of padding above and below: size and
    // rate at a row height of 20 give 50.
    boxes[i].height = ((b.time >= 0) + (b.frame >= 0) + (b.size >= 0) + (b.rate >= 0)) * rowHeight + 10;
  }
  AnaSortBoxes(boxes, count);
  // Puts the shared box 10 pixels above the topmost file box: for a box at 300 and a shared height
  // of 50, y is 240.
  if (boxes[0].shared && count > 1) boxes[0].y = boxes[1].y - boxes[0].height - 10;
  // From the bottom up, each box is lifted clear of the plot bottom or of the box below. With a
  // bottom of 400 and boxes 50 high at 340 and 360, the lower moves to 350 and the upper to 300.
  int32_t limit = plotBottom;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (boxes[i].y + boxes[i].height > limit) boxes[i].y = limit - boxes[i].height;
    limit = boxes[i].y;
  }
  // From the top down, boxes pushed above 0 come back and push the next ones down. This pass runs
  // last, so when the boxes do not all fit, the lowest pass the plot bottom.
  int32_t previousBottom = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (boxes[i].y < previousBottom) boxes[i].y = previousBottom;
    previousBottom = boxes[i].y + boxes[i].height;
  }
  return count;
}

void AnaDrawFrameStats(AnaStatBox* boxes, int32_t count, int32_t plotBottom) {
  // The font's letters fill its rows: a few rows more between the lines keep a line's descenders off
  // the next line's capitals, and half of them above the first line and below the last.
  constexpr int32_t LINE_GAP = 4;
  const int32_t rowHeight = kAnaFonts[ANA_FONT_STATS].rowHeight + LINE_GAP;
  // The count may grow by one here, so the vectors below are sized from the new value and boxes
  // must have the room.
  count = AnaLayOutStatBoxes(boxes, count, anaData.fileCount, plotBottom, rowHeight);
  std::vector<std::vector<std::string>> lines(static_cast<size_t>(count));
  std::vector<int32_t> widths(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) {
    const AnaStatBox& b = boxes[i];
    // These tests match those that set the height in AnaLayOutStatBoxes, so the lines fill the box
    // exactly.
    if (b.time >= 0) lines[i].push_back(AnaFormatTime(b.time, 2, anaData.longestTime, anaSettings.clockTimes));
    // Frames count from 0 inside and from 1 on screen.
    if (b.frame >= 0) lines[i].push_back("Frame " + AnaFormatCommas(static_cast<uint64_t>(b.frame) + 1));
    if (b.size >= 0) lines[i].push_back(AnaFormatCommas(static_cast<uint64_t>(b.size)) + " bytes");
    if (b.rate >= 0) lines[i].push_back(AnaFormatCommas(static_cast<uint64_t>(b.rate)) + " bytes/sec");
    for (const std::string& line : lines[i]) widths[i] = std::max(widths[i], AnaTextWidth(ANA_FONT_STATS, line.c_str()));
  }
  // Stretches the shared box over all file boxes. Widths leave out the 10 pixels of padding: boxes
  // at 100 and 150 with widths 80 and 90 span 100 to 250, so the shared width is at least 140.
  if (count > 1 && boxes[0].shared) {
    int32_t leftmost = boxes[1].x, rightmost = boxes[1].x + widths[1] + 10;
    for (int32_t i = 1; i < count; ++i) {
      leftmost = std::min(leftmost, boxes[i].x);
      rightmost = std::max(rightmost, boxes[i].x + widths[i] + 10);
    }
    boxes[0].x = leftmost;
    widths[0] = std::max(widths[0], rightmost - leftmost - 10);
  }
  for (int32_t i = count - 1; i >= 0; --i) {
    const AnaStatBox& b = boxes[i];
    grixgl.glColor4ub(b.colour[0], b.colour[1], b.colour[2], b.colour[3]);
    AnaFillRect(b.x, b.y, b.x + widths[i] + 10, b.y + b.height);
    grixgl.glColor4ub(0, 0, 0, 255);
    for (size_t k = 0; k < lines[i].size(); ++k)
      AnaDrawText(ANA_FONT_STATS, b.x + 5, b.y + static_cast<int32_t>(k) * rowHeight + 5 + LINE_GAP / 2, 0,
                  lines[i][k].c_str());
  }
}

intptr_t AnaMenuMessage(UiWindow window, uint32_t message, uintptr_t first, intptr_t) {
  if (message == kMenuPick) {
    // Item numbers start at 1, so 0 or a number past the end picks nothing, yet menuState still
    // becomes 2. With the reference lines listed, 6 is the separator and 7 the first line.
    if (first >= 1 && first <= menuCommands.size()) anaSettings.pendingCommand = menuCommands[first - 1];
    anaSettings.menuState = 2;
    return 0;
  }
  // A second request is ignored while the menu is open, so menuCommands keeps matching the items
  // on show.
  if (message != 0x8001 || anaSettings.menuState == 1) return 0;
  const AnaSettings& v = anaSettings;
  std::vector<UiMenuItem> items = {{"Moving average\tA", v.showAverage != 0},
                                   {"Peak bitrate\tP", v.showPeaks != 0},
                                   {"Bytes per frame\tB", v.bytesPerFrame != 0},
                                   {"Grid\tG", v.grid != 0},
                                   {"Times as 3:20\tT", v.clockTimes != 0}};
  // Must stay in step with items, separator included, since a pick is looked up by position.
  menuCommands = {'A', 'P', 'B', 'G', 'T'};
  // Static, so the pointers put into items outlive this call.
  static std::string refTexts[2];
  if (!v.bytesPerFrame || anaData.sameRate) {
    items.push_back({nullptr, false});
    menuCommands.push_back(0);
    for (int32_t r = 0; r < 2; ++r) {
      refTexts[r] = std::string(kAnaRefLines[r].label) + "\t" + kAnaRefLines[r].key;
      items.push_back({refTexts[r].c_str(), v.refShown[r] != 0});
      menuCommands.push_back(kAnaRefLines[r].key);
    }
  }
  // menuState becomes 1 only if the menu opened; otherwise the frame loop would keep running for a
  // menu that is not there.
  if (UiOpenMenu(window, items.data(), static_cast<int32_t>(items.size()), anaLayerState->client_mouse_x,
                 anaLayerState->client_mouse_y, kMenuPick))
    anaSettings.menuState = 1;
  return 0;
}
