/*
 * Resizes frames with a plan kept in the Scaler, so that later frames of the same layouts only
 * rebind pointers, strides and types. ResizeRun turns the pixel code into layouts, rebuilds the
 * plan when they differ from the last ones built, then has the work done split by split. The
 * calling thread and the dispatcher's participants claim splits from one counter in the Scaler;
 * participants may leave early through the poll hook, the caller goes on until none is left. Each
 * run rewrites the descriptor and the counter, so a Scaler serves one run at a time.
 */
#include "filters/resize_front.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/atomics.h"
#include "platform/mem_alloc.h"

namespace {

// Filter of each index a scale record passes: the default choice, the triangle, point sampling.
constexpr int32_t kFilterIndexTable[3] = {RESIZE_FILTER_DEFAULT, RESIZE_FILTER_TRIANGLE, RESIZE_FILTER_POINT};

int split_count = 64;
int (*poll_hook)() = nullptr;

struct CodeLayouts {
  int32_t input_layout, output_layout, input_type;
  ResizeOutputCallback callback;
};

bool LayoutsOfCode(int code, CodeLayouts* out) {
  switch (code) {
    case RESIZE_INPUT_BGR8:
      *out = {RESIZE_LAYOUT_BGR, RESIZE_LAYOUT_BGR, RESIZE_TYPE_UINT8_SRGB, ResizePackBgr24};
      return true;
    case RESIZE_INPUT_BGRA8_PM:
      *out = {RESIZE_LAYOUT_BGRA_PM, RESIZE_LAYOUT_BGRA_PM, RESIZE_TYPE_UINT8_SRGB, nullptr};
      return true;
    case RESIZE_INPUT_BGRA8:
      *out = {RESIZE_LAYOUT_BGRA, RESIZE_LAYOUT_BGRA_PM, RESIZE_TYPE_UINT8_SRGB, nullptr};
      return true;
    case RESIZE_INPUT_BGRA_F32_PM:
      *out = {RESIZE_LAYOUT_BGRA_PM, RESIZE_LAYOUT_BGRA_PM, RESIZE_TYPE_FLOAT, nullptr};
      return true;
    case RESIZE_INPUT_BGRA_F32:
    case RESIZE_INPUT_BGRA_F32_STRAIGHT:
      *out = {RESIZE_LAYOUT_BGRA, RESIZE_LAYOUT_BGRA_PM, RESIZE_TYPE_FLOAT, nullptr};
      return true;
    default:
      return false;
  }
}

Scaler* NewScaler() {
  void* memory = MemAlloc(sizeof(Scaler));
  if (!memory) return nullptr;
  // Zeroed fields mean that no plan exists yet. The descriptor pointer refers to storage inside
  // the same block, so a Scaler must not be copied or moved bytewise.
  Scaler* s = new (memory) Scaler{};
  s->descriptor = &s->descriptor_storage;
  return s;
}

// Takes splits until none are left; `polled` participants stop when the poll hook asks them to.
void TakeSplits(Scaler* s, bool polled) {
  ResizeDescriptor* d = s->descriptor;
  for (;;) {
    // Asked before a split is claimed, so a participant that leaves never takes an index it will
    // not run.
    if (polled && poll_hook && poll_hook()) return;
    const uint32_t i = qxAtomicAdd32(&s->next_split, 1);
    if (i >= uint32_t(s->split_count)) return;
    if (!d->plan || d->needs_rebuild) continue;
    ResizeRunSplits(d->plan, int32_t(i), 1);
  }
}

}  // namespace

Scaler* ResizeCreateScaler(int filter_index, int output_width, int output_height, int input_width, int input_height) {
  Scaler* s = NewScaler();
  if (!s) return nullptr;
  s->filter = filter_index >= 0 && filter_index < 3 ? kFilterIndexTable[filter_index] : RESIZE_FILTER_COUNT;
  s->output_width = output_width;
  s->output_height = output_height;
  s->input_width = input_width;
  s->input_height = input_height;
  return s;
}

Scaler* ResizeCreateSmoothScaler(int width, int height, float smoothing) {
  Scaler* s = ResizeCreateScaler(0, width, height, width, height);
  if (!s) return nullptr;
  // Written so that NaN also ends at 0.
  s->smoothing = smoothing > 0.99f ? 0.99f : smoothing > 0.0f ? smoothing : 0.0f;
  return s;
}

float ResizeSmoothKernel(float x, float, void* user) {
  const float s = static_cast<const ResizeRunArgs*>(user)->scaler->smoothing;
  // With s = 0.5, x = 1 gives y = 0.5 and a weight of 1 - 1.75 * 0.25 = 0.5625; the weights end at
  // x = 4, which is the support below.
  const float y = std::fabs((1.0f - s) * x);
  if (y < 1.0f) return 1.0f - (2.5f - 1.5f * y) * y * y;
  if (y < 2.0f) return 2.0f - ((0.5f * y - 2.5f) * y + 4.0f) * y;
  return 0.0f;
}

float ResizeSmoothSupport(float, void* user) {
  // The clamp at 0.99 keeps the divisor above zero, so the support stays near 200 at most.
  return 2.0f / (1.0f - static_cast<const ResizeRunArgs*>(user)->scaler->smoothing);
}

bool ResizeRun(Scaler* s, int float_output, void* output, int output_stride, const void* input, int input_stride,
               int code, FrameJobDispatcher dispatcher) {
  CodeLayouts layouts;
  if (!s || !LayoutsOfCode(code, &layouts)) return false;
  const int32_t output_type = float_output ? RESIZE_TYPE_FLOAT : RESIZE_TYPE_UINT8_SRGB;
  ResizeDescriptor* d = s->descriptor;
  ResizeRunArgs args{s, static_cast<uint8_t*>(output), output_stride, float_output};
  // The plan is tied to the layouts, not to the pixel type: after an 8-bit premultiplied frame, a
  // float premultiplied one keeps the plan and only rebinds below.
  if (!(s->plan_built && layouts.input_layout == s->input_layout && layouts.output_layout == s->output_layout)) {
    ResizeFreePlan(d->plan);
    d->plan = nullptr;
    // Cleared before the build, so a failed build leaves the scaler marked as having no plan and
    // the next run tries again.
    s->plan_built = 0;
    ResizeDescriptorInit(d, input, s->input_width, s->input_height, input_stride, output, s->output_width,
                         s->output_height, output_stride, layouts.input_layout, layouts.input_type);
    d->user_data = &args;
    d->filter_h = d->filter_v = s->filter;
    if (s->smoothing > 0) {
      d->kernel_float_h = d->kernel_float_v = ResizeSmoothKernel;
      d->support_float_h = d->support_float_v = ResizeSmoothSupport;
    }
    d->fast_alpha = 1;
    d->needs_rebuild = 1;
    d->input_layout = layouts.input_layout;
    d->output_layout = layouts.output_layout;
    d->plan_kept = 1;
    // The split count is fixed with the plan: later runs that keep the plan reuse it, whatever
    // their dispatcher or a new ResizeSetSplitCount value.
    const int built = ResizeBuildPlan(d, dispatcher ? split_count : 1);
    if (!built) return false;
    s->split_count = built;
    s->plan_built = 1;
    s->input_layout = layouts.input_layout;
    s->output_layout = layouts.output_layout;
  }
  d->input = input;
  d->input_stride = input_stride;
  d->output_stride = output_stride;
  d->output = output;
  d->input_type = layouts.input_type;
  d->output_type = output_type;
  d->output_callback = layouts.callback;
  // args lives only for this call, so with a kept plan the descriptor would otherwise still point
  // at the previous run's dead arguments.
  d->user_data = &args;
  ResizeBindPointers(d->plan, d);
  // Reset before any participant starts; a finished run leaves the counter at or past split_count,
  // where no split is handed out.
  s->next_split = 0;
  if (dispatcher) {
    s->job_name = "Resizing";
    dispatcher(ResizeSplitWorker, s);
  }
  // The starting thread never yields: whatever the participants left is done here.
  TakeSplits(s, false);
  return true;
}

void ResizeSplitWorker(void* scaler, uint32_t) { TakeSplits(static_cast<Scaler*>(scaler), true); }

bool ResizeToFloat(Scaler* s, void* output, int output_stride, const void* input, int input_stride, int code,
                   FrameJobDispatcher dispatcher) {
  return ResizeRun(s, 1, output, output_stride, input, input_stride, code, dispatcher);
}

bool ResizeTo8Bit(Scaler* s, void* output, int output_stride, const void* input, int input_stride, int code,
                  FrameJobDispatcher dispatcher) {
  return ResizeRun(s, 0, output, output_stride, input, input_stride, code, dispatcher);
}

void ResizeFreeScaler(Scaler* s) {
  if (!s) return;
  if (s->plan_built) ResizeFreePlan(s->descriptor->plan);
  s->descriptor->plan = nullptr;
  MemFree(s);
}

int ResizeSetSplitCount(int n) {
  split_count = n == 0 ? 1 : n;
  return 1;
}

int ResizeSplitCount() { return split_count; }

void ResizeSetPollCallback(int (*poll)()) { poll_hook = poll; }
