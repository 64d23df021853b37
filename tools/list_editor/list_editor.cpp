/*
 * Edits the entries of a list file as lines of text in a dialog's list box. That box is the one
 * store of the entries: changes read them into a vector, alter it and put it back. Load fills the
 * box from the selection, either by reading a list file or by turning media names into entries.
 * ShowEntry breaks the selected entry into the frames and loop fields, and ApplyEntry rebuilds the
 * entry when a field is edited. Code that fills the fields must hold the shared busy counter up,
 * or it would set off ApplyEntry. Save turns the box back into lines, and the changed flag decides
 * whether Close asks first.
 */
#include "tools/list_editor/list_editor.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/list_names.h"
#include "platform/buf_file.h"
#include "shell/entry.h"
#include "shell/file_names.h"
#include "shell/frame_ranges.h"
#include "shell/switches.h"
#include "tools/front/file_series.h"
#include "tools/front/front_state.h"
#include "tools/front/help_pages.h"
#include "tools/front/pickers.h"
#include "tools/front/selection_names.h"
#include "tools/front/whole_file.h"

namespace {

constexpr int32_t ID_CLOSE = 1, ID_CANCEL = 2, ID_LIST = 300, ID_FRAMES = 500, ID_LOOP = 502, ID_SAVE_AS = 600,
                  ID_HELP = 601, ID_ADD = 602, ID_REMOVE = 603, ID_DUPLICATE = 604, ID_UP = 605, ID_DOWN = 606;
constexpr size_t ENTRY_LIMIT = 32760;
constexpr const char* kCaption = "List file editor";

struct ListEditState {
  // Kept here because the dialog is run without a parameter: Load picks it up when the create
  // message arrives.
  std::string selection;
  std::string listName;    // empty for an untitled list
  std::string listFolder;  // ends with "/"
  bool changed = false;
  // A counter and not a flag, because the guards nest: Load holds one while SetEntries and
  // ShowEntry take their own, and the end of an inner one must not let notifications through
  // again.
  int32_t busy = 0;
};

ListEditState state;

// Raises the busy counter while the editor fills the controls, so that their notifications are
// not taken for the user's edits.
struct Busy {
  Busy() { ++state.busy; }
  ~Busy() { --state.busy; }
};

// The value of a switch of the group in the switch text, without changing the entry.
std::string SwitchValue(const std::string& switches, const char* group) {
  // SwitchGetString takes the switch it finds out of the text it is given, which
  // ListEditBuildEntry relies on, so the lookup runs on a copy.
  std::vector<char> text(switches.begin(), switches.end());
  text.push_back(0);
  std::vector<char> value(SWITCH_TEXT_SIZE);
  if (!SwitchGetString(text.data(), group, value.data(), "", value.size())) return {};
  return value.data();
}

bool IsFrameSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

void SetCaption(UiWindow dialog) {
  const std::string shown = state.listName.empty() ? "Untitled.lst" : state.listName;
  UiSetWindowText(dialog, (std::string(kCaption) + " - " + shown).c_str());
}

std::string EntryAt(UiWindow dialog, int32_t index) { return UiListItem(dialog, ID_LIST, index); }

std::vector<std::string> Entries(UiWindow dialog) {
  std::vector<std::string> entries;
  for (int32_t i = 0; i < UiListCount(dialog, ID_LIST); ++i) entries.push_back(EntryAt(dialog, i));
  return entries;
}

// Puts the entries into the list box and selects one.
void SetEntries(UiWindow dialog, const std::vector<std::string>& entries, int32_t selected) {
  Busy busy;
  UiListClear(dialog, ID_LIST);
  for (const std::string& entry : entries) UiListAdd(dialog, ID_LIST, entry.c_str());
  // The clamp moves the selection to the new last entry when the last one was removed: index 2 of
  // three becomes 1 of two. An empty list must skip it, since std::clamp needs a lower bound no
  // greater than the upper.
  if (!entries.empty()) UiListSetSelection(dialog, ID_LIST, std::clamp<int32_t>(selected, 0, int32_t(entries.size()) - 1));
}

// An entry of a file line: the list folder dropped from its name.
std::string EntryOfLine(const std::string& line) {
  // Save does the reverse, putting listFolder before names that have no folder. The switches keep
  // their leading blank, so they can be joined straight to the shortened name.
  std::string name, switches;
  ListEditSplitEntry(line, &name, &switches);
  std::string bare;
  ToolDlgDropPathFolder(&bare, name.c_str(), state.listFolder.c_str());
  return bare + switches;
}

void ShowEntry(UiWindow dialog) {
  Busy busy;
  const int32_t index = UiListGetSelection(dialog, ID_LIST);
  std::string frames, loop;
  // With nothing selected the index is negative and both fields are blanked, so they don't go on
  // showing a removed entry.
  if (index >= 0) ListEditEntryFields(EntryAt(dialog, index), &frames, &loop);
  UiSetControlText(dialog, ID_FRAMES, frames.c_str());
  UiSetControlText(dialog, ID_LOOP, loop.c_str());
}

// Runs at each change notification from the two fields, so an entry follows the typing. It doesn't
// call ShowEntry afterwards, which would rewrite the field being typed in: "1-4," is stored as
// "1-4", and the comma just typed would vanish.
void ApplyEntry(UiWindow dialog) {
  const int32_t index = UiListGetSelection(dialog, ID_LIST);
  if (index < 0) return;
  state.changed = true;
  std::string loop = UiGetControlText(dialog, ID_LOOP).substr(0, 121);
  std::erase_if(loop, [](char c) { return c < '0' || c > '9'; });  // the field takes digits only
  std::vector<std::string> entries = Entries(dialog);
  const std::string frames = UiGetControlText(dialog, ID_FRAMES).substr(0, 32767);
  // The old frames have to be read before the entry is overwritten below; the warning compares the
  // range count before the edit with the one after it.
  std::string before, unused;
  ListEditEntryFields(entries[size_t(index)], &before, &unused);
  entries[size_t(index)] = ListEditBuildEntry(entries[size_t(index)], frames, loop);
  SetEntries(dialog, entries, index);
  // Said once, as the entry passes the limit: the list is kept as typed, to be shortened.
  const int32_t ranges = RangeListCountItems(frames.c_str(), 0);
  // Going from the maximum to one more warns, and further growth doesn't. Dropping back to the
  // maximum and passing it again warns again.
  if (ranges > RANGE_LIST_MAX && RangeListCountItems(before.c_str(), 0) <= RANGE_LIST_MAX) {
    const std::string text = "The frames to include of this entry are " + std::to_string(ranges) +
                             " ranges, and a list holds at most " + std::to_string(RANGE_LIST_MAX) +
                             ": reading the list file will fail until they are fewer.";
    UiMessageBox(dialog, kCaption, text.c_str(), UI_ICON_WARNING, UI_BUTTONS_OK, 0);
  }
}

// The first name decides the route: with a list extension that file is opened and the other names
// are ignored, otherwise all the names become entries of an untitled list.
void Load(UiWindow dialog) {
  Busy busy;
  state.listName.clear();
  state.changed = false;
  state.listFolder = BrowserFullName("");
  // Save joins this folder and a bare name without adding anything between them, so it must end
  // with the slash.
  if (state.listFolder.empty() || state.listFolder.back() != '/') state.listFolder += '/';
  std::string sorted;
  ListEditSortNames(&sorted, state.selection.c_str(), 3);
  std::string first;
  const char* rest = ToolDlgTakeName(&first, sorted.c_str());
  if (first.empty()) return;
  ToolDlgStripClosingQuote(&first);
  const char* extension = ToolDlgFindExtension(first.c_str());
  std::vector<std::string> entries;
  if (strcasecmp(extension, ".lst") == 0 || strcasecmp(extension, ".list") == 0) {
    std::vector<char> full(PATH_TEXT_SIZE);
    std::snprintf(full.data(), full.size(), "%s", BrowserFullName(first.c_str()).c_str());
    PathMakeFull(full.data(), full.size());
    state.listName = full.data();
    // The part before the name keeps its slash: "/a/b.lst" gives "/a/".
    state.listFolder = state.listName.substr(0, size_t(ToolDlgNameOffset(state.listName.c_str())));
    BufFile* file = BufFileOpen(1024, state.listName.c_str(), BUF_FILE_READ_ONLY);
    if (file) {
      std::vector<char> line(LIST_LINE_SIZE);
      while (!BufFileAtEnd(file)) entries.push_back(EntryOfLine(BufFileReadLine(file, line.data(), int32_t(line.size()))));
      BufFileClose(file);
    } else {
      // A list that can't be opened leaves an empty untitled one, so a later save from Close asks
      // for a name first.
      state.listName.clear();
    }
  } else {
    std::string others = rest ? rest : "";
    BrowserAskFirstRunSeries(&first, &others);
    entries.push_back(first);
    for (const char* next = others.c_str(); next && *next;) {
      std::string name;
      next = ToolDlgTakeName(&name, next);
      if (name.empty()) continue;
      // A name carrying the mark is taken without a question, and the mark is dropped so that it
      // doesn't become part of the entry.
      if (name[0] == BROWSER_SERIES_MARK)
        name.erase(0, 1);
      else
        BrowserAskFirstRunSeries(&name, &others);
      entries.push_back(name);
    }
    // An untitled list exists nowhere but in the dialog, so closing it must ask even if nothing
    // was edited.
    state.changed = true;
  }
  SetCaption(dialog);
  SetEntries(dialog, entries, 0);
  ShowEntry(dialog);
}

// Cancelling leaves the current name as it was. listFolder isn't moved to the new name's folder,
// because bare entries still stand for files in the old one: a list from "/a/" saved as "/b/x.lst"
// writes "/a/clip.avi".
bool ChooseName(UiWindow dialog) {
  std::string name = state.listName;
  if (name.empty()) name = BrowserFullName("untitled");
  if (!ToolDlgPickSaveFile(&name, TOOL_FILE_LST, "Choose the output list filename...", dialog)) return false;
  state.listName = name;
  return true;
}

// Writes the list; false (the file as it was, the list still changed) when it cannot be written.
bool Save(UiWindow dialog) {
  SetCaption(dialog);
  std::string text;
  for (const std::string& entry : Entries(dialog)) {
    std::string name, switches;
    ListEditSplitEntry(entry, &name, &switches);
    // The entry starts with its name, so the folder can go before the whole of it: with "/media/",
    // "clip.avi /Loop3" is written as "/media/clip.avi /Loop3".
    if (ToolDlgNameOffset(name.c_str()) == 0) text += state.listFolder;
    text += entry + "\r\n";
  }
  if (!ToolWriteWholeFile(state.listName.c_str(), text.data(), text.size())) {
    UiMessageBox(dialog, kCaption, ("Couldn't write the list file " + state.listName + ".").c_str(), UI_ICON_ERROR,
                 UI_BUTTONS_OK, 0);
    return false;
  }
  state.changed = false;
  return true;
}

void AddFiles(UiWindow dialog) {
  std::string picked;
  if (!ToolDlgPickOpenFiles(&picked, 1 | TOOL_PICK_MULTIPLE, "Choose the files to add...", dialog)) return;
  std::string sorted;
  ListEditSortNames(&sorted, picked.c_str(), 3);
  std::vector<std::string> entries = Entries(dialog);
  for (const char* next = sorted.c_str(); next && *next;) {
    std::string name;
    next = ToolDlgTakeName(&name, next);
    if (name.empty()) continue;
    BrowserAskSeries(&name);
    entries.push_back(name);
  }
  state.changed = true;
  // Selects the last of the added names, which are appended after the existing entries.
  SetEntries(dialog, entries, int32_t(entries.size()) - 1);
  ShowEntry(dialog);
}

// Remove, Duplicate and the moves on the selected entry.
void ChangeEntries(UiWindow dialog, int32_t id) {
  std::vector<std::string> entries = Entries(dialog);
  const int32_t index = UiListGetSelection(dialog, ID_LIST);
  if (index < 0 || index >= int32_t(entries.size())) return;
  int32_t selected = index;
  if (id == ID_REMOVE) {
    // The index stays, so the entry that followed the removed one becomes selected; SetEntries
    // handles the case where there was none.
    entries.erase(entries.begin() + index);
  } else if (id == ID_DUPLICATE) {
    entries.insert(entries.begin() + index, entries[size_t(index)]);
  } else if (id == ID_UP && index > 0) {
    std::swap(entries[size_t(index)], entries[size_t(index - 1)]);
    selected = index - 1;
  } else if (id == ID_DOWN && index + 1 < int32_t(entries.size())) {
    std::swap(entries[size_t(index)], entries[size_t(index + 1)]);
    selected = index + 1;
  } else {
    // Moving the first entry up or the last one down ends here, before the list is marked as
    // changed.
    return;
  }
  state.changed = true;
  SetEntries(dialog, entries, selected);
  ShowEntry(dialog);
}

void Close(UiWindow dialog) {
  if (state.changed) {
    const UiButton answer = UiMessageBox(dialog, "Save?", "You have changed this list file, would you like to save it?",
                                         UI_ICON_QUESTION, UI_BUTTONS_YES_NO_CANCEL, 0);
    if (answer == UI_BUTTON_CANCEL) return;
    // Giving up the name choice or failing to write keeps the dialog open, so a Yes never ends in
    // lost edits. Answering No goes straight on to the end of the dialog.
    if (answer == UI_BUTTON_YES && ((state.listName.empty() && !ChooseName(dialog)) || !Save(dialog))) return;
  }
  UiEndDialog(dialog, 1);
}

}  // namespace

// The blank before the slash stays with the switches, so the two parts joined give the entry
// again: "my clip.avi /i(1-4) /Loop3" splits into "my clip.avi" and " /i(1-4) /Loop3".
void ListEditSplitEntry(const std::string& entry, std::string* name, std::string* switches) {
  const size_t at = entry.find(" /");
  *name = entry.substr(0, at);
  *switches = at == std::string::npos ? "" : entry.substr(at);
}

void ListEditEntryFields(const std::string& entry, std::string* frames, std::string* loop) {
  std::string name, switches;
  ListEditSplitEntry(entry, &name, &switches);
  std::string include = SwitchValue(switches, "Include;I");
  // The value "(1-4;8)" loses its brackets here and then its semicolons, and is shown as "1-4 8".
  // Without a closing bracket the text is taken to its end.
  if (!include.empty() && include[0] == '(') include.erase(0, 1);
  include = include.substr(0, include.find(')'));
  std::replace(include.begin(), include.end(), ';', ' ');
  *frames = include;
  *loop = SwitchValue(switches, "Loop;L");
}

std::string ListEditBuildEntry(const std::string& entry, const std::string& frames, const std::string& loop) {
  std::string name, switches;
  ListEditSplitEntry(entry, &name, &switches);
  std::vector<char> rest(switches.begin(), switches.end());
  rest.push_back(0);
  std::vector<char> value(SWITCH_TEXT_SIZE);
  // Each successful call removes one occurrence, so the loop runs until none is left. The values
  // are dropped; an old switch that stayed would stand beside the new one appended below.
  while (SwitchGetString(rest.data(), "Include;I", value.data(), "", value.size())) {
  }
  while (SwitchGetString(rest.data(), "Loop;L", value.data(), "", value.size())) {
  }
  std::string result = name + " " + rest.data();
  const size_t first = result.find_first_not_of(' '), last = result.find_last_not_of(' ');
  result = first == std::string::npos ? "" : result.substr(first, last - first + 1);
  const size_t start = frames.find_first_not_of(" \t");
  if (start != std::string::npos && result.size() + frames.size() - start < ENTRY_LIMIT) {
    std::string list;
    bool separator = false;
    // A separator is written when the next frame character arrives, so runs shrink to one and
    // those at either end leave nothing: "1-4, 8;;100-e " becomes "1-4;8;100-e".
    for (size_t i = start; i < frames.size(); ++i) {
      if (IsFrameSeparator(frames[i])) {
        separator = true;
        continue;
      }
      if (separator && !list.empty()) list += ';';
      separator = false;
      list += frames[i];
    }
    result += " /i(" + list + ")";
  }
  if (!loop.empty()) result += " /Loop" + loop;
  return result;
}

// Both callers here pass 3, so one or two names keep the order in which they were picked.
void ListEditSortNames(std::string* destination, const char* selection, int32_t minimumCount) {
  std::vector<std::string> names;
  for (const char* next = selection; next && *next;) {
    std::string name;
    next = ToolDlgTakeName(&name, next);
    if (!name.empty()) names.push_back(name);
  }
  if (names.empty()) {
    destination->clear();
    return;
  }
  if (int32_t(names.size()) < minimumCount) {
    *destination = selection;
    return;
  }
  // The stable sort keeps names that differ in case alone in their given order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  destination->clear();
  // The quotes let ToolDlgTakeName split the text again when a name contains blanks.
  for (const std::string& name : names) *destination += "\"" + name + "\" ";
}

intptr_t ListEditDialogProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t) {
  if (message == UI_MSG_CREATE) {
    Load(dialog);
    return 1;
  }
  if (message != UI_MSG_COMMAND) return 0;
  // The low 16 bits hold the control's id and the bits above them its notification.
  const int32_t id = int32_t(first & 0xFFFF);
  const uint32_t notification = uint32_t(first >> 16);
  switch (id) {
    case ID_LIST:
      if (notification == UI_NOTIFY_CHANGED) ShowEntry(dialog);
      break;
    case ID_FRAMES:
    case ID_LOOP:
      // Without the busy test, ShowEntry filling the fields would count as an edit and mark a list
      // that was just opened as changed.
      if (notification == UI_NOTIFY_CHANGED && state.busy == 0) ApplyEntry(dialog);
      break;
    case ID_ADD:
      AddFiles(dialog);
      break;
    case ID_REMOVE:
    case ID_DUPLICATE:
    case ID_UP:
    case ID_DOWN:
      ChangeEntries(dialog, id);
      break;
    case ID_SAVE_AS:
      if (ChooseName(dialog)) Save(dialog);
      break;
    case ID_HELP:
      BrowserOpenHelpPage(dialog, "mal");
      break;
    case ID_CLOSE:
    case ID_CANCEL:
      Close(dialog);
      break;
  }
  return 1;
}

void ListEditOpen(InstanceHandle, UiWindow parent, const char* selection) {
  // The reset and the selection must come before the dialog runs, since Load reads them during its
  // creation. It also clears what an earlier run left; a null selection opens an empty list.
  state = ListEditState{};
  state.selection = selection ? selection : "";
  UiDialogRun("LISTFILE", parent, ListEditDialogProc, nullptr);
}
