/*
 * Decides for each of three video types whether this program becomes its opener, and writes the
 * desktop's files to match. Registration finds the present default in the user's list, then in the
 * list written here, then in the system's, and looks at the command of the entry it names to keep,
 * repair or take over the type. The icon refresh instead compares a version and a program path
 * kept in the registry with the present ones. Both work on whole file texts in memory through the
 * same small readers and writers. Both run the desktop's cache tools only after the files are
 * written, since the caches are built from them.
 */
#include "tools/file_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/registry/registry.h"
#include "host/sys/process.h"
#include "host/ui/ui.h"
#include "host/ui/window_icon.h"
#include "kivo/runtime/kivo_logo.h"
#include "korvane/korva_logo.h"
#include "shell/settings.h"
#include "stillimage/png.h"

// These texts go into the desktop entries and the XML package without escaping, so they must hold
// no line breaks and no XML characters such as "&" or "<".
const BrowserFileTypeEntry BrowserFileTypes[3] = {
    {".kv2", "video/x-kivo2", "Kivo2.Document", "Kivo 2 Video", "kivoplay", 0},
    {".kvo", "video/x-kivo", "Kivo.Document", "Kivo Video", "kivoplay", 0},
    {".krv", "video/x-korvane", "Korvane.Document", "Korvane Video", "korvaplay", 1},
};

// The position is the iconIndex of the table above and also the index that IconPixels draws by;
// WriteIcons counts to exactly two, so another icon has to be added in all of these places.
const char* const BrowserIconNames[2] = {"zel-kivo", "zel-korvane"};

namespace {

// The names must be in upper case, because BrowserIsFamilyCommand converts only the command before
// it searches.
const char* const kFamily[] = {"ZELVIDEO64", "KIVO2FOROSTREL", "KORVAPLW", "KIVOPLAY", "KIVOPL64"};
// Each size is the side of a square picture and also names its theme folder, such as 48x48.
const int32_t kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Only an absolute path is accepted. The XDG rules have relative values ignored, so
// "relative/folder" gives the default just as an unset variable does.
std::string Environment(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : otherwise;
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}
std::string DataHome() { return Environment("XDG_DATA_HOME", Home() + "/.local/share"); }
std::string ConfigHome() { return Environment("XDG_CONFIG_HOME", Home() + "/.config"); }

// The folders of "$XDG_DATA_DIRS" in order.
std::vector<std::string> DataDirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string dirs = value && *value ? value : "/usr/local/share:/usr/share";
  std::vector<std::string> folders;
  // An end that is not found is capped to the length, so the last folder is taken too and the next
  // step leaves the loop. Empty and relative parts are passed over: "/a::b:/c" gives "/a" and
  // "/c".
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = std::min(dirs.find(':', at), dirs.size());
    if (end > at && dirs[at] == '/') folders.push_back(dirs.substr(at, end - at));
    at = end + 1;
  }
  return folders;
}

// A file that cannot be opened reads as an empty text, which the callers treat like a list or an
// entry without values.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the whole text under a temporary name beside the file, then renames it into place.
bool WriteFile(const std::string& path, const std::string& bytes) {
  // The error is not looked at here: without the folder the temporary cannot be opened, and the
  // write below then fails.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  const std::string temporary = path + ".zel-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // The flush belongs to the check, because buffered bytes may meet a full disk only when they
    // are really written.
    if (!(out << bytes) || !out.flush()) {
      out.close();
      unlink(temporary.c_str());
      return false;
    }
  }
  // The stream was closed at the end of its block, so the file is complete by now. A rename within
  // one folder replaces the old file in one step, and a reader sees either the old text or the new
  // one.
  if (rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

// stat follows links, so a link to a regular file counts, while a dangling link or a folder does
// not.
bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A program path, or a bare name looked up in PATH, that names a file.
bool ProgramExists(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return IsFile(program);
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t at = 0; at <= folders.size();) {
    size_t end = std::min(folders.find(':', at), folders.size());
    if (end > at && IsFile(folders.substr(at, end - at) + "/" + program)) return true;
    at = end + 1;
  }
  return false;
}

// The text of a desktop entry by its id: in the data home's applications, then in those of the
// system's data folders.
std::string FindDesktopEntry(const std::string& id) {
  // An empty id is the normal case of a type without a default. An id with a slash would lead out
  // of the applications folders.
  if (id.empty() || id.find('/') != std::string::npos) return {};
  std::vector<std::string> folders = {DataHome()};
  for (const std::string& folder : DataDirs()) folders.push_back(folder);
  for (const std::string& folder : folders) {
    const std::string path = folder + "/applications/" + id;
    // The first match wins, so an entry in the data home hides a system entry of the same id.
    // Registration relies on this when it repairs an entry by writing it to the data home.
    if (IsFile(path)) return ReadFile(path);
  }
  return {};
}

// "Old.desktop" becomes "Old"; a bare ".desktop" stays whole, so the result is not empty for it.
// The caller adds the suffix again when it writes the file.
std::string ProgIdOf(const std::string& entry) {
  const std::string suffix = ".desktop";
  if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
    return entry.substr(0, entry.size() - suffix.size());
  return entry;
}

// One line of an INI text without its line break and a carriage return before it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A line feed at the end of the text starts no further line: "a\n" gives one line, while
  // "a\n\nb" gives three with an empty one in the middle.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// Blanks are spaces, tabs and carriage returns: a stray one before a line's end (a line of a file
// edited elsewhere that ends in "\r\r\n") is not part of its value.
std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r"), end = text.find_last_not_of(" \t\r");
  return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// The value of key in group, as written (escapes kept); false when missing.
bool IniValue(const std::string& text, const char* group, const char* key, std::string* value) {
  bool inGroup = false;
  for (const std::string& line : Lines(text)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (trimmed[0] == '[') {
      // Each header decides anew, so a group that appears twice is searched in both places, and a
      // header without its closing bracket ends the group before it.
      inGroup = trimmed == std::string("[") + group + "]";
      continue;
    }
    const size_t equals = trimmed.find('=');
    // The first match counts. The line is split at its first "=", so the value may hold further
    // ones.
    if (inGroup && equals != std::string::npos && Trim(trimmed.substr(0, equals)) == key) {
      *value = Trim(trimmed.substr(equals + 1));
      return true;
    }
  }
  return false;
}

// A value of the desktop file format written out: "\" doubled, line breaks as "\n".
std::string EscapeValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

// XdgExecLine has already escaped its value for the file, so it must not be escaped again here.
// NoDisplay keeps the entry out of the menus but leaves it usable as an opener.
std::string DesktopEntryText(const BrowserFileTypeEntry& type, const std::string& program) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(type.description) +
         "\nExec=" + XdgExecLine(program, type.commandWord) + "\nIcon=" + BrowserIconNames[type.iconIndex] +
         "\nMimeType=" + type.mimeType + ";\nNoDisplay=true\nTerminal=false\n";
}

// The package describes all three types, even those whose opener is another program, since it
// declares only name, icon and extension.
std::string MimePackageText() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const BrowserFileTypeEntry& type : BrowserFileTypes)
    xml += std::string("  <mime-type type=\"") + type.mimeType + "\">\n    <comment>" + type.description +
           "</comment>\n    <icon name=\"" + BrowserIconNames[type.iconIndex] + "\"/>\n    <glob pattern=\"*" +
           type.extension + "\"/>\n  </mime-type>\n";
  return xml + "</mime-info>\n";
}

// The pixels of an icon of the index at the size, 0xAARRGGBB: the format's logo, or else its icon
// resource scaled.
std::vector<uint32_t> IconPixels(int32_t index, int32_t size) {
  std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
  const auto side = static_cast<uint32_t>(size);
  if (index == 0 ? KivoGetLogo(pixels.data(), size * 4, side, side, 1) : KorvaGetLogo(pixels.data(), size * 4, side, side))
    return pixels;
  const UiIconPicture* picture = UiWindowIconPicture(UiLoadWindowIcon(index ? "KRVVID" : "ZELVID", size));
  // An empty result makes WriteIcons pass over this size.
  if (!picture) return {};
  // Each target pixel takes the source pixel at its scaled position, rounded down. From 32 to 48,
  // x = 47 reads 47 * 32 / 48 = 31, the last column, so the index stays inside the picture.
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x)
      pixels[static_cast<size_t>(y) * size + x] =
          picture->argb[static_cast<size_t>(y * picture->size / size) * picture->size + x * picture->size / size];
  return pixels;
}

// Draws the icon pictures of both indexes at every size; with onlyExisting, only those already there
// (an older build's drawings), so that a refresh adds no icons to a home whose types it does not own.
void WriteIcons(bool onlyExisting) {
  for (int32_t index = 0; index < 2; ++index)
    for (int32_t size : kIconSizes) {
      const std::string folder =
          DataHome() + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
      const std::string path = folder + "/" + BrowserIconNames[index] + ".png";
      if (onlyExisting && !IsFile(path)) continue;
      const std::vector<uint32_t> pixels = IconPixels(index, size);
      if (pixels.empty()) continue;
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      const std::string temporary = path + ".zel-tmp";
      if (ImgPngSaveBuffer(temporary.c_str(), pixels.data(), size * 4, size, size, IMG_PNG_DEFAULT_FLAGS, 1) >= 0 &&
          rename(temporary.c_str(), path.c_str()) == 0)
        continue;
      // Reached when either the save or the rename failed; the temporary must not stay behind in
      // the theme folder.
      unlink(temporary.c_str());
    }
}

// The desktop reads its type and entry caches again where the tools are installed.
void TellDesktop() {
  // The first tool takes the mime folder itself and reads the package from its "packages"
  // subfolder. The results are not used, so a missing tool does not stop the start.
  SysRunArguments({"update-mime-database", DataHome() + "/mime"}, nullptr);
  SysRunArguments({"update-desktop-database", DataHome() + "/applications"}, nullptr);
}

}  // namespace

std::string XdgDefaultEntry(const std::string& mimeapps, const char* mimeType) {
  std::string value;
  if (!IniValue(mimeapps, "Default Applications", mimeType, &value)) return {};
  // Without a semicolon find gives npos and substr takes the whole value; "a.desktop;b.desktop;"
  // gives "a.desktop".
  return Trim(value.substr(0, value.find(';')));
}

std::string XdgSetDefaultEntry(const std::string& mimeapps, const char* mimeType, const std::string& entry) {
  const std::string line = std::string(mimeType) + "=" + entry + ";";
  std::vector<std::string> lines = Lines(mimeapps);
  std::string result;
  bool inGroup = false, groupSeen = false, written = false;
  for (const std::string& original : lines) {
    const std::string trimmed = Trim(original);
    if (!trimmed.empty() && trimmed[0] == '[') {
      // The group ends without a line for the type, so the new line goes in here, before the next
      // header; later it would belong to another group.
      if (inGroup && !written) {
        result += line + "\n";
        written = true;
      }
      inGroup = trimmed == "[Default Applications]";
      groupSeen |= inGroup;
    } else if (inGroup) {
      const size_t equals = trimmed.find('=');
      if (equals != std::string::npos && Trim(trimmed.substr(0, equals)) == mimeType) {
        // The first line for the type is replaced where it stands and later ones are dropped, so
        // one default is left.
        if (!written) result += line + "\n";
        written = true;
        continue;
      }
    }
    // The untrimmed line is written back, which keeps its indent and any stray carriage return.
    result += original + "\n";
  }
  // If the group was seen and nothing is written yet, the text ended inside the group, because
  // leaving it writes the line. The new line can therefore simply be appended; only a missing
  // group needs its header first.
  if (!written) {
    if (!groupSeen) result += (result.empty() || result.back() == '\n' ? "" : "\n") + std::string("[Default Applications]\n");
    result += line + "\n";
  }
  return result;
}

std::string XdgDesktopValue(const std::string& desktopEntry, const char* key) {
  std::string raw;
  if (!IniValue(desktopEntry, "Desktop Entry", key, &raw)) return {};
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept. IniValue trimmed the value
    // before this step, so a blank written as "\s" at its end survives.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      value += raw[i];
      continue;
    }
    const char next = raw[++i];
    value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return value;
}

// Expects a value whose file escapes XdgDesktopValue has already resolved, and undoes the quoting
// of XdgExecLine. The search for "%%" goes on behind the sign it kept, so "%%%%" becomes "%%" and
// does not shrink to a single "%".
std::string XdgExecProgram(const std::string& exec) {
  size_t at = exec.find_first_not_of(" \t");
  if (at == std::string::npos) return {};
  std::string program;
  if (exec[at] != '"') {
    const size_t end = exec.find_first_of(" \t", at);
    program = exec.substr(at, end == std::string::npos ? std::string::npos : end - at);
  } else {
    for (++at; at < exec.size() && exec[at] != '"'; ++at) {
      if (exec[at] == '\\' && at + 1 < exec.size()) ++at;
      program += exec[at];
    }
    // The closing quote is missing. The empty result makes ProgramExists answer no, so a family
    // entry with such a command is repaired.
    if (at == exec.size()) return {};
  }
  // "%%" is the field code of a plain "%".
  for (size_t percent = program.find("%%"); percent != std::string::npos; percent = program.find("%%", percent + 1))
    program.erase(percent, 1);
  return program;
}

// Two layers of escaping are applied, and the readers undo them in reverse order. "/x/$a" is first
// quoted as "/x/\$a" and then stands in the file as "/x/\\$a". The field code %f stays outside the
// quotes, as the desktop entry format requires.
std::string XdgExecLine(const std::string& program, const char* commandWord) {
  // Quoted as an argument of Exec ("\"", "`", "$" and "\" escaped, "%" doubled), then escaped as a
  // value of the file.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += "\"";
  return EscapeValue(quoted + " " + commandWord + " /! %f");
}

bool BrowserIsFamilyCommand(const std::string& command) {
  std::string upper = command;
  // toupper is undefined for negative values, which a plain char gives for bytes above 127 where
  // it is signed; hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* name : kFamily)
    if (upper.find(name) != std::string::npos) return true;
  return false;
}

void BrowserRegisterFileTypesFor(const std::string& program) {
  const std::string userList = ConfigHome() + "/mimeapps.list";
  const std::string classesList = DataHome() + "/applications/mimeapps.list";
  const std::string userChoices = ReadFile(userList);
  // This text is carried through the loop and updated for each type taken, so a later write keeps
  // the defaults set by the earlier ones. The user's own list is only read.
  std::string classes = ReadFile(classesList);
  bool changed = false;
  for (const BrowserFileTypeEntry& type : BrowserFileTypes) {
    const std::string userChoice = XdgDefaultEntry(userChoices, type.mimeType);
    std::string current = userChoice;
    if (current.empty()) current = XdgDefaultEntry(classes, type.mimeType);
    for (const std::string& folder : DataDirs()) {
      if (!current.empty()) break;
      current = XdgDefaultEntry(ReadFile(folder + "/applications/mimeapps.list"), type.mimeType);
    }
    // A default whose entry is found nowhere gives an empty command, which names no family
    // program. Such a type is left alone if the user chose it and taken over otherwise.
    const std::string command = XdgDesktopValue(FindDesktopEntry(current), "Exec");
    std::string progId = type.progId;
    if (!current.empty() && BrowserIsFamilyCommand(command)) {
      // A family program that still exists keeps the type; a broken one is repaired in place.
      if (ProgramExists(XdgExecProgram(command))) continue;
      // Keeping the old id means that whatever list names it still points to the right entry: for
      // "Old.desktop" the file Old.desktop is written, and no new entry appears.
      progId = ProgIdOf(current);
    } else if (!userChoice.empty()) {
      continue;
    }
    // The entry is written before the default that names it, so the list does not point to an
    // entry that is still to come.
    WriteFile(DataHome() + "/applications/" + progId + ".desktop", DesktopEntryText(type, program));
    // With a user's choice the type gets here only for a repair, and the user's list already names
    // the entry.
    if (userChoice.empty()) {
      classes = XdgSetDefaultEntry(classes, type.mimeType, progId + ".desktop");
      WriteFile(classesList, classes);
    }
    changed = true;
  }
  // On a start where every type is kept, no file is written and no tool is run.
  if (!changed) return;
  WriteFile(DataHome() + "/mime/packages/zel-video.xml", MimePackageText());
  WriteIcons(false);
  TellDesktop();
}

void BrowserRegisterFileTypes() { BrowserRegisterFileTypesFor(SysOwnPath()); }

int32_t BrowserRefreshIconsFor(const std::string& program) {
  char keyPath[512];
  if (!SettingsKeyPath(SETTINGS_SECTION, keyPath)) return 0;
  std::string iconExe;
  if (RegistryKey* key = RegistryOpenKey(REGISTRY_USER, keyPath, 0)) {
    char text[513];
    // One byte less than the buffer is offered, so a value of the full 512 bytes still leaves room
    // for the zero at text[size].
    uint32_t type = 0, size = sizeof text - 1;
    if (RegistryReadValue(key, "IconExe", &type, text, &size) && type == REGISTRY_STRING) {
      text[size] = 0;
      iconExe = text;
    }
    RegistryCloseKey(key);
  }
  // Both must match: a new version means other drawings, and another path, compared exactly, means
  // another copy of the program.
  if (SettingsGetInt(SETTINGS_SECTION, "IconVersion", 0) == BROWSER_ICON_VERSION && iconExe == program) return 0;
  // Icons drawn by another build are drawn again; the icon theme is read again when its folder
  // changes; the type caches are rebuilt.
  WriteIcons(true);
  const std::string theme = DataHome() + "/icons/hicolor";
  std::error_code error;
  // Replacing pictures deep inside the theme does not change the time of its top folder, so it is
  // set by hand. If the folder does not exist, the error is ignored.
  std::filesystem::last_write_time(theme, std::filesystem::file_time_type::clock::now(), error);
  TellDesktop();
  // The marks are stored after the work, so a refresh that is cut short is done again at the next
  // start.
  if (RegistryKey* key = RegistryCreateKey(REGISTRY_USER, keyPath, 0)) {
    RegistrySetDword(key, "IconVersion", static_cast<uint32_t>(BROWSER_ICON_VERSION));
    RegistrySetString(key, "IconExe", program.c_str());
    RegistryCloseKey(key);
  }
  return 1;
}

int32_t BrowserRefreshIcons() { return BrowserRefreshIconsFor(SysOwnPath()); }
