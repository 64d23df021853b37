// Linked into every test program: the folder of one test run. The first process of a run makes it in
// the system's temporary folder and points TMPDIR, TEST_TMPDIR (where gtest keeps its own files) and,
// when unset, XDG_RUNTIME_DIR (where sound-server clients keep theirs) at it, and XDG_DATA_HOME and
// XDG_CONFIG_HOME (the desktop's per-user files, which the tools program writes at its start) below
// it, so that no test writes the real home, and so that the test, the
// programs it starts and the children it forks, whose destructors may never run, all write there. That
// process removes the folder with everything in it when it exits. The other processes of the run find
// it through ZEL_TEST_RUN_DIR and leave it alone.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TestRunFolder {
  std::string path;
  pid_t owner = 0;

  TestRunFolder() {
    const char* inherited = std::getenv("ZEL_TEST_RUN_DIR");
    if (inherited && access(inherited, W_OK) == 0) return;
    // The owner's process id in the name tells a listing of a folder in use from a left-over one.
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    std::string pattern =
        ((error ? std::filesystem::path("/tmp") : temp) / ("zel-test-run-" + std::to_string(getpid()) + "-XXXXXX"))
            .string();
    if (!mkdtemp(pattern.data())) return;
    path = pattern;
    owner = getpid();
    setenv("ZEL_TEST_RUN_DIR", path.c_str(), 1);
    setenv("TMPDIR", path.c_str(), 1);
    setenv("TEST_TMPDIR", (path + "/").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", path.c_str(), 0);
    setenv("XDG_DATA_HOME", (path + "/data-home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/config-home").c_str(), 1);
  }
  ~TestRunFolder() {
    if (owner != getpid()) return;  // a forked child that exits normally
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TestRunFolder(const TestRunFolder&) = delete;
  TestRunFolder& operator=(const TestRunFolder&) = delete;
};

TestRunFolder testRunFolder;

}  // namespace
