#include "host/sys/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

std::vector<std::string> SysSplitCommandLine(const char* commandLine) {
  std::vector<std::string> arguments;
  const char* p = commandLine;
  while (true) {
    while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
    if (!*p) break;
    std::string argument;
    bool quoted = false;
    for (; *p && (quoted || static_cast<unsigned char>(*p) > ' '); ++p) {
      if (*p == '"') quoted = !quoted;
      argument += *p;
    }
    arguments.push_back(std::move(argument));
  }
  if (!arguments.empty()) {
    std::string& program = arguments[0];
    std::string bare;
    for (char c : program)
      if (c != '"') bare += c;
    program = bare;
  }
  return arguments;
}

int64_t SysStartProcess(const char* commandLine) {
  std::vector<std::string> arguments = SysSplitCommandLine(commandLine);
  if (arguments.empty() || arguments[0].empty()) {
    errno = ENOENT;
    return 0;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    errno = error;
    return 0;
  }
  return pid;
}

bool SysStartDetachedProcess(const char* commandLine) {
  int64_t pid = SysStartProcess(commandLine);
  if (pid == 0) return false;
  std::thread([pid] { SysWaitProcess(pid); }).detach();
  return true;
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

int32_t SysRunArguments(const std::vector<std::string>& arguments, const char* folder) {
  if (arguments.empty()) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (folder && *folder && posix_spawn_file_actions_addchdir_np(&actions, folder) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? SysWaitProcess(pid) : -1;
}

bool SysShellOpen(const char* target, const char* folder) {
  return SysRunArguments({"xdg-open", target}, folder) == 0;
}

std::string SysOwnPath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}
