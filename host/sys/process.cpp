/*
 * Splits a command line into arguments, spawns the program and turns its wait status into one
 * number. Both SysStartProcess and SysShellOpen end in SysStartArguments, which hands back the
 * child's process id, or 0 with errno set. That id then goes to SysWaitProcess or SysPollProcess.
 * A child can be collected once, so after either of them has given an exit status the id is spent
 * and must not be waited for again.
 */
#include "host/sys/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The cast keeps UTF-8 bytes from 0x80 up from counting as blanks where char is signed. The
// terminating zero does count as one, so callers test for it first.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Splits at blanks outside double quotes. With keepQuotes the arguments keep their quotes and
// backslashes are ordinary characters; without, as a C runtime splits: quotes removed, a backslash
// before a quote makes it literal, and backslashes before a quote pair up.
std::vector<std::string> SplitArguments(const char* p, bool keepQuotes) {
  std::vector<std::string> arguments;
  while (true) {
    while (*p && IsBlank(*p)) ++p;
    if (!*p) break;
    std::string argument;
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
      // Stays 0 with keepQuotes, so the code below then sees a backslash as an ordinary character.
      size_t backslashes = 0;
      if (!keepQuotes)
        while (p[backslashes] == '\\') ++backslashes;
      // Backslashes with no quote after them are copied as they are; without any, one plain
      // character is taken.
      if (p[backslashes] != '"') {
        argument.append(p, backslashes ? backslashes : 1);
        p += backslashes ? backslashes : 1;
        continue;
      }
      // Two backslashes and a quote give one backslash, and the quote opens or closes a group;
      // three give one backslash and a literal quote, with the grouping unchanged.
      argument.append(backslashes / 2, '\\');
      if (backslashes % 2 == 0) quoted = !quoted;
      if (keepQuotes || backslashes % 2) argument += '"';
      p += backslashes + 1;
    }
    // Reached for a bare pair of quotes too, so "" without keepQuotes yields an empty argument. An
    // unclosed quote runs to the end of the line.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace

std::vector<std::string> SysSplitCommandLine(const char* commandLine) {
  std::vector<std::string> arguments = SplitArguments(commandLine, true);
  // The program's name is looked up literally, so quotes left in it would keep it from being
  // found.
  if (!arguments.empty()) std::erase(arguments[0], '"');
  return arguments;
}

std::vector<std::string> SysSplitCommandLinePlain(const char* commandLine) { return SplitArguments(commandLine, false); }

int64_t SysStartProcess(const char* commandLine) { return SysStartArguments(SysSplitCommandLine(commandLine)); }

namespace {

// A thread of this process collects the exit of a process nobody waits for.
bool CollectLater(int64_t pid) {
  // waitpid takes 0 as any child of the process group, so waiting on a failed start could swallow
  // another child's exit.
  if (pid == 0) return false;
  // Without a wait the ended child would stay a zombie as long as this process runs. The exit
  // status is dropped.
  std::thread([pid] { SysWaitProcess(pid); }).detach();
  return true;
}

}  // namespace

bool SysStartDetachedProcess(const char* commandLine) { return CollectLater(SysStartProcess(commandLine)); }

int32_t SysPollProcess(int64_t processId) {
  int status = 0;
  pid_t result;
  do {
    // With WNOHANG a result of 0 means the child still runs; a signal that interrupts the call is
    // no answer, so it is repeated.
    result = waitpid(static_cast<pid_t>(processId), &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return SYS_PROCESS_RUNNING;
  if (result < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGTERM (15) gives 143, which a program exiting with 143 by itself would give as well.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int32_t SysWaitProcess(int64_t processId) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(static_cast<pid_t>(processId), &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int64_t SysStartArguments(const std::vector<std::string>& arguments, const char* folder) {
  if (arguments.empty() || arguments[0].empty()) {
    errno = ENOENT;
    return 0;
  }
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    errno = error;
    return 0;
  }
  // argv needs writable strings, so it points into these copies, which must stay unchanged until
  // the spawn returns.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The change of folder happens in the child, so this process keeps its own. A folder that cannot
  // be entered makes the spawn fail.
  if (folder && *folder) error = posix_spawn_file_actions_addchdir_np(&actions, folder);
  if (error == 0) error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) return pid;
  // The posix_spawn functions return their error instead of setting errno; it is stored last so
  // that the cleanup cannot overwrite it.
  errno = error;
  return 0;
}

int32_t SysRunArguments(const std::vector<std::string>& arguments, const char* folder) {
  const int64_t pid = SysStartArguments(arguments, folder);
  return pid ? SysWaitProcess(pid) : -1;
}

int64_t SysShellOpen(const char* target, const char* folder) {
  // The target goes as one argument of its own, so blanks and quotes in it need no quoting.
  return SysStartArguments({"xdg-open", target}, folder);
}

bool SysShellOpenFailed(int32_t status) { return status >= 1 && status <= 4; }

std::string SysOwnPath() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}
