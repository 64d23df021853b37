#include "tools/front/file_series.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/list_names.h"
#include "tools/front/front_state.h"
#include "tools/front/selection_names.h"

namespace {

constexpr size_t kMaxNameLength = 32767;
constexpr int32_t kMaxDigits = 18;  // a frame number of more digits would not fit in 64 bits
constexpr int64_t kMaxSpan = int64_t(1) << 31;  // a wider range cannot fit in 31 bits

// A readable regular file; the mode bits answer for the usual files, access() for the rest.
bool RegularFileExists(const char* name) {
  const std::string path = BrowserFullName(name);
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & S_IROTH) || (info.st_uid == geteuid() && (info.st_mode & S_IRUSR))) return true;
  return access(path.c_str(), R_OK) == 0;
}

BrowserSeriesExistsFn existsCheck = RegularFileExists;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Member(const std::string& pattern, int64_t number) {
  std::string name(pattern.size() + 24, '\0');
  InputFormatSeriesName(name.data(), name.size(), pattern.c_str(), uint64_t(number));
  name.resize(std::strlen(name.c_str()));
  return name;
}

bool MemberExists(const std::string& pattern, int64_t number) { return existsCheck(Member(pattern, number).c_str()); }

int64_t Power10(int32_t exponent) {
  int64_t value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

// The lowest number below from whose members exist one after another down to it, or from itself.
int64_t ProbeDown(const std::string& pattern, int64_t from) {
  int64_t lowest = from;
  while (lowest > 0 && from - lowest < kMaxSpan && MemberExists(pattern, lowest - 1)) --lowest;
  return lowest;
}

int64_t ProbeUp(const std::string& pattern, int64_t from) {
  int64_t highest = from;
  while (highest - from < kMaxSpan && MemberExists(pattern, highest + 1)) ++highest;
  return highest;
}

bool FitsInt32(int64_t value) { return value >= 0 && value <= INT32_MAX; }

std::string SeriesText(const std::string& pattern, int64_t first, int64_t last) {
  return pattern + "*" + std::to_string(first) + "-" + std::to_string(last);
}

// Where each entry of a selection text starts (its opening quote, if any) and where its name lies.
struct Entry {
  size_t begin, nameStart;
  std::string name;
};

std::vector<Entry> Entries(const std::string& selection) {
  std::vector<Entry> entries;
  const char* text = selection.c_str();
  for (const char* at = text; at;) {
    const char* begin = at;
    while (*begin && static_cast<unsigned char>(*begin) <= ' ') ++begin;
    if (!*begin) break;
    Entry entry;
    entry.begin = size_t(begin - text);
    entry.nameStart = entry.begin + (*begin == '"');
    at = ToolDlgTakeName(&entry.name, begin);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Marks the selected entries whose whole name is a member of the pattern numbered from first to
// last, other than skipped. The pattern's "?" run starts at runStart.
void MarkMembers(std::string* selection, const std::string& pattern, size_t runStart, size_t runWidth, int64_t first,
                 int64_t last, int64_t skipped) {
  const std::string before = pattern.substr(0, runStart), after = pattern.substr(runStart + runWidth);
  std::vector<Entry> entries = Entries(*selection);
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::string& name = entry->name;
    if (name.size() < before.size() + after.size() + runWidth || name.compare(0, before.size(), before) != 0 ||
        name.compare(name.size() - after.size(), after.size(), after) != 0)
      continue;
    const std::string number = name.substr(before.size(), name.size() - before.size() - after.size());
    if (number.size() > size_t(kMaxDigits) || !std::all_of(number.begin(), number.end(), IsDigit)) continue;
    const int64_t n = std::stoll(number);
    if (n >= first && n <= last && n != skipped && Member(pattern, n) == name)
      selection->insert(entry->nameStart, 1, BROWSER_SERIES_MARK);
  }
}

int32_t AskTreatAsSequence(const std::string& name, int32_t first, int32_t last) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "(%i to %i)", first, last);
  const std::string question = "File, \"" + name + "\", appears to be part of a sequence of files " + numbers +
                               ".\nDo you want to treat the sequence as a single animation?";
  return UiMessageBox(BrowserFrame, "Treat as sequence?", question.c_str(), UI_ICON_QUESTION, UI_BUTTONS_YES_NO, 0);
}

}  // namespace

void BrowserSetSeriesExistsCheck(BrowserSeriesExistsFn check) { existsCheck = check ? check : RegularFileExists; }

bool BrowserFindSeries(std::string* series, int32_t* firstOut, int32_t* lastOut, const char* nameText) {
  const std::string name = nameText;
  if (name.size() > kMaxNameLength) return false;
  std::vector<size_t> digits;
  for (size_t i = 0; i < name.size(); ++i)
    if (IsDigit(name[i])) digits.push_back(i);
  // Steps 1 to 4: the leftmost d digits are the number; one digit fewer while it has no neighbour.
  std::string pattern;
  int64_t first = 0, last = 0;
  for (int32_t d = std::min<int32_t>(int32_t(digits.size()), kMaxDigits);; --d) {
    if (d < 1) return false;
    pattern = name;
    int64_t value = 0;
    for (int32_t k = 0; k < d; ++k) {
      pattern[digits[k]] = '?';
      value = value * 10 + (name[digits[k]] - '0');
    }
    first = ProbeDown(pattern, value);
    last = ProbeUp(pattern, value);
    if (last != first) break;
    if (d < 2) return false;
  }
  // Step 5: the "?" places left of the first place (from the right) where first and last agree
  // take their digits back, and the agreed part leaves the numbers.
  std::vector<size_t> places;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '?') places.push_back(i);
  int64_t p = 10;
  for (size_t k = places.size(); k-- > 0; p *= 10) {
    if (first / p != last / p) continue;
    for (size_t left = 0; left < k; ++left) pattern[places[left]] = name[places[left]];
    const int64_t agreed = first / p * p;
    first -= agreed;
    last -= agreed;
    break;
  }
  if (!FitsInt32(first) || !FitsInt32(last)) return false;
  // Step 6: numbering without leading zeros, one "?" fewer at a time.
  while (first % 10 == 0) {
    size_t lastPlace = pattern.rfind('?');
    if (lastPlace == std::string::npos || lastPlace == 0) break;
    if (pattern[lastPlace - 1] == '0') {
      size_t lead = lastPlace - 1;
      while (lead > 0 && pattern[lead] == '0') --lead;
      // A run of zeros led by "1" becomes "?" places, the numbers raised to name the same files;
      // led by anything else it ends the step.
      if (pattern[lead] != '1') break;
      const int64_t raise = Power10(int32_t(lastPlace - lead));
      for (size_t i = lead; i < lastPlace; ++i) pattern[i] = '?';
      first += raise;
      last += raise;
    }
    if (pattern[lastPlace - 1] != '?') break;
    std::string fewer = pattern;
    fewer.erase(lastPlace, 1);
    if (first == 0 || !MemberExists(fewer, first - 1)) break;
    pattern = std::move(fewer);
    first = ProbeDown(pattern, first - 1);
  }
  // Step 7: a range that ends at 9, 99, ... may go on in wider numbers.
  for (int64_t nines = 9; nines <= 999999; nines = nines * 10 + 9)
    if (last == nines) last = ProbeUp(pattern, last);
  if (!FitsInt32(first) || !FitsInt32(last)) return false;
  *series = SeriesText(pattern, first, last);
  if (firstOut) *firstOut = int32_t(first);
  if (lastOut) *lastOut = int32_t(last);
  return true;
}

int32_t BrowserAskSeries(std::string* name) {
  std::string series;
  int32_t first, last;
  if (!BrowserFindSeries(&series, &first, &last, name->c_str())) return 0;
  const int32_t answer = AskTreatAsSequence(*name, first, last);
  if (answer == UI_BUTTON_YES) *name = series;
  return answer;
}

bool BrowserFindFirstRunSeries(std::string* series, int32_t* firstOut, int32_t* lastOut, const char* nameText,
                               std::string* selection) {
  const std::string name = nameText;
  if (name.size() > kMaxNameLength) return false;
  size_t start = 0;
  while (start < name.size() && !IsDigit(name[start])) ++start;
  if (start == name.size()) return false;
  size_t end = start;
  while (end < name.size() && IsDigit(name[end])) ++end;
  const int32_t width = int32_t(end - start);
  if (width > kMaxDigits) return false;
  const int64_t value = std::stoll(name.substr(start, size_t(width)));
  // Members are the part before the run, the number zero-padded to the run's width, and the rest.
  const std::string pattern = name.substr(0, start) + std::string(size_t(width), '?') + name.substr(end);
  const int64_t first = ProbeDown(pattern, value), last = ProbeUp(pattern, value);
  if (first == last || !FitsInt32(first) || !FitsInt32(last)) return false;
  if (selection) MarkMembers(selection, pattern, start, size_t(width), first, last, value);
  *series = SeriesText(pattern, first, last);
  if (firstOut) *firstOut = int32_t(first);
  if (lastOut) *lastOut = int32_t(last);
  return true;
}

void BrowserAskFirstRunSeries(std::string* name, std::string* selection) {
  std::string series;
  int32_t first, last;
  if (!BrowserFindFirstRunSeries(&series, &first, &last, name->c_str(), selection)) return;
  if (AskTreatAsSequence(*name, first, last) != UI_BUTTON_YES) return;
  *name = series;
  if (!selection) return;
  // Marked entries go: blanks up to the next entry, or the end of the text for the last one.
  std::vector<Entry> entries = Entries(*selection);
  for (size_t i = entries.size(); i-- > 0;) {
    if (entries[i].name.empty() || entries[i].name[0] != BROWSER_SERIES_MARK) continue;
    if (i + 1 == entries.size())
      selection->resize(entries[i].begin);
    else
      std::fill(selection->begin() + long(entries[i].begin), selection->begin() + long(entries[i + 1].begin), ' ');
  }
}
