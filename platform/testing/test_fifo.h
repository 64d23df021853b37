// Test support: a named pipe that nothing writes to, for readers that must refuse it or read it as
// empty instead of waiting for a writer. Should a reader wait in its open all the same, a watchdog
// opens the pipe for writing after a deadline and closes it at once: the reader's open returns, it
// finds the pipe empty, and Waited() tells the test so instead of the test hanging. The deadline is a
// test's whole patience: past it, a reader that merely has the pipe open at a probe (one that opened
// it without waiting, to refuse it) counts as well, and a test that runs many programs in a slow
// build on a busy machine reaches its pipe cases late.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/testing/test_eventually.h"

struct TestFifo {
  std::string path;

  explicit TestFifo(std::string name, int seconds = kTestPatienceSeconds) : path(std::move(name)) {
    made = mkfifo(path.c_str(), 0600) == 0;
    watchdog = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(stopLock);
      if (stopped.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop; })) return;
      // Past the deadline: release every reader that waits in its open, until the test ends.
      while (!stopped.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop; })) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          waited = true;
          close(fd);
        }
      }
    });
  }
  ~TestFifo() {
    {
      std::lock_guard<std::mutex> guard(stopLock);
      stop = true;
    }
    stopped.notify_all();
    watchdog.join();
    unlink(path.c_str());
  }
  TestFifo(const TestFifo&) = delete;
  TestFifo& operator=(const TestFifo&) = delete;

  bool Made() const { return made; }
  // True when a reader waited in its open until the watchdog released it.
  bool Waited() const { return waited; }

 private:
  bool made = false;
  std::atomic<bool> waited{false};
  std::mutex stopLock;
  std::condition_variable stopped;
  bool stop = false;
  std::thread watchdog;
};
