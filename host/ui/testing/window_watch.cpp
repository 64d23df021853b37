/*
 * Times how long a program outlives its window by following both at once: X events tell when the
 * window goes, and non-blocking waitpid calls tell when the process ends. ShortestWindowToExit
 * starts the program for a run, has WatchWindowToExit trigger and time its end, and keeps the
 * smallest time. The program must be a child of the calling process, since waitpid reaps it.
 */
#include "host/ui/testing/window_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <X11/Xlib.h>

namespace {

// A window that goes before the watch is in place is a BadWindow error: answered by watched false.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

WindowToExit WatchWindowToExit(const std::string& display, const std::string& window, pid_t pid,
                               const std::function<void()>& action, int patienceSeconds) {
  using Clock = std::chrono::steady_clock;
  WindowToExit result;
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return result;
  // Xlib's default handler would end the test on an error. The handler is process-wide and stays
  // in place after the return.
  XSetErrorHandler(IgnoreErrors);
  const Window id = std::strtoul(window.c_str(), nullptr, 0);
  // Selected before the attributes are read: that call waits for the server's reply, so the
  // selection is in force before action runs.
  XSelectInput(connection, id, StructureNotifyMask);
  XWindowAttributes attributes;
  result.watched = XGetWindowAttributes(connection, id, &attributes) != 0 && attributes.map_state == IsViewable;
  if (!result.watched) {
    XCloseDisplay(connection);
    return result;
  }
  action();
  const auto end = Clock::now() + std::chrono::seconds(patienceSeconds);
  Clock::time_point gone{}, exited{};
  bool seenGoing = false;
  while (Clock::now() < end) {
    // The first unmap or destroy sets the time; a destroy that follows an unmap does not move it.
    while (!seenGoing && XPending(connection)) {
      XEvent event;
      XNextEvent(connection, &event);
      if ((event.type == UnmapNotify && event.xunmap.window == id) ||
          (event.type == DestroyNotify && event.xdestroywindow.window == id)) {
        gone = Clock::now();
        seenGoing = true;
      }
    }
    if (waitpid(pid, &result.status, WNOHANG) == pid) {
      exited = Clock::now();
      result.ended = true;
      break;
    }
    // Wakes on X traffic or after about a millisecond, so the program's end is noticed soon even
    // when no event comes.
    pollfd events = {ConnectionNumber(connection), POLLIN, 0};
    poll(&events, 1, 1);
  }
  XCloseDisplay(connection);
  if (result.ended && seenGoing) result.seconds = std::chrono::duration<double>(exited - gone).count();
  return result;
}

double ShortestWindowToExit(const std::string& display, int tries, double enough,
                            const std::function<std::pair<pid_t, std::string>()>& start,
                            const std::function<void()>& action, int patienceSeconds, std::string* failure) {
  double shortest = -1;
  // With enough at 0.5, runs of 0.8 and 0.3 seconds stop after the second and give 0.3.
  for (int run = 0; run < tries && !(shortest >= 0 && shortest < enough); ++run) {
    const auto [pid, window] = start();
    if (pid <= 0 || window.empty()) {
      *failure = "the window did not show";
      if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
      return -1;
    }
    const WindowToExit end = WatchWindowToExit(display, window, pid, action, patienceSeconds);
    // The watch reaps only a program that ended, so one left unwatched or overdue is killed and
    // reaped here.
    if (!end.ended) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (!end.watched || !end.ended || !WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0) {
      *failure = !end.watched ? "the window went before it was watched"
                 : !end.ended ? "the program did not end"
                              : "the program ended with status " + std::to_string(end.status);
      return -1;
    }
    shortest = shortest < 0 ? end.seconds : std::min(shortest, end.seconds);
  }
  return shortest;
}
