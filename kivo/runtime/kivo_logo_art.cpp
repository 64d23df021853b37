// The logo's artwork, drawn in design units and encoded into the path stream at compile time.
//
// The picture: a white rounded frame with a column of film perforations down each side; in the
// upper part a colour wheel of twelve gradient segments on a grey ring inside a thin white ring,
// with a white play triangle on a grey disc at its centre; below it a grey banner, joined to the
// wheel by a grey stand, carrying the white letters K I V O over a white underline.
#include "kivo/runtime/kivo_logo_art.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr double Sine(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a < -kPi) a += 2 * kPi;
  double term = a, sum = a;
  for (int n = 1; n < 14; ++n) {
    term *= -a * a / ((2.0 * n) * (2.0 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr double Cosine(double a) { return Sine(a + kPi / 2); }
constexpr double Radians(double degrees) { return degrees * kPi / 180; }
constexpr int32_t Round(double v) { return v >= 0 ? int32_t(v + 0.5) : -int32_t(-v + 0.5); }

struct Rgb {
  uint8_t r, g, b;
};

// Hue in degrees, saturation and value 0..1.
constexpr Rgb FromHsv(double hue, double saturation, double value) {
  while (hue >= 360) hue -= 360;
  double c = value * saturation;
  double h = hue / 60;
  double m = h;
  while (m >= 2) m -= 2;
  double x = c * (1 - (m > 1 ? m - 1 : 1 - m));
  double r = 0, g = 0, b = 0;
  if (h < 1) r = c, g = x;
  else if (h < 2) r = x, g = c;
  else if (h < 3) g = c, b = x;
  else if (h < 4) g = x, b = c;
  else if (h < 5) r = x, b = c;
  else r = c, b = x;
  double base = value - c;
  return {uint8_t(Round((r + base) * 255)), uint8_t(Round((g + base) * 255)), uint8_t(Round((b + base) * 255))};
}

struct Point {
  double x, y;
};

struct StreamWriter : LogoStreamBytes<4096> {
  int32_t x = 0, y = 0;  // current point of the shape being written

  constexpr void Stop(uint32_t position, Rgb colour) {
    Byte(position);
    Byte(colour.r);
    Byte(colour.g);
    Byte(colour.b);
  }
  constexpr void SolidPaint(Rgb colour) {
    Byte(1);
    Stop(0, colour);
  }
  // A five-stop gradient along a horizontal axis.
  constexpr void HorizontalGradient(int32_t x0, int32_t x1, int32_t axisY, const Rgb (&colours)[5]) {
    constexpr uint32_t kPositions[5] = {0, 64, 128, 191, 255};
    Byte(5);
    Signed(x0);
    Signed(axisY);
    Signed(x1);
    Signed(axisY);
    for (int i = 0; i < 5; ++i) Stop(kPositions[i], colours[i]);
  }

  constexpr void BeginShape(uint32_t paint, bool evenOdd) {
    Byte(paint | (evenOdd ? 0x80 : 0));
    x = y = 0;
  }
  constexpr void EndShape() { Byte(0); }
  constexpr void Step(int32_t toX, int32_t toY) {
    Signed(toX - x);
    Signed(toY - y);
    x = toX;
    y = toY;
  }
  constexpr void MoveTo(Point p) {
    Byte(1);
    Step(Round(p.x), Round(p.y));
  }
  constexpr void LineTo(Point p) {
    Byte(2);
    Step(Round(p.x), Round(p.y));
  }
  constexpr void CubicTo(Point c1, Point c2, Point end) {
    Byte(3);
    Step(Round(c1.x), Round(c1.y));
    Step(Round(c2.x), Round(c2.y));
    Step(Round(end.x), Round(end.y));
  }

  template <int N>
  constexpr void Polygon(const Point (&points)[N]) {
    MoveTo(points[0]);
    for (int i = 1; i < N; ++i) LineTo(points[i]);
  }
  constexpr void RoundedRect(double x0, double y0, double x1, double y1, double r) {
    double k = 0.5522847498 * r;
    MoveTo({x0 + r, y0});
    LineTo({x1 - r, y0});
    CubicTo({x1 - r + k, y0}, {x1, y0 + r - k}, {x1, y0 + r});
    LineTo({x1, y1 - r});
    CubicTo({x1, y1 - r + k}, {x1 - r + k, y1}, {x1 - r, y1});
    LineTo({x0 + r, y1});
    CubicTo({x0 + r - k, y1}, {x0, y1 - r + k}, {x0, y1 - r});
    LineTo({x0, y0 + r});
    CubicTo({x0, y0 + r - k}, {x0 + r - k, y0}, {x0 + r, y0});
  }
  constexpr void Circle(Point c, double r) {
    double k = 0.5522847498 * r;
    MoveTo({c.x + r, c.y});
    CubicTo({c.x + r, c.y + k}, {c.x + k, c.y + r}, {c.x, c.y + r});
    CubicTo({c.x - k, c.y + r}, {c.x - r, c.y + k}, {c.x - r, c.y});
    CubicTo({c.x - r, c.y - k}, {c.x - k, c.y - r}, {c.x, c.y - r});
    CubicTo({c.x + k, c.y - r}, {c.x + r, c.y - k}, {c.x + r, c.y});
  }
  // The ring between two radii from angle a0 to a1 (degrees, clockwise on screen), each arc one cubic.
  constexpr void RingSegment(Point c, double inner, double outer, double a0, double a1) {
    double t0 = Radians(a0), t1 = Radians(a1);
    double quarter = (t1 - t0) / 4;
    double handle = 4.0 / 3.0 * Sine(quarter) / Cosine(quarter);
    auto at = [&](double r, double t) { return Point{c.x + r * Cosine(t), c.y + r * Sine(t)}; };
    auto along = [&](Point p, double r, double t, double sign) {
      return Point{p.x - sign * handle * r * Sine(t), p.y + sign * handle * r * Cosine(t)};
    };
    Point outer0 = at(outer, t0), outer1 = at(outer, t1), inner0 = at(inner, t0), inner1 = at(inner, t1);
    MoveTo(outer0);
    CubicTo(along(outer0, outer, t0, 1), along(outer1, outer, t1, -1), outer1);
    LineTo(inner1);
    CubicTo(along(inner1, inner, t1, -1), along(inner0, inner, t0, 1), inner0);
  }
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGrey{57, 57, 57};

constexpr Point kWheelCentre{12311, 10300};
constexpr double kWheelWhiteOuter = 8300, kWheelWhiteInner = 7900;
constexpr double kSegmentOuter = 7500, kSegmentInner = 4400;
constexpr double kGreyRingInner = 4000, kCentreDisc = 3600;

// Segment i of the colour wheel covers 26 of its 30 degrees, starting at the top.
constexpr double SegmentStart(int i) { return -90 + i * 30 + 2; }

constexpr StreamWriter DrawLogo() {
  StreamWriter w;
  w.Signed(kLogoDesignWidth);
  w.Signed(kLogoDesignHeight);

  w.Byte(kLogoPaintCount);
  w.SolidPaint(kWhite);
  w.SolidPaint(kGrey);
  for (int i = 0; i < 12; ++i) {
    double a0 = SegmentStart(i), a1 = a0 + 26;
    double left = 1e9, right = -1e9;
    for (double r : {kSegmentInner, kSegmentOuter}) {
      for (double a : {a0, (a0 + a1) / 2, a1}) {
        double x = kWheelCentre.x + r * Cosine(Radians(a));
        left = x < left ? x : left;
        right = x > right ? x : right;
      }
    }
    Rgb colours[5];
    for (int s = 0; s < 5; ++s) colours[s] = FromHsv(i * 30 + s * 7.5, 0.85, 1.0);
    w.HorizontalGradient(Round(left), Round(right), Round(kWheelCentre.y), colours);
  }

  w.Byte(kLogoShapeCount);
  // 0-3 white: frame, perforations left and right, the ring around the wheel.
  w.BeginShape(0, true);
  w.RoundedRect(0, 0, kLogoDesignWidth, kLogoDesignHeight, 2600);
  w.RoundedRect(450, 450, kLogoDesignWidth - 450, kLogoDesignHeight - 450, 2150);
  w.EndShape();
  for (double left : {900.0, kLogoDesignWidth - 2000.0}) {
    w.BeginShape(0, true);
    for (int i = 0; i < 10; ++i) w.RoundedRect(left, 1300 + i * 2335, left + 1100, 2600 + i * 2335, 250);
    w.EndShape();
  }
  w.BeginShape(0, true);
  w.Circle(kWheelCentre, kWheelWhiteOuter);
  w.Circle(kWheelCentre, kWheelWhiteInner);
  w.EndShape();

  // 4-8 grey: the wheel's ring, the banner, the stand, a band along the top, the centre disc.
  w.BeginShape(1, true);
  w.Circle(kWheelCentre, kWheelWhiteInner);
  w.Circle(kWheelCentre, kGreyRingInner);
  w.EndShape();
  w.BeginShape(1, true);
  w.RoundedRect(3200, 19300, kLogoDesignWidth - 3200, 23300, 1200);
  w.EndShape();
  w.BeginShape(1, true);
  w.Polygon<4>({{10311, 18400}, {14311, 18400}, {15311, 19400}, {9311, 19400}});
  w.EndShape();
  w.BeginShape(1, true);
  w.RoundedRect(3200, 900, kLogoDesignWidth - 3200, 1500, 300);
  w.EndShape();
  w.BeginShape(1, true);
  w.Circle(kWheelCentre, kCentreDisc);
  w.EndShape();

  // 9-20: the colour wheel, one gradient each.
  for (int i = 0; i < 12; ++i) {
    w.BeginShape(2 + i, false);
    w.RingSegment(kWheelCentre, kSegmentInner, kSegmentOuter, SegmentStart(i), SegmentStart(i) + 26);
    w.EndShape();
  }

  // 21-26 white: play triangle, K I V O, underline.
  constexpr double c = 12311, top = 19900, bottom = 22500, mid = (top + bottom) / 2;
  w.BeginShape(0, true);
  w.Polygon<3>({{kWheelCentre.x - 1300, kWheelCentre.y - 1900},
                {kWheelCentre.x + 2000, kWheelCentre.y},
                {kWheelCentre.x - 1300, kWheelCentre.y + 1900}});
  w.EndShape();
  double x = c - 5350;
  w.BeginShape(0, true);
  w.Polygon<11>({{x, top}, {x + 800, top}, {x + 800, mid - 350}, {x + 1750, top}, {x + 2700, top},
                 {x + 1450, mid}, {x + 2700, bottom}, {x + 1750, bottom}, {x + 800, mid + 350},
                 {x + 800, bottom}, {x, bottom}});
  w.EndShape();
  x += 2700 + 600;
  w.BeginShape(0, true);
  w.Polygon<4>({{x, top}, {x + 800, top}, {x + 800, bottom}, {x, bottom}});
  w.EndShape();
  x += 800 + 600;
  w.BeginShape(0, true);
  w.Polygon<7>({{x, top}, {x + 900, top}, {x + 1400, bottom - 900}, {x + 1900, top}, {x + 2800, top},
                {x + 1850, bottom}, {x + 950, bottom}});
  w.EndShape();
  x += 2800 + 600;
  w.BeginShape(0, true);
  w.RoundedRect(x, top, x + 2600, bottom, 1100);
  w.RoundedRect(x + 800, top + 750, x + 1800, bottom - 750, 400);
  w.EndShape();
  w.BeginShape(0, true);
  w.RoundedRect(c - 5350, 22700, c + 5350, 22950, 125);
  w.EndShape();
  return w;
}

constexpr StreamWriter kLogo = DrawLogo();
static_assert(kLogo.size < sizeof(kLogo.bytes), "the logo's stream outgrew its buffer");

}  // namespace

std::span<const uint8_t> LogoPathStream() { return {kLogo.bytes, kLogo.size}; }
