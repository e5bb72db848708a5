/* header_test.c -- the public header compiles as plain C. */
#include "vok.h"

int vokHeaderIsC(void) { return (int) sizeof(Vok_TransformerType) + (int) sizeof(VokStubs); }
