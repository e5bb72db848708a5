// vokInt.h -- the core's declarations; never installed.
//
// The registry and its entries, the result buffer, the stacking variant
// and the attach operation of the command procedure. Codec modules never
// include it: what they need is in codec.h.

#ifndef VOK_INT_H
#define VOK_INT_H

#include "codec.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- registry

// The channel-stacking variants, by the version of the Tcl core: how an
// attached transformation reaches the channel below it.
enum {
    VOK_STACK_HANDLER = 0, // ordinary channel calls; events through a channel handler
    VOK_STACK_SHARED = 1,  // the same, the layer keeping the identity of the channel below
    VOK_STACK_RAW = 2      // raw reads and writes, the driver procedures below called directly
};

typedef struct Vok_Registry {
    Tcl_HashTable *table; // transformer name -> Vok_RegistryEntry*
    int patchVariant;     // VOK_STACK_HANDLER, _SHARED or _RAW
} Vok_Registry;

typedef struct Vok_RegistryEntry {
    Vok_Registry *registry;          // the registry that holds it (NULL once detached)
    const Vok_TransformerType *type; // the static description
    Tcl_ChannelType *channelType;    // owned, shared with the channels using it
    Tcl_Command commandToken;        // the transformer's command
    Tcl_Interp *interp;              // interpreter of the registration
    int refCount;                    // 1 for the command + 1 per attached channel; atomic
    int foreign;                     // registered through the stub table (a third party's)
    int readsInPlace;                // its codecs may read the caller's bytes: 1, 0, or -1
                                     // until the first run asks (the command's thread only)
    int inPlaceKnown;                // the three below are set (at the first run, as above)
    const Vok_OptionsInPlace *optionsInPlace; // its option record made in place, or NULL
    const Vok_BlockInPlace *encoderInPlace;   // its encoder's block made in place, or NULL
    const Vok_BlockInPlace *decoderInPlace;   // the same for its decoder
    void *spareRoom;  // room for a block larger than a run's own, kept between
                      // immediate runs (the command's thread only), or NULL
    size_t spareSize; // its bytes
    int runs;         // runs of the command going on (the command's thread only)
    int deleted;      // the command was deleted during one: the last run releases
} Vok_RegistryEntry;

VOK_EXPORT Vok_Registry *VokGetRegistry(Tcl_Interp *interp);
VOK_EXPORT Vok_Registry *VokPeekForRegistry(Tcl_Interp *interp);

// Version to channel-stacking variant; -1 for a core below 8.0.
int VokPatchVariant(int major, int minor, int patchLevel, int releaseType);

// The registrations of the stub table: as Vok_Register and
// Vok_RegisterMessageDigest, the entry marked foreign.
int VokRegisterForeign(Tcl_Interp *interp, const Vok_TransformerType *type);
int VokRegisterForeignDigest(Tcl_Interp *interp, const Vok_DigestDescription *desc);

// Entry references: the command holds one, every attached channel one.
void VokEntryRetain(Vok_RegistryEntry *entry);
void VokEntryRelease(Vok_RegistryEntry *entry);

// ---------------------------------------------------------- result buffer

// Positions of an attached channel, kept up to date by the buffers that
// carry its bytes.
typedef struct Vok_SeekState {
    Vok_SeekRatio ratio; // the ratio in use
    int seekable;        // both counts of ratio are non-zero
    Tcl_WideInt up;         // position of the channel's user
    Tcl_WideInt upBufStart; // up position of the first byte of readBuffer
    Tcl_WideInt upBufEnd;   // up position just after readBuffer
    Tcl_WideInt down;       // position in the channel below
    Tcl_WideInt downBase;   // position below that corresponds to up 0
    Tcl_WideInt downAhead;  // raw bytes beyond the last complete group
    int changed;            // an identity seek moved the channel below
} Vok_SeekState;

typedef struct Vok_ResultBuffer {
    unsigned char *data;     // the bytes, NULL when nothing is allocated
    Tcl_Size allocated;      // size of the allocation
    Tcl_Size used;           // valid bytes from the start of data
    Vok_SeekState *seekState; // positions kept up to date, or NULL
    Tcl_Obj *obj;            // byte array holding data, or NULL
    int inObj;               // data lives in obj, made on the first growth (command results)
} Vok_ResultBuffer;

void VokResultClear(Vok_ResultBuffer *r);
// Clears the buffer and keeps its bytes in a byte-array object (made when
// the first bytes come), so the command result needs no final copy.
void VokResultClearObj(Vok_ResultBuffer *r);
// Hands over the byte-array object holding the used bytes (or NULL when
// nothing was allocated); the buffer is cleared.
Tcl_Obj *VokResultTakeObj(Vok_ResultBuffer *r);
// The most bytes a Tcl value holds: 2^31 - 1 on Tcl 8.6; on a 64-bit Tcl 9
// half of what a Tcl_Size counts (so that a growth of half again stays in
// range), memory being the limit well before it.
#if TCL_MAJOR_VERSION >= 9
#define VOK_MAX_VALUE_BYTES \
    (sizeof(Tcl_Size) > 4 ? (long long)(TCL_SIZE_MAX / 2) : 0x7fffffffLL)
#else
#define VOK_MAX_VALUE_BYTES 0x7fffffffLL
#endif

// The allocation a buffer grows to when n bytes arrive with used of its
// allocated bytes taken: n + 512 beyond the allocation, and with geometric
// (command results) at least half again, so that many small appends stay
// linear; capped at VOK_MAX_VALUE_BYTES. 0 when used + n is past the cap.
long long VokResultGrowTo(long long allocated, long long used, long long n, int geometric);
// Makes room for n (> 0) more bytes, grown as VokResultAppend grows it:
// to the size VokResultGrowTo gives, or when memory does not allow that,
// by smaller steps down to the bytes needed, every allocation one that
// can fail. Where the bytes go (data + used), or NULL when even the
// smallest step fails or they would not fit in a Tcl value, the buffer
// then unchanged.
unsigned char *VokResultRoom(Vok_ResultBuffer *r, int n);
int VokResultAppend(Vok_ResultBuffer *r, const unsigned char *bytes, int n);
// Makes room for size bytes in all (capped at VOK_MAX_VALUE_BYTES) in one
// allocation; TCL_ERROR when it fails, the buffer then unchanged.
int VokResultReserve(Vok_ResultBuffer *r, long long size);
int VokResultTake(Vok_ResultBuffer *r, unsigned char *dest, int n);
void VokResultDiscard(Vok_ResultBuffer *r, int n);
void VokResultReset(Vok_ResultBuffer *r);

// -------------------------------------------------------- attached channel

// Builds the channel type of an entry for a stacking variant.
Tcl_ChannelType *VokMakeChannelType(const char *name, int patchVariant);
// The attach operation of the command procedure.
int VokAttach(Vok_RegistryEntry *entry, Vok_BaseOptions *base, Vok_Options options,
              Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif // VOK_INT_H
