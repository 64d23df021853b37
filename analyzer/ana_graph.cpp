// The graph of one frame: input, zoom and scroll, then legend, axes, grid, reference and peak lines,
// the series, the hover marker and the scroll bar.
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/ana_font.h"
#include "analyzer/ana_main.h"
#include "analyzer/ana_raster.h"
#include "analyzer/ana_view.h"
#include "analyzer/grix_gl.h"

namespace {

// Handles one frame of the graph: events change the shared anaSettings, and the layout and scales
// derived from them place everything drawn. AnaDrawFrame depends on its order, as the vertical
// scale must be set before anything is placed by value, while wheel zoom and panning come after
// the series and reach them in the next frame. AnaDrawSeries sends dense data as one raster
// picture, and otherwise fills shared vertex lists that the draw helpers flush and empty.
// AnaScrollBar runs twice a frame, first for input and near the end for drawing.
constexpr int32_t kFontHeight = ANA_GRAPH_FONT_HEIGHT;

grix_state& State() { return *anaLayerState; }

// Takes only the RGB of c; its fourth byte is ignored in favour of the alpha argument.
void Colour(const uint8_t* c, uint8_t alpha = 255) { grixgl.glColor4ub(c[0], c[1], c[2], alpha); }
void Grey(uint8_t v) { grixgl.glColor4ub(v, v, v, 255); }

// The reference values are rates. Per frame they can be placed only when the files share a frame
// rate, since the conversion uses the first file's frame duration.
bool RefLinesActive() { return !anaSettings.bytesPerFrame || anaData.sameRate; }

// Shown reference lines raise the top so that they stay inside the plot. A rate of 1000000 at 25
// frames per second counts as 40000 on the per-frame axis.
float AxisTop() {
  float frameTop = anaData.largestFrame, rateTop = anaData.largestRate;
  if (RefLinesActive())
    for (int32_t r = 0; r < 2; ++r)
      if (anaSettings.refShown[r]) {
        frameTop = std::max(frameTop, kAnaRefLines[r].rate * anaData.files[0].secondsPerFrame);
        rateTop = std::max(rateTop, kAnaRefLines[r].rate);
      }
  return anaSettings.bytesPerFrame ? AnaNiceCeiling(frameTop) : AnaNiceCeiling(rateTop);
}

// The series are sent as vertex arrays, one draw per series and kind, rather than a call per vertex.
struct LineVertex {
  // Also carries plain strips and points, whose colour bytes are left zero and not read.
  float x, y;
  uint8_t c[4];
};
struct MarkerVertex {
  float x, y, u, v;
};
// Both lists are empty between draws but keep their capacity, so steady drawing seldom allocates.
std::vector<LineVertex> lineVertices;
std::vector<MarkerVertex> markerVertices;

// A segment as three quads: a core of half-width w/2 - 0.5 and on each side a fringe of 1.22 pixels
// fading to alpha 0.
void SmoothSegment(float ax, float ay, float bx, float by, float width, const uint8_t* c) {
  const float dx = bx - ax, dy = by - ay, length = std::sqrt(dx * dx + dy * dy);
  // A segment of no length has no normal, and the division below would give NaN.
  if (length == 0) return;
  const float nx = -dy / length, ny = dx / length;
  // A width of 2 gives a core of 0.5 and an outer edge of 1.72, so the offsets are -1.72, -0.5,
  // 0.5 and 1.72.
  const float core = width / 2 - 0.5f, outer = core + 1.22f;
  const float offsets[4] = {-outer, -core, core, outer};
  const uint8_t alphas[4] = {0, c[3], c[3], 0};
  for (int32_t k = 0; k < 3; ++k) {
    // The first quad fades in, the middle one is solid and the last fades out.
    const uint8_t a0 = alphas[k], a1 = alphas[k + 1];
    const float o0 = offsets[k], o1 = offsets[k + 1];
    lineVertices.push_back({ax + nx * o0, ay + ny * o0, {c[0], c[1], c[2], a0}});
    lineVertices.push_back({bx + nx * o0, by + ny * o0, {c[0], c[1], c[2], a0}});
    lineVertices.push_back({bx + nx * o1, by + ny * o1, {c[0], c[1], c[2], a1}});
    lineVertices.push_back({ax + nx * o1, ay + ny * o1, {c[0], c[1], c[2], a1}});
  }
}

// half is half the edge of the square, and the whole texture is stretched over it.
void Marker(float x, float y, float half) {
  markerVertices.push_back({x - half, y - half, 0, 0});
  markerVertices.push_back({x + half, y - half, 1, 0});
  markerVertices.push_back({x + half, y + half, 1, 1});
  markerVertices.push_back({x - half, y + half, 0, 1});
}

// The caller must have enabled GL_VERTEX_ARRAY. With coloured false the vertices take the current
// colour; with true the current colour is undefined afterwards and has to be set again before
// further drawing.
void DrawLineVertices(GLenum mode, bool coloured) {
  if (lineVertices.empty()) return;
  grixgl.glVertexPointer(2, GL_FLOAT, sizeof(LineVertex), &lineVertices[0].x);
  if (coloured) {
    grixgl.glEnableClientState(GL_COLOR_ARRAY);
    grixgl.glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(LineVertex), lineVertices[0].c);
  }
  grixgl.glDrawArrays(mode, 0, static_cast<GLsizei>(lineVertices.size()));
  if (coloured) grixgl.glDisableClientState(GL_COLOR_ARRAY);
  // Emptied only after the draw, because the GL pointers refer straight into the vector.
  lineVertices.clear();
}

// The caller binds and enables the texture, sets the colour and enables GL_VERTEX_ARRAY.
void DrawMarkerVertices() {
  if (markerVertices.empty()) return;
  grixgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  grixgl.glVertexPointer(2, GL_FLOAT, sizeof(MarkerVertex), &markerVertices[0].x);
  grixgl.glTexCoordPointer(2, GL_FLOAT, sizeof(MarkerVertex), &markerVertices[0].u);
  grixgl.glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(markerVertices.size()));
  grixgl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  markerVertices.clear();
}

// The zoomed-out series as one picture in a texture of the plot's size, drawn premultiplied.
void DrawRasterSeries(int32_t plotWidth, int32_t plotHeight) {
  // Picture, texture name and last uploaded size live on between frames, so that storage can be
  // reused.
  static AnaRasterImage image;
  static GLuint texture = 0;
  static int32_t textureWidth = 0, textureHeight = 0;
  AnaRasterSeries(anaData, anaSettings, plotWidth, plotHeight, &image);
  if (image.rgba.empty()) return;
  if (!texture) grixgl.glGenTextures(1, &texture);
  grixgl.glBindTexture(GL_TEXTURE_2D, texture);
  grixgl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The picture is stored by columns: its texture rows are the plot's columns. While the plot keeps
  // its size the texture's storage is refilled rather than made anew each frame.
  if (image.width == textureWidth && image.height == textureHeight) {
    // Width and height are swapped on purpose: a plot of 800 x 600 is a texture 600 wide and 800
    // high.
    grixgl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.height, image.width, GL_RGBA, GL_UNSIGNED_BYTE,
                           image.rgba.data());
  } else {
    grixgl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.height, image.width, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        image.rgba.data());
    // Filters belong to the texture object, so setting them along with new storage is enough.
    // Nearest keeps the picture's pixels unmixed.
    grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    grixgl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    textureWidth = image.width;
    textureHeight = image.height;
  }
  grixgl.glEnable(GL_TEXTURE_2D);
  grixgl.glEnable(GL_BLEND);
  // The texels are already multiplied by their alpha, so the source factor is one; GL_SRC_ALPHA
  // would darken soft edges twice.
  grixgl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // White, so that modulating by the current colour leaves the texels unchanged.
  grixgl.glColor4ub(255, 255, 255, 255);
  // The plot's pixels: columns from its left edge, rows from 1 - height to 0 above its bottom edge.
  const float left = -0.25f, right = plotWidth - 0.25f, top = 0.75f - plotHeight, bottom = 0.75f;
  grixgl.glBegin(GL_QUADS);
  // s runs down the plot and t across it, because the picture is stored by columns. That is why
  // the top right corner takes (0, 1).
  grixgl.glTexCoord2f(0, 0);
  grixgl.glVertex2f(left, top);
  grixgl.glTexCoord2f(0, 1);
  grixgl.glVertex2f(right, top);
  grixgl.glTexCoord2f(1, 1);
  grixgl.glVertex2f(right, bottom);
  grixgl.glTexCoord2f(1, 0);
  grixgl.glVertex2f(left, bottom);
  grixgl.glEnd();
  // Back to ordinary alpha blending, which the anti-aliased lines and discs drawn elsewhere need.
  grixgl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  grixgl.glDisable(GL_TEXTURE_2D);
}

// Whether the driver takes a texture of the plot's size (any size, up to its largest).
bool PlotTextureFits(int32_t plotWidth, int32_t plotHeight) {
  // -1 means not asked yet. The first call needs a current GL context; later calls reuse the
  // answer.
  static GLint largest = -1;
  if (largest < 0) {
    const auto* extensions = reinterpret_cast<const char*>(grixgl.glGetString(GL_EXTENSIONS));
    // Stays 0 without the extension, so a plot with any area is refused and its series are drawn
    // as vertices.
    largest = 0;
    if (extensions && grixgl_has_extension(extensions, "GL_ARB_texture_non_power_of_two"))
      grixgl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  }
  return plotWidth <= largest && plotHeight <= largest;
}

}  // namespace

// The software renderer builds each frame's scene in megabytes of heap memory and frees it after the
// flush. Under glibc's default, moving thresholds that memory is often given back to the kernel after a
// frame and comes back as fresh zeroed pages in the next (five times the page faults in some runs, the
// zoomed-out graph's frame nearly twice as long). Fixed thresholds keep it in the process: blocks below
// 32 MiB come from the heap, and its free top is kept up to 256 MiB.
void AnaKeepHeapBetweenFrames() {
  // Applies to the whole process. Setting either threshold also ends glibc's own adjustment of
  // them.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Uses the current colour, transform and blending. Texturing has to be off, or the bound texture
// would tint the rectangle.
void AnaFillRect(float x0, float y0, float x1, float y1) {
  grixgl.glBegin(GL_QUADS);
  grixgl.glVertex2f(x0, y0);
  grixgl.glVertex2f(x1, y0);
  grixgl.glVertex2f(x1, y1);
  grixgl.glVertex2f(x0, y1);
  grixgl.glEnd();
}

// Expects the model-view origin at the plot's bottom left corner, as AnaDrawFrame sets it, with
// values going up as negative y. Blending is off on return.
void AnaDrawSeries(float plotWidth) {
  const bool blend = !anaSettings.softwareBlendingOff;
  const float scale = anaSettings.horizontalScale, offset = anaSettings.horizontalOffset;
  const float vscale = anaSettings.verticalScale;
  const AnaLayout layout = AnaComputeLayout(anaData, State().client_width, State().client_height);
  // The raster picture depends on blending, so with blending switched off even dense data goes
  // through the vertex path.
  if (blend && AnaSeriesDense(anaData, anaSettings, layout.PlotWidth()) &&
      PlotTextureFits(layout.PlotWidth(), layout.PlotHeight())) {
    DrawRasterSeries(layout.PlotWidth(), layout.PlotHeight());
    grixgl.glDisable(GL_BLEND);
    return;
  }
  grixgl.glEnableClientState(GL_VERTEX_ARRAY);
  AnaDrawnSeries list[2 * ANA_MAX_FILES];
  const int32_t count = AnaListSeries(anaData, anaSettings, plotWidth, list);
  for (int32_t s = 0; s < count; ++s) {
    const int32_t f = list[s].file, first = list[s].first, last = list[s].last;
    const bool average = list[s].average;
    const AnaPoint* points = list[s].points;
    const float factor = list[s].factor;
    // Seconds to plot pixels: at scale 100 and offset -50, a point at 2 s lies at 150.
    const auto X = [&](int32_t i) { return points[i].time * scale + offset; };
    // Negated because y grows downwards. Value 1000 with factor 30 and vertical scale 0.01 gives
    // -300, which is 300 pixels above the bottom edge.
    const auto Y = [&](int32_t i) { return -points[i].value * factor * vscale; };
    const uint8_t* fc = kAnaFileColours[f];
    uint8_t c[4];
    AnaSeriesLineColour(f, average, c);
    if (blend) {
      grixgl.glEnable(GL_BLEND);
      // Stops before last because each segment also reads point i + 1; a single point gives no
      // line.
      for (int32_t i = first; i < last; ++i) SmoothSegment(X(i), Y(i), X(i + 1), Y(i + 1), 2, c);
      DrawLineVertices(GL_QUADS, true);
    } else {
      grixgl.glLineWidth(2);
      Colour(c);
      // A strip needs each point once, so this loop includes last.
      for (int32_t i = first; i <= last; ++i) lineVertices.push_back({X(i), Y(i), {}});
      DrawLineVertices(GL_LINE_STRIP, false);
    }
    // An average is a line only, without dots or key frame marks.
    if (average) continue;
    // Dots, then the key frames' red discs.
    if (blend) {
      grixgl.glBindTexture(GL_TEXTURE_2D, anaDiscTexture);
      grixgl.glEnable(GL_TEXTURE_2D);
      // Needed after the coloured segments, which leave the current colour undefined.
      Colour(fc);
      for (int32_t i = first; i <= last; ++i) Marker(X(i), Y(i), 3);
      DrawMarkerVertices();
      grixgl.glColor4ub(255, 0, 0, 255);
      // A second pass, so that the larger red discs lie over the dots of all points in this
      // series.
      for (int32_t i = first; i <= last; ++i)
        if (points[i].key) Marker(X(i), Y(i), 6);
      DrawMarkerVertices();
      grixgl.glDisable(GL_TEXTURE_2D);
    } else {
      grixgl.glPointSize(6);
      Colour(fc);
      // Filled again because drawing the strip emptied the list.
      for (int32_t i = first; i <= last; ++i) lineVertices.push_back({X(i), Y(i), {}});
      DrawLineVertices(GL_POINTS, false);
      grixgl.glColor4ub(255, 0, 0, 255);
      // Without blending a key frame is marked by four red points set 6 pixels diagonally around
      // its dot.
      for (int32_t i = first; i <= last; ++i)
        if (points[i].key)
          for (const auto& [dx, dy] : {std::pair{-6, -6}, std::pair{6, -6}, std::pair{6, 6}, std::pair{-6, 6}})
            lineVertices.push_back({X(i) + dx, Y(i) + dy, {}});
      DrawLineVertices(GL_POINTS, false);
    }
  }
  grixgl.glDisableClientState(GL_VERTEX_ARRAY);
  grixgl.glDisable(GL_BLEND);
}

// With draw false it only handles the mouse, with draw true it only paints. The thumb covers the
// visible part of the time range, and a square cap outside each end changes the zoom. A drag keeps
// its state in anaSettings from frame to frame.
void AnaScrollBar(float left, float top, float right, float bottom, float plotWidth, bool draw) {
  AnaSettings& v = anaSettings;
  grix_state& s = State();
  // Keeps the divisions below from dividing by zero when there is no duration.
  const float longest = std::max(anaData.longestTime, 1e-6f);
  // The inverse of time * scale + offset at the plot's two edges. With offset -200, scale 100 and
  // width 800 the view is 2 s to 10 s; of 40 s on a bar 800 wide, the thumb runs from 40 to 200.
  const float tL = -v.horizontalOffset / v.horizontalScale, tR = (plotWidth - v.horizontalOffset) / v.horizontalScale;
  const float xa = left + tL / longest * (right - left), xb = left + tR / longest * (right - left);
  const float h = bottom - top;
  const float mx = static_cast<float>(s.mouse_x), my = static_cast<float>(s.mouse_y);
  const bool inY = my >= top - 2 && my <= bottom + 5;
  // At either end of the range a cap reaches outside the bar, so it is tested apart from onBar.
  const bool onLeftCap = inY && mx >= xa - h && mx < xa, onRightCap = inY && mx > xb && mx < xb + h;
  if (draw) {
    grixgl.glColor4ub(0, 0, 0, 255);
    AnaFillRect(left, top, right, bottom);
    grixgl.glColor4f(0.6f, 0.6f, 0.6f, 1);
    AnaFillRect(xa, top, xb, bottom);
    grixgl.glColor4f(0.5f, 0.5f, 0.5f, 1);
    AnaFillRect(xa - h, top, xa, bottom);
    AnaFillRect(xb, top, xb + h, bottom);
    // The diamond on each cap, white while that end is hovered or dragged.
    grixgl.glBindTexture(GL_TEXTURE_2D, anaDiamondTexture);
    grixgl.glEnable(GL_TEXTURE_2D);
    grixgl.glEnable(GL_BLEND);
    grixgl.glEnableClientState(GL_VERTEX_ARRAY);
    const bool leftLit = onLeftCap || (v.barDragging && v.barMode == 2);
    const bool rightLit = onRightCap || (v.barDragging && v.barMode == 3);
    for (const auto& [x, lit] : {std::pair{xa - h / 2, leftLit}, std::pair{xb + h / 2, rightLit}}) {
      const uint8_t grey = lit ? 255 : 0;
      grixgl.glColor4ub(grey, grey, grey, 255);
      Marker(x, (top + bottom) / 2, 8);
      // Flushed once per cap, since the two can differ in colour.
      DrawMarkerVertices();
    }
    grixgl.glDisableClientState(GL_VERTEX_ARRAY);
    grixgl.glDisable(GL_TEXTURE_2D);
    grixgl.glDisable(GL_BLEND);
    return;
  }
  if (!v.barDragging) {
    const bool onBar = mx >= left && mx < right && inY;
    // A held right button belongs to the zoom drag, so the bar ignores presses meanwhile.
    if (s.buttons[2].down || (!onBar && !onLeftCap && !onRightCap)) return;
    if (!s.buttons[0].pressed) return;
    s.buttons[0].pressed = 0;  // taken
    // Distance from the pointer to the thumb's left end. Adding it back to the pointer later gives
    // the moved end, so the thumb does not jump when grabbed.
    v.barGrab = xa - mx;
    // Ends and times as they were at the press. Resizing measures from these, so the opposite end
    // stays put while the scale changes.
    v.barPressXa = xa;
    v.barPressXb = xb;
    v.barPressLeftTime = tL;
    v.barPressRightTime = tR;
    v.barDragging = 1;
    if (onLeftCap)
      v.barMode = 2;
    else if (onRightCap)
      v.barMode = 3;
    else if (mx >= xa && mx <= xb)
      v.barMode = 1;
    else {
      v.barMode = 0;
      // A press beside the thumb scrolls towards the pointer. Negative velocity lowers the offset,
      // which brings later times into view.
      v.scrollVelocity += mx > xa ? -plotWidth : plotWidth;
    }
    return;
  }
  if (v.barMode == 1) {
    // Turns the thumb's left end back into an offset: 80 pixels along a bar 800 wide over 40 s is
    // 4 s, and at scale 100 the offset is -400.
    v.horizontalOffset = -(((mx + v.barGrab - left) / (right - left)) * anaData.longestTime) * v.horizontalScale;
  } else if (v.barMode == 2) {
    const float p = mx + v.barGrab;
    // The left end must stay before the right end in both pixels and time, so the divisor below is
    // positive.
    if (p < v.barPressXb) {
      const float t = (p - left) / (right - left) * anaData.longestTime;
      if (t < v.barPressRightTime) {
        v.horizontalScale = plotWidth / (v.barPressRightTime - t);
        // Clamped before the offset is worked out, because the offset that holds the right-hand
        // time at the plot's edge depends on the final scale.
        AnaClampZoom(anaData, &v, plotWidth);
        v.horizontalOffset = plotWidth - v.barPressRightTime * v.horizontalScale;
      }
    }
  } else if (v.barMode == 3) {
    // The old thumb width plus the moved left end, which is the right end shifted by the same
    // distance as the pointer.
    const float p = (v.barPressXb - v.barPressXa) + mx + v.barGrab;
    const float t = (p - left) / (right - left) * anaData.longestTime;
    if (p > v.barPressXa && t > v.barPressLeftTime) {
      v.horizontalScale = plotWidth / (t - v.barPressLeftTime);
      AnaClampZoom(anaData, &v, plotWidth);
      // Holds the time that was at the left edge when the drag began.
      v.horizontalOffset = -v.barPressLeftTime * v.horizontalScale;
    }
  }
  // Dragging replaces any scroll in progress. Mode 0 keeps its velocity, as that is what performs
  // its scroll.
  if (v.barMode != 0) v.scrollVelocity = 0;
  AnaClampScroll(anaData, &v, plotWidth);
  // Checked last, so the frame of the release still applies the final pointer position. Testing
  // down as well ends a drag whose release event was missed.
  if (s.buttons[0].released || !s.buttons[0].down) v.barDragging = 0;
}

void AnaDrawFrame() {
  // Only the first file is tested here; the hover step below allows for other files without
  // frames.
  if (anaData.files[0].frameCount < 2) {
    AnaShowBackground();
    grix_fatal(anaData.files[0].frameCount == 0 ? "Kivo file had no frames" : "Kivo file had only one frame");
  }
  grix_state& s = State();
  AnaSettings& v = anaSettings;
  const int32_t W = s.client_width, H = s.client_height;

  // State 1 is an open menu and 2 one that has just closed. The extra state clears the keys for
  // one more frame, so the key that closed the menu does not act on the graph.
  if (v.menuState == 1 && !UiMenuOpen(grix_window())) v.menuState = 2;
  // 2. The menu takes the keys while it is open or has just closed; its pick becomes a key press.
  if (v.menuState != 0) {
    for (grix_key& key : s.keys) key = {};
    if (v.menuState == 2) v.menuState = 0;
  }
  // Comes after the keys are cleared, so the pick survives. The range check keeps the index inside
  // 1 to 127.
  if (v.pendingCommand > 0 && v.pendingCommand < 128) {
    s.keys[v.pendingCommand].pressed = 1;
    v.pendingCommand = 0;
  }
  // 9, taken before 3: a press records where it was, so that a press and its release in one frame (a
  // quick click, or a slow frame) are a click in place, not a drag from the previous press.
  if (s.buttons[0].pressed || s.buttons[2].pressed) {
    v.pressX = s.mouse_x;
    v.pressY = s.mouse_y;
  }
  // 3. A right click in place asks for the menu.
  if (s.buttons[2].released && std::abs(s.mouse_x - v.pressX) <= 10 && std::abs(s.mouse_y - v.pressY) <= 10) {
    UiPostMessage(grix_window(), 0x8001, 0, 0);
    // Cleared so that later steps, such as the buttonEvent test, do not see this release.
    s.buttons[2].released = 0;
  }
  // 4. Reference-line keys.
  if (RefLinesActive())
    for (int32_t r = 0; r < 2; ++r)
      if (s.keys[static_cast<uint8_t>(kAnaRefLines[r].key)].pressed) v.refShown[r] = !v.refShown[r];
  // 5, 6, 7.
  const float axisTop = AxisTop();
  const AnaLayout layout = AnaComputeLayout(anaData, W, H);
  const int32_t x0 = layout.x0, x1 = layout.x1, y0 = layout.y0, y1 = layout.y1;
  const float plotWidth = static_cast<float>(layout.PlotWidth());
  const int32_t plotHeight = layout.PlotHeight();
  // Repeated each frame because a resized window changes the plot width and with it the zoom
  // limits.
  AnaClampZoom(anaData, &v, plotWidth);
  // 8. Toggles.
  if (s.keys['B'].pressed) v.bytesPerFrame = !v.bytesPerFrame;
  if (s.keys['G'].pressed) v.grid = !v.grid;
  if (s.keys['T'].pressed) v.clockTimes = !v.clockTimes;
  if (s.keys['A'].pressed) v.showAverage = !v.showAverage;
  if (s.keys['P'].pressed) v.showPeaks = !v.showPeaks;
  if (s.keys[GRIX_KEY_ESCAPE].pressed) v.help = 0;
  if (s.keys[GRIX_KEY_F1].pressed || s.keys['H'].pressed || s.keys['/'].pressed) v.help = !v.help;
  // 10, 11. Keyboard and smooth scrolling.
  const auto pressed = [&](int32_t a, int32_t b) { return s.keys[a].pressed || s.keys[b].pressed; };
  AnaKeyScroll(anaData, &v, plotWidth, pressed(GRIX_KEY_RIGHT, GRIX_KEY_KP_RIGHT), pressed(GRIX_KEY_LEFT, GRIX_KEY_KP_LEFT),
               pressed(GRIX_KEY_HOME, GRIX_KEY_KP_HOME), pressed(GRIX_KEY_END, GRIX_KEY_KP_END));
  const bool buttonEvent = s.buttons[0].pressed || s.buttons[0].released || s.buttons[2].pressed || s.buttons[2].released;
  AnaSmoothScroll(anaData, &v, plotWidth, s.frame_time, buttonEvent);
  // 12, 13. Right-drag zoom.
  if (s.buttons[2].released && std::abs(s.mouse_x - v.pressX) > 10) AnaDragZoom(anaData, &v, layout, v.pressX, s.mouse_x);
  if (s.buttons[2].down && std::abs(s.mouse_x - v.pressX) > 10) {
    // A preview of the range being selected. It is painted before grid and series, so they appear
    // on top, and min and max allow dragging either way.
    grixgl.glColor4ub(93, 94, 89, 255);
    AnaFillRect(static_cast<float>(std::min(s.mouse_x, v.pressX)), static_cast<float>(y0),
                static_cast<float>(std::max(s.mouse_x, v.pressX)), static_cast<float>(y1));
  }
  // 14, 15.
  AnaScrollBar(static_cast<float>(x0), static_cast<float>(H - 25), static_cast<float>(x1), static_cast<float>(H - 5),
               plotWidth, false);
  // Pixels per unit: a plot 600 high with a top of 30000 gives 0.02. The small fallback avoids
  // dividing by zero when there is no data height.
  v.verticalScale = axisTop > 0 ? plotHeight / axisTop : 0.001f;

  // 16. Legend.
  if (anaData.fileCount > 1 && anaData.sameRate) {
    // The 80 pixels are a 50 pixel swatch, a gap of 10 before the name and 20 after the widest
    // name.
    const int32_t columns = std::min(layout.columns, anaData.fileCount), columnWidth = 80 + anaData.widestName;
    for (int32_t f = 0; f < anaData.fileCount; ++f) {
      // Centres the whole block in the window. With three columns, file 4 falls in column 1 of row
      // 1.
      const int32_t bx = (f % columns) * columnWidth - (columns * columnWidth) / 2 + W / 2;
      const int32_t ry = (f / columns) * (kFontHeight + 4);
      Colour(kAnaFileColours[f]);
      AnaDrawText(ANA_FONT_GRAPH, bx + 60, ry + 10, 0, anaData.files[f].name);
      AnaFillRect(bx, ry + kFontHeight / 2 + 10, bx + 50, ry + kFontHeight / 2 + 11);
    }
  }
  // 17, 18. Y axis, grid and labels.
  grixgl.glColor4ub(255, 255, 255, 255);
  AnaFillRect(x0 - 1, y0 - 2, x0 + 1, y1);
  int32_t mantissa;
  const double step = AnaGridStep(axisTop, plotHeight, &mantissa);
  // Normally ends at the plot's top edge; 76 is a bound on the work if the step is too small.
  for (int32_t i = 0; i < 76; ++i) {
    const double value = i * step;
    // Clamped first, because converting a double outside the int range is undefined.
    const int32_t y = y1 + static_cast<int32_t>(std::clamp(-value * v.verticalScale + 0.5, -1e9, 1e9));
    if (y - 1 < y0) break;
    // With a step of 500, odd multiples are skipped: ticks stand at 1000, 2000, 3000 and labels at
    // 2000, 4000.
    if (mantissa == 5 && i % 2 == 1) continue;
    const bool major = mantissa == 5 ? i % 4 == 0 : i % 5 == 0;
    // bool counts as 0 or 1 below, so medium ticks are 4 pixels longer.
    const bool medium = mantissa == 5 ? true : mantissa == 2 ? i % 5 == 0 : i % 10 == 0;
    if (v.grid && i != 0 && (major || medium)) {
      Grey(major ? 90 : 60);
      AnaFillRect(x0, y, x1, y + 1);
    }
    grixgl.glColor4ub(255, 255, 255, 255);
    AnaFillRect(x0 - 5 - 4 * medium, y - 2, x0, y + 1);
    if (major)
      AnaDrawText(ANA_FONT_GRAPH, x0 - 15, y - static_cast<int32_t>(0.66 * kFontHeight), 2,
                  AnaFormatCommas(AnaClampedCount(value)).c_str());
  }
  // 19. Time and frame axes.
  const float tL = -v.horizontalOffset / v.horizontalScale, tR = (plotWidth - v.horizontalOffset) / v.horizontalScale;
  // Files with one common rate share a frame axis; otherwise each file gets a row in its own
  // colour.
  const int32_t frameRows = (anaData.fileCount == 1 || anaData.sameRate) ? 1 : anaData.fileCount;
  // Row -1 is the time axis, which sits directly under the plot.
  for (int32_t r = -1; r < frameRows; ++r) {
    const int32_t y = y1 + (r + 1) * (kFontHeight + 20);
    const bool timeRow = r < 0, shared = frameRows == 1;
    uint8_t rowColour[4] = {255, 255, 255, 255};
    if (!timeRow && !shared) std::copy(kAnaFileColours[r], kAnaFileColours[r] + 4, rowColour);
    Colour(rowColour);
    AnaFillRect(x0 - 1, y - 1, x1, y + 1);
    if (timeRow || shared)
      AnaDrawText(ANA_FONT_GRAPH, x0 - 23, y + 12, 2, timeRow ? "Time:" : "Frame:");
    else
      AnaDrawText(ANA_FONT_GRAPH, x0 - 10, y + 5, 2, anaData.files[r].name);
    const AnaFile& file = anaData.files[std::max(r, 0)];
    double tickStep;
    int32_t every, tickMantissa;
    if (timeRow) {
      tickStep = AnaTimeStep(tR - tL, &every);
      // Called only for the mantissa, which picks the medium ticks; the step itself stays as it
      // is.
      AnaOneTwoFive(tickStep, &tickMantissa);
    } else {
      const double frames = file.framesPerSecond * (tR - tL);
      // Aims at about 30 ticks but never less than one frame apart: 3000 visible frames give a
      // step of around 100.
      tickStep = AnaOneTwoFive(std::max(1.0, frames / 30), &tickMantissa);
      every = AnaLabelInterval(frames / tickStep);
    }
    const double start = timeRow ? tL : tL * file.framesPerSecond;
    // Begins at the first multiple of the step inside the view, so ticks stay attached to the data
    // while scrolling. A left edge at 12.3 s with step 5 starts at i = 3, or 15 s.
    for (int64_t i = static_cast<int64_t>(std::ceil(std::max(0.0, start) / tickStep)), n = 0; n < 76; ++i, ++n) {
      // Frame ticks are converted to seconds too, so both kinds of row share the horizontal
      // mapping.
      const double t = timeRow ? i * tickStep : i * tickStep * file.secondsPerFrame;
      const int32_t x = static_cast<int32_t>(std::clamp(t * v.horizontalScale + v.horizontalOffset + 0.5, -1e9, 1e9));
      if (x0 + 1 + x > x1) break;
      const bool labelled = i % every == 0;
      const bool medium = tickMantissa == 5 ? i % 2 == 0 : tickMantissa == 2 ? i % 5 == 0 : i % 10 == 0;
      // Only the time row draws vertical grid lines, so rows with different frame rates do not add
      // competing ones.
      if (timeRow && v.grid && i != 0 && (labelled || medium)) {
        Grey(labelled ? 90 : 60);
        AnaFillRect(x0 + x, y0, x0 + x + 1, y1);
      }
      Colour(rowColour);
      AnaFillRect(x0 - 1 + x, y, x0 + 2 + x, y + 5 + 4 * (medium || labelled));
      if (!labelled) continue;
      // Times get one decimal once labels are less than a second apart. Frame labels count from 1,
      // so index 0 reads "1".
      const std::string label =
          timeRow ? AnaFormatTime(t, every * tickStep < 1 ? 1 : 0, anaData.longestTime, v.clockTimes)
                  : AnaFormatCommas(AnaClampedCount(i * tickStep + 1));
      AnaDrawText(ANA_FONT_GRAPH, x0 + x, y + 12, 1, label.c_str());
    }
  }
  // 20. Y-axis title.
  grixgl.glColor4ub(255, 255, 255, 255);
  AnaDrawTextVertical(ANA_FONT_GRAPH, x0 - 170, (y0 + y1) / 2, 1, v.bytesPerFrame ? "Bytes per Frame" : "Bytes per Second");
  // 21. Reference lines.
  if (RefLinesActive())
    for (int32_t r = 0; r < 2; ++r) {
      if (!v.refShown[r]) continue;
      const AnaRefLine& line = kAnaRefLines[r];
      // On the per-frame axis the rate is multiplied by the duration of one frame, as in AxisTop.
      const float value = line.rate * (v.bytesPerFrame ? anaData.files[0].secondsPerFrame : 1.0f);
      const float y = y1 - value * v.verticalScale;
      const int32_t ly = static_cast<int32_t>(y - 0.66f * kFontHeight);
      // Paints over axis numbers behind the label so it stays readable. The left edge starts a
      // font height further in, to spare the vertical title.
      grixgl.glColor4ub(39, 40, 34, 255);
      AnaFillRect(x0 - 168 + kFontHeight, ly, x0 - 12, static_cast<int32_t>(ly + 1.333f * kFontHeight));
      grixgl.glColor4ub(line.r, line.g, line.b, line.a);
      AnaDrawText(ANA_FONT_GRAPH, x0 - 20, ly, 2, line.label);
      AnaFillRect(x0 - 9, y, x1, y + 1);
    }
  // 22, 23, 24. The plot, clipped.
  grixgl.glMatrixMode(GL_MODELVIEW);
  grixgl.glLoadIdentity();
  // Moves the origin to the plot's bottom left corner, which the peak lines and AnaDrawSeries rely
  // on.
  grixgl.glTranslatef(static_cast<float>(x0), static_cast<float>(y1), 0);
  grixgl.glEnable(GL_SCISSOR_TEST);
  // Scissor rows count up from the window's bottom; the extra -1 takes in row y1 itself. Sizes are
  // held at 0 because GL rejects negative ones.
  grixgl.glScissor(x0, H - y1 - 1, std::max(0, layout.PlotWidth()), std::max(0, plotHeight));
  if (v.showPeaks) {
    for (int32_t f = 0; f < anaData.fileCount; ++f) {
      // largestFrame is in bytes, so on the per-second axis it is multiplied by the file's own
      // frame rate.
      const float value = anaData.files[f].largestFrame * (v.bytesPerFrame ? 1.0f : anaData.files[f].framesPerSecond);
      grixgl.glEnable(GL_BLEND);
      Colour(kAnaFileColours[f], 192);
      AnaFillRect(0, -value * v.verticalScale, plotWidth, -value * v.verticalScale + 1);
      grixgl.glDisable(GL_BLEND);
    }
  }
  AnaDrawSeries(plotWidth);
  grixgl.glDisable(GL_SCISSOR_TEST);
  // The remaining steps use window coordinates again.
  grixgl.glLoadIdentity();
  // 25. Hover marker and the double-click selection.
  if (!s.buttons[2].down && !v.barDragging) {
    int32_t placed[ANA_MAX_FILES];
    for (int32_t f = 0; f < anaData.fileCount; ++f) {
      // -1 stands for no frame and puts the line at -500, outside the window. A double click then
      // stores -1, which means not selected.
      const int32_t frame = anaData.files[f].frameCount ? AnaHoverFrame(anaData, v, layout, f, s.mouse_x) : -1;
      int32_t x = frame < 0 ? -500
                            : static_cast<int32_t>(v.horizontalScale * anaData.series[f].points[frame].time +
                                                   v.horizontalOffset + x0);
      for (int32_t e = 0; e < f; ++e)
        if (placed[e] == x) ++x;
      placed[f] = x;
      if (anaData.sameRate && anaData.fileCount > 1)
        grixgl.glColor4ub(255, 255, 255, 255);
      else
        Colour(kAnaFileColours[f]);
      AnaFillRect(x - 1, y0, x, y1);
      if (s.buttons[0].double_clicked) v.selected[f] = frame;
    }
  } else if (s.buttons[2].down) {
    // Holding the right button drops the selection of all files.
    for (int32_t& selected : v.selected) selected = -1;
  }
  // 26. The statistics boxes, gone once the mouse moves away from where it was pressed.
  if (v.selected[0] >= 0) {
    AnaStatBox boxes[ANA_MAX_FILES + 1];
    int32_t count = 0;
    for (int32_t f = 0; f < anaData.fileCount; ++f) {
      const int32_t frame = v.selected[f];
      // Skips files with nothing selected and indices beyond their points, so count can be smaller
      // than fileCount.
      if (frame < 0 || frame >= anaData.files[f].frameCount) continue;
      const AnaPoint& p = anaData.series[f].points[frame];
      const int32_t x = static_cast<int32_t>(std::clamp(p.time * v.horizontalScale + v.horizontalOffset, -1e9f, 1e9f)) + x0;
      // Points scrolled out past the left edge get no box.
      if (x < x0 - 1) continue;
      const float fps = anaData.files[f].framesPerSecond;
      const double value = p.value * (v.bytesPerFrame ? 1.0f : fps);
      AnaStatBox& b = boxes[count++];
      b = {x, static_cast<int32_t>(std::clamp(-value * v.verticalScale, -1e9, 1e9)) + y1, 0, p.time, frame,
           static_cast<int64_t>(p.value), static_cast<int64_t>(AnaClampedCount(static_cast<double>(p.value) * fps)),
           {kAnaFileColours[f][0], kAnaFileColours[f][1], kAnaFileColours[f][2], kAnaFileColours[f][3]}, false};
    }
    AnaDrawFrameStats(boxes, count, y1);
  }
  // Clearing the first entry is enough, since the test above hides all boxes when it is negative.
  if (std::hypot(s.mouse_x - v.pressX, s.mouse_y - v.pressY) > 10) v.selected[0] = -1;
  // 27. Wheel zoom.
  if (s.wheel != 0) AnaWheelZoom(anaData, &v, layout, s.mouse_x, s.wheel);
  // 28. Left-drag pan.
  if (s.buttons[0].down && !v.barDragging) {
    // The press point moves along with the pan, so horizontal panning does not count as moving
    // away and the boxes stay open.
    v.pressX += s.mouse_dx;
    v.horizontalOffset += s.mouse_dx;
    AnaClampScroll(anaData, &v, plotWidth);
  }
  // 29.
  AnaScrollBar(static_cast<float>(x0), static_cast<float>(H - 25), static_cast<float>(x1), static_cast<float>(H - 5),
               plotWidth, true);
  // Comes last so that the help lies over the graph.
  AnaDrawHelp(y0);
}
