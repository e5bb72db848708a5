/*
 * fakeLib.c -- tiny shared libraries for the loader's tests, built in
 * several shapes from this one file:
 *   FAKE_BASE       base of the values returned, telling the builds apart
 *   FAKE_NO_BETA    leave vokfake_beta out (a missing required symbol)
 *   FAKE_UNDERSCORE export every name with a leading "_" only
 * Each function returns FAKE_BASE plus its position in the list.
 */

#define EXPORT __attribute__((visibility("default")))

#ifdef FAKE_UNDERSCORE
#define FAKE_NAME(n) __asm__("_vokfake_" #n)
#else
#define FAKE_NAME(n) __asm__("vokfake_" #n)
#endif

EXPORT int fakeAlpha(void) FAKE_NAME(alpha);
EXPORT int fakeAlpha(void) { return FAKE_BASE + 1; }

#ifndef FAKE_NO_BETA
EXPORT int fakeBeta(void) FAKE_NAME(beta);
EXPORT int fakeBeta(void) { return FAKE_BASE + 2; }
#endif

EXPORT int fakeGamma(void) FAKE_NAME(gamma);
EXPORT int fakeGamma(void) { return FAKE_BASE + 3; }
