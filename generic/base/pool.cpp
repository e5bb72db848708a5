// pool.cpp -- the process's worker threads: one queue of jobs under one
// mutex, taken by workers that sleep on a condition while it is empty.
// Completion is announced on a second condition that every waiting
// submitter watches. The pool's record is static and built from constant
// initialisers, so nothing of it runs at load or at exit; its threads are
// detached and end with the process.

#include "pool.h"

#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

namespace vok {
namespace {

struct Pool {
    pthread_mutex_t lock;  // guards every field and each job's done flag
    pthread_cond_t work;   // a job was queued
    pthread_cond_t done;   // a job has run
    PoolJob *head;         // oldest queued job, or NULL
    PoolJob *tail;         // newest queued job
    int workers;           // threads made so far
};
Pool pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
             nullptr, nullptr, 0};

void *Worker(void *arg) {
    int index = (int)(intptr_t)arg;
    pthread_mutex_lock(&pool.lock);
    for (;;) {
        while (pool.head == nullptr) pthread_cond_wait(&pool.work, &pool.lock);
        PoolJob *job = pool.head;
        pool.head = job->next;
        if (pool.head == nullptr) pool.tail = nullptr;
        pthread_mutex_unlock(&pool.lock);
        job->worker = index;
        job->run(job);
        pthread_mutex_lock(&pool.lock);
        job->done = 1;
        pthread_cond_broadcast(&pool.done);
    }
    return nullptr;
}

} // namespace

int PoolCores() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > kPoolMax ? kPoolMax : (int)n;
}

int PoolReserve(int n) {
    if (n > kPoolMax) n = kPoolMax;
    pthread_mutex_lock(&pool.lock);
    while (pool.workers < n) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t t;
        int r = pthread_create(&t, &attr, Worker, (void *)(intptr_t)pool.workers);
        pthread_attr_destroy(&attr);
        if (r != 0) break;
        pool.workers++;
    }
    int have = pool.workers;
    pthread_mutex_unlock(&pool.lock);
    return have;
}

void PoolSubmit(PoolJob *job) {
    pthread_mutex_lock(&pool.lock);
    job->next = nullptr;
    job->done = 0;
    if (pool.tail != nullptr) {
        pool.tail->next = job;
    } else {
        pool.head = job;
    }
    pool.tail = job;
    pthread_cond_signal(&pool.work);
    pthread_mutex_unlock(&pool.lock);
}

bool PoolDone(PoolJob *job) {
    pthread_mutex_lock(&pool.lock);
    bool d = job->done != 0;
    pthread_mutex_unlock(&pool.lock);
    return d;
}

void PoolWait(PoolJob *job) {
    pthread_mutex_lock(&pool.lock);
    while (!job->done) pthread_cond_wait(&pool.done, &pool.lock);
    pthread_mutex_unlock(&pool.lock);
}

} // namespace vok
