/*
 * vok.h --
 *
 *	Public interface of the Vok package: the contract between the
 *	transformation core and every transformer, the description of a
 *	message digest, the package's stub table and the functions it offers
 *	to other extensions. Plain C, usable from C and C++.
 *
 *	An extension built on Vok defines USE_VOK_STUBS, links libvokstub.a
 *	and calls Vok_InitStubs after Tcl_InitStubs.
 */

#ifndef VOK_H
#define VOK_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOK_VERSION "2.1.1"

#if defined(BUILD_vok)
#define VOK_EXPORT __attribute__((visibility("default")))
#else
#define VOK_EXPORT
#endif

/*
 * Seek ratio: upBytes on the user's side become downBytes below.
 */
typedef struct Vok_SeekRatio {
    int upBytes;   /* bytes on the side of the channel's user */
    int downBytes; /* bytes they become on the side of the channel below */
} Vok_SeekRatio;

typedef ClientData Vok_ControlBlock; /* one codec instance */
typedef ClientData Vok_Options;      /* one option record */

/*
 * Generic options parsed by the core itself; read-only for checkProc.
 */
typedef struct Vok_BaseOptions {
    Tcl_Channel attach;      /* channel named by -attach, or NULL */
    int attachMode;          /* TCL_READABLE and/or TCL_WRITABLE */
    Tcl_Channel source;      /* channel named by -in, or NULL */
    Tcl_Channel destination; /* channel named by -out, or NULL */
    Tcl_Obj *seekPolicy;     /* value of -seekpolicy, or NULL */
} Vok_BaseOptions;

/* Output procedure through which a codec hands on every byte it makes. */
typedef int Vok_WriteProc(ClientData writeClientData, unsigned char *outString,
                          int outLen, Tcl_Interp *interp);

/* Codec procedures. */
typedef Vok_ControlBlock Vok_CreateCtrlBlockProc(ClientData writeClientData,
        Vok_WriteProc *writeProc, Vok_Options optInfo, Tcl_Interp *interp,
        ClientData clientData);
typedef void Vok_DeleteCtrlBlockProc(Vok_ControlBlock ctrlBlock, ClientData clientData);
typedef int Vok_TransformCharacterProc(Vok_ControlBlock ctrlBlock, int character,
        Tcl_Interp *interp, ClientData clientData);
typedef int Vok_TransformBufferProc(Vok_ControlBlock ctrlBlock, unsigned char *buffer,
        int bufLen, Tcl_Interp *interp, ClientData clientData);
typedef int Vok_FlushTransformProc(Vok_ControlBlock ctrlBlock, Tcl_Interp *interp,
        ClientData clientData);
typedef void Vok_ClearCtrlBlockProc(Vok_ControlBlock ctrlBlock, ClientData clientData);
typedef int Vok_QueryMaxReadProc(Vok_ControlBlock ctrlBlock, ClientData clientData);

/*
 * Every slot may run a script (a transform's), which may close or unstack
 * the channel the codec writes into; the callers check after each call.
 * Its write procedure may run one too (a channel below that runs one).
 */
typedef struct Vok_CodecProcs {
    Vok_CreateCtrlBlockProc *createProc;        /* required; may run a script */
    Vok_DeleteCtrlBlockProc *deleteProc;        /* required; may run a script */
    Vok_TransformCharacterProc *convertProc;    /* one byte; this or convertBufProc;
                                                 * may run a script */
    Vok_TransformBufferProc *convertBufProc;    /* a run of bytes; preferred when set;
                                                 * may run a script */
    Vok_FlushTransformProc *flushProc;          /* required: end of input; may run a script */
    Vok_ClearCtrlBlockProc *clearProc;          /* required: drop state on reposition;
                                                 * may run a script */
    Vok_QueryMaxReadProc *maxReadProc;          /* optional read-ahead limit; may run a
                                                 * script */
} Vok_CodecProcs;

/* Option procedures. */
typedef Vok_Options Vok_CreateOptionProc(ClientData clientData);
typedef void Vok_DeleteOptionProc(Vok_Options options, ClientData clientData);
typedef int Vok_CheckOptionProc(Vok_Options options, Tcl_Interp *interp,
        Vok_BaseOptions *baseOptions, ClientData clientData);
typedef int Vok_SetOptionProc(Vok_Options options, Tcl_Interp *interp,
        const char *optName, const char *optValue, ClientData clientData);
typedef int Vok_SetObjOptionProc(Vok_Options options, Tcl_Interp *interp,
        const char *optName, Tcl_Obj *optValue, ClientData clientData);
typedef int Vok_QueryOptionProc(Vok_Options options, ClientData clientData);
typedef void Vok_SeekQueryOptionProc(Tcl_Interp *interp, Vok_Options options,
        Vok_SeekRatio *ratio, ClientData clientData);

typedef struct Vok_OptionProcs {
    Vok_CreateOptionProc *createProc;       /* required */
    Vok_DeleteOptionProc *deleteProc;       /* required */
    Vok_CheckOptionProc *checkProc;         /* required */
    Vok_SetOptionProc *setProc;             /* this or setObjProc */
    Vok_SetObjOptionProc *setObjProc;       /* used instead of setProc when set */
    Vok_QueryOptionProc *queryProc;         /* required: non-zero = encode */
    Vok_SeekQueryOptionProc *seekQueryProc; /* optional, attach only */
} Vok_OptionProcs;

/*
 * One transformer. The core keeps a pointer to it, so it must outlive
 * every command made from it.
 */
typedef struct Vok_TransformerType {
    const char *name;               /* command and channel type name */
    ClientData clientData;          /* last argument of every procedure */
    Vok_OptionProcs *options;       /* NULL: generic options only */
    Vok_CodecProcs encoder;         /* encoding direction */
    Vok_CodecProcs decoder;         /* decoding direction */
    Vok_SeekRatio naturalRatio;     /* fixed byte ratio, or 0:0 */
} Vok_TransformerType;

/*
 * Static description of one message digest algorithm.
 */
typedef void Vok_MDStart(void *context);
typedef void Vok_MDUpdate(void *context, unsigned int character);
typedef void Vok_MDUpdateBuf(void *context, unsigned char *buffer, int bufLen);
typedef void Vok_MDFinal(void *context, unsigned char *digest);
typedef int Vok_MDCheck(Tcl_Interp *interp);

typedef struct Vok_DigestDescription {
    const char *name;              /* command name */
    unsigned short contextSize;    /* bytes of working context */
    unsigned short digestSize;     /* bytes of the finished digest */
    Vok_MDStart *startProc;        /* (re)initialise the context */
    Vok_MDUpdate *updateProc;      /* add one byte */
    Vok_MDUpdateBuf *updateBufProc;/* add a run; may be NULL */
    Vok_MDFinal *finalProc;        /* write digestSize bytes */
    Vok_MDCheck *checkProc;        /* may be NULL: binds a library */
} Vok_DigestDescription;

/*
 * The package's stub table, in its fixed order.
 */
typedef struct VokIntStubs {
    int magic;
    const void *hooks;
} VokIntStubs;

typedef struct VokStubHooks {
    const VokIntStubs *vokIntStubs;
} VokStubHooks;

typedef struct VokStubs {
    int magic;
    const VokStubHooks *hooks;
    int (*vok_IsInitialized)(Tcl_Interp *interp);
    int (*vok_Register)(Tcl_Interp *interp, const Vok_TransformerType *type);
    const Vok_OptionProcs *(*vok_ConverterOptions)(void);
    int (*vok_LoadLibrary)(Tcl_Interp *interp, const char *libName, void **handlePtr,
                           char **symbols, int num);
    void (*vok_LoadFailed)(void **handlePtr);
    int (*vok_RegisterMessageDigest)(Tcl_Interp *interp, const Vok_DigestDescription *desc);
    void (*vok_XorBuffer)(unsigned char *buffer, const unsigned char *mask, int length);
    void (*vok_ShiftRegister)(unsigned char *buffer, const unsigned char *in, int shift,
                              int size);
    void (*vok_FlipRegisterLong)(unsigned char *buffer, int length);
    void (*vok_FlipRegisterShort)(unsigned char *buffer, int length);
} VokStubs;

#if defined(USE_VOK_STUBS) && !defined(BUILD_vok)

extern const VokStubs *vokStubsPtr;

#define Vok_IsInitialized (vokStubsPtr->vok_IsInitialized)
#define Vok_Register (vokStubsPtr->vok_Register)
#define Vok_ConverterOptions (vokStubsPtr->vok_ConverterOptions)
#define Vok_LoadLibrary (vokStubsPtr->vok_LoadLibrary)
#define Vok_LoadFailed (vokStubsPtr->vok_LoadFailed)
#define Vok_RegisterMessageDigest (vokStubsPtr->vok_RegisterMessageDigest)
#define Vok_XorBuffer (vokStubsPtr->vok_XorBuffer)
#define Vok_ShiftRegister (vokStubsPtr->vok_ShiftRegister)
#define Vok_FlipRegisterLong (vokStubsPtr->vok_FlipRegisterLong)
#define Vok_FlipRegisterShort (vokStubsPtr->vok_FlipRegisterShort)

#else

/*
 *----------------------------------------------------------------------
 * Vok_IsInitialized --
 *	Results: 1 when the interpreter already holds Vok's registry, else 0.
 *	Side effects: none.
 *
 * Vok_Register --
 *	Makes a command and a channel type named type->name in interp.
 *	Results: TCL_OK, or TCL_ERROR (no message) when the name is taken.
 *	Side effects: the type must stay valid while the command lives.
 *
 * Vok_ConverterOptions --
 *	Results: the shared option vector of the converters (-mode
 *	encode|decode).
 *
 * Vok_LoadLibrary --
 *	Opens libName and looks up symbols into the table at handlePtr; the
 *	first num symbols are required.
 *	Results: TCL_OK, or TCL_ERROR with a message in interp.
 *
 * Vok_LoadFailed --
 *	Closes the table's library and marks it failed for good.
 *
 * Vok_RegisterMessageDigest --
 *	Registers a digest command from its description.
 *	Results: as Vok_Register.
 *
 * Vok_XorBuffer, Vok_ShiftRegister, Vok_FlipRegisterLong,
 * Vok_FlipRegisterShort --
 *	In-place byte helpers on caller-owned buffers.
 *----------------------------------------------------------------------
 */
VOK_EXPORT int Vok_IsInitialized(Tcl_Interp *interp);
VOK_EXPORT int Vok_Register(Tcl_Interp *interp, const Vok_TransformerType *type);
VOK_EXPORT const Vok_OptionProcs *Vok_ConverterOptions(void);
VOK_EXPORT int Vok_LoadLibrary(Tcl_Interp *interp, const char *libName, void **handlePtr,
                               char **symbols, int num);
VOK_EXPORT void Vok_LoadFailed(void **handlePtr);
VOK_EXPORT int Vok_RegisterMessageDigest(Tcl_Interp *interp,
                                         const Vok_DigestDescription *desc);
VOK_EXPORT void Vok_XorBuffer(unsigned char *buffer, const unsigned char *mask, int length);
VOK_EXPORT void Vok_ShiftRegister(unsigned char *buffer, const unsigned char *in, int shift,
                                  int size);
VOK_EXPORT void Vok_FlipRegisterLong(unsigned char *buffer, int length);
VOK_EXPORT void Vok_FlipRegisterShort(unsigned char *buffer, int length);

#endif

/*
 *----------------------------------------------------------------------
 * Vok_InitStubs --
 *	Requires package Vok (version, exact) and binds its stub table.
 *	Results: the version provided, or NULL with a message in interp.
 *	Side effects: sets vokStubsPtr. Defined in libvokstub.a.
 *----------------------------------------------------------------------
 */
const char *Vok_InitStubs(Tcl_Interp *interp, const char *version, int exact);

VOK_EXPORT int Vok_Init(Tcl_Interp *interp);
VOK_EXPORT int Vok_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* VOK_H */
