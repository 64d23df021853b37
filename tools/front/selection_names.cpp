/*
 * Splits selection texts into names, builds the output names and filter lists of each output kind,
 * and asks whether several selected files form a batch. One table indexed by kind feeds both the
 * extension and the filter lookups, and ToolDlgOutputName passes the extension found there to
 * ToolDlgReplaceExtension. ToolDlgAskSingleOrBatch takes the first name through ToolDlgTakeName
 * and decides by whether anything is left. Apart from the browser's filter list, which is built
 * once, the functions keep nothing between calls.
 */
#include "tools/front/selection_names.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "tools/front/front_state.h"

namespace {

struct KindEntry {
  const char* extension;
  const char* filterText;  // null: no filter list
  const char* patterns;
};

// Indexed directly by ToolFileKind, so the rows must stay in the enum's order. A null filterText
// makes ToolFileKindFilters return an empty list, but the extension has to be a string in every
// row, because ToolDlgReplaceExtension appends it.
const KindEntry kKinds[TOOL_FILE_KIND_COUNT] = {
    {"kvo", "Kivo Video files (*.kv2;*.kvo)", "*.kv2;*.kvo"},
    {"krv", "Korvane Video files (*.krv)", "*.krv"},
    {"lst", "List files (*.lst)", "*.lst;*.list"},
    {"avi", "AVI files (*.avi)", "*.avi"},
    {"wav", "WAV files (*.wav)", "*.wav"},
    {"mp4", "MP4 files (*.mp4)", "*.mp4"},
    {"bmp", "BMP files (*.bmp)", "*.bmp"},
    {"jpg", "JPG files (*.jpg)", "*.jpg"},
    {"tga", "TGA files (*.tga)", "*.tga"},
    {"tif", "TIFF files (*.tif*)", "*.tif;*.tiff"},
    {"exr", "EXR files (*.exr)", "*.exr"},
    {"png", "PNG files (*.png)", "*.png"},
    {"exe", "EXE files (*.exe)", "*.exe"},
    {"scr", "Screen savers (*.scr)", "*.scr"},
    {"", nullptr, nullptr},
    {"kv2", nullptr, nullptr},
};

const char kZelPatterns[] = "*.kv2;*.kvo;*.krv;*.exe;*.scr;*.lst;*.zlst";
// Starts with the patterns of kZelPatterns written out again, so a pattern added there does not
// reach this list by itself.
const char kGraphicsPatterns[] =
    "*.kv2;*.kvo;*.krv;*.exe;*.scr;*.lst;*.zlst;*.avi;*.mov;*.qt*;*.bmp;*.tga;*.tif*;*.png;*.jpg;*.jpeg;*.mp4;*.dv*;"
    "*.mpg;*.mpeg;*.wmv;*.asf;*.mjpg;*.mjpeg;*.rla;*.exr;*.mkv;*.m4v;*.ts;*.m2ts";
const char kSoundPatterns[] = "*.wav;*.mp3;*.wma;*.aac;*.m4a;*.flac";

// Where the file name starts: after the last "/".
size_t NameStart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

const char* ToolFileKindExtension(int32_t kind) {
  return kind >= 0 && kind < TOOL_FILE_KIND_COUNT ? kKinds[kind].extension : "";
}

std::vector<UiFileFilter> ToolFileKindFilters(int32_t kind) {
  if (kind < 0 || kind >= TOOL_FILE_KIND_COUNT || !kKinds[kind].filterText) return {};
  return {{kKinds[kind].filterText, kKinds[kind].patterns}, {"All files (*.*)", "*.*"}};
}

const std::vector<UiFileFilter>& BrowserFilters() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<UiFileFilter> filters = [] {
    const std::string media = std::string(kGraphicsPatterns) + ";" + kSoundPatterns;
    return std::vector<UiFileFilter>{
        {"All media files (" + media + ")", media},
        {std::string("All graphics files (") + kGraphicsPatterns + ")", kGraphicsPatterns},
        {std::string("All sound files (") + kSoundPatterns + ")", kSoundPatterns},
        {std::string("All ZEL files (") + kZelPatterns + ")", kZelPatterns},
        {"SRT subtitle files (*.srt)", "*.srt"},
        {"All files (*.*)", "*.*"},
    };
  }();
  return filters;
}

const char* ToolDlgTakeName(std::string* destination, const char* text) { return UiTakeSelectionName(text, destination); }

const char* ToolDlgFindExtension(const char* name) {
  const char* end = name + std::strlen(name);
  // Walking back from the end, whichever of "/" and "." is met first decides: "dir.v1/file" meets
  // its "/" and gives the end, index 11.
  for (const char* p = end; p > name;) {
    --p;
    if (*p == '/') return end;
    if (*p == '.') return p;
  }
  return end;
}

int32_t ToolDlgNameOffset(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? static_cast<int32_t>(slash - name + 1) : 0;
}

size_t ToolDlgQuoteName(std::string* destination, const char* name) {
  if (std::strchr(name, ' ') || name[0] == '/')
    *destination = std::string("\"") + name + "\"";
  else
    *destination = name;
  return destination->size();
}

int32_t ToolDlgDropPathFolder(std::string* destination, const char* name, const char* folder) {
  const std::string whole = name;
  const size_t slash = whole.rfind('/');
  if (slash != std::string::npos) {
    const std::string part = whole.substr(0, slash);
    // The cut drops the last "/" itself, so a folder given as "/v/" matches through the second
    // test. So does the root: "/a.wav" leaves an empty part, and that plus "/" equals "/".
    if (part == folder || part + "/" == folder) {
      *destination = whole.substr(slash + 1);
      return 0;
    }
  }
  *destination = whole;
  return 0;
}

void ToolDlgRemoveOffsets(char character, std::string* destination, const char* text) {
  std::string out;
  // The result grows in a string of its own, so text may point into destination.
  for (const char* p = text; *p;) {
    if (*p == character && p[1] >= '0' && p[1] <= '9') {
      for (++p; *p >= '0' && *p <= '9';) ++p;
      continue;
    }
    out += *p++;
  }
  *destination = std::move(out);
}

void ToolDlgStripClosingQuote(std::string* text) {
  if (!text->empty() && text->back() == '"') text->pop_back();
}

void ToolDlgReplaceExtension(std::string* name, const char* extension) {
  const size_t start = NameStart(*name);
  const size_t dot = name->rfind('.');
  // A "." before the file name belongs to a folder: in "dir.v1/file" it is at 3 while the name
  // starts at 7, so a new "." is appended.
  if (dot == std::string::npos || dot < start)
    *name += '.';
  else
    name->resize(dot + 1);
  *name += extension;
}

int32_t ToolDlgOutputName(std::string* name, int32_t kind) {
  const std::string input = *name;
  ToolDlgReplaceExtension(name, ToolFileKindExtension(kind));
  std::erase(*name, '?');
  // Compared only after the "?" are gone, against the copy taken before any change. The place for
  // "New_" is looked up in the changed name: 3 in "/v/clip.kvo", giving "/v/New_clip.kvo".
  if (strcasecmp(name->c_str(), input.c_str()) == 0) name->insert(NameStart(*name), "New_");
  return static_cast<int32_t>(name->size());
}

void ToolDlgNotice(UiWindow owner, const char* text) {
  UiMessageBox(owner, "Notice...", text, UI_ICON_ERROR, UI_BUTTONS_OK, 0);
}

bool ToolDlgAskSingleOrBatch(std::string* destination, const char* selection, int32_t* batch) {
  // This fills destination before any box shows, so it holds the first name even when the result
  // is false.
  const char* rest = ToolDlgTakeName(destination, selection);
  if (rest) {
    if (batch) {
      UiButton answer = UiMessageBox(
          BrowserFrame, "Batch process?",
          "You have selected multiple files, do you want to batch process them one by one into separate output files?",
          UI_ICON_QUESTION, UI_BUTTONS_YES_NO_CANCEL, 0);
      // Only Yes writes the flag, so a caller has to clear it before the call.
      if (answer == UI_BUTTON_YES) {
        *batch = 1;
        return true;
      }
      if (answer == UI_BUTTON_CANCEL) return false;
    }
    ToolDlgNotice(BrowserFrame,
                  "You must only highlight a single file. If you want to process all of the selected files into one "
                  "output file, then create a list file first.");
    return false;
  }
  if (destination->empty()) {
    ToolDlgNotice(BrowserFrame, "You haven't highlighted a file.");
    return false;
  }
  return true;
}
