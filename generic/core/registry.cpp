// registry.cpp -- the per-interpreter registry, which maps transformer
// names to their entries, and Vok_Register: turns a transformer type into
// a command and a channel type in one interpreter, and removes them again.
//
// An entry is shared by its command and by every channel attached with it,
// so its channel type stays valid until the last of them is gone.

#include "vokInt.h"

namespace {

// The registry's association key in an interpreter.
constexpr const char *kRegistryKey = "binVok";

} // namespace

extern "C" {

// Releases the registry's hash table (not the entries: the commands own
// them) when the interpreter is deleted.
static void RegistryDelete(ClientData clientData, Tcl_Interp *) {
    auto *reg = static_cast<Vok_Registry *>(clientData);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(reg->table, &search); h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        // Commands deleted after this point must not touch the registry.
        static_cast<Vok_RegistryEntry *>(Tcl_GetHashValue(h))->registry = nullptr;
    }
    Tcl_DeleteHashTable(reg->table);
    VokFree(reg->table);
    VokFree(reg);
}

Vok_Registry *VokPeekForRegistry(Tcl_Interp *interp) {
    return static_cast<Vok_Registry *>(Tcl_GetAssocData(interp, kRegistryKey, nullptr));
}

Vok_Registry *VokGetRegistry(Tcl_Interp *interp) {
    Vok_Registry *reg = VokPeekForRegistry(interp);
    if (reg != nullptr) return reg;
    reg = static_cast<Vok_Registry *>(VokAlloc(sizeof(Vok_Registry)));
    reg->table = static_cast<Tcl_HashTable *>(VokAlloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(reg->table, TCL_STRING_KEYS);
    reg->patchVariant = VOK_STACK_RAW;
    Tcl_SetAssocData(interp, kRegistryKey, RegistryDelete, reg);
    return reg;
}

int Vok_IsInitialized(Tcl_Interp *interp) {
    return VokPeekForRegistry(interp) != nullptr ? 1 : 0;
}

int VokTransformerObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]);

// Frees the entry and its channel type when the last reference goes. A
// channel moved to another thread drops its reference there, so the count
// is changed atomically; the thread that drops the last one frees.
void VokEntryRelease(Vok_RegistryEntry *entry) {
    if (__atomic_sub_fetch(&entry->refCount, 1, __ATOMIC_ACQ_REL) > 0) return;
    if (entry->spareRoom != nullptr) VokFree(entry->spareRoom);
    VokFree(entry->channelType);
    VokFree(entry);
}

void VokEntryRetain(Vok_RegistryEntry *entry) {
    __atomic_add_fetch(&entry->refCount, 1, __ATOMIC_RELAXED);
}

// Called when the command is deleted, renamed away or its interpreter dies:
// drops the registry's hash entry so that the name can be registered again.
static void TransformerDeleteCmd(ClientData clientData) {
    auto *entry = static_cast<Vok_RegistryEntry *>(clientData);
    Vok_Registry *reg = entry->registry;
    if (reg != nullptr) {
        Tcl_HashEntry *h = Tcl_FindHashEntry(reg->table, entry->type->name);
        if (h != nullptr && Tcl_GetHashValue(h) == entry) Tcl_DeleteHashEntry(h);
    }
    entry->registry = nullptr;
    entry->commandToken = nullptr;
    // A run of the command that is still going drops the command's
    // reference when it ends (VokTransformerObjCmd).
    if (entry->runs > 0) {
        entry->deleted = 1;
        return;
    }
    VokEntryRelease(entry);
}

// The procedures each codec of a type must have, for one side (encoder or
// decoder); a failure quotes the member, as "type->encoder.flushProc".
#define VOK_ASSERT_CODEC_PROCS(type, side)                                                   \
    do {                                                                                      \
        VOK_ASSERT("registry", type->side.createProc);                                        \
        VOK_ASSERT("registry", type->side.deleteProc);                                        \
        VOK_ASSERT("registry",                                                                \
                   (type->side.convertProc != NULL) || (type->side.convertBufProc != NULL));  \
        VOK_ASSERT("registry", type->side.flushProc);                                         \
        VOK_ASSERT("registry", type->side.clearProc);                                         \
    } while (0)

int Vok_Register(Tcl_Interp *interp, const Vok_TransformerType *type) {
    Vok_Registry *reg = VokGetRegistry(interp);
    if (Tcl_FindHashEntry(reg->table, type->name) != nullptr) return TCL_ERROR;

    VOK_ASSERT("registry", VOK_IMPLY(type->options != NULL, type->options->createProc != NULL));
    VOK_ASSERT("registry", VOK_IMPLY(type->options != NULL, type->options->deleteProc != NULL));
    VOK_ASSERT("registry", VOK_IMPLY(type->options != NULL, type->options->checkProc != NULL));
    VOK_ASSERT("registry", VOK_IMPLY(type->options != NULL,
                                     (type->options->setProc != NULL) ||
                                         (type->options->setObjProc != NULL)));
    VOK_ASSERT("registry", VOK_IMPLY(type->options != NULL, type->options->queryProc != NULL));
    VOK_ASSERT_CODEC_PROCS(type, encoder);
    VOK_ASSERT_CODEC_PROCS(type, decoder);

    auto *entry = static_cast<Vok_RegistryEntry *>(VokAlloc(sizeof(Vok_RegistryEntry)));
    entry->registry = reg;
    entry->type = type;
    entry->interp = interp;
    entry->refCount = 1;
    entry->foreign = 0;
    entry->readsInPlace = -1;
    entry->inPlaceKnown = 0;
    entry->optionsInPlace = nullptr;
    entry->encoderInPlace = nullptr;
    entry->decoderInPlace = nullptr;
    entry->spareRoom = nullptr;
    entry->spareSize = 0;
    entry->runs = 0;
    entry->deleted = 0;
    entry->channelType = VokMakeChannelType(type->name, reg->patchVariant);
    entry->commandToken = Tcl_CreateObjCommand(interp, type->name, VokTransformerObjCmd,
                                               entry, TransformerDeleteCmd);
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(reg->table, type->name, &isNew);
    Tcl_SetHashValue(h, entry);
    return TCL_OK;
}

// Marks the entry just registered under name as a third party's: its
// procedures may write into the bytes they are given.
static int MarkForeign(Tcl_Interp *interp, const char *name, int res) {
    if (res != TCL_OK) return res;
    Tcl_HashEntry *h = Tcl_FindHashEntry(VokGetRegistry(interp)->table, name);
    if (h != nullptr) static_cast<Vok_RegistryEntry *>(Tcl_GetHashValue(h))->foreign = 1;
    return res;
}

int VokRegisterForeign(Tcl_Interp *interp, const Vok_TransformerType *type) {
    return MarkForeign(interp, type->name, Vok_Register(interp, type));
}

int VokRegisterForeignDigest(Tcl_Interp *interp, const Vok_DigestDescription *desc) {
    return MarkForeign(interp, desc->name, Vok_RegisterMessageDigest(interp, desc));
}

} // extern "C"
