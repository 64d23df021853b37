/*
 * Starts the tools program: it fills the process-wide values, runs the two optional start-up
 * hooks, then hands the command line to one tool or to the file browser. WinMain copies the line
 * into CommandText, takes its first word off in place and looks that word up in a fixed table
 * whose rows name a slot of the caller's ShellEntryTable, so the tools are reached only through
 * function pointers. If nothing is left after trimming, the saved settings are loaded into the
 * Browser globals, the browser runs on them, and they are stored again.
 */
#include "shell/entry.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "host/registry/registry.h"
#include "host/ui/ui.h"
#include "shell/settings.h"
#include "shell/text_box.h"
#include "shell/unavailable_tools.h"

InstanceHandle ProgramInstance;
char ProgramFolder[SWITCH_TEXT_SIZE];
char CommandText[SWITCH_TEXT_SIZE];
char BrowserFolder[SWITCH_TEXT_SIZE];
char BrowserSwitches[BROWSER_SWITCH_COUNT][SWITCH_TEXT_SIZE];
// Index i names the value kept in BrowserSwitches[i], for loading and storing alike, so the order
// must stay in step with the code that uses that array: index 6, for instance, is
// KivoConvSwitches.
const char* const BrowserSwitchNames[BROWSER_SWITCH_COUNT] = {
    "KivoPlaySwitches",  "KorvaPlaySwitches", "KivoCompSwitches", "KivoMixSwitches",
    "KorvaCompSwitches", "KorvaMixSwitches",  "KivoConvSwitches",
};
BrowserPlacement BrowserWindow = {100, 100, 0, 0};

namespace {

// Command words in the order they are tried; the first equal word (ASCII case ignored) wins.
struct ShellCommand {
  const char* words[5];
  // Each row sets one of these two pointers and leaves the other null, depending on whether the
  // tool's signature takes the previous instance. They select a slot of the table given to
  // WinMain, not a function, so the slot itself may still be empty at run time.
  ToolEntryFn ShellEntryTable::*entry;
  ToolEntryWithPreviousFn ShellEntryTable::*entryWithPrevious;
};

const ShellCommand shellCommands[] = {
    {{"kivoplay", "kivopl64"}, nullptr, &ShellEntryTable::playerMain},
    {{"zelbatch"}, &ShellEntryTable::batchCommand, nullptr},
    {{"zel2exe"}, &ShellEntryTable::toExeCommand, nullptr},
    {{"versioncheck"}, &ShellEntryTable::browserVersionCheckCommand, nullptr},
    {{"korvamix"}, &ShellEntryTable::mixKorvaCommand, nullptr},
    {{"korva"}, &ShellEntryTable::korvaCompressCommand, nullptr},
    {{"korvaplw", "korvaply", "korvaplay"}, nullptr, &ShellEntryTable::korvaPlayCommand},
    {{"zelsi"}, nullptr, &ShellEntryTable::sysInfoCommand},
    {{"zelinfo"}, &ShellEntryTable::fileInfoCommand, nullptr},
    {{"kivoconv"}, &ShellEntryTable::convCommand, nullptr},
    {{"kivomix"}, &ShellEntryTable::mixKivoCommand, nullptr},
    {{"kivo", "kivoc", "kivo2c", "kivo2c64"}, &ShellEntryTable::kivoCompressCommand, nullptr},
    {{"zelana"}, nullptr, &ShellEntryTable::anaCommand},
};

const char helpText[] =
    "Syntax:  ZELVideo64.exe <Command> <Files> [/Switches]\t\n"
    "\n"
    "  Commands:\n"
    "    Kivoc\tRun the Kivo compressor.\n"
    "    KivoPlay\tRun the Kivo video player.\n"
    "    KivoMix\tRun the Kivo sound mixer.\n"
    "    KivoConv\tRun the Kivo video converter.\n"
    "    ZELAna\tRun the ZEL data rate analyzer.\n"
    "    ZELInfo\tShow info on media files.\n"
    "    ZELSI\tShow system information.\n"
    "    ZELBatch\tRun the ZEL batch editor.\n"
    "    ZEL2EXE\tRun the Kivo or Korvane to EXE tool.\n"
    "    Korva\tRun the Korvane video compressor.\n"
    "    KorvaPlay\tRun the Korvane video player.\n"
    "    KorvaMix\tRun the Korvane sound mixer.\n"
    "\n"
    "  Use /? with any command for the switches for that tool.";

// The executable's folder from /proc/self/exe, cut after its last "/"; empty when unknown.
void FillProgramFolder() {
  // readlink adds no terminator and returns -1 on failure, so the size leaves room for one and the
  // next line writes it; a failure gives an empty text.
  ssize_t length = readlink("/proc/self/exe", ProgramFolder, SWITCH_TEXT_SIZE - 2);
  ProgramFolder[length > 0 ? length : 0] = 0;
  char* slash = std::strrchr(ProgramFolder, '/');
  if (slash)
    slash[1] = 0;
  else
    ProgramFolder[0] = 0;
}

// The no-word path: read the saved values, run the file browser, write the values back value by
// value (a value that cannot be written is skipped), end with 0.
int32_t RunFileBrowser(const ShellEntryTable* entries) {
  for (int i = 0; i < BROWSER_SWITCH_COUNT; ++i)
    SettingsGetString(SETTINGS_SECTION, BrowserSwitchNames[i], "", BrowserSwitches[i], SWITCH_TEXT_SIZE);
  SettingsGetString(SETTINGS_SECTION, "Path", "", BrowserFolder, SWITCH_TEXT_SIZE);
  // The current value is the fallback, so a first run with nothing stored keeps 100, 100, 0, 0.
  BrowserWindow.x = SettingsGetInt(SETTINGS_SECTION, "X", BrowserWindow.x);
  BrowserWindow.y = SettingsGetInt(SETTINGS_SECTION, "Y", BrowserWindow.y);
  BrowserWindow.w = SettingsGetInt(SETTINGS_SECTION, "W", BrowserWindow.w);
  BrowserWindow.h = SettingsGetInt(SETTINGS_SECTION, "H", BrowserWindow.h);

  if (entries->runBrowser) entries->runBrowser();

  SettingsSetString(SETTINGS_SECTION, "Path", BrowserFolder, false);
  for (int i = 0; i < BROWSER_SWITCH_COUNT; ++i)
    SettingsSetString(SETTINGS_SECTION, BrowserSwitchNames[i], BrowserSwitches[i], false);
  char path[512];
  if (SettingsKeyPath(SETTINGS_SECTION, path)) {
    const struct {
      const char* name;
      int32_t value;
    } placement[] = {{"X", BrowserWindow.x}, {"Y", BrowserWindow.y}, {"W", BrowserWindow.w}, {"H", BrowserWindow.h}};
    for (const auto& value : placement) {
      // The key is opened anew for each value, so a failure costs only that value. The cast below
      // keeps the bits of a negative coordinate.
      RegistryKey* key = RegistryCreateKey(REGISTRY_USER, path, 0);
      if (!key) continue;
      RegistrySetDword(key, value.name, static_cast<uint32_t>(value.value));
      RegistryCloseKey(key);
    }
  }
  return 0;
}

bool IsCommandWord(const char* word, const ShellCommand& command) {
  // Rows with fewer than five words are filled up with null pointers, which strcasecmp must not
  // get.
  for (const char* name : command.words)
    if (name && strcasecmp(word, name) == 0) return true;
  return false;
}

}  // namespace

std::vector<const char*> ShellCommandWords() {
  std::vector<const char*> words;
  for (const ShellCommand& command : shellCommands)
    for (const char* word : command.words)
      if (word) words.push_back(word);
  return words;
}

void ToolSetDpiAware() {}

int32_t WinMain(InstanceHandle instance, InstanceHandle previous, const char* commandLine, int32_t showCommand,
                const ShellEntryTable* entries) {
  ProgramInstance = instance;
  ToolSetDpiAware();
  FillProgramFolder();
  if (entries->registerFileTypes) entries->registerFileTypes();
  if (entries->refreshIcons) entries->refreshIcons();

  // The cut to SWITCH_TEXT_SIZE - 1 characters comes before the trim, so leading blanks count
  // towards the limit. A null line is handled as an empty one and opens the browser.
  size_t length = strnlen(commandLine ? commandLine : "", SWITCH_TEXT_SIZE - 1);
  std::memcpy(CommandText, commandLine ? commandLine : "", length);
  CommandText[length] = 0;
  SwitchTrimBlanks(CommandText);
  if (!CommandText[0]) return RunFileBrowser(entries);

  static char word[SWITCH_TEXT_SIZE];
  SwitchTakeFirstWord(word, CommandText);
  for (const ShellCommand& command : shellCommands) {
    if (!IsCommandWord(word, command)) continue;
    // A known word whose slot is empty ends in ToolNotAvailable below, not in the unknown-command
    // box.
    if (command.entry && entries->*command.entry)
      return (entries->*command.entry)(instance, CommandText, showCommand);
    if (command.entryWithPrevious && entries->*command.entryWithPrevious)
      return (entries->*command.entryWithPrevious)(instance, previous, CommandText, showCommand);
    return ToolNotAvailable();
  }
  if (std::strcmp(word, "/?") == 0) {
    TextBoxShow(UI_NO_WINDOW, "ZEL Video Tools Help", helpText);
    return 1;
  }
  UiMessageBox(UI_NO_WINDOW, SETTINGS_SECTION, "Unknown command line command.", UI_ICON_ERROR, UI_BUTTONS_OK, 0);
  return 1;
}
