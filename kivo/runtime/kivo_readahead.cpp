#include "kivo/runtime/kivo_readahead.h"

#include <algorithm>
#include <cstring>

#include "kivo/runtime/kivo_registry.h"
#include "platform/atomics.h"

namespace {

constexpr uint64_t kUnitMask = KivoIoUnit - 1;
constexpr uint64_t kNone = ~uint64_t{0};
constexpr uint64_t kPreloadSlack = 5128;
constexpr uint64_t kRingSlack = 0x1000;
constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kWholeFileMargin = 0x40000;
constexpr uint32_t kNothingToRead = 129;
constexpr uint32_t kFull = 128;

void (*wakeHook)() = nullptr;
// The open serial + 1 of the handle the service routine read a unit for last (0: none). Serials are
// never reused, so a handle opened where a closed one was does not inherit its mark.
uint32_t lastFilled = 0;

void wake() {
  if (wakeHook) wakeHook();
}

uint64_t unitStart(uint64_t p) { return p & ~kUnitMask; }

bool ringSmall(const KivoIoState& io) { return io.ringSize < io.fileEnd; }
bool loopingApplies(const KivoIoState& io) { return ringSmall(io) && qxAtomicLoad32(&io.looping); }

// Each pass covers a whole number of units past the first frame.
uint64_t period(const KivoIoState& io) { return unitStart(io.fileEnd - io.firstFrame) + KivoIoUnit; }
uint64_t passOf(const KivoIoState& io, uint64_t p) {
  return (!ringSmall(io) || p < io.firstFrame) ? 0 : (p - io.firstFrame) / period(io);
}
uint64_t passEnd(const KivoIoState& io, uint64_t p) { return io.fileEnd + passOf(io, p) * period(io); }

uint64_t oldestKept(const KivoIoState& io) {
  return ringSmall(io) ? std::min(qxAtomicLoad64(&io.consumer), qxAtomicLoad64(&io.producer)) : io.ringBase;
}

// Where the next unit read starts: the producer, or with looping the first frame of the next pass
// once the producer has reached the end of its pass.
uint64_t nextReadPosition(const KivoIoState& io) {
  uint64_t a = qxAtomicLoad64(&io.producer);
  if (loopingApplies(io) && a == passEnd(io, a)) a = io.firstFrame + (passOf(io, a) + 1) * period(io);
  return a;
}

// Bytes of the unit read at `a`: up to the next unit boundary, not past the end of a's pass, and only
// when the ring has room for all of them without overwriting what the consumer has not taken.
uint64_t plannedBytes(const KivoIoState& io, uint64_t a) {
  uint64_t end = std::min(unitStart(a) + KivoIoUnit, passEnd(io, a));
  if (end <= a) return 0;
  uint64_t oldest = ringSmall(io) ? std::min(qxAtomicLoad64(&io.consumer), a) : io.ringBase;
  if (a < oldest) return 0;
  uint64_t used = a - oldest;
  if (used >= io.ringSize || end - a > io.ringSize - used) return 0;
  return end - a;
}

// The position of a frame offset: in the pass of the oldest kept byte, or the next pass when it lies
// behind it.
uint64_t positionOf(const KivoIoState& io, uint64_t offset, uint64_t oldest) {
  if (!ringSmall(io) || offset < io.firstFrame) return offset;
  uint64_t p = period(io);
  if (oldest >= io.firstFrame) offset += p * ((oldest - io.firstFrame) / p);
  if (offset < oldest) offset += p;
  return offset;
}

void copyOut(const KivoIoState& io, uint64_t position, uint8_t* to, uint64_t bytes) {
  if (bytes == 0) return;
  uint64_t at = position % io.ringSize;
  uint64_t first = std::min(bytes, io.ringSize - at);
  std::memcpy(to, io.ring + at, first);
  std::memcpy(to + first, io.ring, bytes - first);
}

void addMs(uint32_t* total, uint32_t ms) { qxAtomicAdd32(total, ms); }

// Sleeps while the reads are ahead of the simulated speed.
void paceToSimulatedRate(KivoIoState& io, uint64_t bytes, uint32_t startMs) {
  if (io.simulatedRate <= 0) return;
  const KivoIoClock& clock = KivoIoClockNow();
  int64_t balance = int64_t{io.simulatedBalance} + int64_t(bytes * 1000 / uint64_t(io.simulatedRate)) +
                    int32_t(startMs - clock.nowMs());
  while (balance > 0) {
    uint32_t before = clock.nowMs();
    clock.sleepMs(1);
    balance -= clock.nowMs() - before;
  }
  io.simulatedBalance = static_cast<int32_t>(std::max<int64_t>(balance, INT32_MIN));
}

// A read paced to the simulated speed; adds its milliseconds to the read time and returns them.
uint64_t timedRead(KivoIoState& io, void* to, uint64_t bytes, uint32_t* ms) {
  const KivoIoClock& clock = KivoIoClockNow();
  uint32_t start = clock.nowMs();
  uint64_t got = KivoFileOps().read(io.fd, to, bytes);
  paceToSimulatedRate(io, got, start);
  *ms = clock.nowMs() - start;
  addMs(&io.readTime, *ms);
  return got;
}

// Reads the next unit into the ring; the bytes that came. `force` makes a closed file an IO error.
uint64_t readOneUnit(HKIVO h, bool force, bool onThread) {
  KivoIoState& io = h->io;
  if (io.endOfData != kNone) return 0;
  if (!qxAtomicLoad32(&io.fileOpen)) {
    if (force) io.ioError = 1;
    return 0;
  }
  uint64_t a = nextReadPosition(io);
  uint64_t n = plannedBytes(io, a);
  if (n == 0) return 0;
  if (a != qxAtomicLoad64(&io.producer)) {  // a loop jump back to the first frame
    KivoFileOps().seek(io.fd, io.firstFrame + io.startOffset);
    qxAtomicStore64(&io.producer, a);
  }
  uint32_t ms;
  uint64_t got = timedRead(io, io.ring + a % io.ringSize, n, &ms);
  if (got < n) io.endOfData = std::min(io.endOfData, a + got);
  if (onThread)
    addMs(qxAtomicLoad32(&io.frameBusy) ? &io.busyReadTime : &io.idleReadTime, ms);
  else
    io.waitTime += static_cast<int32_t>(ms);
  if (got == 0) return 0;
  qxAtomicAdd64(&io.bytesRead, got);
  qxAtomicStore64(&io.producer, a + got);
  uint64_t consumer = qxAtomicLoad64(&io.consumer);
  if (a + got > consumer && a + got - consumer > qxAtomicLoad64(&io.mostBuffered))
    qxAtomicStore64(&io.mostBuffered, a + got - consumer);
  return got;
}

// Reads the current frame into its place, repositioning the file when the ring cannot reach it.
void readThroughRing(HKIVO h, bool onThread) {
  KivoIoState& io = h->io;
  if (!io.ioError) {
    uint64_t offset = h->frameOffset;
    uint64_t wanted = h->frameSize;
    auto* to = const_cast<uint8_t*>(h->frameData);
    uint64_t o = positionOf(io, offset, oldestKept(io));
    if (o != qxAtomicLoad64(&io.consumer)) {
      if (o < oldestKept(io) || unitStart(o) > nextReadPosition(io)) {
        if (qxAtomicLoad32(&io.fileOpen)) KivoFileOps().seek(io.fd, unitStart(offset) + io.startOffset);
        io.ringBase = unitStart(offset);
        qxAtomicStore64(&io.producer, unitStart(offset));
        o = offset;
      }
      qxAtomicStore64(&io.consumer, o);
    }
    uint64_t copied = 0;
    for (;;) {
      uint64_t consumer = qxAtomicLoad64(&io.consumer), producer = qxAtomicLoad64(&io.producer);
      uint64_t take = producer > consumer ? std::min(producer - consumer, wanted - copied) : 0;
      copyOut(io, consumer, to + copied, take);
      qxAtomicStore64(&io.consumer, consumer + take);
      copied += take;
      if (copied == wanted) break;
      if (qxAtomicLoad32(&io.abort)) io.ioError = 1;
      if (io.ioError) break;
      // Nothing more comes: a closed file, the end of data (a cut file) or a failed read.
      if (readOneUnit(h, true, onThread) == 0) io.ioError = 1;
    }
    if (copied != wanted) io.ioError = 1;
  }
  if (io.ioError) h->errorFlag = 1;
  qxAtomicStore32(&h->readPending, 0u);
}

// How full a ring is, 0 to 128, or 129 when nothing can be read for it now.
uint32_t fillLevel(const KivoIoState& io) {
  if (io.ioError || io.endOfData != kNone || !qxAtomicLoad32(&io.fileOpen)) return kNothingToRead;
  if (plannedBytes(io, nextReadPosition(io)) == 0) return kNothingToRead;
  uint64_t consumer = qxAtomicLoad64(&io.consumer);
  uint64_t end = passEnd(io, consumer);
  uint64_t capacity = loopingApplies(io) ? io.ringSize : end > consumer ? std::min(io.ringSize, end - consumer) : 0;
  if (capacity == 0) return kNothingToRead;
  uint64_t producer = qxAtomicLoad64(&io.producer);
  uint64_t buffered = producer > consumer ? producer - consumer : 0;
  return buffered >= capacity ? kFull : static_cast<uint32_t>(buffered * kFull / capacity);
}

int pendingDropped(void*, void* handle) { return qxAtomicLoad32(&static_cast<HKIVO>(handle)->readPending) == 0; }

}  // namespace

KivoOpenError KivoIoSetUp(HKIVO h, const KivoOpenParams& p) {
  KivoIoState& io = h->io;
  uint32_t flags = p.openFlags;
  uint64_t dataEnd = h->dataSize + 8;
  uint64_t wanted = h->peakBytesPerSecond;
  if ((flags & KIVO_OPEN_IO_SIZE) && p.presetIoBufferSize != 0 && p.presetIoBufferSize != kNone)
    wanted = p.presetIoBufferSize;
  io.simulatedRate = ((flags & KIVO_OPEN_SIMULATE) && p.presetSimulatedRate > 0) ? p.presetSimulatedRate : 0;
  if (flags & KIVO_OPEN_MEMORY_IMAGE) {
    h->flags |= KIVO_OPEN_NO_IO_THREAD;
    return KIVO_ERROR_NONE;
  }

  // Past the whole file a larger wish changes nothing; bounding it keeps the sums from overflowing.
  wanted = std::min(wanted, dataEnd);
  uint64_t size = std::max(unitStart(wanted + kUnitMask) + kRingSlack, KivoIoMinimumSize);
  const bool whole = h->dataSize <= size + kWholeFileMargin;
  if (whole) size = std::max(unitStart(dataEnd + kUnitMask) + kRingSlack, KivoIoMinimumSize);
  io.readAheadSize = size;
  io.firstFrame = h->frameIndex[0] & ~uint64_t{3};
  io.fileEnd = dataEnd;
  io.endOfData = kNone;

  if (flags & KIVO_OPEN_PRELOAD) {
    uint64_t bytes = dataEnd - io.firstFrame;
    auto* image = static_cast<uint8_t*>(KivoArenaAlloc(h->arena, bytes + kPreloadSlack, 64));
    if (!image || KivoArenaTakeFailure(h->arena)) return KIVO_ERROR_OUT_OF_MEMORY;
    h->flags |= KIVO_OPEN_NO_IO_THREAD;
    KivoFileOps().seek(io.fd, io.firstFrame + io.startOffset);
    uint32_t ms;
    uint64_t got = timedRead(io, image, bytes, &ms);
    KivoIoClose(&io);
    if (got < bytes) return KIVO_ERROR_READ_FILE;
    h->fileImage = image;
    return KIVO_ERROR_NONE;
  }

  if (whole) {
    // A file that fits needs a ring of its own size and no more: no position passes the file end, so
    // each byte lies at its position in the ring, is read once and never wraps. A file of a few
    // hundred bytes then takes a page, not the smallest ring of 260 KB.
    const uint64_t bytes = (dataEnd + kPage - 1) & ~(kPage - 1);
    io.ring = static_cast<uint8_t*>(KivoArenaAlloc(h->arena, bytes, kPage));
    if (!io.ring || KivoArenaTakeFailure(h->arena)) return KIVO_ERROR_OUT_OF_MEMORY;
    io.ringSize = bytes;
  } else {
    auto* block = static_cast<uint8_t*>(KivoArenaAlloc(h->arena, size, 64));
    if (!block || KivoArenaTakeFailure(h->arena)) return KIVO_ERROR_OUT_OF_MEMORY;
    auto* ring = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 4095) & ~uintptr_t{4095});
    io.ring = ring;
    io.ringSize = unitStart(size - uint64_t(ring - block));
  }
  uint64_t start = unitStart(io.firstFrame);
  io.ringBase = start;
  qxAtomicStore64(&io.producer, start);
  qxAtomicStore64(&io.consumer, start);
  KivoFileOps().seek(io.fd, start + io.startOffset);
  return KIVO_ERROR_NONE;
}

void KivoIoFill(HKIVO h) {
  while (readOneUnit(h, false, false) != 0) {
  }
}

void KivoIoReadAheadOnce(HKIVO h) { readOneUnit(h, false, false); }

void KivoIoReadFrame(HKIVO h) {
  KivoIoState& io = h->io;
  uint64_t offset = h->frameOffset;
  uint64_t size = h->frameSize;
  uintptr_t line = (reinterpret_cast<uintptr_t>(h->frameReadBuffer) + 256) & ~uintptr_t{127};
  auto* to = reinterpret_cast<uint8_t*>(line - (128 - offset % 128));
  h->frameData = to;
  if (!io.ioError && qxAtomicLoad32(&io.fileOpen)) {
    uint64_t oldest = oldestKept(io);
    uint64_t o = positionOf(io, offset, oldest);
    if (o >= oldest && o + size <= qxAtomicLoad64(&io.producer)) {
      qxAtomicStore64(&io.consumer, o);
      copyOut(io, o, to, size);
      qxAtomicStore64(&io.consumer, o + size);
      wake();
      return;
    }
  }
  qxAtomicStore32(&h->readPending, 1u);
  wake();
}

void KivoIoFinishFrameRead(HKIVO h) {
  if (!qxAtomicLoad32(&h->readPending)) return;
  if (!h->io.threadReads) {
    readThroughRing(h, false);
    return;
  }
  const KivoIoClock& clock = KivoIoClockNow();
  uint32_t start = clock.nowMs();
  KivoRegistryWaitFor(h->registrySlot, 0, pendingDropped, h, -1);
  h->io.waitTime += static_cast<int32_t>(clock.nowMs() - start);
}

void KivoIoReleaseFile(HKIVO h) {
  KivoIoState& io = h->io;
  qxAtomicStore32(&io.abort, 1u);
  if (!qxAtomicLoad32(&io.fileOpen)) return;
  if (io.threadReads && KivoRegistryLock(h->registrySlot, KIVO_SLOT_IO_LOCK, 1)) {
    qxAtomicStore32(&h->readPending, 0u);
    KivoIoClose(&io);
    KivoRegistryRelease(h->registrySlot, KIVO_SLOT_IO_LOCK);
  } else {
    KivoIoClose(&io);
  }
  wake();
}

void KivoSetIOLoop(HKIVO h, int on) {
  if (!h) return;
  qxAtomicStore32(&h->io.looping, on ? 1u : 0u);
  wake();
}

uint64_t KivoIoBufferSize(HKIVO h) {
  const KivoIoState& io = h->io;
  uint64_t consumer = qxAtomicLoad64(&io.consumer), producer = qxAtomicLoad64(&io.producer);
  uint64_t buffered = producer > consumer ? producer - consumer : 0;
  if (fillLevel(io) == kNothingToRead) return buffered;
  uint64_t end = passEnd(io, consumer);
  return loopingApplies(io) ? io.ringSize : std::min(io.ringSize, end - consumer);
}

int KivoIoServiceRound(const uint32_t* stop) {
  struct Candidate {
    uint32_t slot = 0;
    uint32_t level = kNothingToRead;
  } last, best;
  int work = 0;
  for (uint32_t slot = 1; slot <= KivoRegistrySlots; ++slot) {
    if (stop && qxAtomicLoad32(stop)) break;
    int busy;
    auto* h = static_cast<HKIVO>(KivoRegistryTryLock(slot, KIVO_SLOT_IO_LOCK, &busy));
    if (!h) continue;
    if (h->io.threadReads) {
      if (qxAtomicLoad32(&h->closeStep)) {
        qxAtomicStore32(&h->readPending, 0u);
        KivoIoClose(&h->io);
        work = 1;
      } else {
        if (qxAtomicLoad32(&h->readPending)) {
          readThroughRing(h, true);
          work = 1;
        }
        uint32_t level = fillLevel(h->io);
        if (h->openSerial + 1 == lastFilled)
          last = {slot, level};
        else if (level < best.level)
          best = {slot, level};
      }
    }
    KivoRegistryRelease(slot, KIVO_SLOT_IO_LOCK);
  }

  // Stay with the ring filled last while it is not nearly full and no other ring is nearly empty.
  uint32_t chosen = 0;
  if (last.slot && last.level < 89 && (best.slot == 0 || best.level > 37))
    chosen = last.slot;
  else if (best.slot && best.level <= 88)
    chosen = best.slot;
  else if (last.slot && last.level < kNothingToRead)
    chosen = last.slot;
  if (chosen) {
    if (auto* h = static_cast<HKIVO>(KivoRegistryLock(chosen, KIVO_SLOT_IO_LOCK, 1))) {
      if (h->io.threadReads && !qxAtomicLoad32(&h->closeStep) && !qxAtomicLoad32(&h->readPending)) {
        lastFilled = h->openSerial + 1;
        if (readOneUnit(h, false, true)) work = 1;
      }
      KivoRegistryRelease(chosen, KIVO_SLOT_IO_LOCK);
    }
  }
  return work;
}

void KivoIoSetWakeHook(void (*wake)()) { wakeHook = wake; }
