/* faultShim.c -- a preload library for the tests: the reads and writes of
 * chosen descriptors fail or come short as a signal handler installed
 * without SA_RESTART, a full disk, a failing device or a slow peer make
 * them. Load it with LD_PRELOAD (after the sanitizer runtime, when one is
 * preloaded too); the environment says what happens:
 *
 *   VOK_SHIM_PATH         faults apply to descriptors whose target (as
 *                         /proc/self/fd shows it, "pipe:[...]" for a pipe)
 *                         starts with this; without it nothing is changed
 *   VOK_SHIM_WRITE_EINTR  N: every Nth write fails with EINTR, nothing written
 *   VOK_SHIM_WRITE_SHORT  N: a write takes at most N bytes
 *   VOK_SHIM_WRITE_FAIL   CODE:N[:TIMES]: once N bytes are written, writes
 *                         fail with CODE (ENOSPC, EIO, EPIPE or a number),
 *                         TIMES calls (default: all); the write that
 *                         crosses N takes the bytes up to N
 *   VOK_SHIM_READ_EINTR, VOK_SHIM_READ_SHORT, VOK_SHIM_READ_FAIL
 *                         the same for reads
 *
 * write/send and read/recv are covered. The calls go to the kernel
 * directly, so the library works under a sanitizer runtime that
 * intercepts the same functions. Counters are per process: one case per
 * process.
 */

#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

typedef struct Faults {
    long eintrEvery; /* 0: none */
    long shortMax;   /* 0: none */
    long failAt;     /* -1: none */
    int failCode;
    long failTimes;  /* calls left to fail; negative: all */
    long calls;      /* calls on matching descriptors */
    long bytes;      /* bytes moved on them */
} Faults;

static const char *shimPath;
static size_t shimPathLen;
static Faults writeFaults = {0, 0, -1, 0, -1, 0, 0};
static Faults readFaults = {0, 0, -1, 0, -1, 0, 0};

static int CodeOf(const char *name) {
    static const struct { const char *name; int code; } codes[] = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EPIPE", EPIPE}, {"EINTR", EINTR},
        {"EAGAIN", EAGAIN}, {"ECONNRESET", ECONNRESET}, {"EDQUOT", EDQUOT},
    };
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; i++) {
        size_t n = strlen(codes[i].name);
        if (strncmp(name, codes[i].name, n) == 0 && (name[n] == ':' || name[n] == '\0')) {
            return codes[i].code;
        }
    }
    return atoi(name);
}

static long Number(const char *var) {
    const char *v = getenv(var);
    return v != NULL ? atol(v) : 0;
}

static void Parse(Faults *f, const char *eintr, const char *shortMax, const char *fail) {
    f->eintrEvery = Number(eintr);
    f->shortMax = Number(shortMax);
    const char *v = getenv(fail);
    if (v == NULL || *v == '\0') return;
    f->failCode = CodeOf(v);
    const char *at = strchr(v, ':');
    f->failAt = at != NULL ? atol(at + 1) : 0;
    const char *times = at != NULL ? strchr(at + 1, ':') : NULL;
    f->failTimes = times != NULL ? atol(times + 1) : -1;
}

__attribute__((constructor)) static void ShimInit(void) {
    shimPath = getenv("VOK_SHIM_PATH");
    if (shimPath != NULL && *shimPath == '\0') shimPath = NULL;
    if (shimPath != NULL) shimPathLen = strlen(shimPath);
    Parse(&writeFaults, "VOK_SHIM_WRITE_EINTR", "VOK_SHIM_WRITE_SHORT", "VOK_SHIM_WRITE_FAIL");
    Parse(&readFaults, "VOK_SHIM_READ_EINTR", "VOK_SHIM_READ_SHORT", "VOK_SHIM_READ_FAIL");
}

static int Matches(int fd) {
    if (shimPath == NULL) return 0;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    int saved = errno;
    ssize_t n = syscall(SYS_readlink, link, target, sizeof target - 1);
    errno = saved;
    if (n < 0) return 0;
    target[n] = '\0';
    return strncmp(target, shimPath, shimPathLen) == 0;
}

/* The bytes the call may move (at most want), or -1 with errno set when
 * it fails without moving any. */
static long Allow(Faults *f, long want) {
    long call = __atomic_add_fetch(&f->calls, 1, __ATOMIC_RELAXED);
    if (f->eintrEvery > 0 && call % f->eintrEvery == 0) {
        errno = EINTR;
        return -1;
    }
    if (f->shortMax > 0 && want > f->shortMax) want = f->shortMax;
    if (f->failAt >= 0 && want > 0) {
        long done = __atomic_load_n(&f->bytes, __ATOMIC_RELAXED);
        if (done >= f->failAt && f->failTimes != 0) {
            if (f->failTimes > 0) __atomic_sub_fetch(&f->failTimes, 1, __ATOMIC_RELAXED);
            errno = f->failCode;
            return -1;
        }
        if (done < f->failAt && want > f->failAt - done) want = f->failAt - done;
    }
    return want;
}

static void Moved(Faults *f, long n) {
    if (n > 0) __atomic_add_fetch(&f->bytes, n, __ATOMIC_RELAXED);
}

/* The build hides symbols by default; these replace the C library's. */
#define SHIM_EXPORT __attribute__((visibility("default")))

SHIM_EXPORT ssize_t write(int fd, const void *buf, size_t count) {
    if (Matches(fd)) {
        long n = Allow(&writeFaults, (long)count);
        if (n < 0) return -1;
        count = (size_t)n;
        ssize_t r = syscall(SYS_write, fd, buf, count);
        Moved(&writeFaults, r);
        return r;
    }
    return syscall(SYS_write, fd, buf, count);
}

SHIM_EXPORT ssize_t send(int fd, const void *buf, size_t count, int flags) {
    if (Matches(fd)) {
        long n = Allow(&writeFaults, (long)count);
        if (n < 0) return -1;
        count = (size_t)n;
        ssize_t r = syscall(SYS_sendto, fd, buf, count, flags, NULL, 0);
        Moved(&writeFaults, r);
        return r;
    }
    return syscall(SYS_sendto, fd, buf, count, flags, NULL, 0);
}

SHIM_EXPORT ssize_t read(int fd, void *buf, size_t count) {
    if (Matches(fd)) {
        long n = Allow(&readFaults, (long)count);
        if (n < 0) return -1;
        count = (size_t)n;
        ssize_t r = syscall(SYS_read, fd, buf, count);
        Moved(&readFaults, r);
        return r;
    }
    return syscall(SYS_read, fd, buf, count);
}

SHIM_EXPORT ssize_t recv(int fd, void *buf, size_t count, int flags) {
    if (Matches(fd)) {
        long n = Allow(&readFaults, (long)count);
        if (n < 0) return -1;
        count = (size_t)n;
        ssize_t r = syscall(SYS_recvfrom, fd, buf, count, flags, NULL, NULL);
        Moved(&readFaults, r);
        return r;
    }
    return syscall(SYS_recvfrom, fd, buf, count, flags, NULL, NULL);
}
