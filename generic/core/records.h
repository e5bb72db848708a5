// records.h -- the option record and the control block of a command's
// run, made in room of the run where the codec kit can place them.

#ifndef VOK_RECORDS_H
#define VOK_RECORDS_H

#include "vokInt.h"

namespace vok {

// Room of an immediate run for its option record and its control block:
// the kit makes those of the package's codecs there, the others (and any
// larger) live on the heap.
constexpr size_t kOptionRoom = 128;
constexpr size_t kBlockRoom = 512;

// What the kit makes in place for the entry, asked once, at its first run
// (the initialisers have registered everything by then); nothing for a
// third party's.
inline void KnowInPlace(Vok_RegistryEntry *entry) {
    if (entry->inPlaceKnown) return;
    entry->inPlaceKnown = 1;
    if (entry->foreign) return;
    const Vok_TransformerType *type = entry->type;
    entry->optionsInPlace = VokFindOptionsInPlace(type->options);
    entry->encoderInPlace = VokFindBlockInPlace(&type->encoder);
    entry->decoderInPlace = VokFindBlockInPlace(&type->decoder);
}

// The option record of a command, in room when the kit can place it there.
class OptionRecord {
public:
    OptionRecord(Vok_RegistryEntry *entry, ClientData cd) : cd_(cd), ov_(entry->type->options) {
        if (ov_ == nullptr) return;
        const Vok_OptionsInPlace *p = entry->optionsInPlace;
        if (p != nullptr && p->size <= sizeof room_) {
            p->place(room_, cd);
            placed_ = p;
            options_ = room_;
        } else {
            options_ = ov_->createProc(cd);
        }
    }
    ~OptionRecord() {
        if (options_ == nullptr) return;
        if (placed_ == nullptr) {
            ov_->deleteProc(options_, cd_);
        } else if (placed_->clear != nullptr) {
            placed_->clear(options_, cd_);
        }
    }
    OptionRecord(const OptionRecord &) = delete;
    OptionRecord &operator=(const OptionRecord &) = delete;
    Vok_Options get() const { return options_; }

private:
    alignas(16) unsigned char room_[kOptionRoom];
    ClientData cd_;
    const Vok_OptionProcs *ov_;
    const Vok_OptionsInPlace *placed_ = nullptr;
    Vok_Options options_ = nullptr;
};

// The control block of an immediate run, in room when the kit can place
// it there. Null when the codec could not make it.
class RunBlock {
public:
    RunBlock(const Vok_BlockInPlace *inPlace, const Vok_CodecProcs *procs, ClientData writeData,
             Vok_WriteProc *writeProc, Vok_Options options, Tcl_Interp *interp, ClientData cd)
        : procs_(procs), cd_(cd) {
        if (inPlace != nullptr && inPlace->size(cd) <= sizeof room_) {
            placed_ = inPlace;
            ctrl_ = inPlace->place(room_, writeData, writeProc, options, interp, cd);
        } else {
            ctrl_ = procs->createProc(writeData, writeProc, options, interp, cd);
        }
    }
    ~RunBlock() { Delete(); }
    RunBlock(const RunBlock &) = delete;
    RunBlock &operator=(const RunBlock &) = delete;
    Vok_ControlBlock get() const { return ctrl_; }
    void Delete() {
        if (ctrl_ == nullptr) return;
        if (placed_ == nullptr) {
            procs_->deleteProc(ctrl_, cd_);
        } else if (placed_->clear != nullptr) {
            placed_->clear(ctrl_, cd_);
        }
        ctrl_ = nullptr;
    }

private:
    alignas(16) unsigned char room_[kBlockRoom];
    const Vok_CodecProcs *procs_;
    ClientData cd_;
    const Vok_BlockInPlace *placed_ = nullptr;
    Vok_ControlBlock ctrl_ = nullptr;
};

} // namespace vok

#endif // VOK_RECORDS_H
