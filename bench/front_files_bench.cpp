// The front end's file work side by side, in one run: listing a folder of 100,000 files as the file
// dialog shows it (the filter "All media files" matched without case, folders first, both groups
// sorted) against GLib's g_file_enumerate_children asking name and type only; and the tools' series
// detection over series of 1,000 and 100,000 stills against glob(3) of the same pattern. The folders
// are made at the first run in the temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/ui/file_dialog.h"
#include "shell/entry.h"
#include "tools/front/file_series.h"
#include "tools/front/selection_names.h"

namespace {

// A folder of count stills "shot000001.png" on, a tenth as many ".txt" notes that the filter leaves
// out, and 100 subfolders.
const std::string& Folder(int count) {
  static std::string folders[2];
  std::string& folder = folders[count > 1000];
  if (!folder.empty()) return folder;
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-bench-XXXXXX").string();
  folder = mkdtemp(pattern.data());
  static bool cleanup = (std::atexit([] {
                           for (const std::string& made : folders)
                             if (!made.empty()) std::filesystem::remove_all(made);
                         }),
                         true);
  (void)cleanup;
  char name[64];
  for (int n = 1; n <= count; ++n) {
    std::snprintf(name, sizeof name, n % 10 ? "/shot%06d.png" : "/note%06d.txt", n);
    std::ofstream(folder + name);
    if (n % 10 == 0) {
      std::snprintf(name, sizeof name, "/shot%06d.png", n);
      std::ofstream(folder + name);
    }
  }
  for (int n = 0; n < 100; ++n) mkdir((folder + "/folder" + std::to_string(n)).c_str(), 0700);
  return folder;
}

void BM_ListFolder_FileDialog(benchmark::State& state) {
  const std::string& folder = Folder(100000);
  const std::string& patterns = BrowserFilters()[0].patterns;
  std::vector<std::string> folders, files;
  for (auto _ : state) {
    UiFileDialogListFolder(folder.c_str(), patterns.c_str(), false, &folders, &files);
    benchmark::DoNotOptimize(files.data());
  }
  state.counters["files"] = double(files.size());
  state.counters["folders"] = double(folders.size());
}
BENCHMARK(BM_ListFolder_FileDialog)->Unit(benchmark::kMillisecond);

void BM_ListFolder_GLibEnumerate(benchmark::State& state) {
  const std::string& folder = Folder(100000);
  GFile* file = g_file_new_for_path(folder.c_str());
  size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    GFileEnumerator* children = g_file_enumerate_children(file, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    while (GFileInfo* info = g_file_enumerator_next_file(children, nullptr, nullptr)) {
      benchmark::DoNotOptimize(g_file_info_get_name(info));
      benchmark::DoNotOptimize(g_file_info_get_file_type(info));
      ++entries;
      g_object_unref(info);
    }
    g_object_unref(children);
  }
  g_object_unref(file);
  state.counters["entries"] = double(entries);
}
BENCHMARK(BM_ListFolder_GLibEnumerate)->Unit(benchmark::kMillisecond);

// The detection probes the whole series from its fifth still down and up.
void BM_FindSeries(benchmark::State& state) {
  const std::string& folder = Folder(int(state.range(0)));
  std::snprintf(BrowserFolder, sizeof BrowserFolder, "%s", folder.c_str());
  std::string series;
  for (auto _ : state) {
    BrowserFindSeries(&series, nullptr, nullptr, "shot000005.png");
    benchmark::DoNotOptimize(series.data());
  }
  BrowserFolder[0] = 0;
  state.SetLabel(series);
}
BENCHMARK(BM_FindSeries)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Glob(benchmark::State& state) {
  const std::string pattern = Folder(int(state.range(0))) + "/shot??????.png";
  size_t matches = 0;
  for (auto _ : state) {
    glob_t found;
    glob(pattern.c_str(), 0, nullptr, &found);
    matches = found.gl_pathc;
    globfree(&found);
  }
  state.counters["matches"] = double(matches);
}
BENCHMARK(BM_Glob)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
