// The older format's logo artwork, written in the logo's shape stream at compile time.
//
// The picture, after the KRVVID icon: a dark strip of film with a column of perforations down each
// side (one hole drawn once and repeated), a light-edged orange frame lit from the upper middle by a
// radial highlight that stays inside the frame (the frame writes the mask plane), and a white letter
// K whose strokes glow with a chain of soft ellipses.
#include "korvane/korva_logo.h"

#include "kivo/runtime/kivo_logo_art.h"

namespace {

constexpr int32_t kViewWidth = 5140, kViewHeight = 4530;

struct ShapeWriter : LogoStreamBytes<2048> {
  int32_t x = 0, y = 0;  // running point of the path being written

  constexpr void Group(uint32_t colour, uint32_t opacity, uint32_t maskFlags, uint32_t paths) {
    Byte(0);
    Byte(colour);
    Byte(opacity);
    Byte(maskFlags);
    Byte(paths);
  }
  constexpr void BeginPath(bool evenOdd) {
    Byte(evenOdd ? 1 : 0);
    x = y = 0;
  }
  constexpr void EndPath() { Signed(0); }
  constexpr void Step(int32_t toX, int32_t toY) {
    Signed(toX - x);
    Signed(toY - y);
    x = toX;
    y = toY;
  }
  constexpr void MoveTo(int32_t px, int32_t py) {
    Signed(1);
    Step(px, py);
  }
  constexpr void LineTo(int32_t px, int32_t py) {
    Signed(2);
    Step(px, py);
  }
  constexpr void CubicTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
    Signed(3);
    Step(x1, y1);
    Step(x2, y2);
    Step(x3, y3);
  }
  // A rectangle with quarter-circle corners of radius r, each one cubic.
  constexpr void RoundedRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r) {
    const int32_t k = r * 5523 / 10000;
    MoveTo(x0 + r, y0);
    LineTo(x1 - r, y0);
    CubicTo(x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r);
    LineTo(x1, y1 - r);
    CubicTo(x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1);
    LineTo(x0 + r, y1);
    CubicTo(x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r);
    LineTo(x0, y0 + r);
    CubicTo(x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0);
  }
  constexpr void Reference(uint32_t path, int32_t dx, int32_t dy) {
    Byte(0x80);
    Unsigned(path);
    Signed(dx);
    Signed(dy);
  }
  constexpr void Glow(uint32_t colour, uint32_t opacity, int32_t cx, int32_t cy, int32_t rx, int32_t ry,
                      uint32_t degrees) {
    Byte(2);
    Byte(colour);
    Byte(opacity);
    Signed(cx);
    Signed(cy);
    Signed(rx);
    Signed(ry);
    Byte(degrees);
  }
};

enum Colour : uint8_t { kStrip, kHole, kEdge, kOrange, kLight, kWhite, kGold, kColourCount };
constexpr uint8_t kPalette[kColourCount][3] = {
    {0x1c, 0x1c, 0x1c}, {0x4a, 0x4a, 0x4a}, {0xf0, 0xb2, 0x7a}, {0xd2, 0x69, 0x1e},
    {0xff, 0xd8, 0xa8}, {0xff, 0xff, 0xff}, {0xff, 0xe6, 0x80}};

constexpr int32_t kHoleRows = 8, kHolePitch = 540, kHoleTop = 220, kHoleHeight = 300;
constexpr int32_t kLeftHoles = 170, kRightHoles = 4670, kHoleWidth = 300;

// The letter K: stem, upper and lower arm.
constexpr int32_t kStemLeft = 1750, kStemRight = 2200, kLetterTop = 950, kLetterBottom = 3580;
constexpr int32_t kLetterMiddle = (kLetterTop + kLetterBottom) / 2;

constexpr ShapeWriter DrawLogo() {
  ShapeWriter w;
  w.Signed(kViewWidth);
  w.Signed(kViewHeight);
  w.Byte(kColourCount);
  for (const auto& colour : kPalette) {
    for (uint8_t c : colour) w.Byte(c);
  }

  constexpr int32_t kGlowCount = 2 * 10 + 12;
  w.Signed(6 + kGlowCount);

  // Path 0: the strip.
  w.Group(kStrip, 255, 0, 1);
  w.BeginPath(false);
  w.RoundedRect(0, 0, kViewWidth, kViewHeight, 300);
  w.EndPath();

  // Path 1: the top left hole, repeated down both columns.
  w.Group(kHole, 255, 0, 2 * kHoleRows);
  w.BeginPath(false);
  w.RoundedRect(kLeftHoles, kHoleTop, kLeftHoles + kHoleWidth, kHoleTop + kHoleHeight, 60);
  w.EndPath();
  for (int32_t row = 0; row < kHoleRows; ++row) {
    if (row) w.Reference(1, 0, row * kHolePitch);
    w.Reference(1, kRightHoles - kLeftHoles, row * kHolePitch);
  }

  // Paths 2 and 3: the frame's light edge, then the orange inside, which becomes the mask.
  w.Group(kEdge, 255, 0, 1);
  w.BeginPath(false);
  w.RoundedRect(700, 250, 4440, 4280, 120);
  w.EndPath();
  w.Group(kOrange, 255, 2, 1);
  w.BeginPath(false);
  w.RoundedRect(770, 320, 4370, 4210, 80);
  w.EndPath();

  // The highlight, masked by the frame: kind 1, flag bit 0.
  w.Byte(1);
  w.Byte(1);
  w.Signed(2570);
  w.Signed(1500);
  w.Signed(2300);
  w.Signed(1700);
  w.Byte(0);
  w.Byte(3);
  constexpr uint8_t kStops[3][3] = {{0, kLight, 170}, {150, kLight, 60}, {255, kOrange, 0}};
  for (const auto& stop : kStops) {
    for (uint8_t b : stop) w.Byte(b);
  }

  // Paths 4 to 6: the letter's stem and arms.
  w.Group(kWhite, 255, 0, 3);
  w.BeginPath(false);
  w.MoveTo(kStemLeft, kLetterTop);
  w.LineTo(kStemRight, kLetterTop);
  w.LineTo(kStemRight, kLetterBottom);
  w.LineTo(kStemLeft, kLetterBottom);
  w.EndPath();
  w.BeginPath(false);
  w.MoveTo(kStemRight, kLetterMiddle - 250);
  w.LineTo(3300, kLetterTop);
  w.LineTo(3850, kLetterTop);
  w.LineTo(kStemRight, kLetterMiddle + 330);
  w.EndPath();
  w.BeginPath(false);
  w.MoveTo(2550, kLetterMiddle - 120);
  w.LineTo(3900, kLetterBottom);
  w.LineTo(3330, kLetterBottom);
  w.LineTo(2250, kLetterMiddle + 260);
  w.EndPath();

  // Glows: ten down the stem on both sides, twelve along the arms, tilted with them.
  for (int32_t i = 0; i < 10; ++i) {
    const int32_t cy = kLetterTop + 130 + i * (kLetterBottom - kLetterTop - 260) / 9;
    w.Glow(kGold, 110, kStemLeft - 40, cy, 150, 190, 0);
    w.Glow(kGold, 80, kStemRight + 40, cy, 120, 170, 0);
  }
  for (int32_t i = 0; i < 6; ++i) {
    w.Glow(kLight, 120, 2400 + i * 260, kLetterMiddle - 380 - i * 240, 230, 90, 138);
    w.Glow(kLight, 120, 2600 + i * 240, kLetterMiddle + 220 + i * 240, 230, 90, 42);
  }
  return w;
}

constexpr ShapeWriter kLogo = DrawLogo();
static_assert(kLogo.size < sizeof(kLogo.bytes), "the logo's stream outgrew its buffer");

}  // namespace

std::span<const uint8_t> KorvaLogoStream() { return {kLogo.bytes, kLogo.size}; }
