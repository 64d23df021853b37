#include "host/ui/file_dialog.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "host/sys/folder_watch.h"
#include "host/ui/dialog_template.h"

namespace {

// The dialog's own controls in dialog units; the panel of a caller goes below them. The list of the
// second template takes several selections.
std::string Template(const char* name, const char* listFlags) {
  return std::string("dialog \"") + name + R"(" "Open" 300 186 resizable
  static 1090 "Look &in:" 7 9 40 8
  edit 1091 "" 48 7 205 12
  button 1092 "&Up" 258 6 35 14
  list 1093 "" 7 24 286 118 )" + listFlags + R"(
  static 1094 "File &name:" 7 150 58 8
  edit 1095 "" 66 148 174 12
  static 1096 "Files of &type:" 7 168 58 8
  combo 1097 "" 66 166 174 12
  button 1 "&Open" 246 147 47 14 default
  button 2 "Cancel" 246 165 47 14
end
)";
}

struct Placed {
  int32_t id;
  UiRect rect;  // pixels, as made
  bool panel;
};

// The folder shown is looked at for changes this often, so a burst of them lists it at most four
// times a second.
constexpr uint32_t kWatchTimer = 0x7A1;
constexpr uint32_t kWatchPeriodMs = 250;

struct CloseWatch {
  void operator()(SysFolderWatch* watch) const { SysFolderWatchClose(watch); }
};

struct FileDialog {
  const UiFileDialogDesc* desc;
  UiFileDialogResult* result;
  std::string folder;
  std::vector<std::string> folders, files;
  std::string listError;  // why the folder shown could not be listed: the list's one line
  std::unique_ptr<SysFolderWatch, CloseWatch> watch;  // of the folder shown; none where it cannot be had
  int32_t filterIndex;
  int32_t ownW = 0, ownH = 0;  // the dialog's own part in pixels; the panel adds panelH below
  int32_t panelH = 0;
  std::vector<Placed> placed;
};

FileDialog* DialogOf(UiWindow dialog) { return static_cast<FileDialog*>(UiGetWindowData(dialog)); }

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string CurrentFolder() {
  std::string folder(4096, '\0');
  if (!getcwd(folder.data(), folder.size())) return "/";
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

// A name of the selection taken against the folder shown.
std::string FullName(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// "." and ".." resolved, repeated "/" joined, no "/" at the end but the root's.
std::string Tidy(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t end = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string tidy;
  for (const std::string& part : parts) tidy += "/" + part;
  return tidy.empty() ? "/" : tidy;
}

bool HasExtension(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

const char* Caption(const FileDialog& state) {
  return state.desc->title.empty() ? (state.desc->kind == UI_FILE_SAVE ? "Save As" : "Open") : state.desc->title.c_str();
}

std::string Patterns(const FileDialog& state) {
  const auto& filters = state.desc->filters;
  if (state.filterIndex < 1 || state.filterIndex > static_cast<int32_t>(filters.size())) return "";
  return filters[state.filterIndex - 1].patterns;
}

// The folder shown, listed with the current filter. A folder that cannot be listed (removed, not
// readable) lists nothing, and the system's reason becomes the list's one line.
void ListFolder(FileDialog& state) {
  const bool listed = UiFileDialogListFolder(state.folder.c_str(), Patterns(state).c_str(),
                                             state.desc->kind == UI_FILE_FOLDER, &state.folders, &state.files);
  state.listError = listed ? std::string() : std::strerror(errno);
}

void FillList(UiWindow dialog, FileDialog& state) {
  UiListClear(dialog, UI_FILE_ID_LIST);
  for (const std::string& folder : state.folders) UiListAdd(dialog, UI_FILE_ID_LIST, (folder + "/").c_str());
  for (const std::string& file : state.files) UiListAdd(dialog, UI_FILE_ID_LIST, file.c_str());
  if (!state.listError.empty()) UiListAdd(dialog, UI_FILE_ID_LIST, state.listError.c_str());
}

// Goes to a folder: it is watched and listed with the current filter; with `notify`, the hook hears
// of the folder change. False, with nothing changed, when the path names no folder.
bool EnterFolder(UiWindow dialog, FileDialog& state, const std::string& folder, bool notify = true) {
  const std::string tidy = Tidy(folder);
  if (!IsFolder(tidy)) return false;
  state.folder = tidy;
  state.watch.reset(SysFolderWatchOpen(tidy.c_str()));
  ListFolder(state);
  UiSetControlText(dialog, UI_FILE_ID_FOLDER, tidy.c_str());
  FillList(dialog, state);
  UiListSetTopIndex(dialog, UI_FILE_ID_LIST, 0);
  if (notify && state.desc->hook) state.desc->hook(dialog, UI_FILE_MSG_FOLDER_CHANGE, 0, 0);
  return true;
}

// The folder shown listed again. Where its entries changed the list's rows are replaced, and the
// rows selected before, and the one clicked last, stay so by name; unchanged rows are left alone, so
// the list keeps its scroll position either way.
void Refresh(UiWindow dialog, FileDialog& state) {
  const std::vector<std::string> folders = state.folders, files = state.files;
  const std::string error = state.listError;
  ListFolder(state);
  if (state.folders == folders && state.files == files && state.listError == error) return;
  std::set<std::string> selected;
  for (int32_t index : UiListSelectedItems(dialog, UI_FILE_ID_LIST))
    selected.insert(UiListItem(dialog, UI_FILE_ID_LIST, index));
  const std::string current = UiListItem(dialog, UI_FILE_ID_LIST, UiListGetSelection(dialog, UI_FILE_ID_LIST));
  FillList(dialog, state);
  std::vector<int32_t> keep;
  int32_t currentIndex = -1;
  for (int32_t index = 0; index < UiListCount(dialog, UI_FILE_ID_LIST); ++index) {
    const std::string item = UiListItem(dialog, UI_FILE_ID_LIST, index);
    if (selected.count(item)) keep.push_back(index);
    if (!current.empty() && item == current) currentIndex = index;
  }
  UiListSetSelectedItems(dialog, UI_FILE_ID_LIST, keep, currentIndex);
}

// The files selected in the list become the selection text: one bare name, or several quoted.
void SelectionToText(UiWindow dialog, FileDialog& state) {
  if (state.desc->kind == UI_FILE_FOLDER) return;
  std::vector<std::string> names;
  for (int32_t index : UiListSelectedItems(dialog, UI_FILE_ID_LIST)) {
    size_t file = static_cast<size_t>(index);
    if (file >= state.folders.size() && file - state.folders.size() < state.files.size())
      names.push_back(state.files[file - state.folders.size()]);
  }
  if (names.empty()) return;
  std::string text;
  if (names.size() == 1) {
    text = names[0];
  } else {
    for (const std::string& name : names) text += (text.empty() ? "\"" : " \"") + name + "\"";
  }
  UiSetControlText(dialog, UI_FILE_ID_NAME, text.c_str());
}

void Notice(UiWindow dialog, const FileDialog& state, const std::string& text, UiIcon icon) {
  UiMessageBox(dialog, Caption(state), text.c_str(), icon, UI_BUTTONS_OK, 0);
}

// The result, and the end of the dialog unless the hook refuses it.
void Accept(UiWindow dialog, FileDialog& state, std::vector<std::string> names, const std::string& text) {
  state.result->folder = state.folder;
  state.result->names = std::move(names);
  state.result->text = text;
  state.result->filterIndex = state.filterIndex;
  if (state.desc->hook && state.desc->hook(dialog, UI_FILE_MSG_FILE_OK, 0, 0)) return;
  UiEndDialog(dialog, 1);
}

// OK, or a double click on a file: checks the names and ends the dialog when they are taken.
void TakeNames(UiWindow dialog, FileDialog& state) {
  const UiFileDialogDesc& desc = *state.desc;
  // A folder typed into the folder line goes there first.
  std::string typedFolder = UiGetControlText(dialog, UI_FILE_ID_FOLDER);
  while (!typedFolder.empty() && typedFolder.back() == ' ') typedFolder.pop_back();
  if (!typedFolder.empty() && Tidy(FullName(state.folder, typedFolder)) != state.folder) {
    if (!EnterFolder(dialog, state, FullName(state.folder, typedFolder))) {
      Notice(dialog, state, typedFolder + "\nPath does not exist.\nCheck the path and try again.", UI_ICON_WARNING);
      UiSetControlText(dialog, UI_FILE_ID_FOLDER, state.folder.c_str());
    }
    return;
  }
  const std::string text = UiGetControlText(dialog, UI_FILE_ID_NAME);
  std::vector<std::string> names;
  for (const char* rest = text.c_str(); rest;) {
    std::string name;
    rest = UiTakeSelectionName(rest, &name);
    if (!name.empty()) names.push_back(name);
  }
  if (desc.kind == UI_FILE_FOLDER) {
    std::string chosen = state.folder;
    std::vector<int32_t> selected = UiListSelectedItems(dialog, UI_FILE_ID_LIST);
    if (!names.empty() && IsFolder(FullName(state.folder, names[0])))
      chosen = FullName(state.folder, names[0]);
    else if (!selected.empty() && static_cast<size_t>(selected[0]) < state.folders.size())
      chosen = FullName(state.folder, state.folders[selected[0]]);
    Accept(dialog, state, {Tidy(chosen)}, text);
    return;
  }
  if (names.empty()) return;
  if (!(desc.flags & UI_FILE_MULTIPLE) || desc.kind == UI_FILE_SAVE) names.resize(1);
  // One name that names a folder: the dialog goes there.
  if (names.size() == 1 && IsFolder(FullName(state.folder, names[0]))) {
    if (EnterFolder(dialog, state, FullName(state.folder, names[0]))) UiSetControlText(dialog, UI_FILE_ID_NAME, "");
    return;
  }
  for (std::string& name : names) {
    std::string full = FullName(state.folder, name);
    if (!desc.defaultExtension.empty() && !HasExtension(name) &&
        (desc.kind == UI_FILE_SAVE || (!IsFile(full) && IsFile(full + "." + desc.defaultExtension)))) {
      name += "." + desc.defaultExtension;
      full += "." + desc.defaultExtension;
    }
    const size_t slash = full.rfind('/');
    if ((desc.flags & UI_FILE_PATH_MUST_EXIST) && !IsFolder(slash == 0 ? "/" : full.substr(0, slash))) {
      Notice(dialog, state, name + "\nPath does not exist.\nCheck the path and try again.", UI_ICON_WARNING);
      return;
    }
    if (desc.kind == UI_FILE_OPEN && (desc.flags & UI_FILE_MUST_EXIST) && !IsFile(full)) {
      Notice(dialog, state, name + "\nFile not found.\nCheck the file name and try again.", UI_ICON_WARNING);
      return;
    }
    if (desc.kind == UI_FILE_SAVE && (desc.flags & UI_FILE_OVERWRITE_PROMPT) && IsFile(full) &&
        UiMessageBox(dialog, Caption(state), (name + " already exists.\nDo you want to replace it?").c_str(),
                     UI_ICON_WARNING, UI_BUTTONS_YES_NO, 1) != UI_BUTTON_YES)
      return;
  }
  Accept(dialog, state, names, text);
}

// The folder of a row of the list is shown; the name typed goes, since it was meant for the folder left.
void OpenFolderRow(UiWindow dialog, FileDialog& state, size_t index) {
  if (EnterFolder(dialog, state, FullName(state.folder, state.folders[index])) && state.desc->kind != UI_FILE_FOLDER)
    UiSetControlText(dialog, UI_FILE_ID_NAME, "");
}

// Own controls keep their distance to the edges they follow; the panel follows the bottom.
void Layout(UiWindow dialog, FileDialog& state) {
  UiRect client;
  if (!UiGetWindowRect(dialog, &client)) return;
  const int32_t dw = std::max(client.w - std::max(state.ownW, 1), -state.ownW / 2);
  const int32_t dh = std::max(client.h - state.ownH - state.panelH, -state.ownH / 3);
  for (const Placed& placed : state.placed) {
    UiRect r = placed.rect;
    if (placed.panel) {
      r.y += dh;
    } else {
      switch (placed.id) {
        case UI_FILE_ID_FOLDER: r.w += dw; break;
        case UI_FILE_ID_UP: r.x += dw; break;
        case UI_FILE_ID_LIST: r.w += dw, r.h += dh; break;
        case UI_FILE_ID_NAME_LABEL: case UI_FILE_ID_TYPE_LABEL: r.y += dh; break;
        case UI_FILE_ID_NAME: case UI_FILE_ID_TYPE: r.y += dh, r.w += dw; break;
        case UI_FILE_ID_OK: case UI_FILE_ID_CANCEL: r.x += dw, r.y += dh; break;
        default: break;
      }
    }
    UiWindow control = UiGetControl(dialog, placed.id);
    UiMoveWindow(control, r.x, r.y);
    UiResizeWindow(control, std::max(r.w, 0), std::max(r.h, 0));
  }
}

// The folder above the one listed, unless that is the root.
void EnterParent(UiWindow dialog, FileDialog& state) {
  if (state.folder != "/") EnterFolder(dialog, state, state.folder + "/..");
}

// The controls as made, and the caller's panel added below them.
void Setup(UiWindow dialog, FileDialog& state) {
  const UiFileDialogDesc& desc = *state.desc;
  UiRect client;
  UiGetWindowRect(dialog, &client);
  state.ownW = client.w;
  state.ownH = client.h;
  for (size_t i = 0; i < UiControlCount(dialog); ++i) {
    UiWindow control = UiControlAt(dialog, i);
    UiRect rect;
    UiGetWindowRect(control, &rect);
    state.placed.push_back({UiGetControlId(control), rect, false});
  }
  UiTemplate panel;
  int32_t panelW = 0;
  if (!desc.panelTemplate.empty() && UiFindTemplate(desc.panelTemplate.c_str(), &panel)) {
    panelW = UiDialogUnitsToPixelsX(panel.w);
    state.panelH = UiDialogUnitsToPixelsY(panel.h);
    for (const UiTemplateControl& control : panel.controls) {
      UiControlDesc added = {control.kind, control.id, control.text.c_str(), UiDialogRectToPixels(control.rect),
                             control.flags};
      added.rect.y += state.ownH;
      UiAddControl(dialog, &added);
      state.placed.push_back({control.id, added.rect, true});
    }
    UiResizeWindow(dialog, std::max(client.w, panelW), state.ownH + state.panelH);
  }
  // The smallest size keeps every control whole: two thirds of the dialog's own part (Layout shrinks
  // the list and the fields, never the buttons), and the whole panel.
  UiSetMinimumSize(dialog, std::max(state.ownW * 2 / 3, panelW), state.ownH * 2 / 3 + state.panelH);
  UiSetWindowText(dialog, Caption(state));
  const char* ok = desc.kind == UI_FILE_SAVE ? "&Save" : desc.kind == UI_FILE_FOLDER ? "&Select" : "&Open";
  UiSetControlText(dialog, UI_FILE_ID_OK, desc.okCaption.empty() ? ok : desc.okCaption.c_str());
  if (!desc.cancelCaption.empty()) UiSetControlText(dialog, UI_FILE_ID_CANCEL, desc.cancelCaption.c_str());
  for (const UiFileFilter& filter : desc.filters) UiListAdd(dialog, UI_FILE_ID_TYPE, filter.text.c_str());
  if (state.filterIndex >= 1 && state.filterIndex <= static_cast<int32_t>(desc.filters.size()))
    UiListSetSelection(dialog, UI_FILE_ID_TYPE, state.filterIndex - 1);
  if (desc.kind == UI_FILE_FOLDER) {
    for (int32_t id : {UI_FILE_ID_NAME_LABEL, UI_FILE_ID_NAME, UI_FILE_ID_TYPE_LABEL, UI_FILE_ID_TYPE})
      UiShowControl(dialog, id, false);
  }
  // A proposed name with a folder that exists opens in that folder.
  std::string name = desc.fileName, start = desc.folder.empty() ? CurrentFolder() : desc.folder;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    std::string folder = FullName(start, slash == 0 ? "/" : name.substr(0, slash));
    if (IsFolder(folder)) {
      start = folder;
      name.erase(0, slash + 1);
    }
  }
  UiSetControlText(dialog, UI_FILE_ID_NAME, name.c_str());
  const std::string current = CurrentFolder();
  if (!EnterFolder(dialog, state, FullName(current, start)) && !EnterFolder(dialog, state, current))
    EnterFolder(dialog, state, "/");
  if (desc.hook) desc.hook(dialog, UI_MSG_CREATE, 0, 0);
  Layout(dialog, state);
  UiSetTimer(dialog, kWatchTimer, kWatchPeriodMs);
  UiSetFocus(UiGetControl(dialog, UI_FILE_ID_NAME));
}

intptr_t FileDialogProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  FileDialog* state = DialogOf(dialog);
  if (!state) return UiDefWindowProc(dialog, message, first, second);
  const UiFileDialogDesc& desc = *state->desc;
  switch (message) {
    case UI_MSG_CREATE:
      Setup(dialog, *state);
      return 0;
    case UI_MSG_SIZE:
      Layout(dialog, *state);
      if (desc.hook) desc.hook(dialog, message, first, second);
      return 0;
    case UI_MSG_COMMAND: {
      const int32_t id = static_cast<int32_t>(first & 0xFFFF);
      const uint32_t notify = static_cast<uint32_t>(first >> 16);
      switch (id) {
        case UI_FILE_ID_OK: {
          // Enter on a folder row of the list opens the folder, as a double click does.
          const size_t index = static_cast<size_t>(UiListGetSelection(dialog, UI_FILE_ID_LIST));
          if (UiGetFocus(dialog) == UiGetControl(dialog, UI_FILE_ID_LIST) && index < state->folders.size() &&
              UiListSelectedItems(dialog, UI_FILE_ID_LIST).size() == 1)
            OpenFolderRow(dialog, *state, index);
          else
            TakeNames(dialog, *state);
          return 0;
        }
        case UI_FILE_ID_CANCEL:
          UiEndDialog(dialog, 0);
          return 0;
        case UI_FILE_ID_UP:
          EnterParent(dialog, *state);
          return 0;
        case UI_FILE_ID_TYPE:
          if (notify == UI_NOTIFY_CHANGED) {
            state->filterIndex = UiListGetSelection(dialog, UI_FILE_ID_TYPE) + 1;
            EnterFolder(dialog, *state, state->folder, false);
          }
          return 0;
        case UI_FILE_ID_LIST: {
          if (notify == UI_NOTIFY_CHANGED) SelectionToText(dialog, *state);
          if (notify != UI_NOTIFY_DOUBLE_CLICKED) return 0;
          const size_t index = static_cast<size_t>(UiListGetSelection(dialog, UI_FILE_ID_LIST));
          if (index < state->folders.size()) {
            OpenFolderRow(dialog, *state, index);
          } else if (index - state->folders.size() < state->files.size()) {
            UiSetControlText(dialog, UI_FILE_ID_NAME, state->files[index - state->folders.size()].c_str());
            TakeNames(dialog, *state);
          }
          return 0;
        }
        default:
          return desc.hook ? desc.hook(dialog, message, first, second) : 0;
      }
    }
    case UI_MSG_TIMER:
      if (first != kWatchTimer) return desc.hook ? desc.hook(dialog, message, first, second) : 0;
      // A folder that could not be watched (the user's inotify instances all taken) or listed (removed,
      // not readable) is watched anew at each tick and listed again meanwhile, so the list follows it
      // all the same, and a folder made again under its name is followed from then on.
      if (!state->watch || !state->listError.empty()) {
        state->watch.reset(SysFolderWatchOpen(state->folder.c_str()));
        Refresh(dialog, *state);
      } else if (SysFolderWatchChanged(state->watch.get())) {
        Refresh(dialog, *state);
      }
      return 0;
    case UI_MSG_KEY_DOWN:
      // BackSpace, and Alt+Up, go to the parent folder where the focus is in no text field (there
      // BackSpace edits, and the dialog engine has taken it).
      if (((first == UI_KEY_BACKSPACE && second == 0) || (first == UI_KEY_UP && second == UI_MOD_ALT)) &&
          UiGetControlKind(UiGetFocus(dialog)) != UI_CONTROL_EDIT) {
        EnterParent(dialog, *state);
        return 0;
      }
      if (first != UI_KEY_F5 || second != 0) return desc.hook ? desc.hook(dialog, message, first, second) : 0;
      // F5 also watches the folder anew: one that was removed and made again is watched from now.
      state->watch.reset(SysFolderWatchOpen(state->folder.c_str()));
      Refresh(dialog, *state);
      return 0;
    default:
      return desc.hook ? desc.hook(dialog, message, first, second) : 0;
  }
}

// "*.png" and the like: a fixed end compared without case.
bool IsPlainExtensionPattern(const char* pattern, size_t length) {
  if (length < 2 || pattern[0] != '*') return false;
  for (size_t i = 1; i < length; ++i)
    if (pattern[i] == '*' || pattern[i] == '?' || pattern[i] == '[' || pattern[i] == '\\') return false;
  return true;
}

bool SortsBefore(const std::string& a, const std::string& b) {
  int order = strcasecmp(a.c_str(), b.c_str());
  return order ? order < 0 : a < b;
}

}  // namespace

const char* UiTakeSelectionName(const char* text, std::string* name) {
  name->clear();
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  while (*at && *at <= ' ') ++at;
  if (*at == '"') {
    const unsigned char* end = at + 1;
    while (*end && *end != '"') ++end;
    name->assign(reinterpret_cast<const char*>(at + 1), reinterpret_cast<const char*>(end));
    at = *end ? end + 1 : end;
  } else {
    const unsigned char* end = at + std::strlen(reinterpret_cast<const char*>(at));
    name->assign(reinterpret_cast<const char*>(at), reinterpret_cast<const char*>(end));
    at = end;
  }
  while (*at && *at <= ' ') ++at;
  return *at ? reinterpret_cast<const char*>(at) : nullptr;
}

bool UiFileNameMatches(const char* name, const char* patterns) {
  const size_t nameLength = std::strlen(name);
  for (const char* at = patterns; *at;) {
    const char* end = std::strchr(at, ';');
    const size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
    if (length == 3 && std::strncmp(at, "*.*", 3) == 0) return true;
    if (IsPlainExtensionPattern(at, length)) {
      if (nameLength >= length - 1 && strncasecmp(name + nameLength - (length - 1), at + 1, length - 1) == 0)
        return true;
    } else if (length) {
      std::string pattern(at, length);
      if (fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0) return true;
    }
    at += length + (end ? 1 : 0);
  }
  return false;
}

bool UiFileDialogListFolder(const char* folder, const char* patterns, bool foldersOnly, std::vector<std::string>* folders,
                            std::vector<std::string>* files) {
  folders->clear();
  files->clear();
  DIR* dir = opendir(folder);
  if (!dir) return false;
  const int fd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info;
      isFolder = fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    if (isFolder)
      folders->emplace_back(entry->d_name);
    else if (!foldersOnly && (!*patterns || UiFileNameMatches(entry->d_name, patterns)))
      files->emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(folders->begin(), folders->end(), SortsBefore);
  std::sort(files->begin(), files->end(), SortsBefore);
  return true;
}

void UiFileDialogAddTemplates() {
  static std::once_flag once;
  std::call_once(once, [] {
    UiAddTemplates((Template("ZELFileDialog", "") + Template("ZELFileDialogMultiple", "multiple")).c_str());
  });
}

bool UiFileDialogRun(const UiFileDialogDesc& desc, UiFileDialogResult* result) {
  UiFileDialogAddTemplates();
  FileDialog state;
  state.desc = &desc;
  state.filterIndex = desc.filterIndex;
  const bool several = desc.kind == UI_FILE_OPEN && (desc.flags & UI_FILE_MULTIPLE);
  UiFileDialogResult taken;
  state.result = &taken;
  intptr_t answer =
      UiDialogRun(several ? "ZELFileDialogMultiple" : "ZELFileDialog", desc.owner, FileDialogProc, &state);
  if (answer != 1) return false;
  *result = std::move(taken);
  return true;
}

std::string UiFileDialogGetSpec(UiWindow dialog) { return UiGetControlText(dialog, UI_FILE_ID_NAME); }

std::string UiFileDialogGetFolder(UiWindow dialog) {
  FileDialog* state = DialogOf(dialog);
  return state ? state->folder : std::string();
}

void* UiFileDialogHookData(UiWindow dialog) {
  FileDialog* state = DialogOf(dialog);
  return state ? state->desc->hookData : nullptr;
}

bool UiFileDialogSetFolder(UiWindow dialog, const char* folder) {
  FileDialog* state = DialogOf(dialog);
  return state && EnterFolder(dialog, *state, FullName(state->folder, folder));
}
