// How the windowed tests wait for the programs they start: only a program that the test itself holds
// stopped is let go on. A SIGCONT from the test would also discard a stop signal that a program's own
// tracer sent and its thread has not yet taken (LeakSanitizer stops every thread so at exit), which
// leaves that program waiting for ever. (The windowed tests' header keeps its files in ZEL_BUILD_DIR.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>

#include "host/ui/testing/xvfb_test_server.h"

namespace {

// A program that stops itself at once and exits with status 3 when it is let go on.
pid_t StartStopped() {
  const pid_t pid = fork();
  if (pid == 0) {
    raise(SIGSTOP);
    _exit(3);
  }
  int status = 0;
  if (pid > 0 && (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))) return -1;
  return pid;
}

TEST(TestChild, WaitForLetsGoOnOnlyAProgramTheTestHeld) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by the test" : "stopped by another");
    Child child;
    child.pid = StartStopped();
    ASSERT_GT(child.pid, 0);
    child.held = held;
    const pid_t pid = child.pid;
    auto waited = std::async(std::launch::async, [&] { return child.WaitFor(); });
    if (!held) {
      // Still stopped a while after the wait began; the test then ends it.
      Sleep(500);
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string fields;
      std::getline(stat, fields);
      const size_t name = fields.rfind(')');  // the state follows the program's name
      EXPECT_EQ(name == std::string::npos ? "gone" : fields.substr(name + 2, 1), "T");
      kill(pid, SIGKILL);
    }
    const int status = waited.get();
    if (held) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
  }
}

}  // namespace
