// seek.cpp -- seek policy and seek state of attached channels: the
// configuration walk at attach, position translation, realignment after
// read-ahead, and the options -seekpolicy, -seekcfg and -seekstate.
//
// Positions are 64-bit so that channels beyond 2 GiB translate correctly.

#include "channelInt.h"

#include <cerrno>
#include <cstdio>

extern "C" {

// Translates positions between the user's bytes and the bytes of the channel below through a ratio
// of upBytes to downBytes, where a zero in either means unseekable. VokSeekSetup chooses the ratio
// and the origin, the input procedure then advances the positions in seekState, and seeks and
// realignment work out from them how far to move below. Steps that may run a script go through the
// busy guard and stop when the layer was closed meanwhile. The policy option swaps the ratio in
// use but keeps the chosen one, so that it can be restored.
static bool BothSet(const Vok_SeekRatio &r) { return r.upBytes != 0 && r.downBytes != 0; }

// Position of the channel below as the transformation sees it: the
// driver's position minus the input Tcl holds buffered for it.
static Tcl_WideInt BelowPosition(Vok_ChannelInstance *inst) {
    int err;
    Tcl_WideInt pos = VokBelowSeek(inst, 0, SEEK_CUR, &err);
    return pos - VokBelowBuffered(inst);
}

// Needs inst->self already stacked, since the walk starts there. User position 0 is tied to the
// place the channel below has at this moment (downBase); every later translation counts from that
// pair.
void VokSeekSetup(Vok_ChannelInstance *inst) {
    Vok_SeekConfig *cfg = &inst->seekConfig;
    Vok_SeekState *s = &inst->seekState;
    bool blocked = false;
    if (inst->patchVariant == VOK_STACK_HANDLER) {
        blocked = true;
    } else {
        // Walks down to the bottom channel, which must have a seek procedure. Each channel between
        // it and this layer must be a layer of this driver that is seekable at this moment; one
        // that is foreign or unseekable blocks seeking for the whole stack.
        for (Tcl_Channel c = inst->self;;) {
            Tcl_Channel b = Tcl_GetStackedChannel(c);
            if (b == nullptr) {
                if (VokChannelSeekId(Tcl_GetChannelType(c)) == nullptr) blocked = true;
                break;
            }
            if (Tcl_GetStackedChannel(b) != nullptr) {
                const Vok_ChannelInstance *layer = VokLayerOf(b);
                if (layer == nullptr || !layer->seekState.seekable) blocked = true;
            }
            c = b;
        }
    }
    if (blocked) {
        // With overideAllowed at 0, VokSetSeekPolicy refuses every value, so a blocked layer stays
        // unseekable.
        cfg->ratioChosen = {0, 0};
        cfg->overideAllowed = 0;
    } else {
        // A half-filled ratio such as {3, 0} becomes {0, 0}, as PolicyName compares whole ratios.
        // The layer is then unseekable, but a script may still force identity on it.
        cfg->ratioChosen = BothSet(cfg->ratioNatural) ? cfg->ratioNatural : Vok_SeekRatio{0, 0};
        cfg->overideAllowed = 1;
    }
    cfg->identityForced = 0;
    s->ratio = cfg->ratioChosen;
    s->seekable = BothSet(s->ratio);
    s->up = s->upBufStart = s->upBufEnd = 0;
    s->changed = 0;
    s->downAhead = 0;
    // The position below is asked for only when it will be used; an unseekable layer keeps 0.
    s->down = s->seekable ? BelowPosition(inst) : 0;
    s->downBase = s->down;
}

// Clears the codecs of the sides that are both in mask and open in the layer's mode, the write
// side first. False means that a clear procedure's script closed the layer: the caller must stop
// there and leave the state alone.
bool VokResetCodecs(BusyGuard &busy, int mask) {
    Vok_ChannelInstance *inst = busy.inst;
    if ((mask & TCL_WRITABLE) && (inst->mode & TCL_WRITABLE)) {
        if (!busy.Run([inst] { inst->writeProcs->clearProc(inst->writeCtrl, inst->clientData); })) {
            return false;
        }
    }
    if ((mask & TCL_READABLE) && (inst->mode & TCL_READABLE)) {
        if (!busy.Run([inst] { inst->readProcs->clearProc(inst->readCtrl, inst->clientData); })) {
            return false;
        }
        // The end-of-input flush may happen again after the move, and a failure or decoded bytes
        // from the old place must not reach the next read.
        inst->readIsFlushed = 0;
        inst->readError = 0;
        VokResultReset(&inst->readBuffer);
    }
    return true;
}

// Moves the channel below back to the position of the user's bytes,
// dropping what was read ahead. At the end of input downAhead was lowered
// by a whole unit; the raw bytes past the last unit are counted here.
// May run a script (the read side's clear procedure).
static void MoveBackToUser(BusyGuard &busy) {
    Vok_ChannelInstance *inst = busy.inst;
    Vok_SeekState *s = &inst->seekState;
    if (inst->readProcs != nullptr) {
        if (!busy.Run([inst] { inst->readProcs->clearProc(inst->readCtrl, inst->clientData); })) {
            return;
        }
    }
    inst->readIsFlushed = 0;
    inst->readError = 0;
    Tcl_WideInt ahead = s->downAhead < 0 ? s->downAhead + s->ratio.downBytes : s->downAhead;
    // Whole units the user has not read yet, plus the raw bytes of an unfinished unit, as a
    // negative distance. With ratio {3, 4}, up 6, upBufEnd 12 and 2 raw bytes ahead: (-6 / 3) * 4
    // - 2 = -10.
    Tcl_WideInt d = ((s->up - s->upBufEnd) / s->ratio.upBytes) * s->ratio.downBytes - ahead;
    VokResultReset(&inst->readBuffer);
    if (d != 0) {
        int err;
        VokBelowSeek(inst, d, SEEK_CUR, &err);
    }
    s->down += d;
    s->downAhead = 0;
}

// The user's position has a place below only at a whole unit of the
// ratio; elsewhere the write would land on other bytes, so it is refused.
bool VokRealign(BusyGuard &busy) {
    Vok_SeekState *s = &busy.inst->seekState;
    // Nothing was read ahead, or there is no ratio to translate with: the channel below stays
    // where it is and the codecs keep their state.
    if (!s->seekable || (s->up == s->upBufEnd && s->downAhead == 0)) return true;
    if (s->up % s->ratio.upBytes != 0) return false;
    MoveBackToUser(busy);
    return true;
}

// The failure of a seek whose layer a script closed meanwhile.
static Tcl_WideInt ClosedInCall(int *errorCodePtr) {
    *errorCodePtr = EBADF;
    return -1;
}

// Seek procedure. Side effects: may run a script (the codecs' clear
// procedures), each step through the guard's Run.
Tcl_WideInt VokWideSeekProc(ClientData instanceData, Tcl_WideInt offset, int mode,
                            int *errorCodePtr) {
    auto *inst = static_cast<Vok_ChannelInstance *>(instanceData);
    Vok_SeekState *s = &inst->seekState;
    *errorCodePtr = 0;
    // A plain query of the position is answered first, so it works on an unseekable layer too and
    // disturbs no codec.
    if (offset == 0 && mode == SEEK_CUR) return s->up;
    if (!s->seekable) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    if (LeftAtExit(inst, errorCodePtr)) return -1;
    BusyGuard busy(inst);
    // Under forced identity the offset goes below untranslated, in any mode. up and down do not
    // follow such a move; changed records this, so that VokSetSeekPolicy sets them anew when the
    // chosen ratio returns.
    if (inst->seekConfig.identityForced) {
        if (!VokResetCodecs(busy, TCL_READABLE | TCL_WRITABLE)) return ClosedInCall(errorCodePtr);
        s->changed = 1;
        return VokBelowSeek(inst, offset, mode, errorCodePtr);
    }
    // Turned into a relative seek: offset 100 with up at 40 becomes +60. This comes after the
    // identity case, which must hand SEEK_SET below unchanged.
    if (mode == SEEK_SET) return VokWideSeekProc(instanceData, offset - s->up, SEEK_CUR, errorCodePtr);
    if (mode != SEEK_CUR) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    Tcl_WideInt n = s->up + offset;
    // Only whole units have a place below: with ratio {3, 4}, position 12 is accepted and 13 is
    // refused. The check precedes the resets, so a refused seek leaves the codecs alone.
    if (n < 0 || n % s->ratio.upBytes != 0) {
        *errorCodePtr = EINVAL;
        return -1;
    }
    // The target is already decoded, so the read codec and the channel below stay put. The next
    // read drops the bytes before it: with upBufStart 100 and n 110, it discards 10. A target
    // equal to upBufEnd takes the long way.
    if (s->upBufStart <= n && n < s->upBufEnd) {
        if (!VokResetCodecs(busy, TCL_WRITABLE)) return ClosedInCall(errorCodePtr);
        s->up = n;
        return n;
    }
    // Distance from the present place below to the target's. With ratio {3, 4}, downBase 10, down
    // 30 and n 12: (12 / 3) * 4 + 10 - 30 = -4, which leads to 26.
    Tcl_WideInt d = (n / s->ratio.upBytes) * s->ratio.downBytes + s->downBase - s->down;
    if (!VokResetCodecs(busy, TCL_READABLE | TCL_WRITABLE)) return ClosedInCall(errorCodePtr);
    if (d != 0) {
        int err;
        if (VokBelowSeek(inst, d, SEEK_CUR, &err) < 0) {
            *errorCodePtr = err;
            return -1;
        }
    }
    s->down += d;
    s->downAhead = 0;
    // An empty buffer range at n: the next bytes decoded belong there.
    s->up = s->upBufStart = s->upBufEnd = n;
    return n;
}

// The narrow seek procedure of Tcl 8.6: as VokWideSeekProc.
int VokSeekProc(ClientData instanceData, long offset, int mode, int *errorCodePtr) {
    Tcl_WideInt r = VokWideSeekProc(instanceData, offset, mode, errorCodePtr);
    // Where long has 32 bits, a position such as 3000000000 does not survive the cast and is
    // reported as an overflow. The -1 of a failed seek does survive it, so its own error code is
    // kept.
    if (r != (long)r) {
        *errorCodePtr = EOVERFLOW;
        return -1;
    }
    return (int)r;
}

int VokSetSeekPolicy(Vok_ChannelInstance *inst, Tcl_Interp *interp, const char *value) {
    Vok_SeekConfig *cfg = &inst->seekConfig;
    Vok_SeekState *s = &inst->seekState;
    if (!cfg->overideAllowed) {
        Tcl_SetErrno(EINVAL);
        if (interp != nullptr) {
            Tcl_AppendResult(interp,
                             "It is not allowed to overide the seek policy used by this channel.",
                             nullptr);
            vok::ErrorCode(interp, vok::kOption);
        }
        return TCL_ERROR;
    }
    if (std::strcmp(value, "unseekable") == 0) {
        if (s->seekable) {
            // changed is left as it is: if the empty value follows directly, a seek made under
            // identity still leads to new positions.
            s->ratio = {0, 0};
            s->seekable = 0;
            cfg->identityForced = 0;
        }
    } else if (std::strcmp(value, "identity") == 0) {
        // A layer already at 1:1 needs no forcing, so it keeps translating its positions itself
        // and its policy still reads as empty.
        if (!(s->seekable && s->ratio.upBytes == 1 && s->ratio.downBytes == 1)) {
            s->ratio = {1, 1};
            s->seekable = 1;
            cfg->identityForced = 1;
            s->changed = 0;
        }
    } else if (value[0] == '\0') {
        if (s->ratio.upBytes != cfg->ratioChosen.upBytes ||
            s->ratio.downBytes != cfg->ratioChosen.downBytes) {
            s->ratio = cfg->ratioChosen;
            s->seekable = BothSet(s->ratio);
            // Seeks under identity moved the channel below without up and down. The present place
            // below therefore becomes the new origin: if it is 500, user position 0 now stands for
            // 500.
            if (s->changed) {
                BusyGuard busy(inst);
                bool moved = busy.Run([&busy, s] {
                    if (s->up != s->upBufEnd || s->downAhead != 0) MoveBackToUser(busy);
                });
                // The layer was closed by a script, so its positions must not be written any more.
                if (!moved) return TCL_ERROR;
                s->down = BelowPosition(inst);
                s->downBase = s->down;
                s->downAhead = 0;
                s->up = 0;
                s->upBufStart = 0;
                // Decoded bytes still in the buffer count from the new position 0.
                s->upBufEnd = inst->readBuffer.used;
            }
        }
        cfg->identityForced = 0;
        s->changed = 0;
    } else {
        Tcl_SetErrno(EINVAL);
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "Invalid value \"", value,
                             "\", must be one of 'unseekable', 'identity' or ''.", nullptr);
            vok::ErrorCode(interp, vok::kOption);
        }
        return TCL_ERROR;
    }
    return TCL_OK;
}

// A layer whose chosen ratio is {0, 0} reads as empty even after a script set it to unseekable;
// that word appears only when a usable chosen ratio has been switched off.
static const char *PolicyName(Vok_ChannelInstance *inst) {
    const Vok_SeekState *s = &inst->seekState;
    const Vok_SeekRatio &c = inst->seekConfig.ratioChosen;
    if (inst->seekConfig.identityForced) return "identity";
    if (s->seekable || (s->ratio.upBytes == c.upBytes && s->ratio.downBytes == c.downBytes)) {
        return "";
    }
    return "unseekable";
}

// Appends the bare value, without the option's name. False, with nothing appended, tells
// VokDriverGetOption to ask the channel below.
bool VokGetSeekOption(Vok_ChannelInstance *inst, const char *name, Tcl_DString *dsPtr) {
    char buf[512];
    const Vok_SeekConfig *cfg = &inst->seekConfig;
    const Vok_SeekState *s = &inst->seekState;
    if (std::strcmp(name, "-seekpolicy") == 0) {
        Tcl_DStringAppend(dsPtr, PolicyName(inst), -1);
    } else if (std::strcmp(name, "-seekcfg") == 0) {
        // The keys, spelling included, are what scripts see, so renaming one changes the option's
        // result.
        std::snprintf(buf, sizeof buf,
                      "ratioNatural {%d %d} ratioChosen {%d %d} overideAllowed %d "
                      "identityForced %d",
                      cfg->ratioNatural.upBytes, cfg->ratioNatural.downBytes,
                      cfg->ratioChosen.upBytes, cfg->ratioChosen.downBytes,
                      cfg->overideAllowed ? 1 : 0, cfg->identityForced ? 1 : 0);
        Tcl_DStringAppend(dsPtr, buf, -1);
    } else if (std::strcmp(name, "-seekstate") == 0) {
        std::snprintf(buf, sizeof buf,
                      "seekable %d ratio {%d %d} up %lld upBufStart %lld upBufEnd %lld "
                      "down %lld downBase %lld downAhead %lld changed %d",
                      s->seekable ? 1 : 0, s->ratio.upBytes, s->ratio.downBytes,
                      (long long)s->up, (long long)s->upBufStart, (long long)s->upBufEnd,
                      (long long)s->down, (long long)s->downBase, (long long)s->downAhead,
                      s->changed ? 1 : 0);
        Tcl_DStringAppend(dsPtr, buf, -1);
    } else {
        return false;
    }
    return true;
}

} // extern "C"
