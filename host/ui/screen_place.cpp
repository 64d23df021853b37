// Stored window places brought back onto a screen that is there now.
#include <algorithm>
#include <cstdint>

#include "host/ui/ui.h"
#include "host/ui/ui_backend.h"

namespace {

// The overlap of two rectangles in pixels, in 64 bits: stored values may be anything.
int64_t Overlap(const UiRect& a, const UiRect& b) {
  const int64_t left = std::max<int64_t>(a.x, b.x), right = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
  const int64_t top = std::max<int64_t>(a.y, b.y), bottom = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
  return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

// One axis: a length held to [min, room] (min wins over a smaller room) and a start moved so that
// start .. start + length lies in from .. from + room where it fits, else at from.
void FitAxis(int32_t* start, int32_t* length, int32_t from, int32_t room, int32_t min) {
  const int64_t size = std::max<int64_t>(std::min<int64_t>(*length, room), std::max(min, 1));
  const int64_t last = int64_t{from} + room - size;
  *start = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(*start, last), from));
  *length = static_cast<int32_t>(size);
}

}  // namespace

UiRect UiFitIntoArea(const UiRect& place, const UiRect& area, const UiFrameExtents& frame, int32_t minW, int32_t minH) {
  // The client area may use the work area less the frame round it.
  const int32_t roomX = area.x + frame.left, roomY = area.y + frame.top;
  const int32_t roomW = std::max(area.w - frame.left - frame.right, 1), roomH = std::max(area.h - frame.top - frame.bottom, 1);
  UiRect fitted = place;
  FitAxis(&fitted.x, &fitted.w, roomX, roomW, minW);
  FitAxis(&fitted.y, &fitted.h, roomY, roomH, minH);
  return fitted;
}

UiRect UiPlaceOnScreen(const UiRect& place, int32_t minW, int32_t minH) {
  std::vector<UiRect> areas;
  UiFrameExtents frame;
  if (!UiIsHeadless()) {
    areas = UiSdlWorkAreas();
    frame = UiSdlFrameExtents();
  }
  // The primary screen's area comes first; it takes a place that lies on no screen.
  UiRect best = areas.empty() ? UiWorkArea(UI_NO_WINDOW) : areas.front();
  int64_t bestOverlap = 0;
  for (const UiRect& area : areas)
    if (const int64_t overlap = Overlap(place, area); overlap > bestOverlap) best = area, bestOverlap = overlap;
  return UiFitIntoArea(place, best, frame, minW, minH);
}
