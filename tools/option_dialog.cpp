/*
 * Moves option values between dialog controls and switch texts, and prepares names and command
 * lines for the tools. Filling works on a copy made by DlgSwitchCopy, so the saved text stays
 * whole while groups are taken out; what DlgLeftover returns can later go back as the extras.
 * Storing builds a new text with DlgAppendValue and passes it with those extras to
 * DlgStoreSwitches. DlgHandleButton drives both directions through the dialog's store and fill
 * callbacks.
 */
#include "tools/option_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "shell/entry.h"
#include "tools/browser.h"
#include "tools/front/selection_names.h"

std::vector<char> DlgSwitchCopy(const char* text) {
  std::vector<char> copy(SWITCH_TEXT_SIZE, 0);
  // Copies at most one byte less than the buffer, so the zero set above always ends the text.
  std::strncpy(copy.data(), text ? text : "", SWITCH_TEXT_SIZE - 1);
  return copy;
}

bool DlgFillString(UiWindow dialog, int32_t id, char* copy, const char* group) {
  std::vector<char> value(SWITCH_TEXT_SIZE);
  const bool found = SwitchGetString(copy, group, value.data(), "", value.size());
  UiSetControlText(dialog, id, value.data());
  return found;
}

bool DlgFillPresent(UiWindow dialog, int32_t id, char* copy, const char* group) {
  const bool present = SwitchPresent(copy, group);
  UiSetCheck(dialog, id, present);
  return present;
}

void DlgFillCheckedValue(UiWindow dialog, int32_t checkId, int32_t valueId, char* copy, const char* group) {
  const bool withValue = DlgFillString(dialog, valueId, copy, group);
  UiSetCheck(dialog, checkId, withValue || SwitchPresent(copy, group));
}

void DlgDropGroups(char* copy, std::initializer_list<const char*> groups) {
  for (const char* group : groups) SwitchRemoveGroup(copy, group);
}

std::string DlgLeftover(char* copy) {
  SwitchTrimBlanks(copy);
  return copy;
}

std::string DlgTrimmed(const std::string& text) {
  // Bytes above 127, as in UTF-8 names, are never blank here: as a signed char they are negative,
  // as an unsigned one greater than a space.
  const auto blank = [](char c) { return c >= 1 && c <= ' '; };
  size_t first = 0, end = text.size();
  while (first < end && blank(text[first])) ++first;
  while (end > first && blank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::string DlgText(UiWindow dialog, int32_t id) { return DlgTrimmed(UiGetControlText(dialog, id)); }

namespace {

// A value as it can be written: without double quotes, then without blanks at its ends.
std::string CleanValue(const std::string& value) {
  std::string text;
  for (char c : value)
    if (c != '"') text += c;
  // Trimming follows the removal of quotes, so blanks that stood just inside them go too: "  a b "
  // in quotes becomes a b.
  return DlgTrimmed(text);
}

}  // namespace

std::string DlgValue(UiWindow dialog, int32_t id) { return CleanValue(UiGetControlText(dialog, id)); }

bool DlgChecked(UiWindow dialog, int32_t id) { return UiGetCheck(dialog, id) != 0; }

void DlgAppendValue(std::string* text, const char* name, const std::string& value) {
  const std::string bare = CleanValue(value);
  // For a switch n, 5 is written as /n5 but abc as /n"abc", so that its letters cannot run into
  // the name. An empty value becomes a pair of quotes.
  bool quote = bare.empty() || (bare[0] >= 'A' && bare[0] <= 'Z') || (bare[0] >= 'a' && bare[0] <= 'z');
  // The cast keeps bytes above 127 from comparing as negative and being taken for blanks.
  for (char c : bare) quote = quote || static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\'';
  *text += std::string(" /") + name;
  *text += quote ? "\"" + bare + "\"" : bare;
}

void DlgAppendValueUnless(std::string* text, const char* name, const std::string& value, const char* skip) {
  const std::string bare = CleanValue(value);
  // The comparison uses the cleaned value, so a default typed with blanks around it is still
  // skipped.
  if (bare.empty() || (skip && bare == skip)) return;
  DlgAppendValue(text, name, bare);
}

void DlgStoreSwitches(char* saved, std::string text, const std::string& extras) {
  // Extras go in whole or not at all, because cutting them could leave half a switch; the 1 counts
  // the blank between.
  if (!extras.empty() && text.size() + 1 + extras.size() <= DLG_SWITCH_LIMIT) text += " " + extras;
  if (text.size() > DLG_SWITCH_LIMIT) text.resize(DLG_SWITCH_LIMIT);
  // Copies the ending zero as well; a text of DLG_SWITCH_LIMIT characters fills the buffer
  // exactly.
  std::memcpy(saved, text.c_str(), text.size() + 1);
}

bool DlgHandleButton(UiWindow dialog, int32_t id, const DlgButtons& buttons) {
  switch (id) {
    case 1:
    case 620:
      // A refused store leaves the dialog open so that the entries can be corrected, with a notice
      // only when failure returns one.
      if (buttons.store(dialog)) {
        UiEndDialog(dialog, id);
      } else if (const char* notice = buttons.failure(dialog)) {
        ToolDlgNotice(dialog, notice);
      }
      return true;
    case 2:
      // The result is not checked, so the dialog closes even when the store refuses.
      buttons.store(dialog);
      UiEndDialog(dialog, 2);
      return true;
    case 600:
      buttons.saved[0] = 0;
      buttons.fill(dialog);
      return true;
    default:
      return false;
  }
}

void DlgMenuPoint(UiWindow dialog, int32_t button, int32_t* x, int32_t* y) {
  UiRect rect = {};
  UiGetWindowRect(UiGetControl(dialog, button), &rect);
  *x = rect.x + 16;
  *y = rect.y - 16;
}

std::string DlgProgram() { return std::string("\"") + ProgramFolder + "ZELVideo64\""; }

std::string DlgWindowNumber(UiWindow window) { return std::to_string(static_cast<unsigned long long>(window)); }

std::string DlgQuoted(const std::string& name) {
  std::string quoted;
  ToolDlgQuoteName(&quoted, name.c_str());
  return quoted;
}

std::vector<std::string> DlgSelectionNames(const char* selection) {
  std::vector<std::string> names;
  // A null selection gives an empty list. The loop ends when no rest is returned or at an empty
  // name, and names after that one are not read.
  for (const char* rest = selection; rest;) {
    std::string name;
    rest = ToolDlgTakeName(&name, rest);
    if (name.empty()) break;
    names.push_back(std::move(name));
  }
  return names;
}

void DlgQueueLines(const std::vector<std::string>& lines) {
  // The folder change goes first, so that the lines after it run in the browser's folder; if it is
  // not taken, none of them is sent.
  if (!BrowserBatchSendLine(("cd " + std::string(BrowserFolder)).c_str())) return;
  for (const std::string& line : lines)
    if (!BrowserBatchSendLine(line.c_str())) return;
}

void DlgEnterPath() {
  struct stat info;
  if (!BrowserFolder[0] || stat(BrowserFolder, &info) != 0 || !S_ISDIR(info.st_mode)) return;
  // A folder that cannot be entered leaves the current one; the tool then names what it misses.
  if (chdir(BrowserFolder) != 0) return;
}

std::string DlgDropPath(const std::string& name) {
  std::string dropped;
  ToolDlgDropPathFolder(&dropped, name.c_str(), BrowserFolder);
  return dropped;
}

std::string DlgPathFolder(const std::string& folder) {
  // /a becomes /a/ and /a/ stays as it is. An empty folder must not gain a slash, as that would
  // name the root.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}
