// stream.h -- the compressors' stream machinery, written once: a
// decompressor and a compressor driven over a small adapter record per
// library (set up, one step, end, what starts a frame), with the codec
// procedures and stream controls every compressor registers.
//
// The decompressor reads frame after frame. An attached reader decodes
// into the reader's buffer, no more than it holds, keeping the input left
// (held) and noting output the library may still have (pending); its data
// ends at the end of a frame that no other follows, and the input after it
// is kept as the rest for the channel below. Before an unstack it takes the
// end of the frame the reader has had with output room for one byte, so
// that nothing the reader did not have is consumed.

#ifndef VOK_STREAM_H
#define VOK_STREAM_H

#include "compress.h"

#include <cstddef>

namespace vok {

constexpr int kStreamStage = 32768; // bytes per staged output round
constexpr int kMaxMagic = 8;        // longest frame magic
constexpr size_t kStateAlign = 16;  // alignment of the library's state

// Where the library's state starts behind a block's record.
constexpr size_t StateOffset(size_t head) { return (head + kStateAlign - 1) & ~(kStateAlign - 1); }

// Readies room of StateOffset(sizeof(Block)) + lib->stateSize bytes as a
// block of the machinery: the record's fields and the library's state
// zeroed (the staging buffer that ends the record is written before it is
// read, so a small call touches no more), the output and the library set.
template <typename Block, typename Lib>
Block *PlaceStreamBlock(void *room, const Lib *lib, ClientData writeClientData,
                        Vok_WriteProc *writeProc) {
    size_t offset = StateOffset(sizeof(Block));
    auto *b = static_cast<Block *>(room);
    std::memset(b, 0, offsetof(Block, outBuffer));
    std::memset(static_cast<unsigned char *>(room) + offset, 0, lib->stateSize);
    b->writeProc = writeProc;
    b->writeClientData = writeClientData;
    b->lib = lib;
    b->state = static_cast<unsigned char *>(room) + offset;
    return b;
}

// The input and output of one library step; the step advances both.
struct StreamIo {
    const unsigned char *in;
    size_t inLen;
    unsigned char *out;
    size_t outLen;
};

// Step results; a negative result is the library's failure code, which
// its report procedure turns into a message.
enum { kStepOk = 0, kStepEnd = 1 };
// The failure code reported for input after the last frame that starts
// none, where that is an error.
constexpr int kCodeTrailing = -0x7fff;
// Step flags: no more input follows (the end of the data), or the room
// given can hold all the output (a lending writer sized for it).
enum { kStepFinish = 1, kStepAllOut = 2 };
// What input after the end of the last frame that starts no frame is:
// kept quietly, an error at the end of the data, or given to the library
// as a frame (whose own check then fails; immediate runs only).
enum { kTrailingKeep, kTrailingError, kTrailingFeed };

// The pack codecs' failure message "LIB error (context): text" with its
// code: VOK LIMIT MEMORY for a lack of memory, else VOK DATA lib. Nothing
// without an interpreter (under a channel).
inline void PackError(Tcl_Interp *interp, const char *lib, const char *context, const char *text,
                      bool memory) {
    if (interp == nullptr) return;
    Tcl_AppendResult(interp, lib, " error (", context, "): ", text, nullptr);
    ErrorCode(interp, memory ? kLimit : kData, memory ? "MEMORY" : lib);
}

// "not enough memory for LIB" when the library could not make its state;
// returns TCL_ERROR.
inline int PackNoMemory(Tcl_Interp *interp, const char *lib) {
    if (interp != nullptr) Tcl_AppendResult(interp, "not enough memory for ", lib, nullptr);
    return ErrorCode(interp, kLimit, "MEMORY");
}

struct StreamDecoder;

// The magic test of a format whose frames start with B0 B1 B2 B3 and
// whose skippable frames start with 5? 2A 4D 18 (zstd, lz4).
template <unsigned char B0, unsigned char B1, unsigned char B2, unsigned char B3>
bool FitsFrameOrSkippable(const unsigned char *sofar, int at, unsigned char byte) {
    static constexpr unsigned char kFrame[] = {B0, B1, B2, B3};
    static constexpr unsigned char kSkip[] = {0x50, 0x2a, 0x4d, 0x18};
    if (at == 0) return byte == kFrame[0] || (byte & 0xf0) == kSkip[0];
    return sofar[0] == kFrame[0] ? byte == kFrame[at] : byte == kSkip[at];
}

struct DecoderLib {
    size_t stateSize; // bytes of the library's state in the block
    // Sets the state up for the first frame; TCL_OK, or a message.
    int (*init)(void *state, const void *options, Tcl_Interp *interp);
    void (*end)(void *state);
    // Readies the state for the next frame (or a clear); TCL_OK or a message.
    int (*reset)(void *state, Tcl_Interp *interp);
    // Decodes from io->in into io->out: kStepOk, kStepEnd at the end of a
    // frame, or a negative failure code.
    int (*step)(void *state, StreamIo *io, int flags);
    // The message and error code of a failure code in a context
    // ("decompressor", "decompressor/flush"), when interp is not NULL.
    void (*report)(void *state, int code, const char *context, Tcl_Interp *interp);
    int cutCode;      // failure code of data that ends inside a frame
    int magicLen;     // bytes that mark the start of a frame
    // The byte at position at (after the bytes so far) may start a frame.
    bool (*fitsMagic)(const unsigned char *sofar, int at, unsigned char byte);
    // Another frame may follow the one that ended (NULL: always).
    bool (*moreFrames)(const void *state);
    // The first input of the data: a look at it (may be NULL).
    void (*begin)(void *state, const unsigned char *buf, int len);
    // The size a result of decoding the run is first given (NULL: the run's).
    long long (*sizeHint)(const void *state, const unsigned char *buf, int len);
    int trailing;     // kTrailing...
    // Zero bytes between and after frames are padding in groups of this
    // many (0: none are).
    int padUnit;
};

// A decoder in front of a stream decoder (the streams of a multi-stream
// input on threads): it takes the runs until it hands everything on to
// the decoder behind it, which it feeds through StreamDecConvertOwn.
struct DecoderFront {
    // True once every run goes to the decoder behind.
    bool (*serial)(const void *front);
    int (*convert)(void *front, const unsigned char *bytes, int len, Tcl_Interp *interp);
    // Before the decoder's own flush: writes out what it holds.
    int (*finish)(void *front, Tcl_Interp *interp);
    void (*release)(void *front);
};

struct StreamDecoder {
    Vok_WriteProc *writeProc;   // output procedure
    ClientData writeClientData; // its client data
    const DecoderLib *lib;
    void *state;                // the library's state, in the block
    long long frameIn;          // input the library took of this frame
    int started;                // input has been seen since the start
    int frameEnded;             // the library reported the end of a frame
    int dataEnded;              // no frame follows the last: no more input wanted
    int pending;                // the reader's buffer filled with no input left
    int trailing;               // input that starts no frame followed the last
    int failCode;               // the library's code for damaged input, or 0
    unsigned char magic[kMaxMagic]; // bytes after a frame's end that may start the next
    int magicLen;               // their count
    long long padLen;           // padding bytes since the frame's end
    unsigned char *rest;        // input after the end of the data, or NULL
    int restLen;
    unsigned char *held;        // input not decoded yet: the reader's buffer was full
    int heldStart, heldLen, heldRoom;
    const DecoderFront *frontProcs; // the decoder in front, or NULL
    void *front;                    // its record
    unsigned char outBuffer[kStreamStage];
};

// A decoder block for lib (NULL, with a message, on failure).
StreamDecoder *StreamDecCreate(const DecoderLib *lib, ClientData writeClientData,
                               Vok_WriteProc *writeProc, const void *options,
                               Tcl_Interp *interp, const char *what);

// The bytes of a decoder block for lib, and the block made in room of that
// size (16-byte aligned; NULL, with a message, when the library fails),
// released by StreamDecRelease.
size_t StreamDecSize(const DecoderLib *lib);
StreamDecoder *StreamDecPlace(const DecoderLib *lib, void *room, ClientData writeClientData,
                              Vok_WriteProc *writeProc, const void *options,
                              Tcl_Interp *interp);
void StreamDecRelease(Vok_ControlBlock ctrl, ClientData clientData);
// The codec procedures and stream controls of a decompressor.
Vok_DeleteCtrlBlockProc StreamDecDelete;
Vok_TransformBufferProc StreamDecConvertBuf;
// The conversion of the decoder itself, past any decoder in front.
Vok_TransformBufferProc StreamDecConvertOwn;
Vok_FlushTransformProc StreamDecFlush;
Vok_ClearCtrlBlockProc StreamDecClear;
Vok_QueryMaxReadProc StreamDecMaxRead;
extern const Vok_StreamControls kStreamDecControls;

// ------------------------------------------------------------ compressor

// Step actions of a compressor.
enum { kEncRun, kEncFlush, kEncFullFlush, kEncFinish };

struct EncoderLib {
    size_t stateSize;
    int (*init)(void *state, const void *options, Tcl_Interp *interp);
    void (*end)(void *state);
    // Readies the state for a new frame after a finished one.
    int (*reset)(void *state, Tcl_Interp *interp);
    // Compresses io->in into io->out under an action: kStepOk while
    // there is more to do, kStepEnd once a flush or finish is complete
    // (a run answers kStepOk), or a negative failure code.
    int (*step)(void *state, StreamIo *io, int action);
    void (*report)(void *state, int code, const char *context, Tcl_Interp *interp);
    // The compressed size of len bytes at most (NULL: no hint).
    long long (*bound)(const void *state, long long len);
};

struct StreamEncoder {
    Vok_WriteProc *writeProc;
    ClientData writeClientData;
    const EncoderLib *lib;
    void *state;
    int ended;   // the frame is complete; data starts another
    int started; // a run has been given since the start
    unsigned char outBuffer[kStreamStage];
};

StreamEncoder *StreamEncCreate(const EncoderLib *lib, ClientData writeClientData,
                               Vok_WriteProc *writeProc, const void *options,
                               Tcl_Interp *interp, const char *what);
Vok_DeleteCtrlBlockProc StreamEncDelete;
Vok_TransformBufferProc StreamEncConvertBuf;
Vok_FlushTransformProc StreamEncFlush;
Vok_ClearCtrlBlockProc StreamEncClear;
extern const Vok_StreamControls kStreamEncControls;

} // namespace vok

#endif
