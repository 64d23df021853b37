// Tests only: a sound server of the test's own that plays into nothing at real-time pace, as a
// desktop's does: PipeWire with WirePlumber and its PulseAudio service on a D-Bus session bus of
// their own, in a runtime folder inside the test's folder, with a null sink as the default output.
// Such a server takes a large buffer of sound at once, ahead of playing it. Programs reach it through
// the variables of Environment(). It is stopped, every program of it, when it goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/test_eventually.h"
#include "platform/testing/test_temp_folder.h"

struct SoundServerTestSink {
  pid_t group = -1;     // dbus-run-session, leading the process group of the server's programs
  std::string runtime;  // the server's XDG_RUNTIME_DIR
  std::string whyNot;   // why the server does not run, when it does not

  explicit SoundServerTestSink(const TestTempFolder& folder) : runtime(folder.Name("sound-server")) {
    for (const char* program : {"dbus-run-session", "pipewire", "wireplumber", "pipewire-pulse", "pactl"})
      if (!OnPath(program)) {
        whyNot = std::string(program) + " is not installed";
        return;
      }
    mkdir(runtime.c_str(), 0700);
    const std::string log = folder.Name("sound-server.log");
    group = fork();
    if (group == 0) {
      setpgid(0, 0);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
             // The session manager and the PulseAudio service connect to PipeWire once its socket is there.
             "pipewire & while [ ! -S \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; done; "
             "wireplumber & pipewire-pulse & wait",
             nullptr);
      _exit(127);
    }
    if (group < 0) {
      whyNot = "no process for the sound server";
      return;
    }
    setpgid(group, group);
    const bool answers = Eventually([&] { return Ended(group) || Pactl("info") == 0; });
    if (!answers || Ended(group) || Pactl("load-module module-null-sink sink_name=zel_test_sink") != 0 ||
        Pactl("set-default-sink zel_test_sink") != 0) {
      whyNot = "the sound server did not start:\n" + folder.Read("sound-server.log");
      Stop();
    }
  }
  ~SoundServerTestSink() { Stop(); }

  bool Running() const { return group > 0; }

  // What a program needs to play through the server with SDL.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    return {{"XDG_RUNTIME_DIR", runtime}, {"SDL_AUDIODRIVER", "pulseaudio"}};
  }

  // Records what the sink plays into `file` as it plays (raw 16-bit stereo at 48 kHz, in 10 ms pieces)
  // until StopRecording; the recorder's process id, or -1. It returns once the server lists the
  // recording stream: on a busy machine the recorder may take a second to connect, and what the sink
  // plays before then is not in the file.
  pid_t Record(const std::string& file) const {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      execlp("parec", "parec", "--raw", "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=10",
             "--device=zel_test_sink.monitor", nullptr);
      _exit(127);
    }
    if (pid > 0) Eventually([&] { return Ended(pid) || Pactl("list short source-outputs | grep -q .") == 0; });
    return pid;
  }
  static void StopRecording(pid_t recorder) {
    kill(recorder, SIGTERM);
    waitpid(recorder, nullptr, 0);
  }

 private:
  int Pactl(const std::string& command) const {
    return std::system(("XDG_RUNTIME_DIR='" + runtime + "' pactl " + command + " >/dev/null 2>&1").c_str());
  }
  // Every program of the server ends before the folder with its sockets goes.
  void Stop() {
    if (group <= 0) return;
    kill(-group, SIGTERM);
    waitpid(group, nullptr, 0);
    if (!Eventually([&] { return kill(-group, 0) != 0; }, 50, 10)) kill(-group, SIGKILL);
    Eventually([&] { return kill(-group, 0) != 0; }, 50, 10);
    group = -1;
  }
};
