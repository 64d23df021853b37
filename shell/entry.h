// Process entry of the tools program: start-up, then dispatch of the first command word to one tool
// entry, or, without a word, the file browser with the saved settings.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/switches.h"

// The module handle the process was started with. Resources are compiled into the program, so it
// carries nothing here; it is passed on because the tool entries take it.
typedef const void* InstanceHandle;

// A tool entry gets the command text less its first word (which it may edit) and returns the
// process exit code. Some entries also take the previous-instance handle, which they do not use.
typedef int32_t (*ToolEntryFn)(InstanceHandle instance, char* commandText, int32_t showCommand);
typedef int32_t (*ToolEntryWithPreviousFn)(InstanceHandle instance, InstanceHandle previous, char* commandText,
                                           int32_t showCommand);

// What the command words reach; main() fills it from the tool modules, tests with their own.
struct ShellEntryTable {
  ToolEntryWithPreviousFn playerMain;        // "kivoplay", "kivopl64"
  ToolEntryFn batchCommand;                  // "zelbatch"
  ToolEntryFn toExeCommand;                  // "zel2exe"
  ToolEntryFn browserVersionCheckCommand;    // "versioncheck"
  ToolEntryFn mixKorvaCommand;               // "korvamix"
  ToolEntryFn korvaCompressCommand;          // "korva"
  ToolEntryWithPreviousFn korvaPlayCommand;  // "korvaplw", "korvaply", "korvaplay"
  ToolEntryWithPreviousFn sysInfoCommand;    // "zelsi"
  ToolEntryFn fileInfoCommand;               // "zelinfo"
  ToolEntryFn convCommand;                   // "kivoconv"
  ToolEntryFn mixKivoCommand;                // "kivomix"
  ToolEntryFn kivoCompressCommand;           // "kivo", "kivoc", "kivo2c", "kivo2c64"
  ToolEntryWithPreviousFn anaCommand;        // "zelana"
  // Start-up: take over the file types where missing or broken, then refresh the icons.
  void (*registerFileTypes)();
  int32_t (*refreshIcons)();
  // The file browser of the no-word path; returns when it is closed.
  void (*runBrowser)();
};

// Number of saved switch texts of the file browser.
constexpr int BROWSER_SWITCH_COUNT = 7;

struct BrowserPlacement {
  int32_t x, y, w, h;
};

// Process-wide values filled at start-up and used by the tools and the file browser.
extern InstanceHandle ProgramInstance;
extern char ProgramFolder[SWITCH_TEXT_SIZE];      // the executable's folder, ending in "/"
extern char CommandText[SWITCH_TEXT_SIZE];        // after dispatch: the command line less its first word
extern char BrowserFolder[SWITCH_TEXT_SIZE];      // "Path": where the file browser opens
extern char BrowserSwitches[BROWSER_SWITCH_COUNT][SWITCH_TEXT_SIZE];
extern const char* const BrowserSwitchNames[BROWSER_SWITCH_COUNT];
extern BrowserPlacement BrowserWindow;            // "X", "Y", "W", "H"; 100, 100, 0, 0 until read

// Runs the program on one command line and returns the exit code: a tool entry's result unchanged,
// 1 for "/?" (the command list) and for an unknown word, 0 after the file browser.
int32_t WinMain(InstanceHandle instance, InstanceHandle previous, const char* commandLine, int32_t showCommand,
                const ShellEntryTable* entries);

// Every command word WinMain knows, in the order it tries them.
std::vector<const char*> ShellCommandWords();

// Makes the process DPI-aware; X11 and Wayland scale for the program, so nothing is needed.
void ToolSetDpiAware();
