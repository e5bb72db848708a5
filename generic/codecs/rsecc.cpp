// rsecc.cpp -- rs_ecc: Reed-Solomon protection in blocks of 255 bytes, each
// carrying up to 248 data bytes, their count and six check bytes.
//
// The block code itself (field, encoder, decoder) is gf256.h's. Here the
// runs of the caller are cut into pieces (encoder) or blocks (decoder):
// whole ones are coded straight from the run, only a piece or block that
// straddles two runs is assembled in the instance's buffer. The output of
// a run is handed on in large writes rather than one call per block.

#include "codec.h"
#include "gf256.h"

#include <type_traits>

namespace {

using vok::rs::kBlockBytes;
using vok::rs::kDataBytes;

constexpr int kStageBlocks = 4096; // blocks collected before one write (~1 MiB)

struct EncoderControl {
    Vok_WriteProc *writeProc;      // output procedure
    ClientData writeClientData;    // its client data
    uint8_t block[kDataBytes];     // data m0 ... m247 of the pending piece; the
                                   // count m248 is handed to the block encoder
    uint8_t fill;                  // data bytes pending, 0 ... 247 between calls
};

struct DecoderControl {
    Vok_WriteProc *writeProc;      // output procedure
    ClientData writeClientData;    // its client data
    uint8_t block[kBlockBytes];    // the received block being assembled
    uint8_t fill;                  // bytes pending, 0 ... 254 between calls
};

static_assert(std::is_standard_layout_v<EncoderControl>, "plain record");
static_assert(std::is_standard_layout_v<DecoderControl>, "plain record");

// The output of the blocks of one run, through the kit's output: straight
// into a lending writer's room, else collected in a stage and written in
// large pieces. Without room for more than one block (a short run, or no
// memory for a stage), every block is written on its own.
class Sink {
  public:
    Sink(Vok_WriteProc *writeProc, ClientData writeClientData, Tcl_Interp *interp, int blocks,
         int unitBytes)
        : unit_(unitBytes), buf_(Stage(writeProc, writeClientData, blocks, unitBytes)),
          stageUnits_(buf_ != nullptr ? (blocks < kStageBlocks ? blocks : kStageBlocks) : 1),
          lends_(writeProc == VokLenderWrite),
          out_(writeProc, writeClientData, interp, buf_ != nullptr ? buf_ : local_,
               stageUnits_ * unitBytes) {}
    ~Sink() {
        if (buf_ != nullptr) VokFree(buf_);
    }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    // Room for one unit of output; null when making room failed to write.
    uint8_t *Slot() { return Slots(1); }
    // True when Slots can give room for n units at once.
    bool Holds(int n) const { return lends_ || stageUnits_ >= n; }
    // Room for n units (Holds(n)); null when making room failed to write.
    uint8_t *Slots(int n) {
        int got;
        return out_.Room(n * unit_, n * unit_, &got);
    }
    void Advance(int n) { (void)out_.Advance(n); }

    // Writes what is collected.
    int Finish() { return out_.Flush(); }

  private:
    // A stage of its own only for a writer that lends no room.
    static uint8_t *Stage(Vok_WriteProc *writeProc, ClientData writeClientData, int blocks,
                          int unitBytes) {
        if (writeProc == VokLenderWrite || blocks <= 1) return nullptr;
        (void)writeClientData;
        int stage = blocks < kStageBlocks ? blocks : kStageBlocks;
        return static_cast<uint8_t *>(VokAttemptAlloc((size_t)stage * unitBytes));
    }

    int unit_;
    uint8_t *buf_;
    int stageUnits_; // units the stage holds
    bool lends_;     // the writer lends its own room
    uint8_t local_[kBlockBytes];
    vok::Output out_;
};

// ------------------------------------------------------------------ encoder

// Encodes the full piece in the instance's buffer and writes its block.
int RsEncFullPiece(EncoderControl *ctrl, Tcl_Interp *interp) {
    uint8_t out[kBlockBytes];
    vok::rs::EncodeBlock(ctrl->block, kDataBytes, out);
    ctrl->fill = 0;
    return ctrl->writeProc(ctrl->writeClientData, out, kBlockBytes, interp);
}

// Codec procedures, declared through the contract's types.
Vok_TransformCharacterProc RsEncConvert;
Vok_TransformBufferProc RsEncConvertBuf;
Vok_FlushTransformProc RsEncFlush;
Vok_ClearCtrlBlockProc RsEncClear;
Vok_TransformCharacterProc RsDecConvert;
Vok_TransformBufferProc RsDecConvertBuf;
Vok_FlushTransformProc RsDecFlush;
Vok_ClearCtrlBlockProc RsDecClear;

int RsEncConvert(Vok_ControlBlock ctrlBlock, int character, Tcl_Interp *interp,
                 ClientData) {
    auto *ctrl = static_cast<EncoderControl *>(ctrlBlock);
    ctrl->block[ctrl->fill++] = (uint8_t)character;
    if (ctrl->fill < kDataBytes) return TCL_OK;
    return RsEncFullPiece(ctrl, interp);
}

int RsEncConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                    Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<EncoderControl *>(ctrlBlock);
    int fill = ctrl->fill;
    if (bufLen < kDataBytes - fill) {
        std::memcpy(ctrl->block + fill, buffer, (size_t)bufLen);
        ctrl->fill = (uint8_t)(fill + bufLen);
        return TCL_OK;
    }
    Sink sink(ctrl->writeProc, ctrl->writeClientData, interp,
              (int)(((long long)fill + bufLen) / kDataBytes), kBlockBytes);
    int pos = 0;
    uint8_t *out;
    if (fill != 0) {
        // Complete the pending piece from the front of the run.
        pos = kDataBytes - fill;
        std::memcpy(ctrl->block + fill, buffer, (size_t)pos);
        ctrl->fill = 0;
        if ((out = sink.Slot()) == nullptr) return TCL_ERROR;
        vok::rs::EncodeBlock(ctrl->block, kDataBytes, out);
        sink.Advance(kBlockBytes);
    }
    // Four pieces at a time while more than four are left and the output
    // has room for four blocks at once.
    if (sink.Holds(4)) {
        while (bufLen - pos > 4 * kDataBytes) {
            if ((out = sink.Slots(4)) == nullptr) return TCL_ERROR;
            vok::rs::EncodeFourBlocks(buffer + pos, out);
            sink.Advance(4 * kBlockBytes);
            pos += 4 * kDataBytes;
        }
    }
    while (bufLen - pos > kDataBytes) {
        if ((out = sink.Slot()) == nullptr) return TCL_ERROR;
        vok::rs::EncodeBlock(buffer + pos, kDataBytes, out);
        sink.Advance(kBlockBytes);
        pos += kDataBytes;
    }
    // The last piece of the run (up to 248 bytes) goes through the
    // instance's buffer: its bytes stay there as the filler of a later
    // short piece.
    int rest = bufLen - pos;
    if (rest == kDataBytes) {
        if ((out = sink.Slot()) == nullptr) return TCL_ERROR;
        std::memcpy(ctrl->block, buffer + pos, kDataBytes);
        vok::rs::EncodeBlock(ctrl->block, kDataBytes, out);
        sink.Advance(kBlockBytes);
        return sink.Finish();
    }
    if (sink.Finish() != TCL_OK) return TCL_ERROR;
    std::memcpy(ctrl->block, buffer + pos, (size_t)rest);
    ctrl->fill = (uint8_t)rest;
    return TCL_OK;
}

// Writes the final short piece; the bytes after its valid ones are
// whatever the buffer held there.
int RsEncFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<EncoderControl *>(ctrlBlock);
    if (ctrl->fill == 0) return TCL_OK;
    uint8_t out[kBlockBytes];
    vok::rs::EncodeBlock(ctrl->block, ctrl->fill, out);
    return ctrl->writeProc(ctrl->writeClientData, out, kBlockBytes, interp);
}

void RsEncClear(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<EncoderControl *>(ctrlBlock);
    std::memset(ctrl->block, 0, sizeof ctrl->block);
    ctrl->fill = 0;
}

// ------------------------------------------------------------------ decoder

int RsDecConvert(Vok_ControlBlock ctrlBlock, int character, Tcl_Interp *interp,
                 ClientData) {
    auto *ctrl = static_cast<DecoderControl *>(ctrlBlock);
    ctrl->block[ctrl->fill++] = (uint8_t)character;
    if (ctrl->fill < kBlockBytes) return TCL_OK;
    uint8_t data[kDataBytes];
    ctrl->fill = 0;
    int n = vok::rs::DecodeBlock(ctrl->block, data);
    return ctrl->writeProc(ctrl->writeClientData, data, n, interp);
}

int RsDecConvertBuf(Vok_ControlBlock ctrlBlock, unsigned char *buffer, int bufLen,
                    Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<DecoderControl *>(ctrlBlock);
    int fill = ctrl->fill;
    if (bufLen < kBlockBytes - fill) {
        std::memcpy(ctrl->block + fill, buffer, (size_t)bufLen);
        ctrl->fill = (uint8_t)(fill + bufLen);
        return TCL_OK;
    }
    Sink sink(ctrl->writeProc, ctrl->writeClientData, interp,
              (int)(((long long)fill + bufLen) / kBlockBytes), kDataBytes);
    int pos = 0;
    uint8_t *out;
    if (fill != 0) {
        // Complete the pending block from the front of the run.
        pos = kBlockBytes - fill;
        std::memcpy(ctrl->block + fill, buffer, (size_t)pos);
        ctrl->fill = 0;
        if ((out = sink.Slot()) == nullptr) return TCL_ERROR;
        sink.Advance(vok::rs::DecodeBlock(ctrl->block, out));
    }
    while (bufLen - pos >= kBlockBytes) {
        if ((out = sink.Slot()) == nullptr) return TCL_ERROR;
        sink.Advance(vok::rs::DecodeBlock(buffer + pos, out));
        pos += kBlockBytes;
    }
    if (sink.Finish() != TCL_OK) return TCL_ERROR;
    int rest = bufLen - pos;
    std::memcpy(ctrl->block, buffer + pos, (size_t)rest);
    ctrl->fill = (uint8_t)rest;
    return TCL_OK;
}

int RsDecFlush(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp, ClientData) {
    auto *ctrl = static_cast<DecoderControl *>(ctrlBlock);
    if (ctrl->fill == 0) return TCL_OK;
    return vok::CodecError(interp, "can not decode incomplete block at end of input",
                           "rs_ecc");
}

void RsDecClear(Vok_ControlBlock ctrlBlock, ClientData) {
    auto *ctrl = static_cast<DecoderControl *>(ctrlBlock);
    std::memset(ctrl->block, 0, sizeof ctrl->block);
    ctrl->fill = 0;
}

Vok_TransformerType rsEccType = {
    "rs_ecc", /* name */
    nullptr,  /* clientData */
    nullptr,  /* options: set by the initialiser */
    {
        vok::CreateZeroedBlock<EncoderControl>, /* createProc */
        VokSharedRelease,                       /* deleteProc */
        RsEncConvert,                           /* convertProc */
        RsEncConvertBuf,                        /* convertBufProc */
        RsEncFlush,                             /* flushProc */
        RsEncClear,                             /* clearProc */
        nullptr,                                /* maxReadProc */
    },
    {
        vok::CreateZeroedBlock<DecoderControl>, /* createProc */
        VokSharedRelease,                       /* deleteProc */
        RsDecConvert,                           /* convertProc */
        RsDecConvertBuf,                        /* convertBufProc */
        RsDecFlush,                             /* flushProc */
        RsDecClear,                             /* clearProc */
        nullptr,                                /* maxReadProc */
    },
    {kDataBytes, kBlockBytes}, /* naturalRatio */
};

} // namespace

extern "C" {

int VokInit_RS_ECC(Tcl_Interp *interp) {
    vok::RegisterZeroedInPlace<EncoderControl, DecoderControl>();
    return VokRegisterWithOptions(interp, &rsEccType, Vok_ConverterOptions());
}

} // extern "C"
