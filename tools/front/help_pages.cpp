#include "tools/front/help_pages.h"

#include <string>

#include "host/sys/process.h"

const char* const BrowserSite = "https://www.zel-video.example";

bool BrowserOpenHelpPage(const char* pageCode) {
  const std::string url = std::string(BrowserSite) + "/kivoh" + pageCode + ".htm#START";
  return SysOpenUrl(url.c_str());
}
