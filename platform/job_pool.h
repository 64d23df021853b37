// The job pool: the process's one set of worker threads for compute work.
//
// The pool has one participant per physical core (at most 128): the thread that drives the work and
// pool size - 1 workers, each pinned to a core of its own with the first core left to the driver.
// Workers start on the first job or pass and live until the process ends. An idle worker spins for a
// while before it sleeps, so that work handed to it right after its last job starts without a system
// call. Work goes to a chosen idle worker through its own slot; when none is idle, asynchronous jobs
// wait in a ring of 256 entries.
//
// A parallel pass (JobsRunAll) runs one function on the caller and on every idle worker it may use,
// and returns when all of them are done. Each participant gets a slot number below the pool size and
// takes its items itself, as a rule by an atomic next-index counter, so workers that become free can
// still join a running pass. The shares of workers that have not started by the time the caller's own
// share returns are run by the caller, one after the other with their own slots: a pass function must
// not wait for other participants. A job or a pass share may start a pass of its own (a nested pass); the
// pool keeps top-level passes ahead of nested ones through JobsShouldYield.
#pragma once

#include <cstdint>

// A job or pass function: the argument, and the index of the participant (a job's worker number, 0
// when it runs on the caller; a pass participant's slot).
using JobFunction = void (*)(void* argument, uint32_t index);

// What a started job releases when it is done; JobsWait waits for it and frees it.
struct JobsDone;
using JobsDoneHandle = JobsDone*;

// The pool size: participants of a full pass, the caller included.
uint32_t JobsWorkerCount();
// The suggested number of threads for a tool's own parallel work: with n the pool size and
// r = min(n / 8, 3), n - r - 1 when n > r + 2, else 1.
uint32_t JobsDefaultWorkers();
// A nonzero limit caps the pool size (the "CPUs" switch); 0 changes nothing. Returns the pool size before
// the call. Workers that already run are not stopped, but no work is handed to those beyond the size.
uint32_t JobsSetWorkerLimit(uint32_t limit);
// Before a pass of `items` work items: on a machine of more than 2 and at most 33 cores that all carry
// several hardware threads, widens the pool to 2 x cores - 1 participants when the pass has items for
// at least 90% of the workers that would be.
void JobsAllowHyperthreads(uint32_t items);

// Runs function(argument, worker) on an idle worker, waiting for one to become idle; runs it on the
// caller (index 0) when there are no workers, or when the caller is a worker and every worker is busy
// with a job. With `done`, *done receives a handle for JobsWait.
void JobsRunOnWorker(JobFunction function, void* argument, JobsDoneHandle* done);
// Starts function(argument, worker) on an idle worker or queues it. Returns 0, creating nothing and
// leaving *done alone, when there are no workers, when the ring is full, or when the caller is a worker
// and every worker is busy with a job (queuing could wait on itself): the caller then runs the work.
int JobsStartAsync(JobFunction function, void* argument, JobsDoneHandle* done);
// Waits until the job is done and frees its handle, clearing *done; a null pointer or handle returns at once.
void JobsWait(JobsDoneHandle* done);

// A parallel pass over the caller and every idle worker it may use.
void JobsRunAll(JobFunction function, void* argument);
// The same with at most `limit` participants, the caller included (0 = the pool size).
void JobsRunAllLimited(JobFunction function, void* argument, uint32_t limit);
// 1 when the calling worker should end its share of a nested pass soon because a top-level pass wants
// it; the other participants take the items it leaves. A thread is never told to leave a pass it started.
int JobsShouldYield();

// Reads the cores from another folder laid out as /sys/devices/system/cpu, so that tests can give the
// pool the topology of another machine before anything uses it. 1 when it read them now, 0 when the
// pool had read its topology before.
int JobsTopologyInitFrom(const char* cpu_folder);
