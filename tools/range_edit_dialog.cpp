// The frame-range editor's entry kinds: their dialogs (controls from an entry and back, with the
// checks of each kind), the Add menu and editing the selected entry.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/switches.h"
#include "tools/range_editor.h"

namespace {

// One row for each entry kind: the Add menu text and the resource name of its dialog. A null
// templateName marks a kind with nothing to ask; RangeEditDlgRun won't open it and
// RangeEditAddKind builds it with FixedEntry.
struct KindInfo {
  const char* label;
  const char* templateName;
};

// Indexed directly by the RANGE_KIND_ value, so the rows must stay in the order of those
// constants. The Add menu walks the same order, from data rate to key frames and from crop to the
// end.
const KindInfo kinds[RANGE_KIND_COUNT] = {
    {"Include frames", "RANGEEDIT_INCLUDE"},
    {"Data rate override", "RANGEEDIT_DATARATE"},
    {"Peak data rate limit", "RANGEEDIT_PEAKRATE"},
    {"Key frames", "RANGEEDIT_KEYFRAMES"},
    {"Crop", "RANGEEDIT_CROP"},
    {"Pad", "RANGEEDIT_PAD"},
    {"Scale", "RANGEEDIT_SCALE"},
    {"Point sampled scale", "RANGEEDIT_POINTSCALE"},
    {"Flip horizontally", nullptr},
    {"Flip vertically", nullptr},
    {"Rotate left", nullptr},
    {"Rotate right", nullptr},
    {"Smooth", "RANGEEDIT_SMOOTH"},
    {"Bilateral denoise", "RANGEEDIT_DENOISE"},
    {"Temporal denoise", "RANGEEDIT_TEMPORAL"},
    {"Deinterlace", "RANGEEDIT_DEINTERLACE"},
    {"Contrast", "RANGEEDIT_CONTRAST"},
    {"Black clamp", "RANGEEDIT_BLACKCLAMP"},
    {"Brightness", "RANGEEDIT_BRIGHTNESS"},
    {"Gamma", "RANGEEDIT_GAMMA"},
    {"Saturation", "RANGEEDIT_SATURATION"},
};

// Stored as the data rate when the user types -1. RangeEditDlgFill casts it back to a signed
// number, so the field shows -1 again.
constexpr uint32_t kLossless = 0xFFFFFFFFu;
// The longest value a field holds; a longer text is no number this dialog takes.
constexpr size_t kValueMax = 62;

constexpr const char* kNotANumber = "One of the values isn't a number.";
constexpr const char* kBadFrames =
    "The frames are a list like 1-4 8 e10-e: frame numbers from 1, s for the first frame and e for the last, s10 "
    "ten frames in from the start, e10 ten back from the end.";

// Maps a stored filter back to its kind. Each pair of flips or rotations shares one type, so the
// first parameter tells them apart: a flip with 2 is vertical and with 1 horizontal, a rotation
// with 1 is left and otherwise right. FixedEntry writes the same numbers.
int32_t FilterKindOf(const FilterRecord& record) {
  switch (record.type) {
    case FILTER_CROP: return RANGE_KIND_CROP;
    case FILTER_PAD: return RANGE_KIND_PAD;
    case FILTER_SCALE: return RANGE_KIND_SCALE;
    case FILTER_POINT_SCALE: return RANGE_KIND_POINT_SCALE;
    case FILTER_FLIP: return record.p[0].i & 2 ? RANGE_KIND_FLIP_V : RANGE_KIND_FLIP_H;
    case FILTER_ROTATE: return record.p[0].i == 1 ? RANGE_KIND_ROTATE_LEFT : RANGE_KIND_ROTATE_RIGHT;
    case FILTER_SMOOTH: return RANGE_KIND_SMOOTH;
    case FILTER_DENOISE: return RANGE_KIND_DENOISE;
    case FILTER_TEMPORAL_DENOISE: return RANGE_KIND_TEMPORAL;
    case FILTER_DEINTERLACE: return RANGE_KIND_DEINTERLACE;
    case FILTER_CONTRAST: return RANGE_KIND_CONTRAST;
    case FILTER_BLACK_CLAMP: return RANGE_KIND_BLACK_CLAMP;
    case FILTER_BRIGHTNESS: return RANGE_KIND_BRIGHTNESS;
    case FILTER_GAMMA: return RANGE_KIND_GAMMA;
    default: return RANGE_KIND_SATURATION;
  }
}

// The filter type a kind makes.
int32_t FilterTypeOf(int32_t kind) {
  // Same order as the kinds table. The first four kinds aren't filters and hold -1, so
  // RangeEditDlgStore asks only from crop onward.
  static const int32_t types[RANGE_KIND_COUNT] = {
      -1,           -1,          -1,         -1,           FILTER_CROP,        FILTER_PAD,        FILTER_SCALE,
      FILTER_POINT_SCALE, FILTER_FLIP, FILTER_FLIP, FILTER_ROTATE, FILTER_ROTATE, FILTER_SMOOTH, FILTER_DENOISE,
      FILTER_TEMPORAL_DENOISE, FILTER_DEINTERLACE, FILTER_CONTRAST, FILTER_BLACK_CLAMP, FILTER_BRIGHTNESS,
      FILTER_GAMMA, FILTER_SATURATION};
  return types[kind];
}

// An entry has three places for its frames and the flags decide which one counts: include first,
// then filter, else the option. RangeEditDlgStore picks the place to write in the same order, and
// the two must agree.
const FrameRangeList& FramesOf(const RangeEditEntry& entry) {
  return entry.include ? entry.includeFrames : entry.filter ? entry.filterRecord.frames : entry.option.ranges;
}

void SetText(UiWindow dialog, int32_t id, const std::string& text) { UiSetControlText(dialog, id, text.c_str()); }
void SetInt(UiWindow dialog, int32_t id, int32_t value) { SetText(dialog, id, std::to_string(value)); }
void SetFloat(UiWindow dialog, int32_t id, double value) { SetText(dialog, id, RangeEditFormatFloat(value)); }

// The two fields of the rate dialogs follow their radios.
void SetMode(UiWindow dialog, int32_t mode) {
  UiSetCheck(dialog, RANGE_ID_MODE1, mode == RANGE_ID_MODE1);
  UiSetCheck(dialog, RANGE_ID_MODE2, mode == RANGE_ID_MODE2);
  UiEnableControl(dialog, RANGE_ID_VALUE1, mode == RANGE_ID_MODE1);
  UiEnableControl(dialog, RANGE_ID_VALUE1 + 1, mode == RANGE_ID_MODE2);
}

// A value field: absent (blank), a number, or text that is no number.
struct Value {
  bool given = false;
  bool bad = false;
  double value = 0;
};

// Trims blanks, then lets NumParseRational read the rest, which must use up the whole text. A
// decimal such as 2.5 works, and so does a ratio such as 9;4 (9 / 4 = 2.25).
Value ReadValue(UiWindow dialog, int32_t id) {
  std::string text = UiGetControlText(dialog, id);
  const size_t start = text.find_first_not_of(" \t\r\n");
  Value v;
  if (start == std::string::npos) return v;
  text = text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
  v.given = true;
  const char first = text[0];
  // The first character is checked before parsing, so a text starting with a letter or a plus sign
  // is refused here whatever the parser would make of it. A lone minus or point passes this line
  // and is refused after the parse.
  if (text.size() > kValueMax || !(first == '-' || first == '.' || (first >= '0' && first <= '9'))) {
    v.bad = true;
    return v;
  }
  int32_t numerator;
  uint32_t denominator;
  const char* end = NumParseRational(text.c_str(), &numerator, &denominator);
  if (end == text.c_str() || *end || denominator == 0) {
    v.bad = true;
    return v;
  }
  v.value = double(numerator) / denominator;
  return v;
}

// The value of a field given as a whole number.
bool IsWhole(const Value& v) { return v.given && v.value == std::floor(v.value); }

// The checks of one kind on the read values; fills the entry's value part.
std::string StoreValues(int32_t kind, int32_t mask, const Value* v, UiWindow dialog, RangeEditEntry* e) {
  // Filter kinds write only these parameters, the rate and key frame kinds only the option. The
  // type and the frames are set by RangeEditDlgStore, which also drops the entry when a message
  // comes back.
  FilterParam* p = e->filterRecord.p;
  auto within = [](const Value& x, double low, double high) { return x.given && x.value >= low && x.value <= high; };
  switch (kind) {
    case RANGE_KIND_DATA_RATE:
      if (UiGetCheck(dialog, RANGE_ID_MODE2)) {
        if (!within(v[1], 1, 200)) return "The percentage must be from 1 to 200.";
        e->option = {RANGE_OPTION_DATA_RATE_PERCENT, {}, static_cast<uint32_t>(v[1].value), 1};
        return {};
      }
      if (!v[0].given) return "Give the data rate in bytes per second (0 = the automatic rate).";
      // Must come before the minimum check below, which would refuse -1. Without the lossless bit
      // in the mask, -1 goes on to that check and its message.
      if (v[0].value == -1 && (mask & RANGE_EDIT_LOSSLESS)) {
        e->option = {RANGE_OPTION_DATA_RATE, {}, kLossless, 1};
        return {};
      }
      // 0 passes as the automatic rate. The gap between the highest percentage (200) and the
      // lowest rate (1000) keeps the two apart in the switch text, where both follow /d: /d50 is a
      // percentage, /d500000 a rate.
      if (v[0].value != 0 && !(v[0].value >= 1000 && v[0].value < 4294967296.0))
        return mask & RANGE_EDIT_LOSSLESS
                   ? "The data rate must be at least 1000 bytes per second (0 = the automatic rate, -1 = lossless)."
                   : "The data rate must be at least 1000 bytes per second (0 = the automatic rate).";
      e->option = {RANGE_OPTION_DATA_RATE, {}, static_cast<uint32_t>(v[0].value), 1};
      return {};
    case RANGE_KIND_PEAK_RATE:
      if (UiGetCheck(dialog, RANGE_ID_MODE2)) {
        if (!within(v[1], 1000, 4294967295.0)) return "The peak data rate must be at least 1000 bytes per second.";
        e->option = {RANGE_OPTION_PEAK_DATA_RATE, {}, static_cast<uint32_t>(v[1].value), 1};
        return {};
      }
      if (!within(v[0], 1, 10)) return "The multiple must be from 1.0 to 10.0.";
      // Kept in hundredths: 2.5 * 100 + 0.5 = 250.5, cut to 250 over 100. Adding the half makes
      // the cut round to the nearest hundredth.
      e->option = {RANGE_OPTION_PEAK_MULTIPLE, {}, static_cast<uint32_t>(v[0].value * 100 + 0.5), 100};
      return {};
    case RANGE_KIND_KEY_FRAMES:
      if (v[0].given && !(IsWhole(v[0]) && v[0].value >= 1 && v[0].value <= INT32_MAX))
        return "The count is a whole number of frames (blank = every listed frame).";
      // A count of 1 is treated like a blank field: both are stored as 0, and RangeEditDlgFill
      // then leaves the field empty.
      e->option = {RANGE_OPTION_KEY_FRAMES, {}, v[0].given && v[0].value > 1 ? static_cast<uint32_t>(v[0].value) : 0, 1};
      return {};
    case RANGE_KIND_CROP:
      // A blank field has the value 0 and passes, so 8, blank, 320, 240 is stored as 8, 0, 320,
      // 240. The next check refuses the dialog only when all four are blank.
      for (int32_t i = 0; i < 4; ++i)
        if (v[i].value < 0) return "The crop values can't be negative.";
      if (!v[0].given && !v[1].given && !v[2].given && !v[3].given) return "Give the crop window.";
      for (int32_t i = 0; i < 4; ++i) p[i].i = static_cast<int32_t>(v[i].value);
      return {};
    case RANGE_KIND_PAD:
      if (v[0].value < 0 || v[1].value < 0) return "The size can't be negative.";
      if (!v[0].given && !v[1].given) return "Give a width or a height (or both).";
      p[0].i = static_cast<int32_t>(v[0].value), p[1].i = static_cast<int32_t>(v[1].value);
      return {};
    case RANGE_KIND_SCALE:
    case RANGE_KIND_POINT_SCALE:
      // Tests the value and not whether it was given, so a typed 0 counts like a blank. Negative
      // numbers are accepted here, unlike crop and pad: 640 with -1 is a valid pair.
      if (v[0].value == 0 && v[1].value == 0) return "Give a width or a height (or both).";
      p[0].f = static_cast<float>(v[0].value), p[1].f = static_cast<float>(v[1].value);
      return {};
    case RANGE_KIND_SMOOTH:
      if (!(v[0].given && v[0].value > 0 && v[0].value <= 100)) return "The smoothing must be above 0 and at most 100.";
      p[0].f = static_cast<float>(v[0].value / 100);
      return {};
    case RANGE_KIND_DENOISE:
      if (v[0].given && !(v[0].value > 0 && v[0].value <= 1))
        return "The strength is a fraction of the brightness range, above 0 and up to 1 (0.05 is typical).";
      if (v[1].given && !within(v[1], 1, 8)) return "The radius is 1 to 8 pixels.";
      // Blank fields are stored as the defaults 0.05 and 2, so an entry edited later shows those
      // numbers. A radius with a fraction is cut: 2.9 becomes 2.
      p[0].f = v[0].given ? static_cast<float>(v[0].value) : 0.05f;
      p[1].i = v[1].given ? static_cast<int32_t>(v[1].value) : 2;
      return {};
    case RANGE_KIND_TEMPORAL:
      if (v[0].given && !(v[0].value > 0 && v[0].value <= 1))
        return "The strength is a fraction of the brightness range, above 0 and up to 1 (0.03 is typical).";
      p[0].f = v[0].given ? static_cast<float>(v[0].value) : 0.03f;
      return {};
    case RANGE_KIND_DEINTERLACE: {
      // With neither radio checked this is 0, which is refused. Otherwise the field number sits in
      // the low bits and blending adds 8: the odd field with blending is 2 + 8 = 10.
      const int32_t field = UiGetCheck(dialog, RANGE_ID_EVEN) ? 1 : UiGetCheck(dialog, RANGE_ID_ODD) ? 2 : 0;
      if (!field) return "Pick the field to keep.";
      p[0].i = field + (UiGetCheck(dialog, RANGE_ID_BLEND) ? 8 : 0);
      return {};
    }
    case RANGE_KIND_CONTRAST:
      if (!(v[0].given && v[0].value > 0 && v[0].value <= 0.5)) return "The contrast must be above 0 and at most 0.5.";
      p[0].f = static_cast<float>(v[0].value);
      return {};
    case RANGE_KIND_BLACK_CLAMP:
      if (!(v[0].given && v[0].value > 0 && v[0].value <= 1)) return "The black clamp must be above 0 and at most 1.";
      p[0].f = static_cast<float>(v[0].value);
      return {};
    case RANGE_KIND_BRIGHTNESS: {
      if (!v[0].given || v[0].value < 0 || (v[1].given && v[1].value < 0))
        return "The brightness multipliers must be 0 or more (1.0 changes nothing).";
      // A blank end takes the start value, giving a constant brightness. The check below comes
      // after this step, so 1 with a blank end is refused just like 1 with 1.
      const double end = v[1].given ? v[1].value : v[0].value;
      if (v[0].value == 1 && end == 1) return "A brightness of 1.0 at both ends changes nothing.";
      p[0].f = static_cast<float>(v[0].value), p[1].f = static_cast<float>(end);
      return {};
    }
    case RANGE_KIND_GAMMA:
      if (!(v[0].given && v[0].value > 0 && v[0].value != 1)) return "The gamma must be above 0 (1.0 changes nothing).";
      p[0].f = static_cast<float>(v[0].value);
      return {};
    case RANGE_KIND_SATURATION:
      if (!(v[0].given && v[0].value >= 0 && v[0].value != 1))
        return "The saturation must be 0 or more (1.0 changes nothing).";
      p[0].f = static_cast<float>(v[0].value);
      return {};
    default:
      return {};
  }
}

// The entry a kind without a dialog makes: every frame.
RangeEditEntry FixedEntry(int32_t kind) {
  RangeEditEntry entry;
  entry.filter = 1;
  entry.filterRecord.type = FilterTypeOf(kind);
  entry.filterRecord.p[0].i = kind == RANGE_KIND_FLIP_H || kind == RANGE_KIND_ROTATE_LEFT ? 1 : 2;
  return entry;
}

// What the kind dialog works on while it runs.
struct KindDialog {
  int32_t kind;
  int32_t kindMask;
  const RangeEditEntry* filledFrom;  // null for a new entry
  // Set only when OK is accepted, so RangeEditDlgRun reads it only after a result of 1.
  RangeEditEntry stored;
};

intptr_t RangeEditDlgProc(UiWindow dialog, uint32_t message, uintptr_t first, intptr_t second) {
  KindDialog* state = static_cast<KindDialog*>(UiGetWindowData(dialog));
  if (message == UI_MSG_CREATE) {
    RangeEditDlgFill(dialog, state->kind, state->filledFrom);
    return 0;
  }
  if (message != UI_MSG_COMMAND) return UiDefWindowProc(dialog, message, first, second);
  switch (static_cast<int32_t>(first & 0xFFFF)) {
    case RANGE_ID_MODE1:
    case RANGE_ID_MODE2: {
      const int32_t mode = static_cast<int32_t>(first & 0xFFFF);
      SetMode(dialog, mode);
      UiSetFocus(UiGetControl(dialog, mode == RANGE_ID_MODE1 ? RANGE_ID_VALUE1 : RANGE_ID_VALUE1 + 1));
      break;
    }
    case UI_BUTTON_OK: {
      // Each click on OK works on a fresh entry, so a refused attempt changes neither the stored
      // result nor the entry being edited. The dialog stays open after the message and the field
      // can be corrected.
      RangeEditEntry entry;
      const std::string problem = RangeEditDlgStore(dialog, state->kind, state->kindMask, &entry);
      if (problem.empty()) {
        state->stored = entry;
        UiEndDialog(dialog, 1);
      } else {
        UiMessageBox(dialog, "Notice...", problem.c_str(), UI_ICON_ERROR, UI_BUTTONS_OK, 0);
      }
      break;
    }
    case UI_BUTTON_CANCEL:
      UiEndDialog(dialog, 2);
      break;
  }
  return 0;
}

// Inserts the entry at index, refills the list and selects it.
void InsertAt(RangeEditor* editor, UiWindow dialog, int32_t index, const RangeEditEntry& entry) {
  editor->entries.insert(editor->entries.begin() + index, entry);
  RangeEditRefresh(editor, dialog, index);
}

}  // namespace

const char* RangeEditKindLabel(int32_t kind) { return kind >= 0 && kind < RANGE_KIND_COUNT ? kinds[kind].label : ""; }

const char* RangeEditKindTemplate(int32_t kind) {
  return kind >= 0 && kind < RANGE_KIND_COUNT ? kinds[kind].templateName : nullptr;
}

int32_t RangeEditEntryKind(const RangeEditEntry& entry) {
  if (entry.include) return RANGE_KIND_INCLUDE;
  if (entry.filter) return FilterKindOf(entry.filterRecord);
  switch (entry.option.kind) {
    case RANGE_OPTION_DATA_RATE:
    case RANGE_OPTION_DATA_RATE_PERCENT: return RANGE_KIND_DATA_RATE;
    case RANGE_OPTION_PEAK_MULTIPLE:
    case RANGE_OPTION_PEAK_DATA_RATE: return RANGE_KIND_PEAK_RATE;
    default: return RANGE_KIND_KEY_FRAMES;
  }
}

void RangeEditDlgFill(UiWindow dialog, int32_t kind, const RangeEditEntry* entry) {
  const bool rates = kind == RANGE_KIND_DATA_RATE || kind == RANGE_KIND_PEAK_RATE;
  if (!entry) {
    if (kind == RANGE_KIND_DEINTERLACE) UiSetCheck(dialog, RANGE_ID_EVEN, 1);
    if (rates) SetMode(dialog, RANGE_ID_MODE1);
    return;
  }
  const RangeEditEntry& e = *entry;
  const FilterParam* p = e.filterRecord.p;
  const RangeOption& o = e.option;
  switch (kind) {
    case RANGE_KIND_DATA_RATE:
    case RANGE_KIND_PEAK_RATE:
      if (o.kind == RANGE_OPTION_DATA_RATE) {
        // The signed cast turns the lossless marker 0xFFFFFFFF into -1, the text StoreValues takes
        // for it.
        SetInt(dialog, RANGE_ID_VALUE1, static_cast<int32_t>(o.valueNumerator));
        SetMode(dialog, RANGE_ID_MODE1);
      } else if (o.kind == RANGE_OPTION_PEAK_MULTIPLE) {
        SetFloat(dialog, RANGE_ID_VALUE1, double(o.valueNumerator) / (o.valueDenominator ? o.valueDenominator : 1));
        SetMode(dialog, RANGE_ID_MODE1);
      } else {
        SetText(dialog, RANGE_ID_VALUE1 + 1, std::to_string(o.valueNumerator));
        SetMode(dialog, RANGE_ID_MODE2);
      }
      break;
    case RANGE_KIND_KEY_FRAMES:
      if (o.valueNumerator) SetText(dialog, RANGE_ID_VALUE1, std::to_string(o.valueNumerator));
      break;
    case RANGE_KIND_CROP:
      for (int32_t i = 0; i < 4; ++i) SetInt(dialog, RANGE_ID_VALUE1 + i, p[i].i);
      break;
    case RANGE_KIND_PAD:
      SetInt(dialog, RANGE_ID_VALUE1, p[0].i), SetInt(dialog, RANGE_ID_VALUE1 + 1, p[1].i);
      break;
    case RANGE_KIND_SCALE:
    case RANGE_KIND_POINT_SCALE:
      SetFloat(dialog, RANGE_ID_VALUE1, p[0].f), SetFloat(dialog, RANGE_ID_VALUE1 + 1, p[1].f);
      break;
    case RANGE_KIND_SMOOTH:
      SetFloat(dialog, RANGE_ID_VALUE1, double(p[0].f) * 100);
      break;
    case RANGE_KIND_DENOISE:
      SetFloat(dialog, RANGE_ID_VALUE1, p[0].f), SetInt(dialog, RANGE_ID_VALUE1 + 1, p[1].i);
      break;
    case RANGE_KIND_DEINTERLACE:
      // The low three bits are the field and 8 is the blend flag: for 10, 10 & 7 = 2 checks the
      // odd radio and 10 & 8 checks blending.
      UiSetCheck(dialog, (p[0].i & 7) == 1 ? RANGE_ID_EVEN : RANGE_ID_ODD, 1);
      UiSetCheck(dialog, RANGE_ID_BLEND, (p[0].i & 8) != 0);
      break;
    case RANGE_KIND_BRIGHTNESS:
      SetFloat(dialog, RANGE_ID_VALUE1, p[0].f);
      if (p[1].f != p[0].f) SetFloat(dialog, RANGE_ID_VALUE1 + 1, p[1].f);
      break;
    case RANGE_KIND_TEMPORAL:
    case RANGE_KIND_CONTRAST:
    case RANGE_KIND_BLACK_CLAMP:
    case RANGE_KIND_GAMMA:
    case RANGE_KIND_SATURATION:
      SetFloat(dialog, RANGE_ID_VALUE1, p[0].f);
      break;
  }
  const FrameRangeList& frames = FramesOf(e);
  // RANGE_TEXT_MAX characters for each range plus one, so an empty list still has room for the
  // terminator. Blanks separate the ranges in this field, where the switch text has semicolons.
  std::vector<char> text(static_cast<size_t>(frames.count) * RANGE_TEXT_MAX + 1);
  RangeListFormat(&frames, text.data(), ' ');
  UiSetControlText(dialog, RANGE_ID_FRAMES, text.data());
}

// Reads the values, then the frames, then applies the checks of the kind, and returns the first
// problem as text or an empty string. *entry is written only on success and then owns the parsed
// frame list, which the caller releases with RangeEditFreeEntry.
std::string RangeEditDlgStore(UiWindow dialog, int32_t kind, int32_t kindMask, RangeEditEntry* entry) {
  Value values[4];
  for (int32_t i = 0; i < 4; ++i) {
    if (!UiGetControl(dialog, RANGE_ID_VALUE1 + i)) continue;
    values[i] = ReadValue(dialog, RANGE_ID_VALUE1 + i);
    if (values[i].bad) return kNotANumber;
  }
  FrameRangeList frames = {};
  if (!RangeListParseText(UiGetControlText(dialog, RANGE_ID_FRAMES).c_str(), &frames)) {
    RangeListFree(&frames);
    return kBadFrames;
  }
  RangeEditEntry made;
  std::string problem;
  if (kind == RANGE_KIND_INCLUDE) {
    if (!frames.count) problem = "Give the frames to include (blank would be all of them, which is the same as no include).";
    made.include = 1;
  } else {
    // Relies on the order of the kinds: crop and everything after it are filters, and the rate and
    // key frame options lie before it.
    made.filter = kind >= RANGE_KIND_CROP;
    made.filterRecord.type = made.filter ? FilterTypeOf(kind) : 0;
    problem = StoreValues(kind, kindMask, values, dialog, &made);
  }
  if (!problem.empty()) {
    RangeListFree(&frames);
    return problem;
  }
  (made.include ? made.includeFrames : made.filter ? made.filterRecord.frames : made.option.ranges) = frames;
  *entry = made;
  return {};
}

// Returns true only when *entry holds a new result. With isNew the dialog starts from its defaults
// and *entry is overwritten without being freed, so it must own nothing yet.
bool RangeEditDlgRun(UiWindow owner, int32_t kind, int32_t kindMask, RangeEditEntry* entry, bool isNew) {
  const char* templateName = RangeEditKindTemplate(kind);
  if (!templateName) return false;
  KindDialog state = {kind, kindMask, isNew ? nullptr : entry, {}};
  if (UiDialogRun(templateName, owner, RangeEditDlgProc, &state) != 1) return false;
  // Must wait until the dialog has ended with OK: filledFrom points at this entry while the dialog
  // runs, and after Cancel the entry has to stay whole.
  if (!isNew) RangeEditFreeEntry(entry);
  *entry = state.stored;
  return true;
}

void RangeEditAddKind(RangeEditor* editor, UiWindow dialog, int32_t kind) {
  const int32_t count = static_cast<int32_t>(editor->entries.size());
  const bool hasInclude = count > 0 && editor->entries[0].include;
  if (kind == RANGE_KIND_INCLUDE) {
    if (hasInclude) {
      RangeEditRefresh(editor, dialog, 0);
      RangeEditEdit(editor, dialog);
      return;
    }
    RangeEditEntry entry;
    if (RangeEditDlgRun(dialog, kind, editor->kindMask, &entry, true)) InsertAt(editor, dialog, 0, entry);
    return;
  }
  RangeEditEntry entry;
  if (!RangeEditKindTemplate(kind))
    entry = FixedEntry(kind);
  else if (!RangeEditDlgRun(dialog, kind, editor->kindMask, &entry, true))
    return;
  // An include sits at index 0 and the new index is at least selected + 1, so other kinds never
  // land before it. With nothing selected they go to the end.
  const int32_t selected = RangeEditSelected(editor, dialog);
  InsertAt(editor, dialog, selected >= 0 ? selected + 1 : static_cast<int32_t>(editor->entries.size()), entry);
}

void RangeEditAddMenu(RangeEditor* editor, UiWindow dialog) {
  std::vector<UiMenuItem> items;
  std::vector<int32_t> kindOf;
  auto add = [&](int32_t kind) {
    items.push_back({kinds[kind].label, false});
    kindOf.push_back(kind);
  };
  auto separator = [&] {
    items.push_back({nullptr, false});
    kindOf.push_back(-1);
  };
  const bool rates = editor->kindMask & RANGE_EDIT_RATES, filters = editor->kindMask & RANGE_EDIT_FILTERS;
  add(RANGE_KIND_INCLUDE);
  separator();
  if (rates)
    for (int32_t kind = RANGE_KIND_DATA_RATE; kind <= RANGE_KIND_KEY_FRAMES; ++kind) add(kind);
  if (rates && filters) separator();
  if (filters)
    for (int32_t kind = RANGE_KIND_CROP; kind < RANGE_KIND_COUNT; ++kind) add(kind);
  UiRect button = {};
  UiGetWindowRect(UiGetControl(dialog, editor->addId), &button);
  // Positions count from 1 and include the separators, for which kindOf holds -1. With both groups
  // shown, the separators are 2 and 6 and crop is 7, so a pick of 11 reads kindOf[10], flip
  // horizontally.
  const int32_t picked =
      UiPopupMenu(dialog, items.data(), static_cast<int32_t>(items.size()), button.x, button.y + button.h);
  if (picked > 0 && kindOf[picked - 1] >= 0) RangeEditAddKind(editor, dialog, kindOf[picked - 1]);
}

void RangeEditEdit(RangeEditor* editor, UiWindow dialog) {
  const int32_t selected = RangeEditSelected(editor, dialog);
  if (selected < 0) return;
  // This reference into the vector stays in use while the dialog runs, so nothing may add or
  // remove entries until it returns.
  RangeEditEntry& entry = editor->entries[selected];
  if (RangeEditDlgRun(dialog, RangeEditEntryKind(entry), editor->kindMask, &entry, false))
    RangeEditRefresh(editor, dialog, selected);
}
