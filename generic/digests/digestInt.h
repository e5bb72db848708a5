// digestInt.h -- the option record shared by the digest options (digestopt.cpp)
// and the generic digest codecs (digest.cpp), the running hash the codecs
// drive (vok::Hash) and the kinds of digest that make one. The algorithms
// never see any of it.

#ifndef VOK_DIGEST_INT_H
#define VOK_DIGEST_INT_H

#include "codec.h"

#include <type_traits>

extern "C" {

// Values of Vok_DigestOptions.behaviour.
enum { VOK_MD_IMMEDIATE = 1, VOK_MD_ATTACHED = 2 };

// Values of Vok_DigestOptions.mode (and of the codecs' mode, which adds 0
// for an immediate run).
enum { VOK_MD_NONE = 0, VOK_MD_ABSORB = 1, VOK_MD_WRITE = 2, VOK_MD_TRANSPARENT = 3 };

// Values of readType and writeType.
enum { VOK_MD_VARIABLE = 0, VOK_MD_CHANNEL = 1 };

// Option record of every digest command; lives for one invocation. The
// three strings are owned until a control block takes one over (and sets
// the field to NULL).
typedef struct Vok_DigestOptions {
    int behaviour;                 // VOK_MD_IMMEDIATE or VOK_MD_ATTACHED, set by the check
    int mode;                      // VOK_MD_NONE .. VOK_MD_TRANSPARENT
    char *readDestination;         // -read-destination, owned, or NULL
    char *writeDestination;        // -write-destination, owned, or NULL
    int readType;                  // -read-type: VOK_MD_VARIABLE (default) or VOK_MD_CHANNEL
    int writeType;                 // -write-type: VOK_MD_CHANNEL (default) or VOK_MD_VARIABLE
    char *matchFlag;               // -matchflag, owned, or NULL
    Tcl_Interp *destinationInterp; // where destination and match flag variables live
    Tcl_Channel readChannel;       // looked up by the check when readType is channel
    Tcl_Channel writeChannel;      // the same for writeDestination
    int holdReadChannel;           // the codec references readChannel until it is done
    int holdWriteChannel;          // the same for writeChannel
    int length;                    // -length, or 0: the kind's default
    const struct VokDigestKind *inner; // -digest (hmac), or NULL
    unsigned char *key;            // -key bytes (hmac), owned and wiped, or NULL
    int keyLength;                 // bytes of key
} Vok_DigestOptions;

static_assert(std::is_standard_layout_v<Vok_DigestOptions>, "a plain C record");

} // extern "C"

namespace vok {

// A running hash: what the digest codecs, hmac and the key derivations
// drive. Made by a kind (below) with VokAlloc and placement new; released
// by DestroyHash.
class Hash {
public:
    explicit Hash(int size) : size_(size) {}
    virtual ~Hash() = default;
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    // Starts again from nothing.
    virtual void Start() = 0;
    virtual void Update(const unsigned char *data, size_t length) = 0;
    // Writes Size() bytes; false when the library behind it failed at any
    // point since Start. The state is undefined afterwards until Start or
    // CopyFrom.
    virtual bool Final(unsigned char *out) = 0;
    // Takes over the state of another hash made by the same kind.
    virtual void CopyFrom(const Hash &other) = 0;
    int Size() const { return size_; }

protected:
    void SetSize(int size) { size_ = size; }

private:
    int size_;
};

inline void DestroyHash(Hash *hash) {
    if (hash == nullptr) return;
    hash->~Hash();
    VokFree(hash);
}

// A destination channel is referenced (when hold says so, *heldPtr then
// set) so that closing it early leaves the handle valid until the digest
// has been delivered; ReleaseChannel gives the reference back, in the
// channel's own thread (deliver.cpp).
Tcl_Channel HoldChannel(Tcl_Channel chan, int hold, int *heldPtr);
void ReleaseChannel(Tcl_Channel chan, int held);
// Delivers a finished digest to a global variable (array elements
// included) or a channel; with neither there is nothing to do. A message
// goes to interp when it is given.
int WriteDigest(Tcl_Interp *interp, const char *variableName, Tcl_Channel channel,
                unsigned char *digest, int size);

// Wipes a buffer that held a secret, in a way the compiler keeps.
inline void Wipe(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n-- > 0) *v++ = 0;
}

} // namespace vok

// Own option words a kind accepts beyond the shared digest options.
enum { VOK_MDX_LENGTH = 1, VOK_MDX_HMAC = 2 };

// Binds what the kind needs and checks its own options (the record may be
// NULL for a kind that has none); TCL_OK, or TCL_ERROR with a message.
typedef int VokDigestPrepareProc(Tcl_Interp *interp, const struct VokDigestKind *kind,
                                 Vok_DigestOptions *options);
// A started hash of the kind for checked options (NULL: the defaults).
typedef vok::Hash *VokDigestMakeProc(const struct VokDigestKind *kind,
                                     const Vok_DigestOptions *options);

// One kind of digest: a description's, a libcrypto digest's, hmac's.
typedef struct VokDigestKind {
    const char *name;                  // command name
    const Vok_DigestDescription *desc; // the description of a plain digest, or NULL
    int options;                       // VOK_MDX_* words it accepts
    int blockSize;                     // bytes of its blocks for HMAC, 0: none
    VokDigestPrepareProc *prepare;     // may be NULL
    VokDigestMakeProc *make;           // never NULL
    const void *row;                   // the maker's own data
} VokDigestKind;

// Registers a digest command of a kind that lives for the process.
int VokRegisterDigestKind(Tcl_Interp *interp, const VokDigestKind *kind);
// The hash of a description, for kinds built on one.
VokDigestMakeProc VokMakeDescriptionHash;
// The bytes the hash of a description takes, and that hash made, started,
// in room of that size (16-byte aligned); released by its destructor alone.
size_t VokDescriptionHashSize(const VokDigestKind *kind);
vok::Hash *VokPlaceDescriptionHash(const VokDigestKind *kind, void *room);
VokDigestPrepareProc VokPrepareDescription;
// Kinds hmac and the key derivations can use, by command name; NULL when
// none has that name.
const VokDigestKind *VokFindBuiltinKind(const char *name);
const VokDigestKind *VokFindEvpKind(const char *name);
// The kind of a -digest NAME, bound and ready; NULL with a message when it
// is unknown, cannot serve HMAC or its library is missing.
const VokDigestKind *VokHmacDigest(Tcl_Interp *interp, const char *name);
// A started HMAC of kind's hash under key.
vok::Hash *VokMakeHmac(const VokDigestKind *kind, const unsigned char *key, size_t keyLength);

#endif // VOK_DIGEST_INT_H
