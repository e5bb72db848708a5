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
// it there: the run's own, or for a larger block (a decompressor's staging
// buffer) the entry's spare room, which outlives the run so that a small
// call allocates nothing for it. Null when the codec could not make it.
class RunBlock {
public:
    RunBlock(Vok_RegistryEntry *entry, const Vok_BlockInPlace *inPlace,
             const Vok_CodecProcs *procs, ClientData writeData, Vok_WriteProc *writeProc,
             Vok_Options options, Tcl_Interp *interp, ClientData cd)
        : entry_(entry), procs_(procs), cd_(cd) {
        void *room = inPlace != nullptr ? Room(inPlace->size(cd)) : nullptr;
        if (room != nullptr) {
            placed_ = inPlace;
            ctrl_ = inPlace->place(room, writeData, writeProc, options, interp, cd);
            if (ctrl_ == nullptr) GiveBack();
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
        GiveBack();
    }

private:
    // Room of size bytes: the run's own, the entry's spare room (taken
    // from it while the run lasts: a nested run makes its own), or a new
    // allocation; NULL when that fails.
    void *Room(size_t size) {
        if (size <= sizeof room_) return room_;
        if (entry_->spareRoom != nullptr && entry_->spareSize >= size) {
            spare_ = entry_->spareRoom;
            spareSize_ = entry_->spareSize;
            entry_->spareRoom = nullptr;
        } else {
            spare_ = VokAttemptAlloc(size);
            spareSize_ = size;
        }
        return spare_;
    }
    // The spare room goes back to the entry, which keeps the larger room
    // when it holds another.
    void GiveBack() {
        if (spare_ == nullptr) return;
        if (entry_->spareRoom != nullptr && entry_->spareSize >= spareSize_) {
            VokFree(spare_);
        } else {
            if (entry_->spareRoom != nullptr) VokFree(entry_->spareRoom);
            entry_->spareRoom = spare_;
            entry_->spareSize = spareSize_;
        }
        spare_ = nullptr;
    }

    alignas(16) unsigned char room_[kBlockRoom];
    Vok_RegistryEntry *entry_;
    void *spare_ = nullptr;
    size_t spareSize_ = 0;
    const Vok_CodecProcs *procs_;
    ClientData cd_;
    const Vok_BlockInPlace *placed_ = nullptr;
    Vok_ControlBlock ctrl_ = nullptr;
};

} // namespace vok

#endif // VOK_RECORDS_H
