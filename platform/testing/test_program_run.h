// Test support: a program of the suite run as a child process in a test folder, headless, with SDL's
// dummy sound driver and the settings store in the folder, then the caller's own variables (another
// sound driver, say); its status and what it printed.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/test_temp_folder.h"

struct TestProgramOutcome {
  int status = -1;  // exit status, -1 when the program did not end by itself within a minute
  std::string out, err;
};

inline TestProgramOutcome TestProgramRun(const TestTempFolder& folder, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
  TestProgramOutcome run;
  const std::string out = folder.Name("stdout"), err = folder.Name("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    if (chdir(folder.path.c_str()) != 0) _exit(126);
    setenv("ZEL_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ZEL_CONFIG_DIR", folder.path.c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  for (int i = 0; i < 1200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    usleep(50000);
  }
  if (run.status == -1 && waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  run.out = folder.Read("stdout");
  run.err = folder.Read("stderr");
  return run;
}
