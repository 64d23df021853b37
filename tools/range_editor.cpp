/*
 * Turns a tool's switch text into a vector of entries and back, and mirrors that vector in a
 * dialog's list control. RangeEditParse tries the switches one at a time and cuts those it can
 * hold out of the text; RangeEditFormat later appends the entries as switches to what stayed
 * behind. The row number in the list control is also the index in the vector, so a command that
 * changes the entries here refills the list through RangeEditRefresh, which also sets the buttons.
 * Entries have no destructor: their frame lists are freed by hand, and copying or swapping an
 * entry only passes the list on. An include entry is kept at index 0, and the move commands and
 * button states rely on that.
 */
#include "tools/range_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "media/filter_switches.h"
#include "shell/number_text.h"
#include "shell/switches.h"

namespace {

// The 32-bit pattern of -1, as the unsigned valueNumerator holds it.
constexpr uint32_t kLossless = 0xFFFFFFFFu;

// The include flag is tested before the filter flag, the same order as in RangeEditFreeEntry and
// the two text functions; a new entry part has to be added to all of them.
const FrameRangeList& FramesOf(const RangeEditEntry& entry) {
  return entry.include ? entry.includeFrames : entry.filter ? entry.filterRecord.frames : entry.option.ranges;
}

std::string ListText(const FrameRangeList& list, char separator) {
  // Room for RANGE_TEXT_MAX characters per range plus the terminator, so an empty list still has a
  // one-byte buffer.
  std::vector<char> text(static_cast<size_t>(list.count) * RANGE_TEXT_MAX + 1);
  RangeListFormat(&list, text.data(), separator);
  return text.data();
}

// "(" list ")" after a switch name, or nothing for every frame.
std::string FramesArgument(const FrameRangeList& list) {
  return list.count ? "(" + ListText(list, ';') + ")" : std::string();
}

// An empty list stands for no restriction, hence "all frames".
std::string FramesLine(const FrameRangeList& list) {
  if (!list.count) return "all frames";
  const FrameRange& r = list.ranges[0];
  // Equal numbers mean one frame only when both ends are counted the same way: 0 from the start
  // and 0 from the end are two different frames, and a frame number is not a time.
  const bool sameKind = ((r.flags & RANGE_FIRST_IS_TIME) != 0) == ((r.flags & RANGE_LAST_IS_TIME) != 0) &&
                        ((r.flags & RANGE_FIRST_FROM_END) != 0) == ((r.flags & RANGE_LAST_FROM_END) != 0);
  const bool one = list.count == 1 && sameKind && r.first == r.last && r.firstTime == r.lastTime;
  return (one ? "frame " : "frames ") + ListText(list, ' ');
}

// The attribute makes the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

// Whether what the parser left of a text (up to its terminator) is blanks only.
bool IsBlank(const char* text) {
  // Without the cast, bytes above 127 would be negative where char is signed and would pass as
  // blanks.
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) > ' ') return false;
  return true;
}

// One switch of the text alone, as a text of its own.
std::string OneSwitch(const char* start, const char* end) { return " " + std::string(start, end); }

// The include entry of a switch "/i(list)", or false.
bool ParseInclude(const char* start, const char* end, FrameRangeList* list) {
  const char* after = SwitchMatchName(start, "Include;I");
  if (!after) return false;
  FrameRangeList parsed = {};
  const char* rest = RangeListParseArg(after, &parsed);
  // The list has to end exactly where the switch ends and name at least one range. Whatever was
  // parsed before a refusal is freed here; on success the caller owns the list.
  if (!rest || rest != end || !parsed.count) {
    RangeListFree(&parsed);
    return false;
  }
  *list = parsed;
  return true;
}

// A data-rate option of the one switch, or false; a data rate of -1 (lossless), however it is
// written ("/d-1", "/d-01", "/datarateautomatic-1"), only where lossless is allowed.
bool ParseOption(const char* start, const char* end, int32_t mask, RangeOption* option) {
  // The parser removes what it understands from the text it is given, so it works on a copy and
  // the dialog's text stays whole until RangeEditParse cuts it.
  std::string text = OneSwitch(start, end);
  RangeOption* options = nullptr;
  const int32_t count = RangeOptionsParseDataRate(text.data(), &options);
  // Exactly one option and nothing but blanks left over: a switch understood only in part is
  // refused and stays in the tool's text.
  bool taken = count == 1 && IsBlank(text.c_str());
  if (taken && options[0].kind == RANGE_OPTION_DATA_RATE && options[0].valueNumerator == kLossless)
    taken = (mask & RANGE_EDIT_LOSSLESS) != 0;
  if (taken) {
    *option = options[0];
    // The frame list now belongs to *option; emptying it here keeps RangeOptionsFree below from
    // freeing it a second time.
    options[0].ranges = {};
  }
  if (count > 0) RangeOptionsFree(options, count);
  return taken;
}

// Works like ParseOption: one switch in a copy, taken only when it gives a single record and
// leaves no remainder.
bool ParseFilter(const char* start, const char* end, FilterRecord* record) {
  std::string text = OneSwitch(start, end);
  FilterRecord* records = nullptr;
  const int32_t count = FilterParseSwitches(text.data(), &records);
  bool taken = count == 1 && IsBlank(text.c_str());
  if (taken) {
    *record = records[0];
    // Ownership of the frame list has passed to *record, so FilterFreeList must not find it here.
    records[0].frames = {};
  }
  if (count > 0) FilterFreeList(records, count);
  return taken;
}

}  // namespace

// The entry itself stays in the vector; callers erase or clear it afterwards.
void RangeEditFreeEntry(RangeEditEntry* entry) {
  if (entry->include) RangeListFree(&entry->includeFrames);
  else if (entry->filter) RangeListFree(&entry->filterRecord.frames);
  else RangeListFree(&entry->option.ranges);
}

void RangeEditInit(RangeEditor* editor, int32_t kindMask, int32_t listId, int32_t addId, int32_t editId, int32_t upId,
                   int32_t downId, int32_t deleteId) {
  // Entries from an earlier use are freed first, so the editor must already be a constructed
  // object.
  RangeEditFreeAll(editor);
  editor->kindMask = kindMask;
  editor->listId = listId, editor->addId = addId, editor->editId = editId;
  editor->upId = upId, editor->downId = downId, editor->deleteId = deleteId;
}

void RangeEditFreeAll(RangeEditor* editor) {
  // Clearing the vector alone would leak the frame lists.
  for (RangeEditEntry& entry : editor->entries) RangeEditFreeEntry(&entry);
  editor->entries.clear();
}

int32_t RangeEditParse(RangeEditor* editor, char* text) {
  RangeEditFreeAll(editor);
  for (char* at = const_cast<char*>(SwitchFindNext(text)); at;) {
    char* end = const_cast<char*>(SwitchSkip(at));
    // Starts empty for each switch; the parsers fill their part only when they succeed, so a
    // refused attempt leaves nothing to free.
    RangeEditEntry entry;
    bool taken = false;
    // Only one include entry is held; once there is one, ParseInclude is not tried again.
    const bool hasInclude = !editor->entries.empty() && editor->entries[0].include;
    if (!hasInclude && ParseInclude(at, end, &entry.includeFrames)) {
      entry.include = 1;
      // Goes to the front wherever the switch stood in the text, because the rest of the editor
      // looks for it at index 0 only.
      editor->entries.insert(editor->entries.begin(), entry);
      taken = true;
    } else if (!SwitchMatchName(at, "Include;I") || hasInclude) {
      if ((editor->kindMask & RANGE_EDIT_RATES) && ParseOption(at, end, editor->kindMask, &entry.option)) {
        editor->entries.push_back(entry);
        taken = true;
      } else if ((editor->kindMask & RANGE_EDIT_FILTERS) && ParseFilter(at, end, &entry.filterRecord)) {
        entry.filter = 1;
        editor->entries.push_back(entry);
        taken = true;
      }
    }
    if (taken) {
      // The cut brings the following text down to the switch's place, so the search goes on from
      // there; the old end no longer fits the text.
      SwitchCutText(text, at, end);
      at = const_cast<char*>(SwitchFindNext(at));
    } else {
      // The refused switch stays, so the search has to start behind it or it would be found again
      // without end.
      at = const_cast<char*>(SwitchFindNext(end));
    }
  }
  return 1;
}

bool RangeEditFormat(const RangeEditor* editor, char* text) {
  // Built aside and copied back only when it fits, which is what leaves the caller's text
  // untouched on failure.
  std::string whole = text;
  for (const RangeEditEntry& entry : editor->entries) whole += RangeEditEntrySwitch(entry);
  // One place of the buffer is kept for the terminator that the copy below includes.
  if (whole.size() > SWITCH_TEXT_SIZE - 1) return false;
  std::memcpy(text, whole.c_str(), whole.size() + 1);
  return true;
}

namespace {

// The value as a decimal of at most `maxDecimals` decimals, trailing zeros dropped. Switch values are
// read back as 32-bit fractions, all digits counted: nine digits at most, and never past the largest
// such value.
std::string DecimalText(double value, int32_t maxDecimals) {
  const bool negative = value < 0;
  // The negative side reaches one further, as in a signed 32-bit number.
  const double magnitude = std::min(std::fabs(value), negative ? 2147483648.0 : 2147483647.0);
  int32_t decimals = maxDecimals;
  int64_t scale = 1;
  // The scale is then lowered until the digits fit: 1234.5 with six decimals would be 1234500000,
  // so it drops to five, giving 123450000 and in the end "1234.5".
  for (int32_t i = 0; i < decimals; ++i) scale *= 10;
  while (decimals > 0 && magnitude * double(scale) >= 1e9) --decimals, scale /= 10;
  // A value that is not zero is not written as zero, which a filter reads as its default.
  const int64_t scaled = std::max<int64_t>(std::llround(magnitude * double(scale)), magnitude > 0 ? 1 : 0);
  std::string number = std::to_string(scaled / scale);
  if (decimals > 0) {
    std::string fraction = std::to_string(scaled % scale);
    // Puts back the zeros the integer lost: 0.05 at two decimals is scaled to 5, whose fraction
    // "5" becomes "05".
    fraction.insert(0, size_t(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) number += "." + fraction;
  }
  return number == "0" || !negative ? number : "-" + number;
}

constexpr int32_t kMostDecimals = 6;

// What a filter stores from the text: the switch parser's value, divided by `divisor` as the filter
// does (a percentage by 100).
float StoredValue(const std::string& text, float divisor) {
  const char* end;
  // Uses the filters' own reader, so the comparison in ShortestText sees the rounding a real
  // switch would get.
  return FilterReadValue(text.c_str(), &end) / divisor;
}

// The shortest text from which the filter stores `target` again; when none does (a value given as
// a fraction), the text that comes nearest.
std::string ShortestText(float target, float divisor) {
  std::string nearest;
  float nearestStored = 0;
  // Tries few decimals first. A stored 0.5 with divisor 100 is tried as "50", which gives 0.5
  // again and ends the search at once.
  for (int32_t decimals = 0; decimals <= kMostDecimals; ++decimals) {
    std::string text = DecimalText(double(target) * divisor, decimals);
    const float back = StoredValue(text, divisor);
    // The exact comparison is intended: the text has to give the same float, not a close one.
    if (back == target) return text;
    // Strictly nearer, so that of two equally near texts the shorter one is kept.
    if (nearest.empty() || std::fabs(double(back) - target) < std::fabs(double(nearestStored) - target))
      nearest = std::move(text), nearestStored = back;
  }
  return nearest;
}

// The text of a record's value, so that a switch written from a record reads back into the same
// record. A value no text reaches is written as the shortest text of what the nearest one stores, so
// that what is written once is written the same again.
std::string SwitchFloat(float stored, float divisor = 1) {
  // For example, a third is not reached with six decimals: the inner call settles on "0.333333",
  // and the outer call then writes the value which that text stores.
  return ShortestText(StoredValue(ShortestText(stored, divisor), divisor), divisor);
}

std::string F(float value) { return SwitchFloat(value); }

}  // namespace

std::string RangeEditFormatFloat(double value) { return DecimalText(value, kMostDecimals); }

std::string RangeEditSizeText(float value) {
  if (value > 0) return std::to_string(std::lround(value));
  // Tested before the multiples, which are also negative: -1 is "original", while -0.5 ends up as
  // "0.5x".
  if (value == -1) return "original";
  if (value == 0) return "aspect";
  return F(-value) + "x";
}

std::string RangeEditEntrySwitch(const RangeEditEntry& entry) {
  const std::string frames = FramesArgument(FramesOf(entry));
  const char* fs = frames.c_str();
  if (entry.include) return " /i" + frames;
  if (!entry.filter) {
    const RangeOption& o = entry.option;
    const int32_t value = static_cast<int32_t>(o.valueNumerator);
    switch (o.kind) {
      case RANGE_OPTION_DATA_RATE: return o.valueNumerator == kLossless ? Format(" /d-1%s", fs) : Format(" /d%i%s", value, fs);
      case RANGE_OPTION_DATA_RATE_PERCENT: return Format(" /d%i%s", value, fs);
      case RANGE_OPTION_PEAK_MULTIPLE:
        // A numerator of 3 over 2 gives "/m1.5"; a zero denominator counts as 1 to avoid dividing
        // by zero.
        return Format(" /m%s%s", RangeEditFormatFloat(double(o.valueNumerator) / (o.valueDenominator ? o.valueDenominator : 1)).c_str(), fs);
      case RANGE_OPTION_PEAK_DATA_RATE:
        // The short /m also carries the multiple above, so rates up to 1000 take the long name:
        // 500 gives "/peakdatarate500", 1001 gives "/m1001".
        return value <= 1000 ? Format(" /peakdatarate%i%s", value, fs) : Format(" /m%i%s", value, fs);
      // An interval of 0 is written as the bare switch, without a number.
      default: return value ? Format(" /keyframes%i%s", value, fs) : Format(" /keyframes%s", fs);
    }
  }
  // Parameters are read as integer or float depending on the filter type, so each case must use
  // the member its filter stores.
  const FilterParam* p = entry.filterRecord.p;
  switch (entry.filterRecord.type) {
    case FILTER_CROP: return Format(" /crop%i,%i,%i,%i%s", p[0].i, p[1].i, p[2].i, p[3].i, fs);
    case FILTER_PAD: return Format(" /pad%i,%i%s", p[0].i, p[1].i, fs);
    case FILTER_SCALE:
    case FILTER_POINT_SCALE:
      return Format(" /%s%s,%s%s", entry.filterRecord.type == FILTER_SCALE ? "scale" : "pointscale", F(p[0].f).c_str(),
                    F(p[1].f).c_str(), fs);
    // Stored as a fraction but written as a percentage: 0.5 becomes "/smooth50".
    case FILTER_SMOOTH: return Format(" /smooth%s%s", SwitchFloat(p[0].f, 100).c_str(), fs);
    case FILTER_DEINTERLACE: return Format(" /deinterlace%i%s", p[0].i, fs);
    case FILTER_GAMMA: return Format(" /gamma%s%s", F(p[0].f).c_str(), fs);
    case FILTER_BLACK_CLAMP: return Format(" /blackclamp%s%s", F(p[0].f).c_str(), fs);
    case FILTER_CONTRAST: return Format(" /contrast%s%s", F(p[0].f).c_str(), fs);
    case FILTER_BRIGHTNESS:
      // The second value is written only when it differs from the first.
      return p[1].f != p[0].f ? Format(" /brightness%s,%s%s", F(p[0].f).c_str(), F(p[1].f).c_str(), fs)
                              : Format(" /brightness%s%s", F(p[0].f).c_str(), fs);
    case FILTER_DENOISE: return Format(" /denoise%s,%i%s", F(p[0].f).c_str(), p[1].i, fs);
    case FILTER_TEMPORAL_DENOISE: return Format(" /temporaldenoise%s%s", F(p[0].f).c_str(), fs);
    case FILTER_SATURATION: return Format(" /saturation%s%s", F(p[0].f).c_str(), fs);
    case FILTER_FLIP:
      // Bit 1 flips horizontally and bit 2 vertically; with both set, two switches come out, each
      // with the frame list.
      return std::string(p[0].i & 1 ? " /fliph" + frames : "") + (p[0].i & 2 ? " /flipv" + frames : "");
    // Rotation is written without a frame list, and RangeEditEntryText shows none either.
    case FILTER_ROTATE: return p[0].i == 1 ? " /rotateleft" : " /rotateright";
    default: return {};
  }
}

std::string RangeEditEntryText(const RangeEditEntry& entry) {
  const std::string frames = FramesLine(FramesOf(entry));
  const char* fs = frames.c_str();
  if (entry.include) return "Include frames " + ListText(entry.includeFrames, ' ');
  if (!entry.filter) {
    const RangeOption& o = entry.option;
    const int32_t value = static_cast<int32_t>(o.valueNumerator);
    // Outlives the Format calls below, which read the number text from it.
    char thousands[NUM_TEXT_SIZE];
    switch (o.kind) {
      case RANGE_OPTION_DATA_RATE:
        // Has to come before the general case, which would show 4,294,967,295 bytes/sec.
        if (o.valueNumerator == kLossless) return Format("Lossless - %s", fs);
        if (value == 0) return Format("Data rate automatic - %s", fs);
        return Format("Data rate %s bytes/sec - %s", NumFormatThousands(thousands, o.valueNumerator), fs);
      case RANGE_OPTION_DATA_RATE_PERCENT: return Format("Data rate %i%% of the input's size - %s", value, fs);
      case RANGE_OPTION_PEAK_MULTIPLE:
        return Format("Peak data rate %s times the data rate - %s",
                      RangeEditFormatFloat(double(o.valueNumerator) / (o.valueDenominator ? o.valueDenominator : 1)).c_str(), fs);
      case RANGE_OPTION_PEAK_DATA_RATE:
        return Format("Peak data rate %s bytes/sec - %s", NumFormatThousands(thousands, o.valueNumerator), fs);
      default: return value ? Format("Key frames every %i - %s", value, fs) : Format("Key frames - %s", fs);
    }
  }
  const FilterParam* p = entry.filterRecord.p;
  switch (entry.filterRecord.type) {
    case FILTER_CROP: return Format("Crop at %i,%i to %i x %i - %s", p[0].i, p[1].i, p[2].i, p[3].i, fs);
    case FILTER_PAD: return Format("Pad to %i x %i - %s", p[0].i, p[1].i, fs);
    case FILTER_SCALE:
    case FILTER_POINT_SCALE:
      return Format("%s to %s by %s - %s", entry.filterRecord.type == FILTER_SCALE ? "Scale" : "Point sampled scale",
                    RangeEditSizeText(p[0].f).c_str(), RangeEditSizeText(p[1].f).c_str(), fs);
    // Uses the same conversion as the switch, so the line shows the number that will be written.
    case FILTER_SMOOTH: return Format("Smooth %s%% - %s", SwitchFloat(p[0].f, 100).c_str(), fs);
    // A code of 9 is 8 plus 1: even lines, blended. Low bits other than 1 are shown as odd.
    case FILTER_DEINTERLACE:
      // The kept field is the code without the blend bit.
      return Format("Deinterlace, keep the %s lines%s - %s", (p[0].i & 7) == 1 ? "even" : "odd",
                    p[0].i & 8 ? ", blended" : "", fs);
    case FILTER_GAMMA: return Format("Gamma %s - %s", F(p[0].f).c_str(), fs);
    case FILTER_BLACK_CLAMP: return Format("Black clamp %s - %s", F(p[0].f).c_str(), fs);
    case FILTER_CONTRAST: return Format("Contrast %s - %s", F(p[0].f).c_str(), fs);
    case FILTER_BRIGHTNESS:
      return p[1].f != p[0].f ? Format("Brightness %s to %s - %s", F(p[0].f).c_str(), F(p[1].f).c_str(), fs)
                              : Format("Brightness %s - %s", F(p[0].f).c_str(), fs);
    case FILTER_DENOISE: return Format("Bilateral denoise %s, radius %i - %s", F(p[0].f).c_str(), p[1].i, fs);
    case FILTER_TEMPORAL_DENOISE: return Format("Temporal denoise %s - %s", F(p[0].f).c_str(), fs);
    case FILTER_SATURATION: return Format("Saturation %s - %s", F(p[0].f).c_str(), fs);
    case FILTER_FLIP:
      return Format("Flip %s - %s",
                    p[0].i == 3 ? "horizontally and vertically" : p[0].i == 1 ? "horizontally" : "vertically", fs);
    case FILTER_ROTATE: return Format("Rotate %s", p[0].i == 1 ? "left" : "right");
    default: return {};
  }
}

void RangeEditRefresh(const RangeEditor* editor, UiWindow dialog, int32_t selection) {
  UiListClear(dialog, editor->listId);
  // Lines are added in vector order, and the list control must keep that order because rows are
  // used as indexes.
  for (const RangeEditEntry& entry : editor->entries) UiListAdd(dialog, editor->listId, RangeEditEntryText(entry).c_str());
  UiListSetSelection(dialog, editor->listId, selection);
  // Comes last, as it reads the selection back from the list control.
  RangeEditUpdateButtons(editor, dialog);
}

int32_t RangeEditSelected(const RangeEditor* editor, UiWindow dialog) {
  const int32_t selected = UiListGetSelection(dialog, editor->listId);
  // Callers index the vector with the result unchecked beyond its sign, so a row outside the
  // entries is turned into -1.
  return selected >= 0 && selected < static_cast<int32_t>(editor->entries.size()) ? selected : -1;
}

void RangeEditUpdateButtons(const RangeEditor* editor, UiWindow dialog) {
  const int32_t selected = RangeEditSelected(editor, dialog);
  const int32_t count = static_cast<int32_t>(editor->entries.size());
  const bool includeFirst = count > 0 && editor->entries[0].include;
  UiEnableControl(dialog, editor->editId, selected >= 0);
  UiEnableControl(dialog, editor->deleteId, selected >= 0);
  // With an include entry at row 0, row 1 is already as high as an entry can go; without one, row
  // 1 can still move up.
  UiEnableControl(dialog, editor->upId, selected > (includeFirst ? 1 : 0));
  // The include entry cannot move down, which would take it from index 0.
  UiEnableControl(dialog, editor->downId, selected >= 0 && selected < count - 1 && !editor->entries[selected].include);
}

bool RangeEditHandleCommand(RangeEditor* editor, UiWindow dialog, uintptr_t command) {
  // The low 16 bits are the control's id, the bits above them its notification code.
  const int32_t id = static_cast<int32_t>(command & 0xFFFF);
  const int32_t selected = RangeEditSelected(editor, dialog);
  const int32_t count = static_cast<int32_t>(editor->entries.size());
  const bool includeFirst = count > 0 && editor->entries[0].include;
  if (id == editor->listId) {
    if ((command >> 16) == UI_NOTIFY_DOUBLE_CLICKED) RangeEditEdit(editor, dialog);
    else RangeEditUpdateButtons(editor, dialog);
    return true;
  }
  if (id == editor->addId) {
    RangeEditAddMenu(editor, dialog);
    return true;
  }
  if (id == editor->editId) {
    RangeEditEdit(editor, dialog);
    return true;
  }
  if (id == editor->upId) {
    // The same limits as in RangeEditUpdateButtons; change both together. The command counts as
    // handled even when nothing moves.
    if (selected > (includeFirst ? 1 : 0)) {
      // The frame lists change places with their entries, so nothing is freed or copied.
      std::swap(editor->entries[selected], editor->entries[selected - 1]);
      RangeEditRefresh(editor, dialog, selected - 1);
    }
    return true;
  }
  if (id == editor->downId) {
    if (selected >= 0 && selected < count - 1 && !editor->entries[selected].include) {
      std::swap(editor->entries[selected], editor->entries[selected + 1]);
      RangeEditRefresh(editor, dialog, selected + 1);
    }
    return true;
  }
  if (id == editor->deleteId) {
    if (selected >= 0) {
      // Must precede the erase, which would otherwise drop the last pointer to the frame list.
      RangeEditFreeEntry(&editor->entries[selected]);
      editor->entries.erase(editor->entries.begin() + selected);
      const int32_t left = count - 1;
      // The selection stays on the same row, now the next entry, or falls back to the new last
      // one: of three entries, deleting row 0 selects row 0, deleting row 2 selects row 1.
      RangeEditRefresh(editor, dialog, left == 0 ? -1 : selected < left ? selected : left - 1);
    }
    return true;
  }
  // Ids that are not the editor's are left to the dialog.
  return false;
}
