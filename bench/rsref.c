/* rsref.c -- the peer of the rs_ecc encode row of `make bench`: a plain
 * (255,249) Reed-Solomon encoder over GF(256) (x^8 + x^4 + x^3 + x^2 + 1),
 * one table lookup per byte, four blocks interleaved so that their
 * division chains overlap. Same block layout as rs_ecc: r0 ... r5, the
 * count, then the data bytes reversed; a last short piece is padded with
 * zeros.
 *
 *   rsref FILE [ROUNDS]
 *
 * Encodes the bytes of FILE ROUNDS times (default 5) into memory touched
 * beforehand and prints the median seconds of one round; with ROUNDS 0 it
 * writes the blocks to standard output once instead. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define DATA 248
#define BLOCK 255
#define MASK 0xFFFFFFFFFFFFull

static uint64_t feedback[256];

static unsigned mul(unsigned a, unsigned b) {
    unsigned p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a <<= 1;
        if (a & 0x100) a ^= 0x11D;
        b >>= 1;
    }
    return p;
}

static void makeTable(void) {
    /* g(x) = (x + a)(x + a^2) ... (x + a^6), a = 2 */
    unsigned g[7] = {1}, root = 1;
    for (int k = 1; k <= 6; k++) {
        root = mul(root, 2);
        g[k] = g[k - 1];
        for (int j = k - 1; j > 0; j--) g[j] = g[j - 1] ^ mul(g[j], root);
        g[0] = mul(g[0], root);
    }
    for (unsigned f = 0; f < 256; f++) {
        uint64_t v = 0;
        for (int j = 0; j < 6; j++) v |= (uint64_t)mul(f, g[j]) << (8 * j);
        feedback[f] = v;
    }
}

#define STEP(r, m) r = ((r << 8) & MASK) ^ feedback[((m) ^ (r >> 40)) & 0xFF]

static void finish(uint64_t r, const uint8_t *d, unsigned count, uint8_t *out) {
    STEP(r, count);
    for (int j = 0; j < 6; j++) out[j] = (uint8_t)(r >> (8 * j));
    out[6] = (uint8_t)count;
    for (int i = 0; i < DATA; i++) out[BLOCK - 1 - i] = d[i];
}

/* Four consecutive pieces of DATA bytes into four blocks. */
static void encode4(const uint8_t *d, uint8_t *out) {
    uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    for (int i = 0; i < DATA; i++) {
        STEP(r0, d[i]);
        STEP(r1, d[DATA + i]);
        STEP(r2, d[2 * DATA + i]);
        STEP(r3, d[3 * DATA + i]);
    }
    finish(r0, d, DATA, out);
    finish(r1, d + DATA, DATA, out + BLOCK);
    finish(r2, d + 2 * DATA, DATA, out + 2 * BLOCK);
    finish(r3, d + 3 * DATA, DATA, out + 3 * BLOCK);
}

static void encode1(const uint8_t *d, unsigned count, uint8_t *out) {
    uint64_t r = 0;
    for (int i = 0; i < DATA; i++) STEP(r, d[i]);
    finish(r, d, count, out);
}

/* Encodes len bytes; returns the bytes written. */
static size_t encode(const uint8_t *in, size_t len, uint8_t *out) {
    size_t pos = 0, at = 0;
    for (; len - pos >= 4 * DATA; pos += 4 * DATA, at += 4 * BLOCK) encode4(in + pos, out + at);
    for (; len - pos >= DATA; pos += DATA, at += BLOCK) encode1(in + pos, DATA, out + at);
    if (pos < len) {
        uint8_t piece[DATA] = {0};
        memcpy(piece, in + pos, len - pos);
        encode1(piece, (unsigned)(len - pos), out + at);
        at += BLOCK;
    }
    return at;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int compareDouble(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: rsref FILE [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    size_t len = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t *in = malloc(len + 1);
    uint8_t *out = malloc((len / DATA + 1) * BLOCK);
    if (in == NULL || out == NULL || fread(in, 1, len, f) != len) {
        fprintf(stderr, "rsref: cannot read %s\n", argv[1]);
        return 1;
    }
    fclose(f);
    makeTable();
    memset(out, 0, (len / DATA + 1) * BLOCK);
    if (rounds <= 0) {
        size_t n = encode(in, len, out);
        return fwrite(out, 1, n, stdout) == n ? 0 : 1;
    }
    double *t = malloc(sizeof(double) * (size_t)rounds);
    for (int i = 0; i < rounds; i++) {
        double t0 = now();
        encode(in, len, out);
        t[i] = now() - t0;
    }
    qsort(t, (size_t)rounds, sizeof t[0], compareDouble);
    printf("%.6f\n", t[rounds / 2]);
    return 0;
}
