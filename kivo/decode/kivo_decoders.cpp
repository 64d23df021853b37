/*
 * Adapts three video decoders to the common KivoVideoDecoder interface and registers them. Each
 * table lists, in order, the state size, initialisation, frame preparation, frame decoding and the
 * filtering of slice seams, with null where a decoder has no such step. The entries take the state
 * as an untyped pointer, cast it to the decoder's own type and pick out the parameters that
 * decoder needs.
 */
#include "kivo/decode/kivo_decoders.h"

#include "kivo/decode/kivo1_decoder.h"
#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/decode/kivo2_pipeline.h"
#include "kivo/decode/kivo2f_decoder.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_video_decoder.h"

namespace {

// Converting the masked word to bool gives true for any non-zero result, so the flag's bit
// position does not matter.
bool hasAlphaFlag(uint32_t headerFlags) { return headerFlags & KIVO_FLAG_ALPHA; }
bool hasAlpha(const KivoDecoderParams* p) { return hasAlphaFlag(p->headerFlags); }
bool hasFifth(const KivoDecoderParams* p) { return p->headerFlags & KIVO_FLAG_FIFTH_PLANE; }

const KivoVideoDecoder kFirstGeneration{
    [](const KivoDecoderParams* p) -> uint64_t { return Kivo1DecoderSize(p->width, p->height); },
    [](void* state, const KivoDecoderParams* p) { return Kivo1InitDecoder(state, p->width, p->height); },
    nullptr,
    [](const KivoDecodeCall* c) {
      // The claim word carries the first generation's decode flags; its result is not used.
      Kivo1DecodeFrame(static_cast<Kivo1DecoderState*>(c->state), c->frameBuffers, c->video, c->end, c->claim,
                       c->headerFlags, c->magic);
      // The same code is returned whatever the frame held, so callers cannot tell frames apart by
      // it.
      return KIVO_DECODE_OK;
    },
    nullptr,
};

const KivoVideoDecoder kSecondGeneration{
    [](const KivoDecoderParams* p) -> uint64_t {
      // These arguments must stay the same as those of the initialiser below, which lays out the
      // state in memory of this size.
      return Kivo2DecoderSize(p->width, p->height, hasAlpha(p), hasFifth(p), p->slices, p->sliceLimits);
    },
    [](void* state, const KivoDecoderParams* p) {
      return Kivo2InitDecoder(state, p->width, p->height, hasAlpha(p), hasFifth(p), p->slices, p->sliceLimits);
    },
    [](void* state, const uint8_t* video, const uint8_t* end, const KivoSliceLayout*) {
      // Preparation here works from the video bytes and ignores the slice layout; revision f does
      // the reverse.
      Kivo2PrepareFrame(static_cast<Kivo2DecoderState*>(state), video, end);
    },
    [](const KivoDecodeCall* c) {
      return Kivo2DecodeFrame(static_cast<Kivo2DecoderState*>(c->state), c->frameBuffers, c->video, c->end,
                              c->keyFrame != 0, c->claim);
    },
    nullptr,
};

Kivo2FDecoderState* RevisionFState(void* state) { return static_cast<Kivo2FDecoderState*>(state); }

// State size and setup depend on the slices parameter alone. Alpha is instead read from the header
// flags of each decode call.
const KivoVideoDecoder kRevisionF{
    [](const KivoDecoderParams* p) -> uint64_t { return Kivo2FDecoderSize(p->slices); },
    [](void* state, const KivoDecoderParams* p) {
      Kivo2FInitDecoder(RevisionFState(state), p->slices);
      // The initialiser's result is not consulted, so this entry reports success every time.
      return true;
    },
    [](void* state, const uint8_t*, const uint8_t*, const KivoSliceLayout* slices) {
      Kivo2FPrepareFrame(RevisionFState(state), slices);
    },
    [](const KivoDecodeCall* c) {
      return Kivo2FDecodeFrame(RevisionFState(c->state), c->frameBuffers, c->video, c->end, hasAlphaFlag(c->headerFlags),
                               c->keyFrame != 0, c->slices, c->claim);
    },
    [](void* state, const KivoFrameBufferDesc* frameBuffers, const KivoSliceLayout* slices) {
      Kivo2FFilterSliceSeams(RevisionFState(state), frameBuffers, slices);
    },
};

}  // namespace

// The tables registered here have static storage duration, so their addresses stay valid after
// this function returns.
void KivoInstallDecoders() {
  KivoRegisterVideoDecoder(KIVO_DECODER_FIRST_GEN, &kFirstGeneration);
  KivoRegisterVideoDecoder(KIVO_DECODER_SECOND_GEN, &kSecondGeneration);
  KivoRegisterVideoDecoder(KIVO_DECODER_REVISION_F, &kRevisionF);
}
