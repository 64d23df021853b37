// Test support: counting the threads of the process by the name they gave themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// How many threads of the process carry the name.
inline int ThreadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

// A new thread names itself once it runs, and one that was waited for may still be listed for a moment
// while the system lets it go.
inline bool NamedThreadsBecome(const std::string& name, int count) {
  for (int i = 0; i < 5000 && ThreadsNamed(name) != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ThreadsNamed(name) == count;
}
