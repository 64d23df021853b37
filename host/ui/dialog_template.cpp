/*
 * Template texts are registered whole and turned into windows on demand. UiAddTemplates only
 * stores a text; UiCreateDialog asks UiFindTemplate for a name, which parses the stored texts
 * afresh on each lookup, then scales the result from dialog units to pixels and builds the window
 * with its controls. Parsing runs through one Tokenizer whose first recorded error ends the work.
 * The list of texts is the state shared between calls, and registryLock guards it.
 */
#include "host/ui/dialog_template.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "host/ui/ui_backend.h"

namespace {

constexpr int32_t MAX_UNITS = 4096;

// Reads the range from at up to end without needing a terminating zero. It does not own the text,
// which must outlive it.
struct Tokenizer {
  const char* at = nullptr;
  const char* end = nullptr;
  int line = 1;
  std::string error;

  void Fail(const char* what) {
    // The first fault wins, so a caller may fail again on the way out without hiding the cause.
    if (error.empty()) error = "line " + std::to_string(line) + ": " + what;
  }
  // Skips blanks and comments; stops at a line feed.
  void SkipBlanks() {
    while (at < end && *at != '\n') {
      // A # starts a comment only between tokens; inside a word or a quoted text it is an ordinary
      // character.
      if (*at == '#') {
        while (at < end && *at != '\n') ++at;
      } else if (*at == ' ' || *at == '\t' || *at == '\r') {
        ++at;
      } else {
        return;
      }
    }
  }
  bool AtLineEnd() {
    SkipBlanks();
    return at >= end || *at == '\n';
  }
  // Moves to the next line holding something; false at the end of the text.
  bool NextLine() {
    for (;;) {
      SkipBlanks();
      if (at >= end) return false;
      if (*at != '\n') return true;
      ++at;
      // Line feeds are consumed only here, since Text refuses a raw one, and so the line number in
      // errors stays right.
      ++line;
    }
  }
  // A quote also ends a word, so 100"Working" reads as a number followed by a text.
  bool Word(std::string* word) {
    SkipBlanks();
    const char* start = at;
    while (at < end && *at != ' ' && *at != '\t' && *at != '\r' && *at != '\n' && *at != '"') ++at;
    word->assign(start, at);
    if (word->empty()) Fail("a word is missing");
    return !word->empty();
  }
  bool Text(std::string* text) {
    SkipBlanks();
    if (at >= end || *at != '"') {
      Fail("a text in double quotes is missing");
      return false;
    }
    text->clear();
    for (++at; at < end && *at != '"'; ++at) {
      if (*at == '\n') break;
      if (*at != '\\') {
        *text += *at;
        continue;
      }
      // Stepping past the backslash keeps an escaped quote from ending the loop.
      if (++at >= end) break;
      switch (*at) {
        case 'n': *text += '\n'; break;
        case 't': *text += '\t'; break;
        case '"': *text += '"'; break;
        case '\\': *text += '\\'; break;
        default: Fail("unknown escape in a text"); return false;
      }
    }
    if (at >= end || *at != '"') {
      Fail("a text is not closed");
      return false;
    }
    ++at;
    return true;
  }
  bool Number(int32_t* value, int32_t low, int32_t high) {
    std::string word;
    if (!Word(&word)) return false;
    char* stop;
    long parsed = std::strtol(word.c_str(), &stop, 10);
    // A leftover character rejects words such as 12px. A value too large for long comes back from
    // strtol as its limit, which the range check refuses.
    if (*stop || parsed < low || parsed > high) {
      Fail("a number is missing or out of range");
      return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
  }
};

// Matched with case, unlike dialog names. The word group is a kind at the start of a line and a
// flag after the rectangle.
const struct {
  const char* name;
  UiControlKind kind;
} kinds[] = {
    {"static", UI_CONTROL_STATIC}, {"edit", UI_CONTROL_EDIT},   {"button", UI_CONTROL_BUTTON},
    {"check", UI_CONTROL_CHECK},   {"radio", UI_CONTROL_RADIO}, {"combo", UI_CONTROL_COMBO},
    {"list", UI_CONTROL_LIST},     {"group", UI_CONTROL_GROUP}, {"progress", UI_CONTROL_PROGRESS},
};

// Each flag here must be nonzero, because ParseControl takes zero to mean an unknown word.
const struct {
  const char* name;
  uint32_t flag;
} flagNames[] = {
    {"default", UI_CONTROL_DEFAULT},  {"multiline", UI_CONTROL_MULTILINE}, {"readonly", UI_CONTROL_READONLY},
    {"group", UI_CONTROL_GROUP_START}, {"disabled", UI_CONTROL_DISABLED},  {"hidden", UI_CONTROL_HIDDEN},
    {"status", UI_CONTROL_STATUS},     {"path", UI_CONTROL_PATH},
    {"multiple", UI_CONTROL_MULTIPLE}, {"icon", UI_CONTROL_ICON},     {"vscroll", UI_CONTROL_VSCROLL},
};

// Expects the kind word to be consumed already. The control joins the dialog only once its whole
// line has parsed.
bool ParseControl(Tokenizer& in, const std::string& kindName, UiTemplate* dialog) {
  UiTemplateControl control = {};
  bool known = false;
  for (const auto& kind : kinds)
    if (kindName == kind.name) {
      control.kind = kind.kind;
      known = true;
    }
  if (!known) {
    in.Fail("unknown control kind");
    return false;
  }
  if (!in.Number(&control.id, 0, 65535) || !in.Text(&control.text) || !in.Number(&control.rect.x, 0, MAX_UNITS) ||
      !in.Number(&control.rect.y, 0, MAX_UNITS) || !in.Number(&control.rect.w, 0, MAX_UNITS) ||
      !in.Number(&control.rect.h, 0, MAX_UNITS))
    return false;
  while (!in.AtLineEnd()) {
    std::string word;
    if (!in.Word(&word)) return false;
    uint32_t flag = 0;
    for (const auto& name : flagNames)
      if (word == name.name) flag = name.flag;
    if (!flag) {
      in.Fail("unknown control flag");
      return false;
    }
    control.flags |= flag;
  }
  dialog->controls.push_back(std::move(control));
  return true;
}

// Registered template texts, searched newest first.
std::mutex registryLock;
std::vector<std::string> registered;

}  // namespace

// The lock is held while parsing, so UiParseTemplates must not call back into the registry. A text
// with a fault is skipped entirely, even the dialogs before the fault. When nothing matches, found
// is left unchanged.
bool UiFindTemplate(const char* name, UiTemplate* found) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (auto text = registered.rbegin(); text != registered.rend(); ++text) {
    std::vector<UiTemplate> dialogs;
    std::string error;
    if (!UiParseTemplates(text->data(), text->size(), &dialogs, &error)) {
      std::fprintf(stderr, "dialog templates: %s\n", error.c_str());
      continue;
    }
    for (UiTemplate& dialog : dialogs)
      if (strcasecmp(dialog.name.c_str(), name) == 0) {
        *found = std::move(dialog);
        return true;
      }
  }
  return false;
}

// On failure dialogs may still hold what was parsed before the fault. An empty text succeeds with
// no dialogs.
bool UiParseTemplates(const char* text, size_t length, std::vector<UiTemplate>* dialogs, std::string* error) {
  Tokenizer in;
  in.at = text;
  in.end = text + length;
  // Points at the last element of dialogs. It stays valid because nothing is pushed while a dialog
  // is open.
  UiTemplate* open = nullptr;
  dialogs->clear();
  while (in.error.empty() && in.NextLine()) {
    std::string word;
    if (!in.Word(&word)) break;
    if (word == "dialog") {
      if (open) {
        in.Fail("dialog inside a dialog");
        break;
      }
      UiTemplate dialog = {};
      if (!in.Text(&dialog.name) || !in.Text(&dialog.caption) || !in.Number(&dialog.w, 1, MAX_UNITS) ||
          !in.Number(&dialog.h, 1, MAX_UNITS))
        break;
      if (dialog.name.empty()) in.Fail("a dialog needs a name");
      while (in.error.empty() && !in.AtLineEnd()) {
        std::string flag;
        if (!in.Word(&flag)) break;
        if (flag == "resizable")
          dialog.flags |= UI_WINDOW_RESIZABLE;
        else
          in.Fail("unknown dialog flag");
      }
      dialogs->push_back(std::move(dialog));
      open = &dialogs->back();
    } else if (word == "end") {
      if (!open) in.Fail("end without a dialog");
      open = nullptr;
    } else if (!open) {
      in.Fail("a control outside a dialog");
    } else {
      ParseControl(in, word, open);
    }
    // Without this check NextLine would take the rest of the line as a new statement.
    if (in.error.empty() && !in.AtLineEnd()) in.Fail("unexpected text at the end of the line");
  }
  if (in.error.empty() && open) in.Fail("a dialog is not ended");
  *error = in.error;
  return in.error.empty();
}

// Adding half the divisor rounds to nearest: 10 units at an average width of 7 give 72 / 4 = 18.
int32_t UiDialogUnitsToPixelsX(int32_t units) { return (units * UiAverageCharWidth() + 2) / 4; }
int32_t UiDialogUnitsToPixelsY(int32_t units) { return (units * UiLineHeight() + 4) / 8; }

UiRect UiDialogRectToPixels(const UiRect& units) {
  const int32_t left = UiDialogUnitsToPixelsX(units.x), top = UiDialogUnitsToPixelsY(units.y);
  // With an average width of 6, x 1 and w 1 have edges at 2 and 3, so the width is 1; converting w
  // alone would give 2 and overlap the neighbour.
  return {left, top, UiDialogUnitsToPixelsX(units.x + units.w) - left, UiDialogUnitsToPixelsY(units.y + units.h) - top};
}

void UiAddTemplates(const char* text) {
  std::lock_guard<std::mutex> guard(registryLock);
  // The text is copied but not parsed, so a fault shows up only at a lookup.
  registered.emplace_back(text ? text : "");
}

UiWindow UiCreateDialog(const char* templateName, UiWindow owner, UiWindowProc proc, void* userData) {
  UiTemplate dialog;
  if (!templateName || !UiFindTemplate(templateName, &dialog)) return UI_NO_WINDOW;
  // Dialogs open centred on the work area; their procedure may move them while it is created.
  UiRect area = UiWorkArea(owner);
  int32_t w = UiDialogUnitsToPixelsX(dialog.w), h = UiDialogUnitsToPixelsY(dialog.h);
  UiWindowDesc desc = {};
  // This pointer and the control texts below belong to the local dialog and end with this call.
  desc.title = dialog.caption.c_str();
  desc.proc = proc;
  desc.owner = owner;
  // A dialog larger than the area overhangs both sides equally: 400 in 300 starts 50 before the
  // area.
  desc.client = {area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
  desc.userData = userData;
  desc.flags = dialog.flags;
  // The controls exist before the procedure sees UI_MSG_CREATE.
  UiWindow window = UiModelAddWindow(&desc);
  for (const UiTemplateControl& control : dialog.controls) {
    UiControlDesc controlDesc = {control.kind, control.id, control.text.c_str(), UiDialogRectToPixels(control.rect),
                                 control.flags};
    UiAddControl(window, &controlDesc);
  }
  // The registry lock is already released here, so the procedure may itself register templates or
  // create dialogs.
  UiSendMessage(window, UI_MSG_CREATE, 0, 0);
  return window;
}
