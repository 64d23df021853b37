// The start-up check of the tools program when there is nothing to do (the file types are owned by
// this program, whose path and icon version are stored), side by side in one run with GLib's
// g_app_info_get_default_for_type asking the default opener of the same three types. Both read the
// same desktop files: a home of its own, made at the first run in the temporary folder and removed at
// the end, set up by one first start.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "resources/resources.h"
#include "tools/file_types.h"

namespace {

const std::string& Home();
// The tools program as the desktop entries name it: a file of that name in the home.
std::string Program() { return Home() + "/tools/ZELVideo64"; }

const std::string& Home() {
  static const std::string* home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-bench-XXXXXX").string();
    const std::string* made = new std::string(mkdtemp(pattern.data()));
    std::atexit([] { std::filesystem::remove_all(Home()); });
    setenv("XDG_DATA_HOME", (*made + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*made + "/config").c_str(), 1);
    setenv("ZEL_CONFIG_DIR", (*made + "/zel").c_str(), 1);
    setenv("XDG_DATA_DIRS", (*made + "/data:/usr/share").c_str(), 1);
    setenv("ZEL_HEADLESS", "1", 1);
    ResourcesRegister();
    std::filesystem::create_directories(*made + "/tools");
    std::ofstream(*made + "/tools/ZELVideo64") << "#!/bin/sh\n";
    std::filesystem::permissions(*made + "/tools/ZELVideo64", std::filesystem::perms::owner_all);
    BrowserRegisterFileTypesFor(*made + "/tools/ZELVideo64");
    BrowserRefreshIconsFor(*made + "/tools/ZELVideo64");
    return made;
  }();
  return *home;
}

void BM_StartUpCheck(benchmark::State& state) {
  Home();
  for (auto _ : state) {
    BrowserRegisterFileTypesFor(Program());
    benchmark::DoNotOptimize(BrowserRefreshIconsFor(Program()));
  }
}
BENCHMARK(BM_StartUpCheck)->Unit(benchmark::kMicrosecond);

// GLib caches what it has read for the life of the process; a start of a program reads it once, so
// the cache is dropped before every round.
void BM_GLibDefaultForTypes(benchmark::State& state) {
  Home();
  for (auto _ : state) {
    GAppInfoMonitor* monitor = g_app_info_monitor_get();
    for (const BrowserFileTypeEntry& type : BrowserFileTypes) {
      GAppInfo* info = g_app_info_get_default_for_type(type.mimeType, FALSE);
      if (!info) state.SkipWithError("GLib found no default opener");
      else g_object_unref(info);
    }
    g_object_unref(monitor);
  }
}
BENCHMARK(BM_GLibDefaultForTypes)->Unit(benchmark::kMicrosecond);

}  // namespace
