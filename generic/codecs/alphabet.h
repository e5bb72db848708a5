// alphabet.h -- inline bodies of the 3-to-4 helpers, so that the alphabet
// codecs get them inlined on their per-byte paths (alphabet.cpp exports the
// same helpers as functions for other extensions), and the one way the
// converters quote input bytes in their messages.
//
// No state, no allocation: everything works in place on caller buffers.

#ifndef VOK_ALPHABET_H
#define VOK_ALPHABET_H

#include "codec.h"

namespace vok {

// Marks a 6-bit position of a split group that carries no input bits.
constexpr unsigned char kPadMarker = 64;

// Splits 1 to 3 bytes into four 6-bit groups; positions without input
// bits get the padding marker.
inline void Split3to4(const unsigned char *in, unsigned char *out, int length) {
    if (length < 1 || length > 3) Tcl_Panic("illegal length given to VokSplit3to4");
    unsigned char b0 = in[0];
    unsigned char b1 = length > 1 ? in[1] : 0;
    unsigned char b2 = length > 2 ? in[2] : 0;
    out[0] = (unsigned char)(b0 >> 2);
    out[1] = (unsigned char)(((b0 & 0x03) << 4) | (b1 >> 4));
    out[2] = (unsigned char)(((b1 & 0x0F) << 2) | (b2 >> 6));
    out[3] = (unsigned char)(b2 & 0x3F);
    if (length == 1) out[2] = kPadMarker;
    if (length < 3) out[3] = kPadMarker;
}

// Joins four 6-bit groups into three bytes (padding positions hold 0).
inline void Merge4to3(const unsigned char *in, unsigned char *out) {
    out[0] = (unsigned char)((in[0] << 2) | ((in[1] >> 4) & 0x03));
    out[1] = (unsigned char)((in[1] << 4) | ((in[2] >> 2) & 0x0F));
    out[2] = (unsigned char)((in[2] << 6) | (in[3] & 0x3F));
}

inline void ApplyEncoding(unsigned char *buf, int length, const char *table) {
    for (int i = 0; i < length; i++) buf[i] = (unsigned char)table[buf[i]];
}

// Zeroes trailing padding and maps the other characters back to their
// 6-bit values. 0 on success with *padCount set; 1 for more than two
// missing positions or a character outside the alphabet (bit 7 set in the
// table), in which case the positions before it are already replaced.
inline int ReverseEncoding(unsigned char *buf, int length, const char *reverseTable,
                           int padChar, int *padCount) {
    if (length < 1 || length > 4) Tcl_Panic("illegal length given to VokReverseEncoding");
    int missing = 4 - length;
    int end = length;
    while (end > 0 && buf[end - 1] == (unsigned char)padChar) {
        buf[--end] = 0;
        missing++;
    }
    if (missing > 2) return 1;
    *padCount = missing;
    for (int i = 0; i < end; i++) {
        unsigned char v = (unsigned char)reverseTable[buf[i]];
        if (v & 0x80) return 1;
        buf[i] = v;
    }
    return 0;
}

// Appends raw bytes to a message as the characters of the same codes, the
// way Tcl shows a byte array: NUL and codes from 0x80 take two bytes of
// Tcl's internal UTF-8.
inline void AppendBytesAsText(Tcl_DString *ds, const unsigned char *bytes, int n) {
    for (int i = 0; i < n; i++) {
        unsigned char b = bytes[i];
        if (b != 0 && b < 0x80) {
            Tcl_DStringAppend(ds, reinterpret_cast<const char *>(&b), 1);
        } else {
            char two[2] = {(char)(0xC0 | (b >> 6)), (char)(0x80 | (b & 0x3F))};
            Tcl_DStringAppend(ds, two, 2);
        }
    }
}

// The output of a codec's run, through the kit's output: the bytes of
// many groups are collected at buf, room lent by the writer (a command
// result with room free) or else a local stage, and handed on in blocks
// instead of a few at a time. buf always has room for kSize + 64 bytes.
struct RunOutput {
    static constexpr int kSize = 65536; // bytes handed on at a time
    static constexpr int kRoom = kSize + 64; // room for one more group past kSize
    int n = 0;                          // bytes held at buf
    unsigned char *buf;                 // where the next bytes go

    // stage_ is left uninitialised: only the bytes written are ever read.
    RunOutput(Vok_WriteProc *proc, ClientData cd, Tcl_Interp *ip)
        : out_(proc, cd, ip, stage_, kRoom) {
        Take();
    }
    RunOutput(const RunOutput &) = delete;
    RunOutput &operator=(const RunOutput &) = delete;

    // Hands on the bytes held; the write procedure's result.
    int Write() {
        int held = n;
        n = 0;
        int res = out_.Advance(held);
        if (res == TCL_OK) res = out_.Flush();
        Take();
        return res;
    }
    // Hands on the bytes held once they reach kSize.
    int WriteIfFull() { return n >= kSize ? Write() : TCL_OK; }
    // Ends a run that failed with the codec's message: what was decoded
    // before the failure is still handed on, as a byte-wise run would have.
    int Fail() {
        Write();
        return TCL_ERROR;
    }

  private:
    // Room that is free already: a result sized once is not grown for
    // the slack of the last block, whose bytes go through the stage.
    void Take() {
        int got;
        buf = out_.FreeRoom(kRoom, &got);
        if (buf == nullptr) buf = stage_; // the writer failed: its result stands
    }

    Output out_;
    unsigned char stage_[kRoom];
};

// Drives a decoder over a run. Between groups (atBoundary()), fast(i)
// decodes whole groups from position i straight into out, at most one
// group past RunOutput::kSize, and returns the position it stopped at;
// where it cannot go on, step(c, to, &got) takes one character the
// byte-wise way, putting the *got bytes it completes at to. A failed step
// ends the run after the bytes decoded before it are handed on.
template <typename AtBoundary, typename Fast, typename Step>
int DecodeRun(RunOutput &out, const unsigned char *buffer, int bufLen, AtBoundary atBoundary,
              Fast fast, Step step) {
    int i = 0;
    while (i < bufLen) {
        if (atBoundary()) {
            int from = i;
            i = fast(i);
            int res = out.WriteIfFull();
            if (res != TCL_OK) return res;
            if (i != from) continue;
        }
        int got;
        if (step(buffer[i], out.buf + out.n, &got) != TCL_OK) return out.Fail();
        out.n += got;
        i++;
        int res = out.WriteIfFull();
        if (res != TCL_OK) return res;
    }
    return out.Write();
}

} // namespace vok

#endif // VOK_ALPHABET_H
