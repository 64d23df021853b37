#include "tools/front/help_pages.h"

#include <string>

#include "host/sys/process.h"

namespace {

bool OpenPage(const char* page) { return SysOpenUrl((std::string(BROWSER_WEB_SITE) + page).c_str()); }

}  // namespace

bool BrowserOpenHelpPage(const char* pageCode) {
  return OpenPage(("/kivoh" + std::string(pageCode) + ".htm#START").c_str());
}
bool BrowserOpenFaqPage() { return OpenPage("/kivofaq.htm"); }
bool BrowserOpenKorvaFaqPage() { return OpenPage("/krvfaq.htm"); }
