// Tests only: processes that keep every core of the machine busy while they live, for tests that
// must hold on a loaded machine as on a quiet one.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

// One spinning process per core while it lives; none when `on` is false.
struct Burners {
  std::vector<pid_t> pids;
  explicit Burners(bool on) {
    for (long i = 0, cores = on ? sysconf(_SC_NPROCESSORS_ONLN) : 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // none outlives a test that is killed
        for (;;) std::atomic_signal_fence(std::memory_order_seq_cst);
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~Burners() {
    for (pid_t pid : pids) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  }
};

}  // namespace
