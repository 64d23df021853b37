/*
 * Runs the open-file dialog as the main window and turns clicks on its extra panel into work.
 * HookProc receives the dialog's messages; for a button, Command reads the current selection text
 * and picks a handler, which calls a function pointer from `entries`, starts the tools program
 * through BrowserStartProcess, or shows a box or web page. BrowserFrame is set on creation and
 * cleared on destruction, and gives the boxes their owner and the command lines their "/#" number.
 * BrowserSetEntries has to come first, since a null entry brings up a notice instead of a tool.
 * BrowserFolder and BrowserWindow carry the folder and placement out of the dialog.
 */
#include "tools/browser.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/sys/process.h"
#include "host/ui/file_dialog.h"
#include "shell/settings.h"
#include "shell/switches.h"
#include "shell/tool_runner.h"
#include "tools/browser_icons.h"
#include "tools/front/file_sniff.h"
#include "tools/front/front_state.h"
#include "tools/front/selection_names.h"
#include "tools/front/shell_open.h"
#include "tools/option_dialog.h"

namespace {

BrowserEntryTable entries = {};

constexpr const char* kNoSelection = "You haven't highlighted a file.";
constexpr const char* kNotAvailable = "This tool is not available in this build.";

// The placement is put back once the window shows, after the dialog placed it.
enum : uint32_t { BROWSER_MSG_PLACE = BROWSER_MSG_PLAY + 1 };

void Notice(const char* text) { ToolDlgNotice(BrowserFrame, text); }

// The frame's number, which makes it the owner of a tool's boxes.
unsigned long long FrameNumber() { return static_cast<unsigned long long>(BrowserFrame); }

// The tools program in the tools folder, in double quotes.
std::string Program() { return std::string("\"") + ProgramFolder + "ZELVideo64\""; }

// Space and control characters count as blank, so an empty text is blank too. The cast keeps UTF-8
// bytes above 127 from comparing as negative and passing for blanks.
bool IsBlankText(const char* text) {
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) > ' ') return false;
  return true;
}

// The panel's placement: the saved corner, and the saved size where there is one, brought onto a
// screen that is there now (the saved values may be anything).
void RestorePlacement(UiWindow frame) {
  UiRect rect;
  if (!UiGetWindowRect(frame, &rect)) return;
  // The size counts only when both numbers are positive: with {100, 100, 0, 0} the window moves to
  // 100, 100 and keeps the size the dialog gave it.
  const bool sized = BrowserWindow.w > 0 && BrowserWindow.h > 0;
  int32_t minW, minH;
  UiGetMinimumSize(frame, &minW, &minH);
  const UiRect placed = UiPlaceOnScreen({BrowserWindow.x, BrowserWindow.y, sized ? BrowserWindow.w : rect.w,
                                         sized ? BrowserWindow.h : rect.h},
                                        minW, minH);
  UiMoveWindow(frame, placed.x, placed.y);
  UiResizeWindow(frame, placed.w, placed.h);
}

// The smallest the window may be: as made from its templates, so that every row of the panel shows,
// and no narrower than the group box, four times its inset and 200 pixels of list.
void SetMinimumSize(UiWindow frame) {
  UiRect made, group, kivo;
  if (!UiGetWindowRect(frame, &made) || !UiGetWindowRect(UiGetControl(frame, BROWSER_ID_GROUP), &group) ||
      !UiGetWindowRect(UiGetControl(frame, BROWSER_ID_KIVO), &kivo))
    return;
  // The inset is the distance from the group's left edge to the first button: a group 400 wide
  // with the button 10 in gives 400 + 40 + 200 = 640, unless the window was made wider.
  UiSetMinimumSize(frame, std::max(made.w, group.w + 4 * (kivo.x - group.x) + 200), made.h);
}

void SetUp(UiWindow frame) {
  BrowserFrame = frame;
  BrowserSetButtonLogos(frame);
  UiSetWindowIcons(frame, UiLoadWindowIcon("ZELVID", UiWindowIconSize(false)),
                   UiLoadWindowIcon("ZELVID", UiWindowIconSize(true)));
  // Measured while the window still has its made size. RestorePlacement runs later, from the
  // posted message, and reads this minimum back, so setting it after a saved size was applied
  // would fix the wrong height.
  SetMinimumSize(frame);
  UiPostMessage(frame, BROWSER_MSG_PLACE, 0, 0);
}

// The selection is read once per command, and `text` points into that local string, so it is valid
// until the handler returns. Table entries get it as the dialog gives it, possibly a bare name
// without quotes; the Browser handlers add quotes where they need them.
void Command(UiWindow frame, int32_t id) {
  const std::string selection = UiFileDialogGetSpec(frame);
  const char* text = selection.c_str();
  const BrowserEntryTable& table = entries;
  switch (id) {
    case BROWSER_ID_KIVO:
      if (table.kivoComp) table.kivoComp(frame, text); else Notice(kNotAvailable);
      break;
    case BROWSER_ID_KORVA:
      if (table.korvaComp) table.korvaComp(frame, text); else Notice(kNotAvailable);
      break;
    case BROWSER_ID_ADVANCED_PLAY: BrowserAdvancedPlay(text); break;
    case BROWSER_ID_MIX: BrowserMix(text); break;
    case BROWSER_ID_CONVERT:
      if (table.conv) table.conv(frame, text); else Notice(kNotAvailable);
      break;
    case BROWSER_ID_ANALYZE: BrowserAnalyze(text); break;
    case BROWSER_ID_LIST:
      if (table.listEditOpen) table.listEditOpen(frame, text); else Notice(kNotAvailable);
      break;
    case BROWSER_ID_VERSION: BrowserVersionCheck(); break;
    case BROWSER_ID_BATCH: BrowserBatch(text); break;
    case BROWSER_ID_FILE_INFO: BrowserFileInfo(text); break;
    case BROWSER_ID_SYSTEM_INFO: BrowserSystemInfo(); break;
    case BROWSER_ID_HELP: BrowserOpenHelpPage(frame, "browser"); break;
    case BROWSER_ID_FAQ: BrowserOpenFaqPage(frame); break;
    case BROWSER_ID_ABOUT:
    case BROWSER_ID_ABOUT_ICON: BrowserAbout(); break;
    default: break;
  }
}

intptr_t HookProc(UiWindow frame, uint32_t message, uintptr_t first, intptr_t second) {
  switch (message) {
    case UI_MSG_CREATE:
      SetUp(frame);
      return 0;
    case BROWSER_MSG_PLACE:
      RestorePlacement(frame);
      return 0;
    case UI_FILE_MSG_FILE_OK:
      // "&Play" and a double click play the selection and keep the browser open.
      UiPostMessage(frame, BROWSER_MSG_PLAY, 0, 0);
      // The nonzero answer keeps the dialog open. Playing waits in the queue until this
      // notification has returned, and the selection is read again at that point.
      return 1;
    case BROWSER_MSG_PLAY:
      BrowserPlaySelection(UiFileDialogGetSpec(frame).c_str());
      return 0;
    case UI_FILE_MSG_FOLDER_CHANGE:
      // Kept in step with the dialog because a selection may hold names without a folder:
      // BrowserStartProcess changes into this folder so that the started tool finds them.
      std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", UiFileDialogGetFolder(frame).c_str());
      return 0;
    case UI_MSG_COMMAND:
      // The high part holds the notification and the low 16 bits the control id, so a low word of
      // 0x95 is 149, BROWSER_ID_KIVO. Other notifications of the same controls are dropped.
      if ((first >> 16) == UI_NOTIFY_CLICKED) Command(frame, static_cast<int32_t>(first & 0xFFFF));
      return 0;
    case UI_MSG_DESTROY: {
      UiRect rect;
      // The last moment at which the window can be measured. If that fails, the earlier placement
      // stays in BrowserWindow for the next start.
      if (UiGetWindowRect(frame, &rect)) BrowserWindow = {rect.x, rect.y, rect.w, rect.h};
      BrowserFrame = UI_NO_WINDOW;
      return 0;
    }
    default:
      return UiDefWindowProc(frame, message, first, second);
  }
}

bool IsFolder(const char* path) {
  struct stat info;
  // An empty path is refused before the system is asked. stat follows symbolic links, so a link to
  // a folder counts as a folder.
  return *path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// The table is copied, so the caller may pass a temporary. BrowserEntries hands out a reference to
// that one copy, so whoever wants to restore the old table later must copy it before setting a new
// one.
void BrowserSetEntries(const BrowserEntryTable& table) { entries = table; }
const BrowserEntryTable& BrowserEntries() { return entries; }

std::string BrowserQuotedSelection(const char* selection) {
  // my d.kvo becomes "my d.kvo" and so stays one argument; a list such as "a.kv2" "b.krv" passes
  // unchanged. An empty text becomes a pair of quotes, so callers can't test the result for
  // emptiness.
  return selection[0] == '"' ? std::string(selection) : "\"" + std::string(selection) + "\"";
}

// With several names the last one decides: "a.kv2" "Shots.LIST" gives .LIST. Stopping at "/" as
// well keeps a dot in a folder name from passing for an extension: /tmp.d/file gives /file, which
// matches no known type.
std::string BrowserSelectionExtension(const char* selection) {
  std::string text = selection;
  ToolDlgStripClosingQuote(&text);
  const size_t at = text.find_last_of(".:/");
  return at == std::string::npos ? std::string() : text.substr(at);
}

bool BrowserStartProcess(const char* commandLine) {
  // The change applies to the whole process and stays in force afterwards. A folder that no longer
  // exists is passed over and the tool starts from the current one; a folder that exists but can't
  // be entered stops the start.
  if (IsFolder(BrowserFolder) && chdir(BrowserFolder) != 0) return false;
  return SysStartDetachedProcess(commandLine);
}

// A list file as the last name sends the whole selection to the list editor. Otherwise the names
// are sorted by content into one command line per format: "a.kv2" "b.krv" "my d.kvo" starts one
// Kivo player with two files and one Korvane player with one.
void BrowserPlaySelection(const char* selection) {
  const std::string text = BrowserQuotedSelection(selection);
  const std::string extension = BrowserSelectionExtension(text.c_str());
  if (strcasecmp(extension.c_str(), ".lst") == 0 || strcasecmp(extension.c_str(), ".list") == 0) {
    if (entries.listEditOpen) entries.listEditOpen(BrowserFrame, text.c_str()); else Notice(kNotAvailable);
    return;
  }
  std::string kivo, korva;
  for (const std::string& name : DlgSelectionNames(text.c_str())) {
    switch (BrowserSniffFileKind(name.c_str(), 0)) {
      case BROWSER_FILE_KIVO: kivo += " \"" + name + "\""; break;
      case BROWSER_FILE_KORVANE: korva += " \"" + name + "\""; break;
      default:
        // The answer can arrive after this function has returned, while the opened program still
        // runs. The lambda captures nothing, so it doesn't depend on the locals here.
        ToolShellOpen(name.c_str(), BrowserFolder, [](bool opened) {
          if (!opened) Notice("Error opening the file.");
        });
        break;
    }
  }
  char owner[64];
  // A 64-bit number has at most 20 digits; with the 6 characters before it and the terminator, 27
  // of the 64 bytes are used.
  std::snprintf(owner, sizeof owner, " /! /#%llu", FrameNumber());
  // The two starts are independent: when one player fails to load, its notice appears and the
  // other is still tried.
  if (!kivo.empty() && !BrowserStartProcess((Program() + " KivoPlay " + kivo + owner).c_str()))
    Notice("Error loading the Kivo player.");
  if (!korva.empty() && !BrowserStartProcess((Program() + " KorvaPlay " + korva + owner + " ").c_str()))
    Notice("Error loading the Korvane player.");
}

void BrowserAdvancedPlay(const char* selection) {
  const std::string text = BrowserQuotedSelection(selection);
  std::string list;
  // BROWSER_FILE_OTHER doubles as "no file seen yet"; a file of that kind ends the loop below, so
  // it can't be confused with a real first kind.
  int32_t kind = BROWSER_FILE_OTHER;
  bool lastWasPlayer = false;
  for (const std::string& name : DlgSelectionNames(text.c_str())) {
    const int32_t found = BrowserSniffFileKind(name.c_str(), BROWSER_SNIFF_EXECUTABLES);
    // Silent because the user has already been told about the old format while the file was
    // examined.
    if (found == BROWSER_FILE_OLD_KIVO) return;
    if (found == BROWSER_FILE_OTHER) {
      Notice("Advanced playback options are only available for Kivo and Korvane files.");
      return;
    }
    if (kind != BROWSER_FILE_OTHER && found != kind) {
      Notice("To play multiple files at once, highlight all the same kind of file.");
      return;
    }
    kind = found;
    // BrowserSelfPlayOffset describes the file examined last, so it must be read before the next
    // name is looked at. An offset of 8192 turns x.exe into "x.exe|8192" in the list.
    lastWasPlayer = BrowserSelfPlayOffset != 0;
    list += " \"" + name + (lastWasPlayer ? "|" + std::to_string(BrowserSelfPlayOffset) : std::string()) + "\"";
  }
  if (list.empty()) {
    Notice(kNoSelection);
    return;
  }
  const bool kivoFile = kind == BROWSER_FILE_KIVO;
  void (*options)(UiWindow, const char*) = kivoFile ? entries.kivoPlayOptions : entries.korvaPlayOptions;
  if (!options) {
    Notice(kNotAvailable);
    return;
  }
  // A player with appended video brings its own switches; the saved ones come back afterwards.
  char* saved = BrowserSwitches[kivoFile ? 0 : 1];
  std::string kept;
  if (lastWasPlayer) {
    // `saved` points at the shared switch buffer itself, so its text has to be copied before the
    // next line overwrites it.
    kept = saved;
    std::snprintf(saved, SWITCH_TEXT_SIZE, "%s", BrowserSelfPlayText.c_str());
  }
  // The options function must be done with the switches when it returns, because the saved text is
  // put back right after. For other files nothing is restored, so changes it makes to the switches
  // remain.
  options(BrowserFrame, list.c_str());
  if (lastWasPlayer) std::snprintf(saved, SWITCH_TEXT_SIZE, "%s", kept.c_str());
}

int32_t BrowserChooseMixer(const char* selection) {
  bool kivo = false, korva = false;
  for (const std::string& name : DlgSelectionNames(selection)) {
    const int32_t kind = BrowserSniffFileKind(name.c_str(), BROWSER_SNIFF_EXECUTABLES);
    kivo |= kind == BROWSER_FILE_KIVO;
    korva |= kind == BROWSER_FILE_KORVANE;
  }
  // Without a Korvane file the answer is the Kivo mixer, even for an empty selection or sound
  // files alone. The question comes up when both formats are present, and any answer but Yes gives
  // 0.
  if (!korva) return 1;
  if (!kivo) return 0;
  return UiMessageBox(BrowserFrame, "Kivo or Korvane Mixer",
                      "Do you want to use the Kivo mixer (hit No for the Korvane Mixer)?", UI_ICON_QUESTION,
                      UI_BUTTONS_YES_NO, 0) == UI_BUTTON_YES;
}

void BrowserMix(const char* selection) {
  void (*mixer)(UiWindow, const char*) = BrowserChooseMixer(selection) ? entries.kivoMix : entries.korvaMix;
  if (mixer) mixer(BrowserFrame, selection); else Notice(kNotAvailable);
}

void BrowserFileInfo(const char* selection) {
  const std::vector<std::string> names = DlgSelectionNames(selection);
  if (names.empty()) {
    Notice(kNoSelection);
    return;
  }
  // One process per file, and the first failed start ends the loop, so a missing program gives one
  // notice instead of one per file.
  for (const std::string& name : names) {
    char owner[64];
    std::snprintf(owner, sizeof owner, " ZELInfo /#%llu \"", FrameNumber());
    if (!BrowserStartProcess((Program() + owner + name + "\"").c_str())) {
      Notice("Error loading ZELInfo.");
      return;
    }
  }
}

void BrowserAnalyze(const char* selection) {
  // Checked before quoting, which would turn blanks into a quoted name and start the tool on it.
  // All names go to a single process, unlike file information.
  if (IsBlankText(selection)) {
    Notice(kNoSelection);
    return;
  }
  if (!BrowserStartProcess((Program() + " ZELAna " + BrowserQuotedSelection(selection)).c_str()))
    Notice("Error loading ZELAna.");
}

void BrowserSystemInfo() {
  char owner[64];
  std::snprintf(owner, sizeof owner, " ZELSI /#%llu", FrameNumber());
  if (!BrowserStartProcess((Program() + owner).c_str())) Notice("Error loading ZEL system info.");
}

void BrowserBatch(const char* selection) {
  // The last name's extension decides, in either case of letters, and the whole selection goes
  // along. For other files the batch editor is brought forward without being given the selection.
  if (strcasecmp(BrowserSelectionExtension(selection).c_str(), ".zlst") == 0) {
    char owner[64];
    std::snprintf(owner, sizeof owner, " /#%llu", FrameNumber());
    if (!BrowserStartProcess((Program() + " ZELBatch " + BrowserQuotedSelection(selection) + owner).c_str()))
      Notice("Error loading the ZEL scheduler.");
    return;
  }
  BrowserBatchFindOrStart();
}

namespace {

// The version page is shown: the check is done for today, and the browser closes for the update.
void VersionPageShown() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char date[32];
  // tm_year counts from 1900 and tm_mon from 0, so January, 0, is written as 01.
  std::snprintf(date, sizeof date, "%04i-%02i-%02i", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  SettingsSetString(SETTINGS_SECTION, "LastVersionCheckDate", date, true);
  UiEndDialog(BrowserFrame, 0);
}

}  // namespace

void BrowserVersionCheck() {
  if (UiMessageBox(BrowserFrame, "New version check...",
                   "Would you like to check for a newer version of Kivo on the Internet?\n\nIf you choose to check "
                   "for a new version, Kivo will close to allow the update to install.",
                   UI_ICON_QUESTION, UI_BUTTONS_YES_NO, 0) != UI_BUTTON_YES)
    return;
  // Where no web browser shows the page, its error box comes instead, and the browser stays open.
  BrowserOpenPage(BrowserFrame, "/scripts/kivover.asp?win64&ver=2026.11", VersionPageShown);
}

void BrowserAbout() {
  UiMessageBox(BrowserFrame, "About...",
               "Tools to compress, play, convert, mix and analyze video.\n\nVersion 2026.11 for Linux x86-64.",
               UI_ICON_INFORMATION, UI_BUTTONS_OK, 0);
}

void BrowserRun() {
  if (!IsFolder(BrowserFolder)) {
    const char* home = std::getenv("HOME");
    // Runs when the saved folder is gone: the home folder if HOME names an existing one, or else
    // the root, so that the dialog gets a folder that exists.
    std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", home && IsFolder(home) ? home : "/");
  }
  UiFileDialogDesc desc;
  desc.kind = UI_FILE_OPEN;
  desc.title = "ZEL Video Tools";
  desc.folder = BrowserFolder;
  desc.defaultExtension = "kvo";
  desc.filters = BrowserFilters();
  desc.filterIndex = 1;
  desc.flags = UI_FILE_MULTIPLE | UI_FILE_MUST_EXIST | UI_FILE_PATH_MUST_EXIST;
  desc.okCaption = "&Play";
  desc.cancelCaption = "Close";
  desc.panelTemplate = "ZELVID";
  desc.hook = HookProc;
  UiFileDialogResult result;
  // The result is left unread: HookProc has dealt with every selection while the dialog ran, and
  // this call returns once it is closed.
  UiFileDialogRun(desc, &result);
}

void ToolDlgShowToolHelp(const char* commandWord) {
  // Started directly, not through BrowserStartProcess, so the current folder stays as it is; the
  // help needs no selected file.
  if (!SysStartDetachedProcess((Program() + " " + commandWord).c_str()))
    UiMessageBox(BrowserFrame, "Error", "Couldn't start the tool for its switch help.", UI_ICON_ERROR, UI_BUTTONS_OK,
                 0);
}


bool BrowserBatchFindOrStart() {
  if (entries.batchFindOrStart) return entries.batchFindOrStart();
  Notice(kNotAvailable);
  return false;
}

int32_t BrowserBatchSendLine(const char* text) {
  if (entries.batchSendLine) return entries.batchSendLine(text);
  Notice(kNotAvailable);
  return 0;
}

int32_t BrowserVersionCheckCommand(InstanceHandle instance, char* commandText, int32_t) {
  const int32_t owner = SwitchGetInt(commandText, "#", 0);
  const bool autoClose = SwitchPresent(commandText, "AutoClose;#");
  // Going through uint32_t keeps a window number that was read as negative from being
  // sign-extended when widened: -1 becomes 0xFFFFFFFF.
  ToolSetOwner(instance, static_cast<UiWindow>(static_cast<uint32_t>(owner)), autoClose);
  ToolPumpMessages();
  PathStripQuotes(commandText);
  // Whatever text is left after the switches and quotes turns the check off: "x" and "/# off"
  // store "1", while " /#77 " and a bare pair of quotes leave nothing and store an empty value,
  // which turns it on.
  const bool off = commandText[0] != 0;
  SettingsSetString(SETTINGS_SECTION, "NoLastVersionCheck", off ? "1" : "", false);
  ToolShowMessage(off ? "Kivo version will be not checked." : "Kivo version will be checked.", "ZEL File Info...",
                  false);
  return 1;
}
