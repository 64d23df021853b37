// The "zelana" command: graphs the frame sizes and data rates of up to eight compressed files in a
// window of its own. This header holds the command, its words, the loaded files and the settings the
// graph reads.
#pragma once

#include <cstdint>

#include "analyzer/grix.h"
#include "shell/entry.h"

constexpr int32_t ANA_MAX_FILES = 8;
constexpr int32_t ANA_MAX_WORDS = 256;

struct AnaPoint {
  float time;   // seconds from the first frame
  float value;  // bytes
  uint32_t key; // 1 for a key frame; 0 in average arrays
};

struct AnaSeries {
  AnaPoint* points;    // one per frame
  AnaPoint* averages;  // the moving average, one per frame
};

struct AnaFile {
  const char* name;  // the text after the last "/" or "\" of the path
  float secondsPerFrame, framesPerSecond;
  int32_t frameCount;
  int64_t largestFrame;  // bytes (frames of a damaged header may claim 4 GB)
};

// The loaded files and what is derived from them once.
struct AnaData {
  int32_t fileCount;
  AnaFile files[ANA_MAX_FILES];
  AnaSeries series[ANA_MAX_FILES];
  float longestTime;    // the time of the last frame of the longest file
  float shortestFrame;  // the smallest seconds per frame, never above 1
  float largestFrame;   // bytes
  float largestRate;    // bytes per second
  int32_t sameRate;     // every file has the first file's seconds per frame
  int32_t widestName;   // pixels in the graph's font
};

// The display settings and the view.
struct AnaSettings {
  int32_t showAverage = 1, showPeaks = 0, bytesPerFrame = 1, grid = 1, clockTimes = 0, help = 0;
  float horizontalScale = 25.0f;  // pixels per second
  float verticalScale = 0.001f;   // pixels per byte (or per byte a second)
  float horizontalOffset = 0;     // x of time 0 from the plot's left edge, never above 0
  float scrollVelocity = 0;       // pixels still to scroll
  int32_t scrollStepLimit = 5;
  int32_t pressX = 0, pressY = 0;  // the mouse at the last left or right press
  int32_t barDragging = 0, barMode = 0;  // scroll-bar drag: 1 thumb, 2 left end, 3 right end
  float barGrab = 0, barPressXa = 0, barPressXb = 0, barPressLeftTime = 0, barPressRightTime = 0;
  int32_t selected[ANA_MAX_FILES] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t pendingCommand = 0;       // a menu pick, pressed as its key in the next frame
  int32_t menuState = 0;            // 0 no menu, 1 open, 2 closed in this frame
  int32_t softwareBlendingOff = 0;  // the software renderer draws without blending
  int32_t refShown[2] = {0, 0};     // the reference lines
};

extern AnaData anaData;
extern AnaSettings anaSettings;

// The tool entry: splits the text after the command word into words and runs AnaMain. Returns 0.
int32_t AnaCommand(InstanceHandle instance, InstanceHandle previous, char* commandText, int32_t showCommand);
// Runs the analyzer; ends the process with 1 on the help box and every fatal error. Returns the result
// of the last placement write.
int32_t AnaMain(int32_t count, char** words);

// Cuts text in place into at most ANA_MAX_WORDS words (white space separates them, double quotes hold
// blanks, a word quoted at both ends loses its quotes); returns the count.
int32_t AnaSplitWords(char* text, char** words);

// What the words ask for, in their order: the software renderer ("/s"), the help box ("/?", after
// which nothing more is read) and files (other words, at most ANA_MAX_FILES).
enum AnaWordKind : int32_t { ANA_WORD_SOFTWARE, ANA_WORD_HELP, ANA_WORD_FILE };
struct AnaWordAction {
  AnaWordKind kind;
  const char* word;
};
// Returns the number of actions written (at most ANA_MAX_WORDS).
int32_t AnaWalkWords(int32_t count, char* const* words, AnaWordAction* actions);

// A file's frame-size block (as InputReadFrameSizes gives it) as the next series, its points and their
// 24-frame moving averages, and its largest frame; false, with nothing added, when its rate is not
// usable (a numerator or denominator of 0).
bool AnaAddFile(AnaData* data, const uint32_t* block, const char* path);
// The maxima over all loaded files: the longest time, the largest frame and the largest rate.
void AnaBuildAverages(AnaData* data);
// The same-rate flag and the horizontal scale for a client width, after the files are loaded.
void AnaFinishLoading(AnaData* data, AnaSettings* settings, int32_t clientWidth);
// The left margin of the plot for the loaded files.
int32_t AnaLeftMargin(const AnaData& data);

// Values under the tools' settings key ("Software\ZEL Softworks\<section>"): a 4-byte value of any
// type, else the default; writing gives 1 when stored.
int32_t AnaRegReadDword(const char* section, const char* name, int32_t defaultValue);
int32_t AnaRegWriteDword(const char* section, const char* name, int32_t value);

// The layer's state of the analyzer's window and the marker textures (disc, diamond).
extern grix_state* anaLayerState;
extern uint32_t anaDiscTexture, anaDiamondTexture;

// The disc (linear) and diamond (nearest) marker textures, 16 x 16 alpha.
void AnaMakeMarkerTextures();
// Starts a frame: the background, a projection with pixel centres on integers and y downwards, and
// blending unless the software renderer draws without it.
void AnaBeginFrame();
// Shows the window's background alone, so that a box that ends the program (a fatal message, the help)
// stands over a painted window rather than over whatever pixels it held.
void AnaShowBackground();
// Keeps the heap's freed memory in the process between frames (once, before the window opens).
void AnaKeepHeapBetweenFrames();
// One frame of the graph. The first file must have at least two frames.
void AnaDrawFrame();
// The graph's frames until the window closes, or Escape is pressed with neither the help box nor the
// menu open.
void AnaRunFrames(grix_state* state);
// The frame-size and average series in plot coordinates (origin at the plot's bottom left).
void AnaDrawSeries(float plotWidth);
void AnaFillRect(float x0, float y0, float x1, float y1);
// The scroll bar: its input (draw false) or its picture.
void AnaScrollBar(float left, float top, float right, float bottom, float plotWidth, bool draw);

// A single-frame statistics box; a field of -1 is not shown.
struct AnaStatBox {
  int32_t x, y, height;
  float time;
  int32_t frame;
  int64_t size, rate;
  uint8_t colour[4];
  bool shared;  // the white box of what all files share
};
// The help box (or its hint) below the plot top.
void AnaDrawHelp(int32_t top);
struct AnaRect {
  int32_t x0, y0, x1, y1;
};
// Where the help box (shown) or its hint stands in a client of that width, below the plot top.
AnaRect AnaHelpBox(bool shown, int32_t clientWidth, int32_t top);
// The smallest client that keeps what the window shows: the help box whole between the y axis (clear
// of it) and the window's right edge, and above the plot's bottom, with the axes and the scroll bar below.
void AnaMinimumClient(const AnaData& data, int32_t* width, int32_t* height);
// Sorts by y, top first.
void AnaSortBoxes(AnaStatBox* boxes, int32_t count);
// Moves a shared time or frame into its own box (boxes has room for one more), sizes, sorts and
// stacks the boxes between the window's top and the plot bottom; returns the new count.
int32_t AnaLayOutStatBoxes(AnaStatBox* boxes, int32_t count, int32_t fileCount, int32_t plotBottom, int32_t rowHeight);
void AnaDrawFrameStats(AnaStatBox* boxes, int32_t count, int32_t plotBottom);
// The layer's hook for private messages: 0x8001 opens the popup menu, whose pick returns as 0x8002.
intptr_t AnaMenuMessage(UiWindow window, uint32_t message, uintptr_t first, intptr_t second);
