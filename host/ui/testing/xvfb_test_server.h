// Tests only: an X server of the test's own (Xvfb), with the window manager openbox where a test
// asks for it, and the tools that look at it: programs started on it, windows found by title and measured with xwininfo, photographed with ImageMagick's import
// (pictures kept in the build folder, ZEL_BUILD_DIR, which a test that includes this names) and
// their properties read with xprop.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/ui/ui.h"
#include "platform/testing/test_eventually.h"
#include "platform/testing/test_sanitizer.h"

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// Called in a process just forked from the test's: the signal ends it when the test process ends,
// so that a test that aborts (a sanitizer's report ends it at once) leaves no server or program
// behind to hold its output open.
void EndWithTheTest(pid_t test, int signal) {
  prctl(PR_SET_PDEATHSIG, signal);
  if (getppid() != test) raise(signal);  // the test ended before the call
}

// How long a test waits for the X server, a window, a picture or the end of a program.
constexpr int kXvfbPatienceSeconds = kTestPatienceSeconds;

// A display number with neither a socket nor a lock file, from a start that differs by process.
int FreeDisplayNumber(int after) {
  for (int number = after + 1;; ++number)
    if (!Exists("/tmp/.X11-unix/X" + std::to_string(number)) && !Exists("/tmp/.X" + std::to_string(number) + "-lock"))
      return number;
}

// An X server of the test's own on a display number nobody used, tried from a start that differs by
// process. The server that wins a number writes its process id into the number's lock file, so a
// test that started its server at the same time as another one's knows which is its own. It is
// stopped, and its socket and lock removed by it, when it goes.
struct XServer {
  pid_t pid = -1;
  pid_t windowManager = -1;
  std::string display;

  XServer() {
    for (int number = 90 + getpid() % 200, tries = 0; tries < 20 && pid < 0; ++tries, ++number) {
      number = FreeDisplayNumber(number - 1);
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      display = ":" + std::to_string(number);
      const pid_t test = getpid();
      pid_t started = fork();
      if (started == 0) {
        EndWithTheTest(test, SIGTERM);  // the server then removes its socket and lock
        // -noreset: by default the server resets as its last client goes (the readiness check below
        // is such a client), and a program that connects during the reset, as openbox then does,
        // finds no display.
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               nullptr);
        _exit(127);
      }
      if (started < 0) return;
      // A server that lost the number to another ends; the winner writes its lock.
      Eventually(
          [&] {
            std::ifstream owner(lock);
            long ownerPid = 0;
            if (Exists(socket) && owner >> ownerPid && ownerPid == started) pid = started;
            return pid > 0 || Ended(started);
          },
          50);
      if (pid < 0) kill(started, SIGTERM), waitpid(started, nullptr, 0);
    }
    // The socket comes before the server answers; a program started too early finds no display and
    // runs headless. A server that never answers is no server.
    if (pid > 0 && !Eventually([&] {
          return Ended(pid) || std::system(("xwininfo -display " + display + " -root >/dev/null 2>&1").c_str()) == 0;
        }) ) {
      kill(pid, SIGTERM);
    }
    if (pid > 0 && Ended(pid)) waitpid(pid, nullptr, 0), pid = -1;
  }
  ~XServer() {
    if (windowManager > 0) Stop(windowManager);
    if (pid > 0 && !Stop(pid)) {
      // Killed, the server could not remove its own files.
      const std::string number = display.substr(1);
      std::remove(("/tmp/.X11-unix/X" + number).c_str());
      std::remove(("/tmp/.X" + number + "-lock").c_str());
    }
  }
  // Asks the process to end and reaps it; one that has not ended within a short wait (a server stuck
  // on a busy machine) is killed, so that a test never hangs in its end. True when it ended on the ask.
  static bool Stop(pid_t process) {
    kill(process, SIGTERM);
    if (Eventually([&] { return waitpid(process, nullptr, WNOHANG) == process; }, 50, 20)) return true;
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
    return false;
  }
  // Starts openbox on the display, as users have a window manager: it frames the windows and decides
  // which one the keys go to. True once it manages the display. Its session and configuration files
  // are looked for and kept in the build folder, not the user's.
  bool StartWindowManager() {
    if (pid <= 0 || windowManager > 0) return windowManager > 0;
    const pid_t test = getpid();
    windowManager = fork();
    if (windowManager == 0) {
      EndWithTheTest(test, SIGTERM);
      const std::string home = std::string(ZEL_BUILD_DIR) + "/openbox";
      setenv("DISPLAY", display.c_str(), 1);
      setenv("XDG_CACHE_HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", home.c_str(), 1);
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
      execlp("openbox", "openbox", "--sm-disable", nullptr);
      _exit(127);
    }
    if (windowManager < 0) return false;
    return Eventually([&] {
      return Ended(windowManager) || Output("xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                                             .find("window id") != std::string::npos;
    }) && !Ended(windowManager);
  }
  // For the messages of failed checks: a window may be missing because the server went.
  std::string State() {
    if (pid > 0 && Ended(pid)) waitpid(pid, nullptr, 0), pid = -1;
    return pid > 0 ? "" : " (the X server has ended)";
  }
};

[[maybe_unused]] bool ToolsForXvfb(std::string* missing) {
  for (const char* tool : {"Xvfb", "xwininfo", "xprop", "import"})
    if (!OnPath(tool)) *missing = std::string(tool) + " is not installed (packages xvfb, x11-utils, imagemagick)";
  return missing->empty();
}

// The same, and what tests of the keyboard need besides: xdotool to type and openbox to give the
// windows the focus.
[[maybe_unused]] bool ToolsForXvfbKeys(std::string* missing) {
  if (!ToolsForXvfb(missing)) return false;
  for (const char* tool : {"xdotool", "openbox"})
    if (!OnPath(tool)) *missing = std::string(tool) + " is not installed (packages xdotool, openbox)";
  return missing->empty();
}

// The same, and xset, for tests that count every key they type (KeyRepeatOff).
[[maybe_unused]] bool ToolsForXvfbTyping(std::string* missing) {
  if (!ToolsForXvfbKeys(missing)) return false;
  if (!OnPath("xset")) *missing = "xset is not installed (package x11-xserver-utils)";
  return missing->empty();
}

// A window's program in a child: runs the thread's messages for about ms milliseconds.
[[maybe_unused]] void PumpMessagesFor(int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    UiMessage message;
    while (UiPeekMessage(&message)) UiDispatchMessage(&message);
    Sleep(10);
  }
}

// The server repeats no key: on a busy machine xdotool's release of a key can come so late that the
// server would repeat it, and a test that counts every key it sends would see one too many.
[[maybe_unused]] void KeyRepeatOff(const std::string& display) {
  std::system(("xset -display " + display + " r off >/dev/null 2>&1").c_str());
}

// xwininfo's tree of every window of the display: a line per window, its id first and its name quoted.
std::string WindowTree(const std::string& display) {
  return Output("xwininfo -display " + display + " -root -tree 2>/dev/null");
}

// The id of the first window whose line of the tree matches the pattern; empty when none does.
std::string TreeLineId(const std::string& tree, const std::regex& pattern) {
  std::istringstream lines(tree);
  std::string line, id;
  while (std::getline(lines, line))
    if (std::regex_search(line, pattern)) {
      std::istringstream(line) >> id;
      return id;
    }
  return "";
}

// The ids of the windows of xwininfo's tree whose name is title, in the tree's order.
[[maybe_unused]] std::vector<std::string> WindowsTitled(const std::string& display, const std::string& title) {
  std::vector<std::string> ids;
  std::istringstream lines(WindowTree(display));
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"" + title + "\"") != std::string::npos) {
      std::string id;
      std::istringstream(line) >> id;
      ids.push_back(id);
    }
  return ids;
}

// The screen position of a window's top-left corner, as xwininfo gives it.
[[maybe_unused]] std::pair<int, int> WindowCorner(const std::string& display, const std::string& id) {
  const std::string info = Output("xwininfo -display " + display + " -id " + id);
  const size_t x = info.find("Absolute upper-left X: "), y = info.find("Absolute upper-left Y: ");
  if (x == std::string::npos || y == std::string::npos) return {0, 0};
  return {std::atoi(info.c_str() + x + 23), std::atoi(info.c_str() + y + 23)};
}

// Waits until the first window of that title has the keyboard, as a user waits to see it before
// typing.
[[maybe_unused]] bool WindowHasTheKeyboard(const std::string& display, const std::string& title) {
  return Eventually([&] {
    const std::string focus = Output("DISPLAY=" + display + " xdotool getwindowfocus 2>/dev/null");
    const std::vector<std::string> ids = WindowsTitled(display, title);
    return !focus.empty() && !ids.empty() && std::stoul(focus) == std::stoul(ids[0], nullptr, 16);
  }, 20, 60);
}

// Whether the program has a handler of its own for the signal (the caught-signal mask of
// /proc/PID/status).
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// What each thread of a running program is doing: the stacks gdb prints, where it is installed and
// may attach, then the kernel's view of each thread (its state, what it waits in, its kernel stack)
// and of a process that traces it, such as LeakSanitizer's at exit, which keeps gdb out.
std::string DescribeThreads(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return Output("command -v gdb >/dev/null && timeout 60 gdb -batch -nx -p " + std::to_string(pid) +
                " -ex 'thread apply all bt' 2>&1; for t in " + proc + "/task/* $(awk '/^TracerPid:/ && $2 { print \"/proc/\" $2 }' " +
                proc + "/status); do echo \"$t: $(cat $t/comm) $(sed 's/.*) //; s/ .*//' $t/stat) waits in $(cat $t/wchan)\";"
                " cat $t/stack; done 2>&1");
}

// A program the test started (pid -1 when it could not be started); killed when the test leaves it
// behind (a failed assertion). Signals go only to a started program: a pid of -1 or 0 would reach
// every process or the whole group.
struct Child {
  pid_t pid = -1;
  // Held stopped by AwaitProgressCaption until WaitFor lets it go on. Only such a program is sent
  // SIGCONT: the signal discards a stop signal not yet taken, and LeakSanitizer's check at exit
  // stops each thread with one, so a SIGCONT then leaves it waiting for a thread that never stops.
  bool held = false;
  ~Child() {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  }
  bool Ended() const { return pid <= 0 || ::Ended(pid); }
  // How the program ended, for a failure's message: its exit status or the signal that ended it
  // (the status stays to be taken); empty while it runs.
  std::string Ending() const {
    siginfo_t info = {};
    const int options = WEXITED | WNOHANG | WNOWAIT;
    if (pid <= 0 || waitid(P_PID, static_cast<id_t>(pid), &info, options) != 0 || info.si_pid != pid) return "";
    return info.si_code == CLD_EXITED ? " (the program exited with status " + std::to_string(info.si_status) + ")"
                                      : " (the program was ended by signal " + std::to_string(info.si_status) + ")";
  }
  // Sends the signal once the program has its handler for it, so that it answers as a user's
  // Ctrl-C, not with the default action of a program still starting. False, sending nothing, when
  // the program ends first or never takes the signal.
  bool Signal(int signal) const {
    if (!Eventually([&] { return Ended() || Catches(pid, signal); }, 20) || Ended()) return false;
    kill(pid, signal);
    return true;
  }
  // Waits for the program to end and returns its status; one still running after the seconds has
  // its threads described for the failure's log (DescribeThreads), is killed, and -1 returned. A
  // program held stopped (AwaitProgressCaption) goes on first.
  int WaitFor(int seconds = kXvfbPatienceSeconds) {
    if (pid <= 0) return -1;
    if (held) kill(pid, SIGCONT), held = false;
    int status = 0;
    if (Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 50, seconds)) {
      pid = -1;
      return status;
    }
    std::fprintf(stderr, "program %d still runs after %d s; its threads:\n%s\n", static_cast<int>(pid), seconds,
                 DescribeThreads(pid).c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
  }
};

// Starts a program, not headless, with set's NAME=value pairs in its environment and its stdout
// going to out when that is given.
void Start(Child* child, const std::vector<std::string>& argv, const std::vector<std::string>& set,
           const char* out = nullptr) {
  const pid_t test = getpid();
  child->pid = fork();
  if (child->pid == 0) {
    EndWithTheTest(test, SIGKILL);
    if (out && !freopen(out, "w", stdout)) _exit(126);
    unsetenv("ZEL_HEADLESS");
    for (const std::string& pair : set) putenv(strdup(pair.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
}

// Starts a program on the display, windowed; extra holds NAME=value pairs for its environment.
[[maybe_unused]] void StartOnDisplay(Child* child, const std::string& display, const std::vector<std::string>& argv,
                    std::vector<std::string> extra = {}) {
  extra.push_back("DISPLAY=" + display);
  Start(child, argv, extra);
}

// This test program, running only the named test.
[[maybe_unused]] std::vector<std::string> ThisTest(const char* name) {
  return {"/proc/self/exe", std::string("--gtest_filter=") + name};
}

struct Geometry {
  std::string id;
  int32_t w = 0, h = 0;
};

// The windows of xwininfo's tree whose name is title, in the tree's order.
std::vector<Geometry> FindWindows(const std::string& tree, const std::string& title) {
  std::vector<Geometry> windows;
  std::istringstream lines(tree);
  std::string line;
  while (std::getline(lines, line)) {
    size_t quoted = line.find("\"" + title + "\"");
    if (quoted == std::string::npos) continue;
    Geometry found;
    std::istringstream words(line);
    words >> found.id;
    size_t size = line.find("  ", quoted + title.size() + 2);
    while (size < line.size() && !std::isdigit(static_cast<unsigned char>(line[size]))) ++size;
    if (std::sscanf(line.c_str() + std::min(size, line.size()), "%dx%d", &found.w, &found.h) == 2)
      windows.push_back(found);
  }
  return windows;
}

// The first window of xwininfo's tree whose name is title.
Geometry FindWindow(const std::string& tree, const std::string& title) {
  const std::vector<Geometry> windows = FindWindows(tree, title);
  return windows.empty() ? Geometry{} : windows.front();
}

// Whether the window is mapped and shows (xwininfo's map state).
bool Viewable(const std::string& display, const Geometry& window) {
  return Output("xwininfo -display " + display + " -id " + window.id + " 2>/dev/null").find("IsViewable") !=
         std::string::npos;
}

// Waits for a window of that title to appear and show; gives up when the program that should show it
// (when given) has ended. An empty id when none showed.
[[maybe_unused]] Geometry AwaitWindow(const std::string& display, const std::string& title,
                                      const Child* program = nullptr) {
  Geometry found;
  // A window may exist, unmapped, well before it shows (one whose OpenGL context is made first).
  const bool shown = Eventually([&] {
    found = FindWindow(WindowTree(display), title);
    if (!found.id.empty() && Viewable(display, found)) return true;
    if (program && program->Ended()) return found = {}, true;
    return false;
  });
  return shown ? found : Geometry{};
}

// A window's picture as import gives it: 0xRRGGBB per pixel.
struct Picture {
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * w + x]; }
};

// import waits for ever on a window that closes while it is grabbed: each shot has 30 seconds.
Picture Photograph(const std::string& display, const Geometry& window) {
  std::string ppm = Output("timeout 30 import -display " + display + " -window " + window.id + " -depth 8 ppm:- 2>/dev/null");
  Picture picture;
  int32_t maxValue = 0, offset = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &picture.w, &picture.h, &maxValue, &offset) != 3) return {};
  const unsigned char* pixel = reinterpret_cast<const unsigned char*>(ppm.data()) + offset + 1;
  size_t count = static_cast<size_t>(picture.w) * picture.h;
  if (ppm.size() < offset + 1 + count * 3) return {};
  for (size_t i = 0; i < count; ++i, pixel += 3) picture.pixels.push_back(pixel[0] << 16 | pixel[1] << 8 | pixel[2]);
  return picture;
}

// Photographs the window once it is drawn and settled (the face, text, frames and buttons show: far
// more than a cleared window's one colour, and two pictures a quarter second apart agree; the first
// frames may take a while in a sanitizer build) and keeps the picture in the build folder as shot.
[[maybe_unused]] Picture PhotographDrawn(const std::string& display, const Geometry& window, const char* shot) {
  Picture picture, before;
  Eventually(
      [&] {
        before = std::move(picture);
        picture = Photograph(display, window);
        return std::set<uint32_t>(picture.pixels.begin(), picture.pixels.end()).size() > 4 &&
               picture.pixels == before.pixels;
      },
      250);
  std::system(("timeout 30 import -display " + display + " -window " + window.id + " '" + ZEL_BUILD_DIR + "/" + shot + "'").c_str());
  return picture;
}

// The window that has the keyboard (xdotool's getwindowfocus), 0 when none or it cannot be read.
[[maybe_unused]] unsigned long KeyboardWindow(const std::string& display) {
  return std::strtoul(Output("DISPLAY=" + display + " xdotool getwindowfocus 2>/dev/null").c_str(), nullptr, 10);
}

// The window the window manager calls active (the root window's _NET_ACTIVE_WINDOW), 0 when none.
[[maybe_unused]] unsigned long ActiveWindow(const std::string& display) {
  const std::string property = Output("xprop -display " + display + " -root _NET_ACTIVE_WINDOW 2>/dev/null");
  const size_t id = property.find("0x");
  return id == std::string::npos ? 0 : std::strtoul(property.c_str() + id, nullptr, 16);
}

// Runs xdotool with the arguments on the display.
[[maybe_unused]] void XvfbXdotool(const std::string& display, const std::string& arguments) {
  std::system(("DISPLAY=" + display + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

// Keeps a shot of the window in the build folder as `name`.
[[maybe_unused]] void XvfbKeep(const std::string& display, const Geometry& window, const char* name) {
  std::system(
      ("timeout 30 import -display " + display + " -window " + window.id + " '" + ZEL_BUILD_DIR + "/" + name + "' 2>/dev/null")
          .c_str());
}

// Waits, while the program runs, for a window whose line in xwininfo's tree matches the pattern, and
// returns its id. An empty id when the program ended first (its status is then in *status and nobody
// waits for it again) or when the patience ran out (the program still runs).
[[maybe_unused]] std::string AwaitCaption(const std::string& display, const std::regex& pattern, Child* program,
                                          int* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kXvfbPatienceSeconds);
  while (std::chrono::steady_clock::now() < end) {
    if (const std::string id = TreeLineId(WindowTree(display), pattern); !id.empty()) return id;
    if (waitpid(program->pid, status, WNOHANG) == program->pid) {
      program->pid = -1;
      return "";
    }
    Sleep(50);
  }
  return "";
}

// The processor time, user and system, that a process has used so far in seconds (/proc/PID/stat);
// -1 when it cannot be read.
[[maybe_unused]] double ProcessorSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t nameEnd = text.rfind(')');  // the program's name may hold blanks and brackets
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;  // from the state to the major faults
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits for the window titled title to show a run's progress, "NN% - title", which a timer sets a
// while after the window shows. The program runs in slices long enough for each of its threads to get
// a turn on a busy machine, and is held stopped between them, while this process looks at the tree,
// for twice as long as the slice took, and for twelve times as long once its window is there: the
// run then takes so many times as long that a run which a quiet machine finishes before that first
// tick still shows it, however busy the machine is. The id comes back with the program held stopped,
// its window at that caption for a picture; WaitFor lets it go on. An empty id, with *failure saying
// why, when the program ended first or ran out of patience. The patience is counted in the program's
// own processor time, which a busy machine does not eat, under a wall-clock limit for a program that
// waits on something that never comes.
[[maybe_unused]] std::string AwaitProgressCaption(const std::string& display, const std::string& title,
                                                  Child* program, std::string* failure) {
  using Clock = std::chrono::steady_clock;
  *failure = "the program could not be started";
  if (program->pid <= 0) return "";
  const std::regex progress("\"[0-9]+% - " + title + "\"");
  const std::string plain = "\"" + title + "\"";
  bool shown = false;
  const auto begun = Clock::now();
  const auto end = begun + std::chrono::seconds(4 * kXvfbPatienceSeconds);
  double used = 0;
  while (Clock::now() < end && used < kXvfbPatienceSeconds) {
    const auto start = Clock::now();
    kill(program->pid, SIGCONT);
    Sleep(20);
    kill(program->pid, SIGSTOP);
    const auto ran = Clock::now() - start;
    used = std::max(used, ProcessorSeconds(program->pid));
    const std::string ending = program->Ending();
    if (!ending.empty()) {
      *failure = "the run ended before a caption showed a percentage" + ending;
      waitpid(program->pid, nullptr, 0);
      program->pid = -1;
      return "";
    }
    const std::string tree = WindowTree(display);
    if (const std::string id = TreeLineId(tree, progress); !id.empty()) {
      program->held = true;
      return id;
    }
    shown |= tree.find(plain) != std::string::npos;
    std::this_thread::sleep_until(start + ran * (shown ? 13 : 3));
  }
  kill(program->pid, SIGCONT);
  const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
  *failure = "no caption showed a percentage while the program ran " + std::to_string(used) + " s of processor time in " +
             std::to_string(wall) + " s" + (shown ? "" : ", nor did its window show");
  return "";
}

[[maybe_unused]] std::string Property(const std::string& display, const Geometry& window, const char* name) {
  return Output("xprop -display " + display + " -id " + window.id + " " + name + " 2>/dev/null");
}

// The picture the window gives the window manager as its icon (_NET_WM_ICON): its width, its height,
// then its pixels as 0xAARRGGBB words; empty without one.
[[maybe_unused]] std::vector<uint32_t> WindowIconWords(const std::string& display, const Geometry& window) {
  std::vector<uint32_t> words;
  std::istringstream values(Output("xprop -display " + display + " -id " + window.id +
                                   " -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON 2>/dev/null | tr -c '0-9\\n' ' '"));
  for (unsigned long value; values >> value;) words.push_back(static_cast<uint32_t>(value));
  return words;
}

// The share of one core that a process used over the seconds from now (0.25 is a quarter of a core);
// -1 when it cannot be read or the process ended meanwhile. A sanitizer multiplies it: tests judge it
// only in a build without one (kSanitizerName null).
[[maybe_unused]] double ProcessorShare(pid_t pid, int seconds) {
  const auto start = std::chrono::steady_clock::now();
  const double before = ProcessorSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double after = ProcessorSeconds(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (before < 0 || after < 0 || ::Ended(pid)) return -1;
  return (after - before) / wall;
}

}  // namespace
