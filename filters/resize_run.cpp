/*
 * Runs a built plan: input rows are decoded to floats, filtered along both axes and encoded into
 * the output or handed to a callback. A gathering split walks its output rows and pulls the input
 * rows they need into a ring; a scattering split walks input rows, adds them to the output rows
 * they reach and flushes finished rows in order. With the vertical pass first the ring holds rows
 * of input width, otherwise rows already filtered to output width. ResizeBindPointers sets the
 * pointers, strides and pixel kernels the run reads, so it has to come before ResizeRunSplits.
 */
#include "filters/resize_run.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "filters/resize_front.h"
#include "filters/resize_vkernels.h"

namespace {

// A ring row whose first float holds this is empty (no output row has been stored in it yet).
constexpr uint32_t kEmptyRowBits = 0x7F61B1E6;  // 3.0e38
const float kEmptyRowMark = std::bit_cast<float>(kEmptyRowBits);

// Looks at the first float alone and compares bits, so a row stops being empty as soon as a
// scatter kernel stores into it.
bool RowEmpty(const float* row) { return std::bit_cast<uint32_t>(row[0]) == kEmptyRowBits; }

int32_t ChunkInputPixels(const ResizeChunk& k) { return k.last_input - k.first_input + 1; }

// Floats zeroed after a row the horizontal kernels read: they may read past the last input column
// any weight reaches (whole record widths, and one float more for some widths).
int64_t TailFloats(const ResizePlan* p) { return int64_t(p->record_width + 2) * p->working_channels + 8; }

// Decodes input row `row` over the chunk's input columns into target (working channels a pixel).
void DecodeRow(const ResizePlan* p, int32_t row, float* target, const ResizeChunk& k) {
  const int32_t height = p->vertical.scale_info.input_size, width = p->horizontal.scale_info.input_size;
  // A row outside the image is replaced by the one the vertical edge mode maps it to, so the
  // source pointer stays inside the input.
  if (row < 0 || row >= height) row = ResizeEdgeFunctionOf(p->vertical.edge_mode)(row, height);
  const int32_t c = p->working_channels, ic = p->input_channels;
  const int64_t pixel_bytes = int64_t(ResizeTypeBytes(p->input_type)) * ic;
  const uint8_t* source = p->input + int64_t(row) * p->input_stride;
  auto span = [&](int32_t x, int32_t n, int32_t from) {
    if (n <= 0) return;
    float* at = target + int64_t(x - k.first_input) * c;
    // Decoded values go to the end of the room the n pixels will take, so that alpha_weight can
    // widen them in place from the front. With c = 7, ic = 4 and n = 10 they fill floats 30 to 69
    // of 70; with c = ic the offset is 0.
    p->decode(at + int64_t(n) * (c - ic), int64_t(n) * ic, source + int64_t(from) * pixel_bytes);
    if (p->alpha_weight) p->alpha_weight(at, int64_t(n) * ic);
  };
  const int32_t first = k.first_input;
  int32_t last = k.last_input;
  // Wrapping splits the columns into up to three runs. For width 100 and columns -4 to 103, -4 to
  // -1 read 96 to 99, 0 to 99 read themselves and 100 to 103 read 0 to 3; an empty run is skipped
  // by span. The left run needs first >= -width.
  if (p->horizontal.edge_mode == RESIZE_EDGE_WRAP) {
    last = std::min(last, 2 * width - 1);
    const int32_t left_end = std::min(last, -1), right_start = std::max(first, width);
    span(first, left_end - first + 1, first + width);
    span(std::max(first, 0), std::min(last, width - 1) - std::max(first, 0) + 1, std::max(first, 0));
    span(right_start, last - right_start + 1, right_start - width);
  } else {
    // Columns outside the image carry no weight once the edges are folded; they read as zeros.
    const int32_t lo = std::max(first, 0), hi = std::min(last, width - 1);
    if (lo > first) std::fill(target, target + int64_t(lo - first) * c, 0.0f);
    span(lo, hi - lo + 1, lo);
    if (hi < last) std::fill(target + int64_t(hi + 1 - first) * c, target + int64_t(last + 1 - first) * c, 0.0f);
  }
  float* end = target + int64_t(last - first + 1) * c;
  std::fill(end, end + TailFloats(p), 0.0f);
}

int32_t RecordIndex(const ResizeAxisSampler& h, int32_t j) {
  // Records are stored as the leading pixels, one period, then the trailing pixels. With 100
  // outputs, period_start 5, period_length 4 and trailing_count 3, pixel 3 uses record 3, pixel 50
  // uses 5 + 45 % 4 = 6 and pixel 98 uses 5 + 4 + 1 = 10.
  if (!h.period_length) return j;
  const int32_t tail = h.scale_info.output_size - h.trailing_count;
  if (j >= tail) return h.period_start + h.period_length + (j - tail);
  if (j < h.period_start) return j;
  return h.period_start + (j - h.period_start) % h.period_length;
}

// Filters the chunk's decoded input (source holds its first input column) into target.
void HorizontalPass(const ResizePlan* p, float* target, const float* source, const ResizeChunk& k) {
  const ResizeAxisSampler& h = p->horizontal;
  const int32_t c = p->working_channels;
  const ResizeScaleInfo& si = h.scale_info;
  // Point sampling at exactly 1:1 is a plain copy, starting at the input column of the chunk's
  // first output pixel.
  if (h.filter == RESIZE_FILTER_POINT && si.exact && si.numerator == si.denominator) {
    ResizeCopyFloats(target, source + int64_t(k.first_contributor_input - k.first_input) * c,
                     size_t(k.output_count) * size_t(c) * sizeof(float));
    return;
  }
  const int32_t x0 = k.first_output, x1 = k.first_output + k.output_count;
  const int32_t tail = si.output_size - h.trailing_count;
  const int32_t stride_bytes = h.coefficient_stride * int32_t(sizeof(float));
  // A record starts two floats ahead of the coefficients pointer, so the base is moved back once
  // and records are stepped from there.
  const float* records = h.coefficients - 2;
  for (int32_t j = x0; j < x1;) {
    const int32_t r = RecordIndex(h, j);
    ResizeContributor contributor;
    ResizeSamplerContributor(&h, j, &contributor);
    const float* in = source + int64_t(contributor.first - k.first_input) * c;
    const auto* record = reinterpret_cast<const ResizeCoefficientRecord*>(records + int64_t(r) * h.coefficient_stride);
    int32_t n = 1, stride = stride_bytes;
    ResizeHorizontalGatherKernel kernel = p->horizontal_gather;
    // Every pixel of this stretch shares one record, so a stride of 0 keeps the kernel on it for
    // the whole run.
    if (h.period_length == 1 && j >= h.period_start && j < tail) {
      n = std::min(x1, tail) - j;
      stride = 0;
      if (p->horizontal_uniform) kernel = p->horizontal_uniform;
    } else {
      // A run grows only while its records lie one after another. With period_start 5 and
      // period_length 4, pixels 5 to 8 use records 5 to 8, but pixel 9 goes back to record 5 and
      // starts a new run.
      while (j + n < x1 && j + n != tail && !(h.period_length == 1 && j + n == h.period_start) &&
             RecordIndex(h, j + n) == r + n)
        ++n;
    }
    kernel(target + int64_t(j - x0) * c, uint32_t(n), in, record, stride);
    j += n;
  }
}

void EncodeRow(const ResizePlan* p, float* row, int32_t y, const ResizeChunk& k) {
  const int32_t channels = ResizeLayoutChannels(p->output_layout);
  const int64_t count = int64_t(k.output_count) * channels;
  if (p->alpha_unweight) p->alpha_unweight(row, count);
  if (p->output_callback) {
    // The row is encoded over its own floats, so they are gone afterwards. The callback gets
    // output coordinates, hence the window offset.
    p->encode(row, count, row);
    p->output_callback(row, k.output_count, p->window_x + k.first_output, p->window_y + y, p->user_data);
    return;
  }
  // p->output already points at the window's corner, so y and first_output are added without the
  // window offset.
  p->encode(p->output + int64_t(y) * p->output_stride +
                int64_t(k.first_output) * ResizeTypeBytes(p->output_type) * channels,
            count, row);
}

// out = sum of weights x rows, in batches of at most eight rows (the first stores, the rest add).
void GatherRows(float* out, const float* weights, const float* const* rows, int32_t n, int64_t length) {
  const ResizeVerticalKernelTable* table = ResizeVerticalKernels();
  // 19 rows go as 8, 8 and 3. Because the first batch stores, out needs no clearing, but n must be
  // at least 1 for anything to be written.
  for (int32_t b = 0; b < n; b += RESIZE_VERTICAL_MAX_ROWS) {
    const int32_t m = std::min(n - b, RESIZE_VERTICAL_MAX_ROWS);
    (b == 0 ? table->gather_store : table->gather_accumulate)[m - 1](out, weights + b, rows + b, rows[b] + length);
  }
}

float* RingRow(const ResizePlan* p, const ResizeSplit& s, int32_t slot) {
  return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(s.ring) + int64_t(slot) * p->ring_row_stride);
}

void SplitGather(const ResizePlan* p, ResizeSplit& s, const ResizeChunk& k) {
  // The ring holds input rows first_row to last_loaded, the oldest in first_slot. Neighbouring
  // output rows share most of their input, so a row is decoded once and reused while it stays in
  // the ring.
  const ResizeAxisSampler& v = p->vertical;
  const int32_t c = p->working_channels, cap = p->ring_capacity;
  const bool vertical_first = p->vertical_first;
  const int64_t length = int64_t(c) * (vertical_first ? ChunkInputPixels(k) : k.output_count);
  // With the vertical pass first, input rows are decoded straight into the ring, which leaves the
  // decode buffer free to take the vertical sum and feed the horizontal pass.
  float* target = vertical_first ? s.decode : s.output_row;
  std::vector<const float*> rows(static_cast<size_t>(cap));
  int32_t first_row = 0, first_slot = 0, last_loaded = -1;
  bool started = false;
  for (int32_t i = s.band_start; i < s.band_end; ++i) {
    ResizeContributor con;
    const float* weights = ResizeSamplerContributor(&v, i, &con);
    if (con.last < con.first) {
      std::fill(target, target + length, 0.0f);
    } else {
      while (con.first < con.last && weights[0] == 0.0f) ++con.first, ++weights;
      while (con.last > con.first && weights[con.last - con.first] == 0.0f) --con.last;
      // Nothing in the ring is of use when the needed rows start past the last one loaded, and
      // rows before first_row are no longer held; both cases restart it at slot 0.
      if (!started || con.first > last_loaded || con.first < first_row) {
        first_row = con.first, first_slot = 0, last_loaded = con.first - 1, started = true;
      }
      while (last_loaded < con.last) {
        // A full ring gives up its oldest row. With cap 4 and rows 10 to 13 held from slot 0,
        // loading row 14 makes first_row 11 and first_slot 1, and row 14 lands in slot (1 + 3) % 4
        // = 0.
        if (last_loaded - first_row + 1 == cap) ++first_row, first_slot = (first_slot + 1) % cap;
        const int32_t r = last_loaded + 1;
        float* slot = RingRow(p, s, (first_slot + r - first_row) % cap);
        if (vertical_first) {
          DecodeRow(p, r, slot, k);
        } else {
          DecodeRow(p, r, s.decode, k);
          HorizontalPass(p, slot, s.decode, k);
        }
        last_loaded = r;
      }
      const int32_t n = std::min(con.last - con.first + 1, cap);
      // Pointers are listed in input row order, even where the ring wraps, so that rows[t] meets
      // weights[t].
      for (int32_t t = 0; t < n; ++t) rows[t] = RingRow(p, s, (first_slot + con.first + t - first_row) % cap);
      GatherRows(target, weights, rows.data(), n, length);
    }
    if (vertical_first) {
      std::fill(target + length, target + length + TailFloats(p), 0.0f);
      HorizontalPass(p, s.output_row, s.decode, k);
    }
    EncodeRow(p, s.output_row, i, k);
  }
}

void SplitScatter(const ResizePlan* p, ResizeSplit& s, const ResizeChunk& k) {
  const ResizeAxisSampler& v = p->vertical;
  const ResizeVerticalKernelTable* table = ResizeVerticalKernels();
  const int32_t c = p->working_channels, cap = p->ring_capacity;
  const bool vertical_first = p->vertical_first;
  const int64_t length = int64_t(c) * (vertical_first ? ChunkInputPixels(k) : k.output_count);
  const float* source = vertical_first ? s.decode : s.output_row;
  // Rows left by the previous chunk or frame must not be added to, so the whole ring is marked
  // empty first.
  for (int32_t slot = 0; slot < cap; ++slot) {
    float* row = RingRow(p, s, slot);
    row[0] = kEmptyRowMark;
    row[length] = 0.0f;
  }
  int32_t first_row = s.band_start, first_slot = 0;
  // Emits the oldest output row and frees its slot for the row cap places further down. A row that
  // no input reached is zeroed, since it still holds the mark and old values.
  auto flush = [&] {
    float* row = RingRow(p, s, first_slot);
    if (RowEmpty(row)) std::fill(row, row + length, 0.0f);
    if (vertical_first) {
      std::fill(row + length, row + length + TailFloats(p), 0.0f);
      HorizontalPass(p, s.output_row, row, k);
      EncodeRow(p, s.output_row, first_row, k);
    } else {
      EncodeRow(p, row, first_row, k);
    }
    // Marked only after encoding, which still needs the first float and may overwrite it.
    row[0] = kEmptyRowMark;
    first_slot = (first_slot + 1) % cap;
    ++first_row;
  };
  float* targets[RESIZE_VERTICAL_MAX_ROWS];
  const int32_t end = std::min(v.contributor_count, s.highest_input + v.edge_margin + 1);
  int32_t first_used = INT32_MIN, last_used = INT32_MIN;
  // Contributors are indexed by input row plus edge_margin, so that rows above the image, with
  // negative numbers, have entries too.
  for (int32_t g = std::max(0, s.lowest_input + v.edge_margin); g < end; ++g) {
    ResizeContributor con = v.contributors[g];
    if (con.last < con.first || con.last < s.band_start || con.first >= s.band_end) continue;
    const float* weights = v.coefficients + int64_t(g) * v.coefficient_stride;
    // Cutting the front of the range moves the weights along with it: in a band starting at row
    // 100, a reach of 97 to 104 skips three weights and starts at 100.
    if (con.first < s.band_start) weights += s.band_start - con.first, con.first = s.band_start;
    con.last = std::min(con.last, s.band_end - 1);
    if (first_used == INT32_MIN) first_used = g - v.edge_margin;
    last_used = g - v.edge_margin;
    DecodeRow(p, g - v.edge_margin, s.decode, k);
    if (!vertical_first) HorizontalPass(p, s.output_row, s.decode, k);
    while (con.last >= first_row + cap) flush();
    // The flushes above make room up to con.last; con.first must still be at or after first_row,
    // as a flushed row can take no more. The reach is then cut into runs of rows that are all
    // empty or all filled, because the former are stored and the latter added to.
    for (int32_t t = con.first; t <= con.last;) {
      const bool empty = RowEmpty(RingRow(p, s, (first_slot + t - first_row) % cap));
      int32_t n = 0;
      while (n < RESIZE_VERTICAL_MAX_ROWS && t + n <= con.last &&
             RowEmpty(RingRow(p, s, (first_slot + t + n - first_row) % cap)) == empty) {
        targets[n] = RingRow(p, s, (first_slot + t + n - first_row) % cap);
        ++n;
      }
      (empty ? table->scatter_store : table->scatter_accumulate)[n - 1](targets, weights + (t - con.first), source,
                                                                        source + length);
      t += n;
    }
  }
  while (first_row < s.band_end) flush();
  // Later frames read only the input rows that reach this band.
  if (first_used != INT32_MIN) s.lowest_input = first_used, s.highest_input = last_used + 1;
}

// Places a split's three buffers inside their slack, offset from the input's position in its page
// so that the rows they hold do not alias the input in the cache.
void PlaceBuffers(const ResizePlan* p, ResizeSplit& s) {
  // Offsets are multiples of 16 within a 4096-byte page, and the two lie half a page apart: an
  // input at page offset 256 gives at = 256 and before = 2304. A base therefore needs 4080 bytes
  // of slack.
  const uintptr_t at = reinterpret_cast<uintptr_t>(p->input) & 4080;
  const uintptr_t before = (at - 2048) & 4080;
  uint8_t* receive = p->vertical_first ? s.ring_base : s.decode_base;
  uint8_t* other = p->vertical_first ? s.decode_base : s.ring_base;
  float* receive_at = reinterpret_cast<float*>(receive + before);
  float* other_at = reinterpret_cast<float*>(other + at);
  s.decode = p->vertical_first ? other_at : receive_at;
  s.ring = p->vertical_first ? receive_at : other_at;
  s.output_row = reinterpret_cast<float*>(s.output_base + before);
}

}  // namespace

void ResizeDescriptorInit(ResizeDescriptor* d, const void* input, int32_t input_width, int32_t input_height,
                          int64_t input_stride, void* output, int32_t output_width, int32_t output_height,
                          int64_t output_stride, int32_t layout, int32_t type) {
  *d = {};
  // Points at the descriptor itself until the caller sets its own value; a copied descriptor keeps
  // the address of the first.
  d->user_data = d;
  d->input = input;
  d->input_width = input_width;
  d->input_height = input_height;
  d->sub_h1 = d->sub_v1 = 1.0;
  d->int_h1 = d->int_h_den = d->int_v1 = d->int_v_den = 1;
  d->output = output;
  d->output_width = output_width;
  d->output_height = output_height;
  d->window_width = output_width;
  d->window_height = output_height;
  d->input_stride = input_stride;
  d->output_stride = output_stride;
  d->needs_rebuild = 1;
  d->input_layout = d->output_layout = layout;
  d->input_type = d->output_type = type;
  d->edge_h = d->edge_v = RESIZE_EDGE_CLAMP;
}

void ResizeBindPointers(ResizePlan* p, const ResizeDescriptor* d) {
  // The types are settled first because the strides and the window offset below are computed from
  // their sizes.
  int in_type = d->input_type, out_type = d->output_type;
  ResizePointSampleTypes(p->horizontal.filter == RESIZE_FILTER_POINT && p->vertical.filter == RESIZE_FILTER_POINT,
                         &in_type, &out_type);
  const int in_channels = ResizeLayoutChannels(p->input_layout), out_channels = ResizeLayoutChannels(p->output_layout);
  p->input_type = in_type;
  p->output_type = out_type;
  // A stride of 0 means tightly packed rows: 1920 pixels of four floats give 30720 bytes.
  p->input_stride = d->input_stride ? d->input_stride : int64_t(ResizeTypeBytes(in_type)) * in_channels * d->input_width;
  p->output_stride =
      d->output_stride ? d->output_stride : int64_t(ResizeTypeBytes(out_type)) * out_channels * d->output_width;
  p->output = static_cast<uint8_t*>(d->output) + int64_t(d->window_y) * p->output_stride +
              int64_t(d->window_x) * ResizeTypeBytes(out_type) * out_channels;
  p->input = static_cast<const uint8_t*>(d->input);
  p->user_data = d->user_data;
  p->output_callback = d->output_callback;
  // Depends on the alpha kernels, so they must be in the plan already. Decode and encode take the
  // same answer, which keeps their value ranges matched.
  const bool keep = ResizeKeepIntegers(p->alpha_weight || p->alpha_unweight, in_type, out_type);
  const ResizePixelKernelTable* table = ResizePixelKernels();
  p->decode = ResizeSelectDecode(table, p->input_layout, in_type, keep);
  p->encode = ResizeSelectEncode(table, p->output_layout, out_type, keep);
}

void ResizeRunSplits(ResizePlan* p, int32_t first, int32_t count) {
  for (int32_t i = first; i < first + count; ++i) {
    ResizeSplit& s = p->splits[i];
    // Placed anew on each run, as the offsets follow the input pointer, which may have been bound
    // again since.
    PlaceBuffers(p, s);
    for (int32_t k = s.first_chunk; k < s.first_chunk + s.chunk_count; ++k) {
      if (p->vertical.mode == RESIZE_MODE_SCATTER) SplitScatter(p, s, p->chunks[k]);
      else SplitGather(p, s, p->chunks[k]);
    }
  }
}

bool ResizeRunAll(ResizeDescriptor* d) {
  // ResizeBuildPlan refuses a descriptor that has a plan, so an outdated one must be freed and
  // cleared first.
  if (d->plan && d->needs_rebuild) {
    ResizeFreePlan(d->plan);
    d->plan = nullptr;
  }
  if (!d->plan && !ResizeBuildPlan(d, 1)) return false;
  ResizeRunSplits(d->plan, 0, d->plan->split_count);
  // Unless the caller keeps the plan, it lasts for this one run.
  if (!d->plan_kept) {
    ResizeFreePlan(d->plan);
    d->plan = nullptr;
  }
  return true;
}

void ResizeSwapRedBlue(float* row, int64_t count) {
  // count is in floats; an incomplete triple at the end is left alone.
  for (int64_t i = 0; i + 3 <= count; i += 3) std::swap(row[i], row[i + 2]);
}

void ResizePackBgr24(void* row, int32_t count, int32_t x, int32_t y, void* user) {
  // As an output callback this needs user to point at a ResizeRunArgs, not at the descriptor that
  // ResizeDescriptorInit sets by default.
  const auto* args = static_cast<const ResizeRunArgs*>(user);
  uint8_t* line = args->output + int64_t(y) * args->output_stride;
  if (args->float_output) {
    const float* in = static_cast<const float*>(row);
    // The stride is in bytes and was applied before the cast; x then steps in pixels of four
    // floats.
    float* out = reinterpret_cast<float*>(line) + int64_t(x) * 4;
    for (int32_t i = 0; i < count; ++i) {
      const float b = in[3 * i], g = in[3 * i + 1], r = in[3 * i + 2];
      out[4 * i] = b, out[4 * i + 1] = g, out[4 * i + 2] = r, out[4 * i + 3] = 1.0f;
    }
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(row);
  uint8_t* out = line + int64_t(x) * 4;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t b = in[3 * i], g = in[3 * i + 1], r = in[3 * i + 2];
    // The fourth byte is 0 here, while float output gets 1.0.
    out[4 * i] = b, out[4 * i + 1] = g, out[4 * i + 2] = r, out[4 * i + 3] = 0;
  }
}
