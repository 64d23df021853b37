// Tests of the front end only: `Path` on a folder of the test's own, a driver of the modal dialogs
// that show, and a tools folder of stand-ins that record how they were started.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/ui.h"
#include "platform/testing/test_temp_folder.h"
#include "shell/entry.h"

// A temporary folder that is `Path` (BrowserFolder) while it lives.
struct FrontPathFolder : TestTempFolder {
  std::string previous = BrowserFolder;
  FrontPathFolder() { std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", path.c_str()); }
  ~FrontPathFolder() { std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", previous.c_str()); }
};

// Runs drive(dialog, template name) with every modal dialog that shows while it lives. Clicks post
// their commands; the dialog's loop handles them after drive returns (ToolPumpMessages handles them
// at once).
struct FrontDialogDriver {
  std::function<void(UiWindow, const char*)> drive;
  explicit FrontDialogDriver(std::function<void(UiWindow, const char*)> f) : drive(std::move(f)) {
    UiSetDialogTestHook(
        [](UiWindow dialog, const char* name, void* user) { static_cast<FrontDialogDriver*>(user)->drive(dialog, name); },
        this);
  }
  ~FrontDialogDriver() { UiSetDialogTestHook(nullptr, nullptr); }
};

// A tools folder (ProgramFolder while it lives) whose "ZELVideo64", "kivoplay" and "korvaplw", and an
// "xdg-open" first on PATH, append their name and arguments to a record instead of running.
struct FrontRecordingTools : TestTempFolder {
  std::string previousFolder = ProgramFolder;
  std::string previousPath = std::getenv("PATH") ? std::getenv("PATH") : "";

  FrontRecordingTools() {
    mkdir(Name("bin").c_str(), 0700);
    for (const char* tool : {"ZELVideo64", "kivoplay", "korvaplw", "bin/xdg-open"}) {
      const std::string script = Name(tool);
      // One write per start, so that starts at the same time do not mix their lines.
      std::ofstream(script) << "#!/bin/sh\nr=$(basename \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done)\n"
                            << "printf '%s\\n\\n' \"$r\" >> '" << Name("calls.txt") << "'\n";
      chmod(script.c_str(), 0700);
    }
    std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s/", path.c_str());
    setenv("PATH", (Name("bin") + ":" + previousPath).c_str(), 1);
  }
  ~FrontRecordingTools() {
    std::snprintf(ProgramFolder, sizeof ProgramFolder, "%s", previousFolder.c_str());
    setenv("PATH", previousPath.c_str(), 1);
  }

  // The starts recorded so far, each as its program's name and its arguments.
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream lines(Read("calls.txt"));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty())
        calls.emplace_back();
      else
        calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
  }
  // Waits up to seconds until count starts are recorded (the tools are not waited for).
  std::vector<std::vector<std::string>> AwaitCalls(size_t count, int seconds = 30) const {
    for (int i = 0; i < seconds * 20 && Calls().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Calls();
  }
};

// A stand-in "xdg-open" in the folder's "bin" (which the test puts first on PATH) that records each
// name it is given with its process id; on the name `staying` it stays running, as xdg-open does
// while the program it started is open, and on `failing` it ends at once with xdg-open's status for
// a type without a program.
struct FrontStandInOpener : TestTempFolder {
  FrontStandInOpener(const std::string& staying, const std::string& failing) {
    mkdir(Name("bin").c_str(), 0700);
    std::ofstream(Name("bin/xdg-open")) << "#!/bin/sh\necho \"$1 $$\" >> '" << Name("opened.txt") << "'\n"
                                        << "case \"$1\" in '" << staying << "') exec sleep 300;; '" << failing
                                        << "') exit 3;; esac\n";
    chmod(Name("bin/xdg-open").c_str(), 0700);
  }
  // The process id of the opener of the name once it started, else 0.
  pid_t Pid(const std::string& name) const {
    std::istringstream lines(Read("opened.txt"));
    std::string opened;
    long pid = 0;
    while (lines >> opened >> pid)
      if (opened == name) return static_cast<pid_t>(pid);
    return 0;
  }
  // Whether the process has ended and its parent has collected it (one that ended uncollected still
  // takes a signal 0).
  static bool Collected(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }
};
