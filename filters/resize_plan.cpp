/*
 * Turns a resize descriptor into a plan that lives in one memory block together with its splits,
 * their working buffers, the filter weights and the chunks. ResizeBuildPlan sets up a sampler for
 * each axis and hands both to ResizeMakePlan, which first chooses the alpha mode, the order of the
 * passes, the chunks and the grid of splits. Those choices give upper bounds for every buffer, so
 * the block is allocated before the weights exist. The weights are then built inside it, the
 * horizontal ones are rewritten as records, and chunks and splits are laid out from them. A last
 * check compares the real chunk sizes with the bounds.
 */
#include "filters/resize_plan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "filters/resize_run.h"
#include "platform/cpu_features.h"
#include "platform/mem_alloc.h"

namespace {

// Number of coming plan allocations to refuse. ResizeMakePlan tests it and then tests the old
// value from fetch_sub again, so threads racing for the last refusal do not fail more often than
// asked.
std::atomic<int> fail_allocations{0};

// Measured cost per pixel of the horizontal pass relative to the vertical one, by channel class
// (1, 2, 3, 4, 7 channels) and width class of the horizontal filter; the second table is for a
// horizontal axis whose stored period is one pixel.
constexpr float kCostTables[2][5][9] = {
    {{12.472f, 6.718f, 6.656f, 8.008f, 5.957f, 6.068f, 6.474f, 7.646f, 10.184f},
     {8.067f, 4.192f, 5.091f, 4.906f, 4.816f, 5.584f, 5.741f, 6.971f, 6.182f},
     {5.495f, 3.718f, 3.206f, 7.861f, 4.816f, 5.584f, 5.741f, 5.584f, 6.068f},
     {3.651f, 2.135f, 2.791f, 3.583f, 2.95f, 3.583f, 4.154f, 4.192f, 4.861f},
     {2.434f, 2.001f, 2.521f, 3.583f, 2.817f, 3.236f, 3.55f, 3.822f, 4.271f}},
    {{12.406f, 6.718f, 6.534f, 5.186f, 5.114f, 5.138f, 6.656f, 5.431f, 10.374f},
     {8.001f, 4.154f, 3.583f, 4.003f, 3.276f, 4.473f, 3.683f, 4.231f, 6.013f},
     {5.024f, 3.033f, 3.583f, 3.683f, 3.268f, 4.432f, 3.65f, 4.231f, 5.283f},
     {2.976f, 2.076f, 2.665f, 2.452f, 2.354f, 2.766f, 2.715f, 3.327f, 4.684f},
     {2.184f, 1.928f, 2.342f, 1.983f, 2.233f, 3.005f, 2.715f, 3.421f, 3.858f}},
};

// Column of the cost tables: widths 1 to 4 have one each, then come 5-6, 7-8, 9-12, 13-17 and
// everything wider. A width of 10 gives column 6.
int WidthClass(int32_t w0) {
  if (w0 <= 0) return 0;
  if (w0 <= 4) return w0 - 1;
  if (w0 <= 6) return 4;
  if (w0 <= 8) return 5;
  if (w0 <= 12) return 6;
  if (w0 <= 17) return 7;
  return 8;
}

// Rounds up to a multiple of 16: 17 becomes 32, and 32 stays.
int64_t Align16(int64_t v) { return (v + 15) & ~int64_t(15); }

// Input columns a record of `taps` taps and width w reads.
int32_t ReadCount(int32_t w, int32_t taps) { return w <= 17 ? w : ResizeLoopTaps(taps, w % 4); }

// Chunk input width for a chunk output width wc (vertical first reads whole input chunks).
int64_t ChunkInputWidth(int64_t wc, const ResizeAxisSampler& h, int64_t range_width) {
  // A generous estimate, never more than the whole range. For 100 outputs at an inverse scale of
  // 2, with filter and coefficient widths of 8, it is 200 + 8 + 5 + 16 = 229 columns.
  return std::min<int64_t>(int64_t(std::floor(double(wc) * h.scale_info.inverse_scale)) + h.filter_pixel_width + 5 +
                               2 * int64_t(h.coefficient_width),
                           range_width);
}

// Decides whether the vertical axis can use the horizontal weights instead of building its own.
// Floats are compared exactly, because even a small difference would give other weights.
bool SamplersAgree(const ResizeAxisSampler& a, const ResizeAxisSampler& b) {
  const ResizeScaleInfo &x = a.scale_info, &y = b.scale_info;
  if (a.kernel != b.kernel || a.support != b.support || a.scale_support != b.scale_support ||
      a.kernel_float != b.kernel_float || a.support_float != b.support_float)
    return false;
  if (a.filter != b.filter || a.edge_mode != b.edge_mode || a.mode != b.mode || x.input_size != y.input_size ||
      x.output_size != y.output_size || x.scale != y.scale || x.inverse_scale != y.inverse_scale ||
      x.pixel_shift != y.pixel_shift || x.rational != y.rational || x.exact != y.exact)
    return false;
  // The fraction matters only for a rational scale, and the exact offsets below only for an exact
  // one, so differences in fields that are not in use do not prevent sharing.
  if (x.rational && (x.numerator != y.numerator || x.denominator != y.denominator)) return false;
  return !x.exact || (x.exact_offset == y.exact_offset && x.half_inverse_numerator == y.half_inverse_numerator &&
                      x.half_inverse_denominator == y.half_inverse_denominator);
}

// Rewrites the horizontal weights as coefficient records of width w; false when a step does not
// fit in int32.
bool BuildHorizontalRecords(ResizeAxisSampler* h, int32_t w, int32_t channels, const int32_t range[2]) {
  const int32_t count = h->contributor_count, out = h->scale_info.output_size;
  // Empty contributors read one zero-weighted column where the previous one starts.
  int32_t previous = range[0];
  // The records go into the same storage the weights are read from, with another stride. Without
  // this copy, writing one record could destroy rows that have not been read yet.
  std::vector<float> weights(size_t(count) * size_t(w), 0.0f);
  for (int32_t k = 0; k < count; ++k) {
    ResizeContributor& c = h->contributors[k];
    const float* row = h->coefficients + int64_t(k) * h->coefficient_stride;
    if (c.last < c.first) {
      // The row in the temporary copy stays all zero, so this column is read but adds nothing.
      c = {previous, previous};
      continue;
    }
    previous = c.first;
    std::copy(row, row + std::min(c.last - c.first + 1, w), weights.begin() + int64_t(k) * w);
  }
  const int32_t rs = ResizeRecordStrideFloats(w);
  float* base = h->coefficients;
  // From here the sampler's pointer stands two floats on, past the head of the first record, and
  // its stride is that of a whole record. Row k is still found at coefficients + k * stride.
  h->coefficients = base + 2;
  h->coefficient_stride = rs;
  // Output pixel of a stored contributor. Entries up to the end of the period map to themselves;
  // those after it belong to the last pixels. With 100 outputs, period start 2, length 3 and 4
  // trailing entries, entry 5 is pixel 96 and entry 8 is pixel 99.
  auto pixel_of = [&](int32_t k) {
    if (!h->period_length || k < h->period_start + h->period_length) return k;
    return out - h->trailing_count + (k - h->period_start - h->period_length);
  };
  for (int32_t k = 0; k < count; ++k) {
    const int32_t j = pixel_of(k);
    ResizeContributor c, next;
    // Both contributors are looked up by output pixel, not by table entry, because the pixel after
    // the end of the stored period has no entry of its own.
    ResizeSamplerContributor(h, j, &c);
    int64_t step = 0;
    if (j + 1 < out) {
      ResizeSamplerContributor(h, j + 1, &next);
      // Distance in floats between the first inputs of two neighbouring outputs: from column 10 to
      // 12 with 4 channels it is 8. The last output keeps 0, as nothing follows it.
      step = (int64_t(next.first) - c.first) * channels;
    }
    if (step > INT32_MAX || step < INT32_MIN) return false;
    auto* record = reinterpret_cast<ResizeCoefficientRecord*>(base + int64_t(k) * rs);
    record->input_step = int32_t(step);
    record->tap_count = std::min(h->contributors[k].last - h->contributors[k].first + 1, w);
    float* dst = ResizeRecordWeights(record);
    std::copy(weights.begin() + int64_t(k) * w, weights.begin() + int64_t(k + 1) * w, dst);
    // Clears the padding up to the next record, which would otherwise hold leftovers of the
    // earlier row layout.
    std::fill(dst + w, base + int64_t(k + 1) * rs, 0.0f);
  }
  return true;
}

// Cuts the output width into chunks and finds the input columns each one reads. It needs the
// horizontal sampler, record_width and input_range of the plan to be set already.
void PlanChunks(ResizePlan* plan, int32_t chunks, int32_t output_width) {
  const ResizeAxisSampler& h = plan->horizontal;
  int32_t start = 0;
  for (int32_t i = 0; i < chunks; ++i) {
    // Inner boundaries are rounded down to 16 columns and the last chunk takes the rest: 100
    // columns in 3 chunks become 32, 32 and 36. The caller allows at most one chunk per 16
    // columns, so none is empty.
    const int32_t end = i + 1 == chunks ? output_width : int32_t((int64_t(i + 1) * output_width / chunks) & ~int64_t(15));
    ResizeChunk& chunk = plan->chunks[i];
    chunk.first_output = start;
    chunk.output_count = end - start;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t j = start; j < end; ++j) {
      ResizeContributor c;
      ResizeSamplerContributor(&h, j, &c);
      lo = std::min(lo, c.first);
      // Counts the columns the kernel loads, which for wide filters can exceed those with a
      // weight. Every output is scanned, so nothing is assumed about the order in which the ranges
      // move.
      hi = std::max(hi, c.first + ReadCount(plan->record_width, c.last - c.first + 1) - 1);
    }
    ResizeContributor first;
    ResizeSamplerContributor(&h, start, &first);
    // Columns outside the input range are not available to the chunk, even when the kernel's read
    // count reaches past them.
    chunk.first_input = std::max(lo, plan->input_range[0]);
    chunk.last_input = std::min(hi, plan->input_range[1]);
    // Kept apart from first_input, since a later output in the chunk may start further left than
    // the first one.
    chunk.first_contributor_input = first.first;
    start = end;
  }
}

// Fills the grid row by row: split j * columns + c gets band j of the output height and group c of
// the chunks.
void SetupSplits(ResizePlan* plan, int32_t columns, int32_t rows) {
  const int32_t height = plan->vertical.scale_info.output_size;
  const int32_t margin = plan->vertical.edge_margin, input = plan->vertical.scale_info.input_size;
  int32_t band_start = 0;
  for (int32_t j = 0; j < rows; ++j) {
    // Dividing what is left by the bands left spreads the remainder and ends exactly at the
    // height: 10 rows in 3 bands give 3, 3 and 4. Chunks are shared out the same way below.
    const int32_t band_rows = (height - band_start) / (rows - j);
    int32_t chunk = 0;
    for (int32_t c = 0; c < columns; ++c) {
      const int32_t group = (plan->chunk_count - chunk) / (columns - c);
      ResizeSplit& s = plan->splits[j * columns + c];
      s.band_start = band_start;
      s.band_end = band_start + band_rows;
      // Every split gets the full input height plus the edge margin on both sides, not just the
      // rows its band needs.
      s.lowest_input = -margin;
      s.highest_input = input + margin;
      s.first_chunk = chunk;
      s.chunk_count = group;
      chunk += group;
    }
    band_start += band_rows;
  }
}

void BindAlphaKernels(ResizePlan* plan) {
  const ResizePixelKernelTable* table = ResizePixelKernels();
  // An alpha mode other than none is chosen only for layouts with alpha, which have four or two
  // channels, so "not four" means two.
  const bool four = ResizeLayoutChannels(plan->input_layout) == 4;
  plan->alpha_weight = plan->alpha_unweight = nullptr;
  switch (plan->alpha_mode) {
    case RESIZE_ALPHA_PREMULTIPLY:
      plan->alpha_weight = table->alpha[four ? RESIZE_PREMULTIPLY4 : RESIZE_PREMULTIPLY2];
      break;
    case RESIZE_ALPHA_WEIGHTED:
      // These kernels widen a pixel from 4 to 7 floats, or from 2 to 3, and must agree with the
      // working channel count ResizeMakePlan sizes its buffers by.
      plan->alpha_weight = table->alpha[four ? RESIZE_ALPHA_WEIGHT4 : RESIZE_ALPHA_WEIGHT2];
      plan->alpha_unweight = table->alpha[four ? RESIZE_ALPHA_UNWEIGHT4 : RESIZE_ALPHA_UNWEIGHT2];
      break;
    case RESIZE_ALPHA_DIVIDE:
      plan->alpha_unweight = table->alpha[four ? RESIZE_UNPREMULTIPLY4 : RESIZE_UNPREMULTIPLY2];
      break;
    case RESIZE_ALPHA_ROUND_TRIP:
      plan->alpha_weight = table->alpha[four ? RESIZE_PREMULTIPLY4 : RESIZE_PREMULTIPLY2];
      plan->alpha_unweight = table->alpha[four ? RESIZE_UNPREMULTIPLY4 : RESIZE_UNPREMULTIPLY2];
      break;
    default:
      break;
  }
  // R, G, B in and B, G, R out (or the reverse): the swap runs on the narrower side.
  const int in = plan->input_layout, out = plan->output_layout;
  // Layouts 2 and 3 have no alpha, so both alpha slots are still null at this point and the swap
  // can use one of them.
  if ((in == 2 && out == 3) || (in == 3 && out == 2)) {
    if (plan->horizontal.scale_info.scale >= 1) plan->alpha_weight = ResizeSwapRedBlue;
    else plan->alpha_unweight = ResizeSwapRedBlue;
  }
}

}  // namespace

// Makes the next count plan allocations fail as if memory had run out. A new call replaces what
// was left of the old count, and 0 switches it off.
void ResizeFailNextPlanAllocations(int count) { fail_allocations.store(count); }

// Bytes of cache the ring rows may fill. A size of 0 counts as 256 KB and anything from 1024 KB up
// as 512 KB, then an eighth is added: 256 KB gives 294,912 bytes.
int64_t ResizeCacheBudget(uint32_t l2_kb) {
  int64_t kb = l2_kb == 0 ? 256 : l2_kb >= 1024 ? 512 : l2_kb;
  const int64_t bytes = kb * 1024;
  return bytes + bytes / 8;
}

// Takes internal layout numbers. Premultiplied on both sides needs no work, and point sampling on
// both axes mixes no pixels, so straight colour can stay as it is. The fast round trip keeps the
// channel count but loses the colour of pixels with alpha 0, which the weighted mode preserves at
// the price of extra channels.
int ResizeChooseAlphaMode(int in, int out, int fast_alpha, bool both_point) {
  const bool straight_in = in >= 5 && in <= 10, straight_out = out >= 5 && out <= 10;
  const bool pm_in = in >= 11, pm_out = out >= 11;
  if (straight_in && pm_out) return RESIZE_ALPHA_PREMULTIPLY;
  if (pm_in && straight_out) return RESIZE_ALPHA_DIVIDE;
  if (straight_in && straight_out && !both_point) return fast_alpha ? RESIZE_ALPHA_ROUND_TRIP : RESIZE_ALPHA_WEIGHTED;
  return RESIZE_ALPHA_NONE;
}

bool ResizeChooseVerticalFirst(const ResizeAxisSampler* h, const ResizeAxisSampler* v, int channels) {
  const int channel_class = ResizeChannelSlot(channels);
  if (channel_class < 0) return false;
  const float k = kCostTables[h->period_length == 1 ? 1 : 0][channel_class][WidthClass(h->filter_pixel_width)];
  // The cost in thousandths keeps the comparison in whole numbers, and 128 bits hold the product
  // of three image dimensions and a factor.
  const __int128 K = int64_t(k * 1000.0f + 0.5f);
  // A wrapping edge adds a filter width of extra input to the axis.
  const __int128 wi = h->scale_info.input_size + (h->edge_mode == RESIZE_EDGE_WRAP ? h->filter_pixel_width : 0);
  const __int128 wo = h->scale_info.output_size;
  const __int128 hi = v->scale_info.input_size + (v->edge_mode == RESIZE_EDGE_WRAP ? v->filter_pixel_width : 0);
  const __int128 ho = v->scale_info.output_size;
  // Example: 2000 x 2000 to 1000 x 1000 with K = 3583 and a vertical width of 8 compares 9.0e9
  // with 10.7e9, so the vertical pass goes first. At a vertical width of 12 the left side is
  // 13.0e9 and the horizontal pass goes first.
  return (wi - wo) * 1000 * ho * (v->filter_pixel_width + 1) <= K * (wi + wo) * (hi - ho);
}

// Chooses how many splits to use and their grid. For each count up to the request it finds the
// cheapest columns x rows grid in a fixed-point cost model where 65536 is the work of the whole
// image, then lowers the count while the last splits gain too little.
ResizeSplitChoice ResizeChooseSplits(int requested, int32_t wo, int32_t ho, int32_t x, int32_t bpp, int32_t vw0,
                                     double vinv, int32_t g, int32_t channels) {
  const int32_t n_req = std::clamp(requested, 1, 256);
  const uint64_t maxh = uint64_t(std::max(1, wo / 16));
  const uint64_t r = std::max<uint64_t>(1, uint64_t(std::max(x, 1)) * uint64_t(std::max(bpp, 1)));
  // Measure of the total work: output pixels times vertical taps times channels, over 4. It is a
  // divisor further down, so it is at least 1.
  const uint64_t u = std::max<uint64_t>(1, uint64_t(wo) * uint64_t(ho) * uint64_t(std::max(vw0, 0)) * uint64_t(channels) / 4);
  // Filter height in output rows, in units of 1/65536: 8 taps at an inverse scale of 2 give 4 *
  // 65536. Divided by the rows of a band, it is the share of work neighbouring bands repeat.
  const uint64_t f = uint64_t(float(vw0) * 65536.0f / std::max(float(vinv), 1.0f));
  const uint64_t xw = uint64_t(std::max(x, 1)), height = uint64_t(std::max(ho, 1));
  // Small jobs get fewer splits. For 1920 x 1080 with 4 taps and 4 channels the work is 8,294,400,
  // which allows 20 splits, as 20000 * 21 * 21 is already more.
  int32_t n_max = n_req;
  while (n_max > 1 && 20000ull * uint64_t(n_max) * uint64_t(n_max) > u) --n_max;
  // A count with no usable grid keeps this huge cost and a 1 x 1 choice, so its gain comes out
  // near zero.
  std::vector<uint64_t> cost(size_t(n_req) + 1, UINT64_MAX / 512);
  std::vector<ResizeSplitChoice> choice(size_t(n_req) + 1, ResizeSplitChoice{1, 1});
  for (uint64_t n = 1; n <= uint64_t(n_req); ++n) {
    for (uint64_t d = 1; d <= n && d <= maxh; ++d) {
      if (n % d) continue;
      const uint64_t q = std::max<uint64_t>(1, r / d);
      // The bytes per column only shrink as d grows, so no wider grid can qualify once this one
      // fails.
      if (d > 1 && q < 1024) break;
      const uint64_t p = d > 1 && q < 4096 ? ((4096ull * 65536 / q - 65536) * 30 * n) / 800 : 0;
      const uint64_t s = std::max(p, uint64_t((unsigned __int128)(n * n) * (1ull << 32) / (170ull * 64 * r)));
      const uint64_t v = n / d;
      if (v > height) continue;
      const uint64_t rows = (height + v - 1) / v;
      const uint64_t gg = uint64_t(std::max(g, 1));
      // Chunks added when g is rounded up to a multiple of the columns: 5 chunks in 2 columns
      // become 6, so 1 extra. ResizeMakePlan rounds its chunk count the same way.
      const uint64_t e = (gg + d - 1) / d * d - gg;
      // The tallest band sets the pace, hence rows rounded up. The last term is a fixed charge per
      // split, weighed against the total work.
      const uint64_t c = ((f / rows + e * 250 * 65536 / xw + 65536 + s) * v * rows) / (height * n) +
                         (12000ull * n * 65536) / u;
      if (c < cost[n]) cost[n] = c, choice[n] = {int32_t(d), int32_t(v)};
    }
  }
  // Speed-up over a single split in 1/256 units. The cost of a count is never 0, since the 65536
  // term alone leaves at least 256 after the division by up to 256 splits.
  auto gain = [&](int32_t k) { return (unsigned __int128)cost[1] * 256 / cost[size_t(k)]; };
  int32_t current = n_max;
  while (current > 1) {
    int32_t best = 1;
    for (int32_t k = 2; k < current; ++k)
      if (gain(k) > gain(best)) best = k;
    // Each extra split must bring at least 0.30 of speed-up: 8 splits stay only if they beat the
    // best smaller count, say 6, by 0.60. The first comparison also keeps the unsigned subtraction
    // from wrapping.
    if (gain(current) > gain(best) && (gain(current) - gain(best)) * 100 >= (unsigned __int128)(current - best) * 30 * 256)
      break;
    current = best;
  }
  ResizeSplitChoice result = choice[size_t(current)];
  result.columns = std::clamp<int32_t>(result.columns, 1, int32_t(maxh));
  result.rows = std::clamp<int32_t>(result.rows, 1, std::max(ho, 1));
  return result;
}

void ResizeFreePlan(ResizePlan* plan) {
  // The plan itself lies in this block, so the one call releases every buffer, and no pointer into
  // the plan may be used afterwards.
  if (plan) MemFree(plan->block);
}

// Returns null for unusable layouts, a failed allocation, or weights and chunks that do not fit.
// In those cases the block is already released and the caller has nothing to free.
ResizePlan* ResizeMakePlan(const ResizeAxisSampler* h_in, const ResizeAxisSampler* v_in, const int32_t input_range[2],
                           int input_layout, int output_layout, int splits, int output_x, int output_y,
                           int fast_alpha, int input_bytes_per_pixel, void* user) {
  const int in = ResizeInternalLayout(input_layout), out = ResizeInternalLayout(output_layout);
  if (in < 0 || out < 0 || ResizeLayoutChannels(in) != ResizeLayoutChannels(out)) return nullptr;
  // Works on copies, so the caller's samplers never receive pointers into the block.
  ResizeAxisSampler h = *h_in, v = *v_in;
  const bool both_point = h.filter == RESIZE_FILTER_POINT && v.filter == RESIZE_FILTER_POINT;
  const int alpha_mode = ResizeChooseAlphaMode(in, out, fast_alpha, both_point);
  const int32_t layout_channels = ResizeLayoutChannels(in);
  const int32_t c = alpha_mode == RESIZE_ALPHA_WEIGHTED ? (layout_channels == 4 ? 7 : 3) : layout_channels;
  // The periods must be known before the pass order is chosen, as the cost table depends on a
  // horizontal period of one.
  ResizeSetupPeriod(&h, 1, user);
  const bool v_gathers = v.mode != RESIZE_MODE_SCATTER;
  if (v_gathers) ResizeSetupPeriod(&v, 0, user);
  const bool vertical_first = ResizeChooseVerticalFirst(&h, &v, c);

  const int32_t wo = h.scale_info.output_size, ho = v.scale_info.output_size;
  const int32_t range_width = input_range[1] - input_range[0] + 1;
  int64_t ring_rows = v_gathers ? v.filter_pixel_width + 1
                                : int64_t(std::ceil(2 * ResizeSamplerRadius(&v, user) / v.scale_info.inverse_scale)) + 2;
  const int64_t budget = ResizeCacheBudget(CpuL2CacheKb());
  const int32_t max_chunks = std::max(1, wo / 16);
  // Searches for the fewest chunks whose ring rows fit the cache budget, and stays at the maximum
  // if none do. For 4000 outputs, 4 channels, 5 rows and 294,912 bytes, one chunk needs 320,320
  // bytes, while two need 161,600.
  int32_t g = max_chunks;
  for (int32_t k = 1; k < max_chunks; ++k) {
    int64_t w = std::min<int64_t>((int64_t(wo) + k - 1) / k + 16, wo);
    // With the vertical pass first, the ring holds rows of input width, so the chunk is measured
    // in input columns.
    if (vertical_first && w < wo) w = ChunkInputWidth(w, h, range_width);
    if ((w * c + 16) * ring_rows * 4 <= budget) {
      g = k;
      break;
    }
  }
  const ResizeSplitChoice choice =
      ResizeChooseSplits(splits, wo, ho, range_width, input_bytes_per_pixel, v.filter_pixel_width,
                         v.scale_info.inverse_scale, g, c);
  const int32_t columns = choice.columns, rows = choice.rows, split_count = columns * rows;
  // Repeats the band division of SetupSplits to find the tallest band. A scattering ring need not
  // hold more rows than that.
  int32_t largest_band = 0;
  for (int32_t j = 0, left = ho; j < rows; ++j) {
    const int32_t band = left / (rows - j);
    largest_band = std::max(largest_band, band);
    left -= band;
  }
  if (!v_gathers) ring_rows = std::min<int64_t>(ring_rows, largest_band);
  // Rounded up so the columns share the chunks evenly, unless the limit of one chunk per 16
  // outputs cuts it short.
  const int32_t chunk_count = std::min((g + columns - 1) / columns * columns, max_chunks);

  // Memory: everything in one block, each piece on 16 bytes.
  const bool share_vertical = SamplersAgree(h, v);
  // The record width is known only after the weights are built; the sampler's width bounds it.
  const int32_t w_bound = std::max(h.coefficient_width, 1);
  // The extra 16 covers the boundaries PlanChunks rounds down, which can lengthen a chunk by up to
  // 15 columns.
  const int64_t wc_bound = chunk_count == 1 ? wo : std::min<int64_t>((int64_t(wo) + chunk_count - 1) / chunk_count + 16, wo);
  const int64_t xc_bound = std::min<int64_t>(wc_bound >= wo ? range_width : ChunkInputWidth(wc_bound, h, range_width) + 16,
                                             range_width);
  const int64_t tail_floats = int64_t(w_bound + 2) * c + 16;
  const int64_t decode_floats = xc_bound * c + tail_floats;
  const int64_t output_floats = wc_bound * c + 1025 + 16;
  int64_t ring_stride = vertical_first ? Align16(decode_floats * 4) : Align16(wc_bound * c * 4 + 64);
  // At a multiple of 4096 the same column of every row would share one page offset and compete for
  // the same cache sets. Adding 192 bytes spreads the rows and keeps the stride a multiple of 16.
  if (ring_stride % 4096 == 0) ring_stride += 192;
  constexpr int64_t kSlack = 4096 + 15;
  // The sum must list the same pieces, with the same rounding, as the take calls below. A piece
  // added in only one of the two places would run past the block or waste memory.
  int64_t size = Align16(sizeof(ResizePlan)) + Align16(int64_t(split_count) * sizeof(ResizeSplit));
  const int64_t per_split = Align16(decode_floats * 4 + kSlack) + Align16(ring_stride * ring_rows + kSlack) +
                            Align16(output_floats * 4 + kSlack);
  size += per_split * split_count;
  size += Align16(h.contributor_bytes) + Align16(h.coefficient_bytes);
  if (!share_vertical) size += Align16(v.contributor_bytes) + Align16(v.coefficient_bytes);
  size += Align16(int64_t(chunk_count) * sizeof(ResizeChunk));
  if (fail_allocations.load() > 0 && fail_allocations.fetch_sub(1) > 0) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(uint64_t(size)));
  if (!block) return nullptr;
  uint8_t* at = block;
  auto take = [&](int64_t bytes) {
    uint8_t* p = at;
    at += Align16(bytes);
    return p;
  };
  // The first piece taken, so the plan and the block share one address.
  auto* plan = new (take(sizeof(ResizePlan))) ResizePlan{};
  plan->block = block;
  plan->splits = reinterpret_cast<ResizeSplit*>(take(int64_t(split_count) * sizeof(ResizeSplit)));
  for (int32_t i = 0; i < split_count; ++i) {
    ResizeSplit& s = plan->splits[i];
    s = {};
    s.decode_base = take(decode_floats * 4 + kSlack);
    s.ring_base = take(ring_stride * ring_rows + kSlack);
    s.output_base = take(output_floats * 4 + kSlack);
  }
  h.contributors = reinterpret_cast<ResizeContributor*>(take(h.contributor_bytes));
  h.coefficients = reinterpret_cast<float*>(take(h.coefficient_bytes));
  if (!share_vertical) {
    v.contributors = reinterpret_cast<ResizeContributor*>(take(v.contributor_bytes));
    v.coefficients = reinterpret_cast<float*>(take(v.coefficient_bytes));
  }
  plan->chunks = reinterpret_cast<ResizeChunk*>(take(int64_t(chunk_count) * sizeof(ResizeChunk)));

  plan->input_range[0] = input_range[0];
  plan->input_range[1] = input_range[1];
  // Has to follow the pointer assignments above, because it fills that storage, and precede the
  // next step, which reads the widest extent it found.
  ResizeBuildAxisCoeffs(&h, user);
  const int32_t w = std::clamp(h.extent.widest, 1, w_bound);
  if (!BuildHorizontalRecords(&h, w, c, input_range)) {
    MemFree(block);
    return nullptr;
  }
  plan->record_width = w;
  const ResizeHorizontalGatherTable* gather = ResizeHorizontalGatherKernels();
  plan->horizontal_gather = ResizeHorizontalGatherGeneral(gather, c, w);
  // The uniform kernel applies only when one stored contributor serves every output and the width
  // is at most 17. Otherwise the pointer stays null.
  plan->horizontal_uniform = h.period_length == 1 && w <= 17 ? ResizeHorizontalGatherUniform(gather, c, w) : nullptr;
  plan->horizontal = h;
  PlanChunks(plan, chunk_count, wo);
  // Sharing copies the horizontal sampler after its rewrite, so the vertical axis gets the moved
  // pointer and the record stride along with the weights.
  if (share_vertical) v = plan->horizontal;
  else ResizeBuildAxisCoeffs(&v, user);
  plan->vertical = v;
  plan->chunk_count = chunk_count;
  plan->split_columns = columns;
  plan->split_rows = rows;
  plan->split_count = split_count;
  SetupSplits(plan, columns, rows);
  // Starts from the rows the widest vertical filter really needs, then limits them to what was
  // allocated for the ring.
  plan->ring_capacity = std::max(1, v.extent.widest);
  if (!v_gathers) plan->ring_capacity = std::min(plan->ring_capacity, largest_band);
  plan->ring_capacity = std::clamp(plan->ring_capacity, 1, int32_t(ring_rows));
  plan->ring_row_stride = ring_stride;
  plan->input_layout = in;
  plan->output_layout = out;
  plan->alpha_mode = alpha_mode;
  plan->input_channels = layout_channels;
  plan->working_channels = c;
  plan->vertical_first = vertical_first;
  plan->window_x = output_x;
  plan->window_y = output_y;
  BindAlphaKernels(plan);
  // Every chunk must fit the buffers sized from the bounds above.
  for (int32_t i = 0; i < chunk_count; ++i) {
    const ResizeChunk& k = plan->chunks[i];
    if (int64_t(k.output_count) > wc_bound || int64_t(k.last_input - k.first_input + 1) > xc_bound) {
      MemFree(block);
      return nullptr;
    }
  }
  return plan;
}

// Returns the number of splits, or 0 on failure, in which case this function has stored nothing in
// the descriptor. A descriptor that already has a plan is refused, so the old one must be released
// and cleared first.
int ResizeBuildPlan(ResizeDescriptor* d, int splits) {
  if (d->plan || splits < 1 || d->filter_h < 0 || d->filter_v < 0 || d->filter_h >= RESIZE_FILTER_COUNT ||
      d->filter_v >= RESIZE_FILTER_COUNT)
    return 0;
  ResizeScaleInfo hi, vi;
  int32_t hs = 0, vs = 0;
  if (!ResizeScaleInfoInit(&hi, d->output_width, &hs, d->output_width, d->input_width, d->sub_h0, d->sub_h1,
                           d->int_h0, d->int_h1, d->int_h_den) ||
      !ResizeScaleInfoInit(&vi, d->output_height, &vs, d->output_height, d->input_height, d->sub_v0, d->sub_v1,
                           d->int_v0, d->int_v1, d->int_v_den) ||
      hi.output_size < 1 || vi.output_size < 1)
    return 0;
  ResizeAxisSampler h, v;
  if (!ResizeSetupSampler(&h, d->filter_h, d->kernel_h, d->support_h, d->scale_support_h, d->kernel_float_h,
                          d->support_float_h, d->edge_h, &hi, 1, d->user_data))
    return 0;
  int32_t range[2];
  // Taken before the vertical sampler is set up, because only the horizontal axis decides which
  // input columns are read.
  ResizeInputRange(&h, range, d->user_data);
  if (!ResizeSetupSampler(&v, d->filter_v, d->kernel_v, d->support_v, d->scale_support_v, d->kernel_float_v,
                          d->support_float_v, d->edge_v, &vi, 0, d->user_data))
    return 0;
  const int in = ResizeInternalLayout(d->input_layout);
  // An unknown layout borrows layout 0 just to get a channel count; ResizeMakePlan then rejects
  // it.
  const int bpp = ResizeTypeBytes(d->input_type) * ResizeLayoutChannels(in < 0 ? 0 : in);
  ResizePlan* plan = ResizeMakePlan(&h, &v, range, d->input_layout, d->output_layout, splits, d->window_x,
                                    d->window_y, d->fast_alpha, bpp, d->user_data);
  if (!plan) return 0;
  d->plan = plan;
  d->split_count = plan->split_count;
  d->needs_rebuild = 0;
  // Runs once the descriptor holds the finished plan and its split count.
  ResizeBindPointers(plan, d);
  // May be lower than the number requested, so the caller has to go by this value.
  return plan->split_count;
}
