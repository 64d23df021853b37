/*
 * Picks the next exponent to try from the sizes measured so far, one call at a time. Start clears
 * the per-search state and makes the first proposal; the caller codes at that scale and hands the
 * size to Add, which stores it, updates the slope and runs Step. Step resumes from the saved state
 * and moves through states until it has a proposal or gives up. Hitting the target does not end
 * the search, so the caller decides when a size is close enough.
 */
#include "kivo/encode/kivo2_rate_model.h"

#include <algorithm>
#include <cmath>

namespace {

// log2 of a byte count; counts below one byte count as one.
double Log2Bytes(double bytes) { return std::log2(std::max(bytes, 1.0)); }

double ClampQuality(double e) { return std::clamp(e, kKivo2QualityMin, kKivo2QualityMax); }

// The midpoint of the bracket: the step every interpolation falls back to when it would divide by 0,
// give no finite number or leave the bracket.
double Bisect(const Kivo2EncRateModel& m) { return (m.a + m.b) / 2; }

double InBracketOr(const Kivo2EncRateModel& m, double e) {
  const double lo = std::min(m.a, m.b), hi = std::max(m.a, m.b);
  return std::isfinite(e) && e >= lo && e <= hi ? e : Bisect(m);
}

// Positive means too many bytes; being a log2 difference, 1 is twice the target.
double Error(const Kivo2EncRateModel& m, int trial) { return m.trials[trial][1] - m.target; }

// Takes the slope across the newest trial's nearest neighbours in exponent, with the trial itself
// standing in for a missing side. Sizes 11 at -3 and 12.2 at -1 give 0.6. A first trial has no
// neighbours and leaves the slope alone.
void UpdateSlope(Kivo2EncRateModel* m) {
  const int t = m->count - 1;
  const double q = m->trials[t][0];
  // One log2 step above the floor is twice the smallest frame; lower points below that are left
  // out of the slope.
  const double f = m->floor[m->kind] + 1;
  int lo = -1, hi = -1;
  for (int i = 0; i < t; ++i) {
    const double qi = m->trials[i][0];
    if (qi < q && m->trials[i][1] >= f && (lo < 0 || qi > m->trials[lo][0])) lo = i;
    if (qi > q && (hi < 0 || qi < m->trials[hi][0])) hi = i;
  }
  const int g = lo >= 0 ? lo : t, h = hi >= 0 ? hi : t;
  if (g == h || m->trials[g][1] <= f) return;
  const double slope = (m->trials[h][1] - m->trials[g][1]) / (m->trials[h][0] - m->trials[g][0]);
  // A flat or falling size curve says nothing usable about the next step: keep the old estimate.
  if (std::isfinite(slope) && slope > 0) m->slope = slope;
}

}  // namespace

Kivo2EncRateModel* Kivo2EncRateModelCreate(double size0, double size1) {
  auto* m = new Kivo2EncRateModel{};
  m->floor[0] = Log2Bytes(size0);
  m->floor[1] = Log2Bytes(size1);
  m->last = -3.0;
  m->slope = 0.6;
  return m;
}

void Kivo2EncRateModelFree(Kivo2EncRateModel* model) { delete model; }

int Kivo2EncQualitySearchStart(Kivo2EncRateModel* model, int kind, double targetBytes) {
  model->kind = kind != 0 ? 1 : 0;
  model->target = Log2Bytes(targetBytes);
  model->count = 0;
  model->state = 0;
  return Kivo2EncQualitySearchStep(model);
}

double Kivo2EncQualityScale(const Kivo2EncRateModel* model) { return std::exp2(model->proposal); }

int Kivo2EncQualitySearchAdd(Kivo2EncRateModel* model, double scale, double bytes) {
  // The table is full, so this try is not stored and the search ends.
  if (model->count >= kKivo2RateTrials) {
    model->state = 10;
    return 0;
  }
  const double q = std::log2(scale);
  model->trials[model->count][0] = q;
  model->trials[model->count][1] = Log2Bytes(bytes);
  ++model->count;
  model->last = q;
  UpdateSlope(model);
  return Kivo2EncQualitySearchStep(model);
}

int Kivo2EncQualitySearchStep(Kivo2EncRateModel* m) {
  const double floor = m->floor[m->kind];
  if (m->count > 0) {
    if (m->state == 10) return 0;
    const double err = Error(*m, m->count - 1);
    if ((m->proposal <= kKivo2QualityMin && err > 0) || (m->proposal >= kKivo2QualityMax && err < 0)) {
      m->state = 10;
      return 0;
    }
  }
  for (;;) {
    switch (m->state) {
      case 0:
        if (m->target >= floor) {
          m->proposal = m->last;
          m->state = 1;
        } else {
          // This target is out of reach, so the lowest quality gets a single try: with state 10
          // set, the following Add returns 0.
          m->proposal = kKivo2QualityMin;
          m->state = 10;
        }
        return 1;
      case 1: {
        const double b0 = m->trials[0][1];
        double u = 2;
        // With target 12, size 12.6 and slope 0.6, u is -1, so -3 is followed by -4. A small frame
        // near the floor takes the fixed step of 2 instead.
        if (b0 > m->target || b0 > floor + 1) u = (m->target - b0) / m->slope;
        m->proposal = ClampQuality(m->last + u);
        m->state = 2;
        return 1;
      }
      case 2: {
        const double e0 = Error(*m, 0), e1 = Error(*m, 1);
        const double q0 = m->trials[0][0], q1 = m->trials[1][0];
        if (e0 < 0 && e1 < 0) {
          m->state = 3;
          break;
        }
        if (e0 > 0 && e1 > 0) {
          // Both tries were too big, so the lower end is assumed, not measured: -12 is taken to
          // give the smallest frame.
          m->a = kKivo2QualityMin;
          m->fa = floor - m->target;
          m->b = q0 < q1 ? q0 : q1;
          m->fb = q0 < q1 ? e0 : e1;
        } else {
          const bool firstLower = q0 < q1;
          m->a = firstLower ? q0 : q1;
          m->fa = firstLower ? e0 : e1;
          m->b = firstLower ? q1 : q0;
          m->fb = firstLower ? e1 : e0;
        }
        m->state = 4;
        break;
      }
      case 3: {
        const int t = m->count - 1;
        if (Error(*m, t) > 0) {
          m->a = m->trials[t - 1][0];
          m->fa = Error(*m, t - 1);
          m->b = m->trials[t][0];
          m->fb = Error(*m, t);
          m->state = 4;
          break;
        }
        m->proposal = m->count == 2 ? ClampQuality(m->last + 2) : kKivo2QualityMax;
        return 1;
      }
      case 4:  // false position
        m->c = InBracketOr(*m, m->b - (m->b - m->a) * m->fb / (m->fb - m->fa));
        m->proposal = m->c;
        m->state = 5;
        return 1;
      case 5:
      case 7:
        // Relies on the newest trial being the one coded at c.
        m->fc = Error(*m, m->count - 1);
        m->state = 8;
        break;
      case 8: {
        const double a = m->a, b = m->b, c = m->c, fa = m->fa, fb = m->fb, fc = m->fc;
        bool quadratic = false;
        // The quadratic divides by each difference of errors, so all three must differ.
        if (fa != fc && fb != fc && fa != fb) {
          const double d = a * fb * fc / ((fa - fb) * (fa - fc)) + b * fa * fc / ((fb - fc) * (fb - fa)) +
                           c * fa * fb / ((fc - fb) * (fc - fa));
          if (a < d && d < b) {
            m->d = d;
            quadratic = true;
          }
        }
        if (!quadratic) {
          // Uses the pair around the sign change. Errors -1, -1, 1 at 0, 2, 4 pick c and b and
          // give 3.
          const double secant = fc * fa < 0 ? c - (c - a) * fc / (fc - fa) : b - (b - c) * fb / (fb - fc);
          m->d = InBracketOr(*m, secant);
        }
        m->proposal = m->d;
        m->state = 9;
        return 1;
      }
      case 9: {
        const double u = Error(*m, m->count - 1);
        double c = m->c, fc = m->fc, d = m->d, fd = u;
        if (d < c) {
          std::swap(c, d);
          std::swap(fc, fd);
        }
        // Keeps the part of a..c..d..b where the sign changes. Errors -2, -1, 0.5 at -6, -4, -3
        // leave -4..-3, and state 6 then tries -3.5. Since c is a midpoint from then on, each
        // later round at least halves the bracket.
        if (fc * fd <= 0) {
          m->a = c, m->fa = fc, m->b = d, m->fb = fd;
        } else if (fc * m->fa < 0) {
          m->b = c, m->fb = fc;
        } else {
          m->a = d, m->fa = fd;
        }
        m->state = 6;
        break;
      }
      case 6:
        m->c = Bisect(*m);
        m->proposal = m->c;
        m->state = 7;
        return 1;
      default:
        m->state = 10;
        return 0;
    }
  }
}
