// The file browser: the main window of the tools program without a command word. It is the file
// dialog with the panel "ZELVID" below it: the user walks folders and selects files, and the panel's
// buttons open a tool's option dialog for the selection, play it, or start another tool as a process
// of its own, which the browser never waits for. Also the routines every option dialog shares (queue
// a line in the batch editor, a tool's switch help, help pages) and the "versioncheck" command.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/ui.h"
#include "shell/entry.h"
#include "tools/front/help_pages.h"

// Ids of the panel "ZELVID".
enum : int32_t {
  BROWSER_ID_ABOUT_ICON = 100,
  BROWSER_ID_ABOUT = 101,
  BROWSER_ID_KIVO = 149,
  BROWSER_ID_KORVA = 150,
  BROWSER_ID_HELP = 151,
  BROWSER_ID_FAQ = 152,
  BROWSER_ID_BATCH = 153,
  BROWSER_ID_FILE_INFO = 154,
  BROWSER_ID_CONVERT = 155,
  BROWSER_ID_LIST = 156,
  BROWSER_ID_MIX = 157,
  BROWSER_ID_SYSTEM_INFO = 158,
  BROWSER_ID_ADVANCED_PLAY = 159,
  BROWSER_ID_ANALYZE = 160,
  BROWSER_ID_VERSION = 161,
  BROWSER_ID_GROUP = 200,
};

// Private messages of the browser's window: plays the current selection.
enum : uint32_t { BROWSER_MSG_PLAY = UI_MSG_PRIVATE + 137 };

// What the browser reaches in modules above or beside it: the option dialogs, the list-file editor
// and the batch editor's hand-off. apps/ fills it; an empty entry answers "This tool is not
// available in this build.".
struct BrowserEntryTable {
  void (*kivoComp)(UiWindow owner, const char* selection);         // "&Kivo"
  void (*korvaComp)(UiWindow owner, const char* selection);        // "&Korva"
  void (*kivoMix)(UiWindow owner, const char* selection);          // "Mi&x in sound", main format
  void (*korvaMix)(UiWindow owner, const char* selection);         // "Mi&x in sound", older format
  void (*conv)(UiWindow owner, const char* selection);             // "C&onvert a file"
  void (*kivoPlayOptions)(UiWindow owner, const char* list);       // advanced play, main format
  void (*korvaPlayOptions)(UiWindow owner, const char* list);      // advanced play, older format
  void (*listEditOpen)(UiWindow owner, const char* selection);     // "&List files...", ".lst" played
  bool (*batchFindOrStart)();                                      // brings the batch editor forward
  int32_t (*batchSendLine)(const char* text);                      // queues a line there
};

// The table in use; null entries until set. Tests put recorders in.
void BrowserSetEntries(const BrowserEntryTable& entries);
const BrowserEntryTable& BrowserEntries();

// The file browser; returns when it is closed (Close, or a version check).
void BrowserRun();

// The handlers of the panel, with the selection text given (one bare name, or several quoted).
void BrowserPlaySelection(const char* selection);
void BrowserAdvancedPlay(const char* selection);
// 1 for the main-format mixer, 0 for the older-format one.
int32_t BrowserChooseMixer(const char* selection);
void BrowserFileInfo(const char* selection);
void BrowserAnalyze(const char* selection);
void BrowserSystemInfo();
void BrowserBatch(const char* selection);
void BrowserMix(const char* selection);
// The question, and on Yes the version page; once a web browser shows it, the date of the check and
// the end of the browser (where none does, an error box, and the browser stays).
void BrowserVersionCheck();
void BrowserAbout();
// Starts a command line with the current folder at `Path`; true when it started.
bool BrowserStartProcess(const char* commandLine);

// The browser's own text of the selection: quoted when it does not begin with a double quote.
std::string BrowserQuotedSelection(const char* selection);
// The extension of a selection text: from its last ".", ":" or "/" on, a closing quote removed.
std::string BrowserSelectionExtension(const char* selection);

// Shared by the option dialogs.
// Starts the tools program with the command word alone, so that the tool shows its switch help;
// "Couldn't start the tool for its switch help." when it cannot start.
void ToolDlgShowToolHelp(const char* commandWord);
// The batch editor's hand-off, through the table; without it, the notice that it is not available
// and false or 0.
bool BrowserBatchFindOrStart();
int32_t BrowserBatchSendLine(const char* text);

// The "versioncheck" command word.
int32_t BrowserVersionCheckCommand(InstanceHandle instance, char* commandText, int32_t showCommand);
