#include "resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <strings.h>

#include "host/ui/dialog_template.h"
#include "host/ui/file_dialog.h"
#include "host/ui/window_icon.h"

namespace {

// Every template file parses, and no two dialogs share a name.
TEST(Resources, EveryDialogTemplateParses) {
  std::vector<std::string> names;
  for (const char* const* text = ResourceDialogTexts; *text; ++text) {
    std::vector<UiTemplate> dialogs;
    std::string error;
    EXPECT_TRUE(UiParseTemplates(*text, std::strlen(*text), &dialogs, &error)) << error;
    for (const UiTemplate& dialog : dialogs) {
      for (const std::string& name : names) EXPECT_NE(strcasecmp(name.c_str(), dialog.name.c_str()), 0) << name;
      names.push_back(dialog.name);
    }
  }
  EXPECT_FALSE(names.empty());
  ResourcesRegister();
  UiWindow dialog = UiCreateDialog(names[0].c_str(), UI_NO_WINDOW, UiDefWindowProc, nullptr);
  EXPECT_NE(dialog, UI_NO_WINDOW);
  UiDestroyWindow(dialog);
}

bool Empty(const UiRect& r) { return r.w <= 0 || r.h <= 0; }
bool Overlap(const UiRect& a, const UiRect& b) {
  return !Empty(a) && !Empty(b) && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
bool Inside(const UiRect& inner, const UiRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}
std::string Show(const UiRect& r) {
  std::ostringstream text;
  text << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
  return text.str();
}

UiRect Grown(const UiRect& r, int32_t by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

// Every dialog as the engine lays it out from its template, its texts measured with the font drawn:
// each caption shows whole in its control and keeps a gap from what another control draws (caption,
// mark, field, button); marks and fields meet nothing another control draws; a control inside a
// group lies within the group's inner rectangle, clear of its frame lines and below its caption; and
// everything keeps the dialog's margin from the window's edges.
TEST(Resources, EveryDialogShowsItsCaptionsWholeAndApart) {
  ResourcesRegister();
  UiFileDialogAddTemplates();
  std::vector<std::string> names = {"ZELFileDialog"};
  for (const char* const* text = ResourceDialogTexts; *text; ++text) {
    std::vector<UiTemplate> dialogs;
    std::string error;
    ASSERT_TRUE(UiParseTemplates(*text, std::strlen(*text), &dialogs, &error)) << error;
    for (const UiTemplate& dialog : dialogs) names.push_back(dialog.name);
  }
  // Pixels: about four dialog units from the window's edges; three from a group's frame lines (at
  // least one clear pixel between a control's own frame and the line); three between a caption and
  // anything beside it.
  constexpr int32_t kMargin = 6, kGroupMargin = 3, kCaptionGap = 3;
  const int32_t line = UiLineHeight();
  for (const std::string& name : names) {
    UiTemplate made;
    ASSERT_TRUE(UiFindTemplate(name.c_str(), &made));
    const UiWindow dialog = UiCreateDialog(name.c_str(), UI_NO_WINDOW, UiDefWindowProc, nullptr);
    ASSERT_NE(dialog, UI_NO_WINDOW) << name;
    UiRect client;
    ASSERT_TRUE(UiGetWindowRect(dialog, &client));
    const UiRect inner = {kMargin, kMargin, client.w - 2 * kMargin, client.h - 2 * kMargin};
    struct Drawn {
      std::string what;
      UiControlKind kind;
      UiRect rect;
      UiControlLayout layout;
    };
    std::vector<Drawn> drawn;
    ASSERT_EQ(UiControlCount(dialog), made.controls.size());
    for (size_t i = 0; i < made.controls.size(); ++i) {
      const UiWindow control = UiControlAt(dialog, i);
      UiRect rect;
      ASSERT_TRUE(UiGetWindowRect(control, &rect));
      const UiTemplateControl& source = made.controls[i];
      drawn.push_back({name + " " + std::to_string(source.id) + " \"" + source.text + "\"", source.kind, rect,
                       UiLayOutControl(source.kind, source.flags, rect, source.text)});
      const Drawn& d = drawn.back();
      if (!Empty(d.layout.text)) {
        EXPECT_TRUE(Inside(d.layout.text, d.layout.room))
            << d.what << ": the caption takes " << Show(d.layout.text) << ", its control shows " << Show(d.layout.room);
      }
      for (const UiRect& part : {rect, d.layout.text, d.layout.mark, d.layout.frame}) {
        if (!Empty(part)) {
          EXPECT_TRUE(Inside(part, inner))
              << d.what << " " << Show(part) << " is at the window's edge " << Show(client);
        }
      }
    }
    for (const Drawn& a : drawn)
      for (const Drawn& b : drawn) {
        if (&a == &b) continue;
        const bool group = b.kind == UI_CONTROL_GROUP;
        const UiRect others[] = {b.layout.text, b.layout.mark, group ? UiRect{} : b.layout.frame};
        for (const UiRect& other : others) {
          if (!Empty(a.layout.text)) {
            EXPECT_FALSE(Overlap(Grown(a.layout.text, kCaptionGap), other))
                << a.what << " " << Show(a.layout.text) << " touches " << b.what << " " << Show(other);
          }
          EXPECT_FALSE(Overlap(a.layout.mark, other))
              << a.what << " " << Show(a.layout.mark) << " meets " << b.what << " " << Show(other);
        }
        if (!group || a.kind == UI_CONTROL_GROUP || !Overlap(a.rect, b.layout.frame)) continue;
        const UiRect& frame = b.layout.frame;
        const int32_t top = std::max(b.rect.y + line, frame.y + kGroupMargin);
        const UiRect within = {frame.x + kGroupMargin, top, frame.w - 2 * kGroupMargin,
                               frame.y + frame.h - kGroupMargin - top};
        for (const UiRect& part : {a.layout.text, a.layout.mark, a.layout.frame}) {
          EXPECT_TRUE(Empty(part) || Inside(part, within))
              << a.what << " " << Show(part) << " is not within " << b.what << " " << Show(within);
        }
      }
    UiDestroyWindow(dialog);
  }
}

// Both icons parse and come at the small and the big window icon size, and they differ.
TEST(Resources, IconsComeAtBothSizes) {
  for (const char* const* text = ResourceIconTexts; *text; ++text) {
    std::vector<UiIconPicture> icons;
    std::string error;
    EXPECT_TRUE(UiParseWindowIcons(*text, std::strlen(*text), &icons, &error)) << error;
  }
  ResourcesRegister();
  for (bool big : {false, true}) {
    const UiIconPicture* pictures[2];
    for (int i = 0; i < 2; ++i) {
      pictures[i] = UiWindowIconPicture(UiLoadWindowIcon(i ? "KRVVID" : "ZELVID", UiWindowIconSize(big)));
      ASSERT_NE(pictures[i], nullptr);
      EXPECT_EQ(pictures[i]->size, UiWindowIconSize(big));
    }
    EXPECT_NE(pictures[0]->argb, pictures[1]->argb);
  }
}

}  // namespace
