// packopts.h -- the options of the compressors built on the stream
// machinery (zstd, xz, lz4), parsed once from a per-codec description:
// -mode, -level, and of -checksum, -check, -extreme, -maxmem and -threads
// those the codec has.

#ifndef VOK_PACKOPTS_H
#define VOK_PACKOPTS_H

#include "stream.h"

namespace vok {

// Options a codec may have beyond -mode and -level.
enum {
    kPackChecksum = 1, // -checksum 0|1
    kPackCheck = 2,    // -check none|crc32|crc64|sha256
    kPackExtreme = 4,  // -extreme 0|1
    kPackMaxmem = 8,   // -maxmem bytes
    kPackThreads = 16, // -threads N
};
// -check values, in the order of their names.
enum { kCheckNone, kCheckCrc32, kCheckCrc64, kCheckSha256 };

struct PackCodec {
    const char *name;
    int levelMin, levelMax, levelDefault;
    int options;                       // kPack bits
    int (*load)(Tcl_Interp *interp);   // binds the library
    int (*fastLevels)(void);           // lowest level the bound library has (NULL: levelMin)
    const EncoderLib *encoder;
    const DecoderLib *decoder;
};

// Option record of one invocation; the direction must stay first.
struct PackOptions {
    int32_t mode;     // VOK_DIRECTION_UNSET, _ENCODE (compress) or _DECODE
    int32_t level;    // the codec's level
    int32_t checksum; // frames carry their checksum
    int32_t check;    // kCheck value
    int32_t extreme;  // xz's extreme presets
    int32_t threads;  // workers of the library: 1 the single-thread code, 0 one per core
    int64_t maxmem;   // a decoder's memory bound in bytes, 0 for the library's default
};
VOK_DIRECTION_FIRST(PackOptions, mode);

// The option procedures of every such codec (client data: its PackCodec).
extern const Vok_OptionProcs kPackOptionProcs;

// Codec procedures of every such codec (client data: its PackCodec).
Vok_CreateCtrlBlockProc PackEncCreate;
Vok_CreateCtrlBlockProc PackDecCreate;

// The type of such a codec: the pack procedures over the stream
// machinery, its PackCodec as client data (options set by PackRegister).
inline Vok_TransformerType PackType(const PackCodec *codec) {
    return {
        codec->name,
        const_cast<PackCodec *>(codec), /* clientData */
        nullptr,                        /* options: set by PackRegister */
        {
            PackEncCreate, StreamEncDelete, ConvertByteAsRun<StreamEncConvertBuf>,
            StreamEncConvertBuf, StreamEncFlush, StreamEncClear, nullptr,
        },
        {
            PackDecCreate, StreamDecDelete, ConvertByteAsRun<StreamDecConvertBuf>,
            StreamDecConvertBuf, StreamDecFlush, StreamDecClear, StreamDecMaxRead,
        },
        {0, 0}, /* naturalRatio */
    };
}

// The codec's command and channel type with its capabilities.
int PackRegister(Tcl_Interp *interp, Vok_TransformerType *type);

// The processors online, for -threads 0.
int PackCores();

} // namespace vok

#endif
