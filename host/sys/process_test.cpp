/*
 * Checks command-line splitting against tables of lines, and the starting, polling and waiting
 * with real child processes such as sh and sleep. Each child that starts is also collected by a
 * wait or a poll in the same test. The shell-open test swaps PATH for the whole process and puts
 * it back near its end, so its steps depend on their order.
 */
#include "host/sys/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_temp_folder.h"

namespace {

TEST(Process, SplitsAtBlanksOutsideQuotes) {
  // Only the program loses its quotes; later arguments keep theirs, even in the middle of a word,
  // and an unclosed quote takes in the rest of the line.
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog a  b", {"prog", "a", "b"}},
      {"\"/opt/my tools/prog\" kivoplay \"/tmp/a b.kv2\" /! /L",
       {"/opt/my tools/prog", "kivoplay", "\"/tmp/a b.kv2\"", "/!", "/L"}},
      {"prog /Text\"two words\" x", {"prog", "/Text\"two words\"", "x"}},
      {"prog \"unclosed quote and more", {"prog", "\"unclosed quote and more"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SysSplitCommandLine(c.line), c.arguments) << c.line;
}

// Lines for programs of other suites lose their quotes as a C runtime would take them.
TEST(Process, SplitsPlainArgumentsAsACRuntime) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"cp \"/tmp/a b.txt\" c", {"cp", "/tmp/a b.txt", "c"}},
      {"echo a\"b c\"d", {"echo", "ab cd"}},
      {"echo \\\"x \\\\\"y z\" w\\", {"echo", "\"x", "\\y z", "w\\"}},
      {"echo \"\"", {"echo", ""}},
      {"echo \"open", {"echo", "open"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SysSplitCommandLinePlain(c.line), c.arguments) << c.line;
}

TEST(Process, PollsWithoutWaiting) {
  // Sleeps far longer than the first poll needs, so that poll must find it running.
  const int64_t pid = SysStartArguments({"sleep", "30"});
  ASSERT_NE(pid, 0);
  EXPECT_EQ(SysPollProcess(pid), SYS_PROCESS_RUNNING);
  kill(pid_t(pid), SIGTERM);
  int32_t status = SYS_PROCESS_RUNNING;
  // The signal takes effect some time after kill returns, so this polls for up to 3000 x 10 ms,
  // about 30 seconds. The poll that sees the end also collects the child.
  for (int i = 0; i < 3000 && status == SYS_PROCESS_RUNNING; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = SysPollProcess(pid);
  }
  EXPECT_EQ(status, 128 + SIGTERM);
}

TEST(Process, StartsAndWaitsWithExitStatus) {
  // The script must reach sh as one argument, and quotes would be passed on to it, so ${IFS}
  // stands in for the blank until the shell expands it.
  int64_t pid = SysStartProcess("sh -c exit${IFS}7");
  ASSERT_NE(pid, 0);
  EXPECT_EQ(SysWaitProcess(pid), 7);
  // $$ is the shell's own process id, so it ends itself by SIGTERM and the status is 143.
  pid = SysStartProcess("sh -c kill${IFS}-TERM${IFS}$$");
  ASSERT_NE(pid, 0);
  EXPECT_EQ(SysWaitProcess(pid), 128 + 15);
}

TEST(Process, UnstartableProgramGivesZero) {
  EXPECT_EQ(SysStartProcess("/nonexistent/zel-no-such-program arg"), 0);
  // A line of blanks has no arguments, so there is no program to start.
  EXPECT_EQ(SysStartProcess("  "), 0);
  EXPECT_FALSE(SysStartDetachedProcess("zel-no-such-program-on-path"));
  // No child of this process has this id, so waitpid fails at once instead of blocking.
  EXPECT_EQ(SysWaitProcess(999999999), -1);
}

TEST(Process, OwnPathIsThisTestProgram) {
  std::string path = SysOwnPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path.find("host_sys_test"), std::string::npos) << path;
}

// A stand-in "xdg-open" first on PATH records its folder and argument, fails for "bad" as xdg-open
// does for a type without a program, and stays running for "stay" as it does while the program it
// started is open. The opener is not waited for.
TEST(Process, ShellOpenStartsXdgOpenInTheFolderWithoutWaiting) {
  TestTempFolder folder;
  ASSERT_EQ(mkdir(folder.Name("bin").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.Name("work").c_str(), 0700), 0);
  // exec puts sleep in the shell's place under the same process id, so the later SIGTERM ends the
  // sleep itself and leaves no stray process.
  folder.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$1\" >> \"" + folder.Name("calls") +
                                   "\"\ncase \"$1\" in bad) exit 3;; stay) exec sleep 600;; esac\n");
  chmod(folder.Name("bin/xdg-open").c_str(), 0700);
  // Copied into a string, since setenv may invalidate the pointer getenv returned. The old folders
  // stay on PATH behind the new one so that the script still finds sleep.
  const std::string previousPath = std::getenv("PATH");
  setenv("PATH", (folder.Name("bin") + ":" + previousPath).c_str(), 1);
  const int64_t opened = SysShellOpen("my \"clip\".wav", folder.Name("work").c_str());
  ASSERT_NE(opened, 0);
  // Waiting here, and for the next opener, fixes the order of the lines in the calls file.
  EXPECT_EQ(SysWaitProcess(opened), 0);
  const int64_t failed = SysShellOpen("bad", nullptr);
  ASSERT_NE(failed, 0);
  EXPECT_TRUE(SysShellOpenFailed(SysWaitProcess(failed)));
  const int64_t staying = SysShellOpen("stay", nullptr);
  ASSERT_NE(staying, 0);
  // The opener runs on its own, so its line may not be written yet; killing it earlier could lose
  // the line that the last check expects.
  while (folder.Read("calls").find("|stay") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(SysPollProcess(staying), SYS_PROCESS_RUNNING);
  kill(pid_t(staying), SIGTERM);
  EXPECT_FALSE(SysShellOpenFailed(SysWaitProcess(staying))) << "an opener ended by a signal did not fail itself";
  // The folder was never made, so the start fails before the script runs and "x" leaves no line in
  // the calls file.
  EXPECT_EQ(SysShellOpen("x", folder.Name("gone").c_str()), 0);
  // PATH now names only a folder that does not exist, so no xdg-open can be found.
  setenv("PATH", folder.Name("empty").c_str(), 1);
  EXPECT_EQ(SysShellOpen("y", nullptr), 0);
  setenv("PATH", previousPath.c_str(), 1);
  // A null folder leaves the opener in this process's current folder, which the script records for
  // "bad" and "stay".
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(folder.Read("calls"), folder.Name("work") + "|my \"clip\".wav\n" + here + "|bad\n" + here + "|stay\n");
}

}  // namespace
