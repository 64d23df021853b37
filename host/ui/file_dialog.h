// The system's file dialogs: open (one or several files), save, and folder. A modal dialog of the
// template "ZELFileDialog" (or "ZELFileDialogMultiple"): the folder line with "Up", a list of the
// folder's subfolders (shown as "name/") and then the files that one of the filter's patterns
// matches without regard to case, each group sorted; the "File name:" edit, the "Files of type:"
// combo, OK and Cancel with the caller's captions. The dialog may be sized.
//
// The list follows its folder: names that come, go or are renamed there show within a fraction of a
// second (a burst of changes lists the folder a few times a second at most), and F5 lists it again.
// The rows selected stay selected, and the rows in view stay in view (a list at its top stays at its
// top, so that a name that comes first shows); a folder the dialog goes to opens at its first row. A
// folder that cannot be listed (removed while shown, not readable) shows an empty list with the
// system's reason as its one line.
//
// The "File name:" text is a selection text: one bare name, or several names each in double quotes
// with blanks between them. Names are relative to the folder shown, or absolute. Selecting files in
// the list writes their names there; double-clicking a folder enters it, double-clicking a file
// takes it. OK with a name that names a folder enters it; otherwise the names are checked (must
// exist, path must exist, overwrite question) and given to the hook's file-OK notification, which
// may keep the dialog open.
//
// A caller may add a panel below the dialog's own controls from a template of its own, with a hook
// procedure that gets UI_MSG_CREATE, the commands of the panel's controls, UI_MSG_SIZE, and the
// notifications below; its user data is UiFileDialogHookData(dialog).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/ui.h"

// Control ids of the dialog's own controls.
enum : int32_t {
  UI_FILE_ID_OK = 1,
  UI_FILE_ID_CANCEL = 2,
  UI_FILE_ID_FOLDER_LABEL = 1090,
  UI_FILE_ID_FOLDER = 1091,  // edit: the folder shown; typing another one and OK goes there
  UI_FILE_ID_UP = 1092,
  UI_FILE_ID_LIST = 1093,
  UI_FILE_ID_NAME_LABEL = 1094,
  UI_FILE_ID_NAME = 1095,  // edit: the selection text
  UI_FILE_ID_TYPE_LABEL = 1096,
  UI_FILE_ID_TYPE = 1097,  // combo: the filters
};

// Messages to the hook.
enum : uint32_t {
  // The user asks to take the names now in the result; the hook returns non-zero to refuse, and the
  // dialog stays open.
  UI_FILE_MSG_FILE_OK = UI_MSG_PRIVATE + 0x300,
  // The folder shown changed (also once when the dialog opens).
  UI_FILE_MSG_FOLDER_CHANGE,
};

enum UiFileDialogKind : int32_t { UI_FILE_OPEN, UI_FILE_SAVE, UI_FILE_FOLDER };

enum : uint32_t {
  UI_FILE_MULTIPLE = 1,          // open: several files may be selected
  UI_FILE_MUST_EXIST = 2,        // open: every name must be an existing file
  UI_FILE_PATH_MUST_EXIST = 4,   // the folder of every name must exist
  UI_FILE_OVERWRITE_PROMPT = 8,  // save: an existing file is replaced only when the user agrees
};

// One entry of the filter list: the text shown and its patterns ("*.kv2;*.kvo").
struct UiFileFilter {
  std::string text;
  std::string patterns;
};

struct UiFileDialogDesc {
  UiFileDialogKind kind = UI_FILE_OPEN;
  UiWindow owner = UI_NO_WINDOW;
  std::string title;
  std::string folder;            // shown first; empty: the current folder
  std::string fileName;          // the "File name:" text at the start
  std::string defaultExtension;  // without ".": given to a name without extension that is not found
  std::vector<UiFileFilter> filters;
  int32_t filterIndex = 1;  // from 1
  uint32_t flags = 0;
  std::string okCaption;      // empty: "&Open", "&Save" or "&Select"
  std::string cancelCaption;  // empty: "Cancel"
  // The browser's panel: a template whose controls go below the dialog's own, and its hook.
  std::string panelTemplate;
  UiWindowProc hook = nullptr;
  void* hookData = nullptr;
};

struct UiFileDialogResult {
  std::string folder;               // the folder shown at the end, without a trailing "/" (but "/")
  std::vector<std::string> names;   // as the selection text names them (relative to folder, or absolute)
  std::string text;                 // the "File name:" text
  int32_t filterIndex = 1;
};

// Registers the templates "ZELFileDialog" and "ZELFileDialogMultiple" (the first run does it; tests
// that measure the dialog's controls call it).
void UiFileDialogAddTemplates();

// Runs the dialog; true when the user took names (or, for a folder dialog, a folder: then names
// holds its full path alone).
bool UiFileDialogRun(const UiFileDialogDesc& desc, UiFileDialogResult* result);

// While the dialog runs (for the hook): the selection text, the folder shown, and the hook's data.
std::string UiFileDialogGetSpec(UiWindow dialog);
std::string UiFileDialogGetFolder(UiWindow dialog);
void* UiFileDialogHookData(UiWindow dialog);
// Shows another folder (as the user's double click does); false when the path names no folder.
bool UiFileDialogSetFolder(UiWindow dialog, const char* folder);

// One name of a selection text: skips blanks and control characters; a name in double quotes runs
// to the closing quote (or the end) without the quotes; an unquoted one runs to the end of the text
// (a single name may hold blanks). Returns where the next name starts after the blanks that follow,
// or null when nothing follows.
const char* UiTakeSelectionName(const char* text, std::string* name);

// The matching part of the dialog: whether a name matches one of patterns ("*.png;*.tif*"; "*" any
// run, "?" one character), letters compared without regard to case.
bool UiFileNameMatches(const char* name, const char* patterns);
// The entries of a folder as the dialog lists them: subfolders (without "/") first, then the files
// that match patterns (all when folderOnly is false and patterns is empty), each group sorted
// without regard to case; names beginning with "." are left out. False (errno set) when the folder
// cannot be read.
bool UiFileDialogListFolder(const char* folder, const char* patterns, bool foldersOnly, std::vector<std::string>* folders,
                            std::vector<std::string>* files);
