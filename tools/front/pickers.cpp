/*
 * Describes a dialog, runs it, and writes the caller's text only after a pick. The open picker
 * shortens names against `Path`, or quotes several into one selection text, while the save and
 * folder pickers hand on what was chosen in full. Each of them calls BackToPath last, after a
 * cancel too.
 */
#include "tools/front/pickers.h"

#include <unistd.h>

#include "host/ui/file_dialog.h"
#include "shell/entry.h"
#include "tools/front/selection_names.h"

namespace {

// The browser's folder as the pickers compare it: without a trailing "/" (but "/").
std::string PathFolder() {
  std::string folder = BrowserFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// "/v" and "a.wav" give "/v/a.wav"; "/" gets no second slash, and an empty folder leaves the name
// relative.
std::string Joined(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The current folder goes back to `Path` after every picker.
void BackToPath() {
  // A `Path` that went away leaves the current folder where it was.
  if (BrowserFolder[0] && chdir(BrowserFolder) != 0) return;
}

}  // namespace

void ToolDlgJoinMultiPick(std::string* destination, const std::string& folder, const std::vector<std::string>& names) {
  // PathFolder has no trailing slash, so `Path` "/v/" matches the folder "/v", but a folder passed
  // as "/v/" would not match and its names would get it in front.
  const bool bare = folder == PathFolder();
  std::string text;
  for (const std::string& name : names) text += "\"" + (bare ? name : Joined(folder, name)) + "\" ";
  *destination = std::move(text);
}

bool ToolDlgPickOpenFiles(std::string* destination, uint32_t filterIndex, const char* title, UiWindow owner) {
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_OPEN;
  desc.owner = owner;
  desc.title = title ? title : "";
  desc.folder = BrowserFolder;
  desc.defaultExtension = "kvo";
  desc.filters = BrowserFilters();
  // Bit 31 is only a request for several files; 0x80000003 has to reach the dialog as filter 3.
  desc.filterIndex = int32_t(filterIndex & ~TOOL_PICK_MULTIPLE);
  desc.flags = UI_FILE_MUST_EXIST | UI_FILE_PATH_MUST_EXIST | ((filterIndex & TOOL_PICK_MULTIPLE) ? uint32_t(UI_FILE_MULTIPLE) : 0u);
  UiFileDialogResult result;
  const bool picked = UiFileDialogRun(desc, &result);
  if (picked && result.names.size() == 1)
    ToolDlgDropPathFolder(destination, Joined(result.folder, result.names[0]).c_str(), PathFolder().c_str());
  else if (picked)
    ToolDlgJoinMultiPick(destination, result.folder, result.names);
  BackToPath();
  return picked;
}

bool ToolDlgPickSaveFile(std::string* name, int32_t kind, const char* title, UiWindow owner) {
  std::string proposed = *name;
  // Works on a copy, so a cancel leaves the caller's name with its old extension.
  ToolDlgReplaceExtension(&proposed, ToolFileKindExtension(kind));
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_SAVE;
  desc.owner = owner;
  desc.title = title ? title : "";
  desc.folder = BrowserFolder;
  desc.fileName = proposed;
  desc.defaultExtension = ToolFileKindExtension(kind);
  desc.filters = ToolFileKindFilters(kind);
  desc.filterIndex = 1;
  desc.flags = UI_FILE_OVERWRITE_PROMPT | UI_FILE_PATH_MUST_EXIST;
  UiFileDialogResult result;
  // An accepted dialog without a name counts as cancelled, which keeps names[0] below valid.
  const bool picked = UiFileDialogRun(desc, &result) && !result.names.empty();
  if (picked) *name = Joined(result.folder, result.names[0]);
  BackToPath();
  return picked;
}

bool ToolDlgPickFolder(std::string* path, const char* title, UiWindow owner) {
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_FOLDER;
  desc.owner = owner;
  desc.title = title ? title : "";
  // A folder already in the text is the starting point; `Path` serves only when the text is empty.
  desc.folder = path->empty() ? std::string(BrowserFolder) : *path;
  UiFileDialogResult result;
  const bool picked = UiFileDialogRun(desc, &result) && !result.names.empty();
  if (picked) *path = result.names[0];
  BackToPath();
  return picked;
}
