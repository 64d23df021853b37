// The analyzer's command, start-up, main loop and window placement.
#include "analyzer/ana_main.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analyzer/ana_font.h"
#include "analyzer/ana_series_kernels.h"
#include "analyzer/grix_gl.h"
#include "host/registry/registry.h"
#include "media/input_read.h"
#include "platform/mem_alloc.h"
#include "shell/text_box.h"

// Turns the command's words into actions, loads the files they name into anaData, then opens a
// window and draws frames until the user leaves. The frame sizes and their maxima are ready before
// the window opens, while the name widths wait until the fonts are loaded and the horizontal scale
// waits for the client width. anaData, anaSettings and anaLayerState are globals shared with the
// drawing code, and AnaMain sets the layer pointer before a frame is begun. The window's placement
// comes from the registry at the start and is stored again after the loop.
AnaData anaData = {};
AnaSettings anaSettings = {};
grix_state* anaLayerState = nullptr;
uint32_t anaDiscTexture = 0, anaDiamondTexture = 0;

namespace {

const char kSection[] = "ZEL Video Tools";
const char kHelpTitle[] = "ZEL Video Analyzer Help";
const char kHelpText[] =
    "Syntax:  ZELAna <File1> <File2> ... [/Switches]\t\n\n  Switches:\n    /s\tUse the software renderer.";
constexpr int32_t kMinimumLeftMargin = 180;

grix_state layerState = {};

// Does not return, so callers need no path for what follows; the process ends with 1 even when the
// help was asked for.
[[noreturn]] void ShowHelpAndEnd() {
  TextBoxShow(UI_NO_WINDOW, kHelpTitle, kHelpText);
  std::exit(1);
}

}  // namespace

void AnaMakeMarkerTextures() {
  uint8_t disc[16 * 16], diamond[16 * 16] = {};
  for (int32_t j = 0; j < 16; ++j)
    for (int32_t i = 0; i < 16; ++i) {
      // Distance from the middle of the square to the texel's centre. Halved into g, it gives full
      // alpha below 6 texels, none from 8 on and a linear fade between: at d = 7, g is 3.5 and the
      // alpha 127.
      const float d = std::sqrt((i + 0.5f - 8) * (i + 0.5f - 8) + (j + 0.5f - 8) * (j + 0.5f - 8));
      const float g = d * 4 * 0.125f;
      disc[j * 16 + i] = g >= 4 ? 0 : g >= 3 ? static_cast<uint8_t>(255 - (g - 3) * 255) : 255;
    }
  // Each k fills two rows of 2k - 1 texels, one from above and one from below, centred on column
  // 8. k = 1 sets one texel in rows 3 and 13; k = 6 sets columns 3 to 13 of row 8, where both
  // halves meet.
  for (int32_t k = 1; k <= 6; ++k)
    for (int32_t n = 0; n < 2 * k - 1; ++n) diamond[(2 + k) * 16 + 9 - k + n] = diamond[(14 - k) * 16 + 9 - k + n] = 255;
  anaDiscTexture = AnaMakeAlphaTexture(disc, 16, sizeof disc, false);
  anaDiamondTexture = AnaMakeAlphaTexture(diamond, 16, sizeof diamond, true);
}

namespace {

// Points into path itself, so the result lives no longer than path does; AnaAddFile copies it. A
// path that ends in a separator gives an empty name.
const char* ShortName(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c)
    if (*c == '/' || *c == '\\') name = c + 1;
  return name;
}

// Ends the program unless the file was added: a missing block and a refusal by AnaAddFile (zero
// rate, full table, no memory) give the same message. The block is released before that test.
void LoadFile(const char* path) {
  uint32_t* block = InputReadFrameSizes(path);
  const bool added = block && AnaAddFile(&anaData, block, path);
  MemFree(block);  // the series hold what the graph needs
  if (!added) grix_fatal("Couldn't read frame sizes for file: %s", path);
}

}  // namespace

void AnaBeginFrame() {
  grixgl.glClearColor(39 / 255.0f, 40 / 255.0f, 34 / 255.0f, 1);
  grixgl.glClear(GL_COLOR_BUFFER_BIT);
  grixgl.glMatrixMode(GL_PROJECTION);
  grixgl.glLoadIdentity();
  // Bottom and top are swapped so that y grows downwards. The shift of 0.25 puts a whole
  // coordinate a quarter of a pixel inside its pixel instead of on the border between two.
  grixgl.glOrtho(-0.25, anaLayerState->client_width - 0.25, anaLayerState->client_height - 0.25, -0.25, -1, 1);
  grixgl.glMatrixMode(GL_MODELVIEW);
  grixgl.glLoadIdentity();
  grixgl.glDisable(GL_CULL_FACE);
  grixgl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Needed in each frame, because AnaRunFrames switches blending off before it presents.
  if (!anaSettings.softwareBlendingOff) grixgl.glEnable(GL_BLEND);
}

void AnaShowBackground() {
  AnaBeginFrame();
  grixgl_present(grix_the_clock(), anaLayerState);
}

int32_t AnaSplitWords(char* text, char** words) {
  int32_t count = 0;
  char* c = text;
  while (*c && std::isspace(static_cast<unsigned char>(*c))) ++c;
  // A quote only toggles whether blanks separate words, so an unclosed quote takes the rest of the
  // text into one word. Text beyond ANA_MAX_WORDS words is left unread.
  while (*c && count < ANA_MAX_WORDS) {
    char* start = c;
    bool quoted = false;
    while (*c && (quoted || !std::isspace(static_cast<unsigned char>(*c)))) {
      if (*c == '"') quoted = !quoted;
      ++c;
    }
    // The word's end is kept and overwritten only after the blanks are skipped: a terminator
    // written first would stop the skipping at once and look like the end of the text.
    char* end = c;
    while (*c && std::isspace(static_cast<unsigned char>(*c))) ++c;
    *end = 0;
    const size_t length = static_cast<size_t>(end - start);
    // The length test keeps a lone quote from counting as both ends. The word "a b" in quotes
    // becomes a b, an empty pair of quotes becomes an empty word, and quotes inside a word stay.
    if (length > 1 && start[0] == '"' && end[-1] == '"') {
      end[-1] = 0;
      ++start;
    }
    words[count++] = start;
  }
  return count;
}

int32_t AnaWalkWords(int32_t count, char* const* words, AnaWordAction* actions) {
  int32_t n = 0, files = 0;
  // The loop ends once ANA_MAX_FILES files are recorded, so a switch after the eighth file is not
  // read. A word gives one action, so actions needs no more room than ANA_MAX_WORDS.
  for (int32_t i = 0; i < count && i < ANA_MAX_WORDS && files < ANA_MAX_FILES; ++i) {
    const char* word = words[i];
    // The match is exact and case-sensitive: "/S" is taken as a file name.
    const AnaWordKind kind = std::strcmp(word, "/s") == 0   ? ANA_WORD_SOFTWARE
                             : std::strcmp(word, "/?") == 0 ? ANA_WORD_HELP
                                                            : ANA_WORD_FILE;
    actions[n++] = {kind, word};
    if (kind == ANA_WORD_HELP) break;
    files += kind == ANA_WORD_FILE;
  }
  return n;
}

namespace {

// A file's points and their moving averages in one pass over its frame sizes (with their key bits);
// returns the largest size. The average of frame j is the mean of the sizes of frames j - 12 .. j + 11
// that exist (24 where all do): their sum, exact in 64 bits, times the reciprocal of their count. The
// frames whose window is whole go to the series kernel; the first 13 and the last 11 sum theirs here.
uint32_t BuildSeries(const uint32_t* sizes, int32_t n, float secondsPerFrame, AnaPoint* points, AnaPoint* averages) {
  // Built once, on the first call. Index 0 is never used, since a window always holds frame j
  // itself.
  static const auto reciprocals = [] {
    std::array<double, 25> table{};
    for (int32_t k = 1; k <= 24; ++k) table[k] = 1.0 / k;
    return table;
  }();
  // Works out one frame whose window may be cut off at either end. Frame 0 averages frames 0 to
  // 11, so 12 sizes; the last frame of a long file averages 13. Bit 0 of a size is the key flag
  // and is masked out: 5001 means 5000 bytes and a key frame.
  const auto clippedWindow = [&](int32_t j) {
    const int32_t low = std::max(0, j - 12), high = std::min(n, j + 12);
    int64_t sum = 0;
    for (int32_t k = low; k < high; ++k) sum += sizes[k] & ~1u;
    const uint32_t whole = sizes[j] & ~1u;
    const float time = static_cast<float>(j) * secondsPerFrame;
    points[j] = {time, static_cast<float>(whole), sizes[j] & 1u};
    averages[j] = {time, static_cast<float>(static_cast<double>(sum) * reciprocals[high - low]), 0};
    return whole;
  };
  // Splits the frames into head, steady part and tail without overlap. With n = 30 the kernel
  // takes frames 13 to 18 and the tail 19 to 29; with n = 20 both bounds are 13, the kernel is
  // skipped and the tail runs from 13 to 19.
  const int32_t steadyFirst = std::min(n, 13), steadyEnd = std::max(steadyFirst, n - 11);
  uint32_t largest = 0;
  for (int32_t j = 0; j < steadyFirst; ++j) largest = std::max(largest, clippedWindow(j));
  if (steadyEnd > steadyFirst)
    largest = std::max(largest, AnaSeriesKernels().steadySeries(sizes, steadyFirst, steadyEnd, secondsPerFrame, points, averages));
  for (int32_t j = steadyEnd; j < n; ++j) largest = std::max(largest, clippedWindow(j));
  return largest;
}

}  // namespace

// All refusals come before data is touched, so a false return leaves it unchanged. The block holds
// the frame count and the rate's two parts in words 2 to 4, and the sizes from word 8.
bool AnaAddFile(AnaData* data, const uint32_t* block, const char* path) {
  if (data->fileCount >= ANA_MAX_FILES) return false;
  const uint32_t count = block[2], numerator = block[3], denominator = block[4];
  // A damaged header's rate of 0 would put every point at an infinite or undefined time.
  if (numerator == 0 || denominator == 0) return false;
  // Caps the count so that an array's byte size fits in an int32_t; with 12-byte points that is
  // 178,956,970 frames. Frames beyond the cap are dropped.
  const int32_t frameCount = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX / sizeof(AnaPoint)));
  // Every point and every average is written below, so the arrays need no clearing. Memory that runs
  // out refuses the file as an unreadable one.
  const size_t bytes = sizeof(AnaPoint) * static_cast<size_t>(std::max(frameCount, 1));
  auto* points = static_cast<AnaPoint*>(std::malloc(bytes));
  auto* averages = static_cast<AnaPoint*>(std::malloc(bytes));
  char* name = strdup(ShortName(path));
  if (!points || !averages || !name) {
    std::free(points);
    std::free(averages);
    std::free(name);
    return false;
  }
  AnaFile& file = data->files[data->fileCount];
  file.name = name;
  // A rate of 30000/1001 gives about 0.0334 seconds per frame and 29.97 frames per second.
  file.secondsPerFrame = static_cast<float>(denominator) / static_cast<float>(numerator);
  file.framesPerSecond = static_cast<float>(numerator) / static_cast<float>(denominator);
  file.frameCount = frameCount;
  // The first file is compared with 1 instead of the zeroed field, which would otherwise win every
  // comparison. A file with one frame in two seconds leaves 1 here.
  data->shortestFrame = std::min(data->fileCount == 0 ? 1.0f : data->shortestFrame, file.secondsPerFrame);
  // Gives a file without frames a defined first point; the arrays have room for at least one.
  // BuildSeries overwrites it otherwise.
  points[0] = averages[0] = {};
  file.largestFrame = BuildSeries(block + 8, frameCount, file.secondsPerFrame, points, averages);
  // From here data holds the two arrays, and the file entry holds the copied name.
  data->series[data->fileCount] = {points, averages};
  ++data->fileCount;
  return true;
}

// Takes maxima only; the averages were made by BuildSeries. The maxima only grow, so data must
// start zeroed, as the global does.
void AnaBuildAverages(AnaData* data) {
  for (int32_t f = 0; f < data->fileCount; ++f) {
    const AnaFile& file = data->files[f];
    // Without this, the last point would be read at index -1.
    if (file.frameCount == 0) continue;
    // Point times grow with the frame number: the last is the file's latest. The largest frame is an
    // exact whole number, and the largest rate is its product with the rate (rounding keeps the order
    // of products).
    const float largest = static_cast<float>(file.largestFrame);
    data->longestTime = std::max(data->longestTime, data->series[f].points[file.frameCount - 1].time);
    data->largestFrame = std::max(data->largestFrame, largest);
    data->largestRate = std::max(data->largestRate, largest * file.framesPerSecond);
  }
}

// Depends on sameRate and widestName, so both must be set before the margin counts.
int32_t AnaLeftMargin(const AnaData& data) {
  if (data.fileCount > 1 && !data.sameRate) return std::max(kMinimumLeftMargin, data.widestName + 20);
  return kMinimumLeftMargin;
}

// sameRate is settled first because AnaLeftMargin reads it. For one file of 100 seconds in a
// client 1280 wide, the scale is (1280 - 50 - 180) / 100 = 10.5 pixels per second. When the
// longest time is 0, the scale keeps its earlier value instead of dividing by zero.
void AnaFinishLoading(AnaData* data, AnaSettings* settings, int32_t clientWidth) {
  data->sameRate = 1;
  for (int32_t f = 1; f < data->fileCount; ++f)
    if (data->files[f].secondsPerFrame != data->files[0].secondsPerFrame) data->sameRate = 0;
  if (data->longestTime > 0)
    settings->horizontalScale = static_cast<float>(clientWidth - 50 - AnaLeftMargin(*data)) / data->longestTime;
  settings->horizontalOffset = 0;
}

int32_t AnaRegReadDword(const char* section, const char* name, int32_t defaultValue) {
  const std::string path = std::string("Software\\ZEL Softworks\\") + section;
  RegistryKey* key = RegistryOpenKey(REGISTRY_USER, path.c_str(), 0);
  if (!key) return defaultValue;
  uint32_t value = 0, size = sizeof value;
  const bool read = RegistryReadValue(key, name, nullptr, &value, &size) && size == sizeof value;
  RegistryCloseKey(key);
  // The casts here and in AnaRegWriteDword carry negative values through: -8 is stored as
  // 4294967288 and comes back as -8.
  return read ? static_cast<int32_t>(value) : defaultValue;
}

int32_t AnaRegWriteDword(const char* section, const char* name, int32_t value) {
  const std::string path = std::string("Software\\ZEL Softworks\\") + section;
  RegistryKey* key = RegistryCreateKey(REGISTRY_USER, path.c_str(), 0);
  if (!key) return 0;
  const bool written = RegistrySetDword(key, name, static_cast<uint32_t>(value));
  RegistryCloseKey(key);
  return written ? 1 : 0;
}

void AnaRunFrames(grix_state* state) {
  grix_clock* clock = grix_the_clock();
  while (!state->quit) {
    AnaBeginFrame();
    AnaDrawFrame();
    grixgl.glDisable(GL_BLEND);
    grixgl_present(clock, state);
    // Frames are paced while something moves without input: a smooth scroll, the menu (drawn in the
    // window's frames), a pick to apply; otherwise the window waits for input.
    state->wait_for_input = anaSettings.scrollVelocity == 0 && anaSettings.menuState == 0 && anaSettings.pendingCommand == 0;
    // Minimised, nothing is drawn; the messages are pumped all the same.
    do grix_frame(clock, state);
    while (clock->paused && !state->quit);
    // Escape is tested before the next AnaDrawFrame. menuState 2, set when the menu's answer
    // arrives, also blocks the exit for this turn, so one key press cannot close both menu and
    // window.
    if (state->keys[GRIX_KEY_ESCAPE].pressed && !anaSettings.help && anaSettings.menuState == 0) break;
  }
}

int32_t AnaMain(int32_t count, char** words) {
  grix_state& state = layerState;
  anaLayerState = &state;
  state.x = AnaRegReadDword(kSection, "ZELAnaX", 0);
  state.y = AnaRegReadDword(kSection, "ZELAnaY", 0);
  state.client_width = AnaRegReadDword(kSection, "ZELAnaW", 1280);
  state.client_height = AnaRegReadDword(kSection, "ZELAnaH", 720);
  state.title = "ZEL Video Analyzer";
  state.sound_off = 1;
  state.gl_major = 1;
  state.gl_minor = 1;
  anaSettings = AnaSettings{};
  grix_load_system();

  if (count == 0) ShowHelpAndEnd();
  AnaWordAction actions[ANA_MAX_WORDS];
  const int32_t actionCount = AnaWalkWords(count, words, actions);
  // Actions run in word order, so files named before "/?" are loaded first, and one that fails
  // ends the program before the help shows.
  for (int32_t i = 0; i < actionCount; ++i) {
    if (actions[i].kind == ANA_WORD_SOFTWARE) state.software = 1;
    if (actions[i].kind == ANA_WORD_HELP) ShowHelpAndEnd();
    if (actions[i].kind == ANA_WORD_FILE) LoadFile(actions[i].word);
  }
  AnaBuildAverages(&anaData);
  if (anaData.fileCount == 1) {
    // Static, because state.title keeps a pointer into the string after this block ends.
    static std::string title;
    title = std::string("ZEL Video Analyzer: ") + anaData.files[0].name;
    state.title = title.c_str();
  }

  grix_set_message_hook(AnaMenuMessage);
  AnaKeepHeapBetweenFrames();
  grix_open(&state);
  anaSettings.softwareBlendingOff = state.software != 0;
  AnaFontsLoad();
  AnaMakeMarkerTextures();
  // Must follow AnaFontsLoad, as it measures text, and precede AnaFinishLoading, whose margin may
  // use the result.
  for (int32_t f = 0; f < anaData.fileCount; ++f)
    anaData.widestName = std::max(anaData.widestName, AnaTextWidth(ANA_FONT_GRAPH, anaData.files[f].name));
  // Reached when the words held only "/s": the help then appears over a painted window.
  if (anaData.fileCount == 0) {
    AnaShowBackground();
    ShowHelpAndEnd();
  }
  int32_t minimumWidth, minimumHeight;
  AnaMinimumClient(anaData, &minimumWidth, &minimumHeight);
  grix_set_minimum_size(&state, minimumWidth, minimumHeight);
  AnaFinishLoading(&anaData, &anaSettings, state.client_width);

  AnaRunFrames(&state);
  int32_t written = AnaRegWriteDword(kSection, "ZELAnaX", state.x);
  written = AnaRegWriteDword(kSection, "ZELAnaY", state.y);
  written = AnaRegWriteDword(kSection, "ZELAnaW", state.client_width);
  written = AnaRegWriteDword(kSection, "ZELAnaH", state.client_height);
  return written;
}

// Words are cut inside commandText, which must be writable and last until AnaMain returns.
// AnaMain's result is dropped.
int32_t AnaCommand(InstanceHandle, InstanceHandle, char* commandText, int32_t) {
  char* words[ANA_MAX_WORDS];
  const int32_t count = AnaSplitWords(commandText, words);
  AnaMain(count, words);
  return 0;
}
