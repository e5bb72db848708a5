// pool.h -- the process's worker threads (pool.cpp). A job is a plain C++
// procedure that never calls Tcl; the thread that submits it waits for it.
// The pool is made on first use and grows to the largest request; its
// threads live as long as the process.

#ifndef VOK_POOL_H
#define VOK_POOL_H

namespace vok {

struct PoolJob {
    void (*run)(PoolJob *job); // the work, run by a worker
    PoolJob *next;             // the pool's queue link
    int done;                  // run has returned (read through PoolDone/PoolWait)
    int worker;                // the index of the worker running it, for run
};

// The number of processors online, at least 1.
int PoolCores();
// Grows the pool to at least n workers (n is capped at kPoolMax), numbered
// from 0 (a job's worker field says which runs it); returns
// how many it has, fewer than n only when the system refused a thread.
int PoolReserve(int n);
constexpr int kPoolMax = 256;
// Queues the job; a worker runs it.
void PoolSubmit(PoolJob *job);
// True once the job has run (never blocks).
bool PoolDone(PoolJob *job);
// Waits until the job has run.
void PoolWait(PoolJob *job);

} // namespace vok

#endif
