// The decoder's worker pool: a small threading layer over POSIX threads, the pool whose workers take
// macroblock-row jobs one at a time from a shared cursor, and the job routine that binds each slice of
// a row to its destination, converter and alpha plane and decodes it.
#include <emmintrin.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "prores/prores_band.h"
#include "prores/prores_internal.h"

namespace {

// Runs macroblock-row jobs on a fixed set of threads and decodes each row with buffers private to
// its worker. ProResPoolCreate starts the workers and waits until they are idle, ProResPoolReserve
// sizes their bands, and ProResPoolRun publishes a job range and blocks until it is drained;
// ProResPoolDestroy joins the threads. One mutex guards the cursor, the idle count and the flags,
// and is released only while a job runs or a thread waits. ProResRunJob binds a row's slices
// first, decodes them in order, then makes a second pass over the valid columns.
uint32_t CurrentThreadId() { return uint32_t(syscall(SYS_gettid)); }

// Failures of the threading layer go to the diagnostic output only; the callers go on.
int32_t Report(const char* what, int error) {
  std::fprintf(stderr, "ProRes %s: %s\n", what, std::strerror(error));
  // The same code comes back whatever the error was, so callers can only test for nonzero; the
  // actual error is in the printed text.
  return 22;
}

int32_t NoMutex() {
  std::fprintf(stderr, "ProRes mutex: %s\n", std::strerror(ENOMEM));
  return 12;
}

}  // namespace

int32_t ProResMutexInit(ProResMutex* mutex) {
  if (!mutex) return NoMutex();
  mutex->owner = 0;
  const int error = pthread_mutex_init(&mutex->mutex, nullptr);
  return error ? Report("mutex init", error) : 0;
}

int32_t ProResMutexLock(ProResMutex* mutex) {
  if (!mutex) return NoMutex();
  // Written before the wait, by every thread that asks: kept atomic, as it is only read for a message.
  __atomic_store_n(&mutex->owner, CurrentThreadId(), __ATOMIC_RELAXED);
  const int error = pthread_mutex_lock(&mutex->mutex);
  return error ? Report("mutex lock", error) : 0;
}

int32_t ProResMutexUnlock(ProResMutex* mutex) {
  if (!mutex) return NoMutex();
  const int error = pthread_mutex_unlock(&mutex->mutex);
  return error ? Report("mutex unlock", error) : 0;
}

int32_t ProResMutexDestroy(ProResMutex* mutex) {
  if (!mutex) return NoMutex();
  const int error = pthread_mutex_destroy(&mutex->mutex);
  return error ? Report("mutex destroy", error) : 0;
}

int32_t ProResCondInit(ProResCondition* cond) {
  const int error = pthread_cond_init(&cond->cond, nullptr);
  return error ? Report("condition init", error) : 0;
}

int32_t ProResCondDestroy(ProResCondition* cond) {
  const int error = pthread_cond_destroy(&cond->cond);
  return error ? Report("condition destroy", error) : 0;
}

// The caller must hold the mutex and test its condition again after the return, since a POSIX wait
// may wake without a signal.
int32_t ProResCondWait(ProResCondition* cond, ProResMutex* mutex) {
  const int error = pthread_cond_wait(&cond->cond, &mutex->mutex);
  if (error) {
    std::fprintf(stderr, "Thread cond_wait: current tid=%d  mutex owner's tid=%d\n", int(CurrentThreadId()),
                 int(__atomic_load_n(&mutex->owner, __ATOMIC_RELAXED)));
    return Report("condition wait", error);
  }
  return 0;
}

int32_t ProResCondBroadcast(ProResCondition* cond) {
  const int error = pthread_cond_broadcast(&cond->cond);
  return error ? Report("condition broadcast", error) : 0;
}

int32_t ProResCondSignal(ProResCondition* cond) {
  const int error = pthread_cond_signal(&cond->cond);
  return error ? Report("condition signal", error) : 0;
}

namespace {

template <class T>
T* AllocAligned(size_t bytes, size_t alignment) {
  void* p = nullptr;
  // No constructor runs and the bytes are indeterminate, so callers fill the memory themselves;
  // std::free releases it.
  return posix_memalign(&p, alignment, bytes) == 0 ? static_cast<T*>(p) : nullptr;
}

ProResWorkerScratch* ScratchCreate() {
  ProResWorkerScratch* scratch = AllocAligned<ProResWorkerScratch>(sizeof(ProResWorkerScratch), 64);
  if (!scratch) return nullptr;
  // Zeroing gives null bands with capacity 0, which Grow treats as too small and ScratchFree can
  // pass to free.
  std::memset(scratch, 0, sizeof(*scratch));
  scratch->sliceContext = AllocAligned<ProResSliceContext>(sizeof(ProResSliceContext), alignof(ProResSliceContext));
  if (!scratch->sliceContext) {
    std::free(scratch);
    return nullptr;
  }
  ProResSliceContextInit(scratch->sliceContext);
  return scratch;
}

void ScratchFree(ProResWorkerScratch* scratch) {
  if (!scratch) return;
  std::free(scratch->band);
  std::free(scratch->alphaBand);
  std::free(scratch->sliceContext);
  std::free(scratch);
}

// Grows a band to 16 rows of rowBytes; false when memory runs out (the old band stays).
bool Grow(uint8_t** band, int32_t* capacity, int32_t rowBytes) {
  if (*capacity >= rowBytes) return true;
  uint8_t* grown = AllocAligned<uint8_t>(size_t(rowBytes) * 16, 16);
  if (!grown) return false;
  // The old rows are not copied: a band carries nothing from one frame's reservation to the next.
  std::free(*band);
  *band = grown;
  *capacity = rowBytes;
  return true;
}

void* WorkerMain(void* argument) {
  ProResWorkerRecord* record = static_cast<ProResWorkerRecord*>(argument);
  ProResThreadPool* pool = record->pool;
  ProResWorkerScratch* scratch = ScratchCreate();
  // The creator holds this lock while it starts threads, so workers stop here until it waits on
  // done. The scratch is allocated before the lock, letting workers do that in parallel.
  ProResMutexLock(&pool->lock);
  record->scratch = scratch;
  // The hook runs once in each worker with the pool lock held, so it must not call a pool function
  // that takes the lock.
  if (*pool->hookSlot) (*pool->hookSlot)();
  // A worker without scratch still goes on to idle, otherwise the creator's wait would not end;
  // the creator then sees the flag and destroys the pool.
  if (!scratch) pool->startFailed = 1;
  while (!pool->exiting) {
    // A zeroed pool has limit 0, so 0 < 0 fails and workers pass straight through. After a
    // throttle wait the loop restarts, so exiting is tested before any job is taken.
    if (pool->throttleWaiters < pool->throttleLimit) {
      ++pool->throttleWaiters;
      ProResCondWait(&pool->throttle, &pool->lock);
      --pool->throttleWaiters;
      continue;
    }
    while (pool->jobCursor != pool->jobEnd) {
      // The cursor moves under the lock, so each job goes to one worker; dropping the lock for the
      // decode lets the others claim the following jobs meanwhile.
      ProResJob* job = pool->jobCursor++;
      ProResMutexUnlock(&pool->lock);
      ProResRunJob(scratch, job);
      ProResMutexLock(&pool->lock);
    }
    // Workers still asleep count as idle, so the total is reached only when no job is running.
    // With 4 workers and one still decoding, the count is at most 3; that worker's own increment
    // makes it 4 and ends the batch, even if some workers never woke for it.
    if (++pool->idleWorkers == pool->workerTotal && pool->batchActive) {
      pool->batchActive = 0;
      ProResCondSignal(&pool->done);
    }
    ProResCondWait(&pool->work, &pool->lock);
    // A spurious wake is harmless: the worker finds the cursor at the end, counts itself idle
    // again and waits.
    --pool->idleWorkers;
  }
  record->scratch = nullptr;
  ProResMutexUnlock(&pool->lock);
  ScratchFree(scratch);
  return nullptr;
}

}  // namespace

ProResThreadPool* ProResPoolCreate(int32_t count, void (**hookSlot)()) {
  if (count < 1) return nullptr;
  ProResThreadPool* pool = AllocAligned<ProResThreadPool>(sizeof(ProResThreadPool), 64);
  if (!pool) return nullptr;
  std::memset(static_cast<void*>(pool), 0, sizeof(*pool));
  // Each step runs only if the one before succeeded, so the flags tell the failure path exactly
  // which objects to destroy.
  bool lockMade = ProResMutexInit(&pool->lock) == 0;
  bool workMade = lockMade && ProResCondInit(&pool->work) == 0;
  bool throttleMade = workMade && ProResCondInit(&pool->throttle) == 0;
  bool doneMade = throttleMade && ProResCondInit(&pool->done) == 0;
  pool->workers = doneMade ? static_cast<ProResWorkerRecord*>(std::calloc(size_t(count), sizeof(ProResWorkerRecord)))
                           : nullptr;
  if (!pool->workers) {
    if (doneMade) ProResCondDestroy(&pool->done);
    if (throttleMade) ProResCondDestroy(&pool->throttle);
    if (workMade) ProResCondDestroy(&pool->work);
    if (lockMade) ProResMutexDestroy(&pool->lock);
    std::free(pool);
    return nullptr;
  }
  pool->threadCount = pool->workerTotal = count;
  pool->hookSlot = hookSlot;

  ProResMutexLock(&pool->lock);
  for (int32_t i = 0; i < count; ++i) {
    ProResWorkerRecord& record = pool->workers[i];
    record.pool = pool;
    const int error = pthread_create(&record.thread, nullptr, WorkerMain, &record);
    if (error) {
      Report("thread start", error);
      // Limits the joins in ProResPoolDestroy to threads that exist: if the third start fails, i
      // is 2 and workers 0 and 1 are joined.
      pool->threadCount = i;
      // ProResPoolDestroy takes the lock itself, and the started workers need it to see exiting
      // and leave.
      ProResMutexUnlock(&pool->lock);
      ProResPoolDestroy(pool);
      return nullptr;
    }
    record.started = true;
  }
  // Every worker goes idle once it has its scratch; the last one ends this wait.
  pool->startFailed = 0;
  // A batch without jobs: the cursor and end are both null, so workers go directly to the idle
  // count.
  pool->batchActive = 1;
  while (pool->batchActive) ProResCondWait(&pool->done, &pool->lock);
  ProResMutexUnlock(&pool->lock);
  if (pool->startFailed) {
    ProResPoolDestroy(pool);
    return nullptr;
  }
  return pool;
}

void ProResPoolDestroy(ProResThreadPool* pool) {
  if (!pool) return;
  ProResMutexLock(&pool->lock);
  // Set under the lock, so a worker cannot test the flag, miss the broadcast and then sleep for
  // good.
  pool->exiting = 1;
  ProResCondBroadcast(&pool->work);
  ProResCondBroadcast(&pool->throttle);
  ProResMutexUnlock(&pool->lock);
  for (int32_t i = 0; i < pool->threadCount; ++i) {
    const int error = pthread_join(pool->workers[i].thread, nullptr);
    if (error) Report("thread join", error);
  }
  // The records and the pool may go only after the joins, because workers use both until they
  // return.
  std::free(pool->workers);
  ProResCondDestroy(&pool->done);
  ProResCondDestroy(&pool->throttle);
  ProResCondDestroy(&pool->work);
  ProResMutexDestroy(&pool->lock);
  std::free(pool);
}

// Call it between batches: running jobs use their bands without the lock, and growing frees the
// old ones. On failure, bands already grown stay usable with their new capacity.
bool ProResPoolReserve(ProResThreadPool* pool, int32_t bandRowBytes, int32_t alphaRowBytes) {
  bool ok = true;
  ProResMutexLock(&pool->lock);
  for (int32_t i = 0; i < pool->threadCount && ok; ++i) {
    ProResWorkerScratch* s = pool->workers[i].scratch;
    ok = Grow(&s->band, &s->bandCapacity, bandRowBytes) && Grow(&s->alphaBand, &s->alphaCapacity, alphaRowBytes);
  }
  ProResMutexUnlock(&pool->lock);
  return ok;
}

// The range is half open, and its jobs must stay alive until the return. The pool holds a single
// cursor and end, so batches must not overlap. An empty range also completes, once the woken
// workers are idle again.
void ProResPoolRun(ProResThreadPool* pool, ProResJob* first, ProResJob* end) {
  ProResMutexLock(&pool->lock);
  pool->jobCursor = first;
  pool->jobEnd = end;
  pool->batchActive = 1;
  ProResCondBroadcast(&pool->work);
  while (pool->batchActive) ProResCondWait(&pool->done, &pool->lock);
  ProResMutexUnlock(&pool->lock);
}

// The bands were grown to the frame's needs before the jobs were published (ProResPoolReserve).
void ProResRunJob(ProResWorkerScratch* scratch, ProResJob* job) {
  ProResSlice* first = job->firstSlice;
  // The first slice speaks for the whole row: its row count, parameters, converter and alpha
  // decoder are applied to every slice of the job.
  const int32_t rows = first->rows;
  if (rows == 0) {
    job->opaque = 1;  // a row below the picture shows nothing, so hides nothing
    return;
  }
  const ProResPictureParams& params = *first->params;
  const ProResOutputConverter& conv = *params.converter;
  const int32_t b = conv.bytesPer16;

  int32_t rowBytes;
  uint8_t* start;
  if (conv.direct) {
    rowBytes = params.destRowBytes;
    start = job->destination;
  } else {
    rowBytes = job->mbColumns * b;
    scratch->bandRowBytes = rowBytes;
    start = scratch->band;
  }
  // The OR has its low four bits clear only if address, row size and macroblock step are all
  // multiples of 16. A step of 24 leaves bit 3 set and selects the general entry.
  const bool aligned = (reinterpret_cast<uintptr_t>(start) | uint32_t(rowBytes) | uint32_t(b)) % 16 == 0;
  const ProResConvertFn entry = aligned ? conv.aligned : conv.general;

  const ProResAlphaDecoder& alpha = *params.alphaDecoder;
  const int32_t a = 16 * alpha.bytesPerSample;
  if (alpha.decode) scratch->alphaRowBytes = a * (conv.direct ? 8 : job->mbColumns);
  int32_t mbBefore = 0;
  for (int32_t i = 0; i < job->sliceCount; ++i) {
    ProResSlice& slice = first[i];
    slice.converter = entry;
    // Slices sit side by side: with b = 32, slices of 8, 8 and 4 macroblocks start at bytes 0, 256
    // and 512 of the row.
    slice.destination = start + ptrdiff_t(mbBefore) * b;
    slice.rowBytes = rowBytes;
    if (!alpha.decode) {
      slice.alpha = nullptr;
      slice.alphaRowBytes = 0;
    } else if (conv.direct) {
      // On the direct route every slice starts at the beginning of the alpha band, overwriting the
      // alpha of the slice decoded before it.
      slice.alpha = scratch->alphaBand;
      slice.alphaRowBytes = slice.mbCount * a;
    } else {
      slice.alpha = scratch->alphaBand + ptrdiff_t(mbBefore) * a;
      slice.alphaRowBytes = scratch->alphaRowBytes;
    }
    mbBefore += slice.mbCount;
  }

  // The context outlives the job, so the quantiser left by an earlier row is cleared.
  scratch->sliceContext->quantiser = 0;
  bool opaque = true;
  // The decode call stands left of &&, so the remaining slices are still decoded after one turns
  // out not opaque.
  for (int32_t i = 0; i < job->sliceCount; ++i) opaque = ProResDecodeSlice(scratch->sliceContext, &first[i]) && opaque;
  job->opaque = opaque;
  // Streaming stores are weakly ordered; the fence makes them visible before the job can be
  // counted as finished.
  if (conv.storeFence) _mm_sfence();

  // The second pass, over each run of slices whose header was valid: a slice that wrote nothing leaves
  // its columns of the caller's rows as they were, on the band route as on the direct one.
  const int32_t width = params.width >> params.h;
  int32_t runStart = -1, mbAt = 0;
  for (int32_t i = 0; i <= job->sliceCount; ++i) {
    int32_t q, luma, cb, cr, alphaSize;
    // The extra step at i == sliceCount counts as invalid and closes a run reaching the row's end;
    // testing i first keeps first[i] in range. With 8, 8 and 4 macroblocks, the middle one invalid
    // and h = 0, the runs are columns 0 to 128 and 256 to 320.
    const bool valid = i < job->sliceCount && ProResParseSliceHeader(&first[i], &q, &luma, &cb, &cr, &alphaSize) != 0;
    if (valid && runStart < 0) runStart = mbAt;
    if (!valid && runStart >= 0) {
      ProResBandPassColumns(&conv, scratch->band, scratch->bandRowBytes, scratch->alphaBand, scratch->alphaRowBytes,
                            job->destination, params.destRowBytes, width, rows, params.matrixCode, params.outputLut,
                            (16 * runStart) >> params.h, (16 * mbAt) >> params.h);
      runStart = -1;
    }
    if (i < job->sliceCount) mbAt += first[i].mbCount;
  }
}
