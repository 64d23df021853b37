#include "tools/front/help_pages.h"

#include <chrono>
#include <string>

#include "host/sys/process.h"

namespace {

// A page being opened: a hidden window of the calling thread looks at its opener on a timer.
struct PageOpening {
  int64_t opener;
  UiWindow owner;
  std::string address;
  void (*shown)();
  std::chrono::steady_clock::time_point started;
  bool answered = false;
};

constexpr uint32_t kOpenerTimer = 1;
constexpr uint32_t kOpenerPeriodMs = 100;

void Failed(UiWindow owner, const std::string& address) {
  UiMessageBox(owner, "Error", ("Couldn't open the page in a web browser:\n\n" + address).c_str(), UI_ICON_ERROR,
               UI_BUTTONS_OK, 0);
}

intptr_t OpenerWatchProc(UiWindow window, uint32_t message, uintptr_t first, intptr_t second) {
  PageOpening* opening = static_cast<PageOpening*>(UiGetWindowData(window));
  if (message != UI_MSG_TIMER || first != kOpenerTimer || !opening)
    return UiDefWindowProc(window, message, first, second);
  // The timer rests while the answer is given: a box serves this thread's messages meanwhile.
  UiKillTimer(window, kOpenerTimer);
  const int32_t status = SysPollProcess(opening->opener);
  const bool running = status == SYS_PROCESS_RUNNING;
  const bool patient = std::chrono::steady_clock::now() - opening->started <
                       std::chrono::milliseconds(BROWSER_PAGE_PATIENCE_MS);
  if (!opening->answered && (!running || !patient)) {
    opening->answered = true;
    if (running || status == 0) {
      if (opening->shown) opening->shown();
    } else {
      Failed(opening->owner, opening->address);
    }
  }
  // A browser in the foreground keeps the opener running: it is looked at until it ends.
  if (running) {
    UiSetTimer(window, kOpenerTimer, kOpenerPeriodMs);
  } else {
    UiDestroyWindow(window);
    delete opening;
  }
  return 0;
}

}  // namespace

void BrowserOpenPage(UiWindow owner, const char* path, void (*shown)()) {
  const std::string address = std::string(BROWSER_WEB_SITE) + path;
  const int64_t opener = SysStartArguments({"xdg-open", address});
  if (!opener) {
    Failed(owner, address);
    return;
  }
  PageOpening* opening = new PageOpening{opener, owner, address, shown, std::chrono::steady_clock::now()};
  const UiWindowDesc desc = {"", OpenerWatchProc, UI_NO_WINDOW, {0, 0, 1, 1}, 0, opening};
  UiSetTimer(UiCreateWindow(&desc), kOpenerTimer, kOpenerPeriodMs);
}

void BrowserOpenHelpPage(UiWindow owner, const char* pageCode) {
  BrowserOpenPage(owner, ("/kivoh" + std::string(pageCode) + ".htm#START").c_str(), nullptr);
}
void BrowserOpenFaqPage(UiWindow owner) { BrowserOpenPage(owner, "/kivofaq.htm", nullptr); }
void BrowserOpenKorvaFaqPage(UiWindow owner) { BrowserOpenPage(owner, "/krvfaq.htm", nullptr); }
