// Raster records: one record per row of one plane, appended to a pass buffer; shared by the cores, compiled against
// each core's records.
//
// A record is the blank byte 'Z' for a row without dots, or 'G', a 16-bit little-endian length L and L bytes:
// with compression on, L below 0x8000 counts coded bytes, L = n | 0x8000 marks n raw bytes.
#pragma once

#include "pdev.h"

// What the helpers take from the core's records header (pdev.h), besides SENDBUF and INTERINFO:
//   PASS_COMPBUF_SIZE    compression work buffer: record header and coded row
//   PASS_STRETBUF_SIZE   dot-stretch buffer (INTERINFO::stretBuf0)
//   PASS_MIRRORBUF_SIZE  INTERINFO::epMirrorBuff
//   PASS_BLANK_LIMIT     a pass buffer of at most this many bytes is scanned for ink before it is sent; a longer
//                        one holds more than a pass of blank records can fill
//   PASS_MULTILEVEL      the interlace-code bit of two-bit dots (mirroring reverses dot pairs then)
//   PASS_STRETCH_X4      the interMode low nibble whose rows are widened four times; 0 when the core has none
//   PASS_STRETCH_X3      (optional) the low nibble whose rows are widened three times by the core's own
//                        stretchDataX3; 0 or undefined when the core has none
#if !defined(PASS_COMPBUF_SIZE) || !defined(PASS_STRETBUF_SIZE) || !defined(PASS_MIRRORBUF_SIZE) || \
    !defined(PASS_BLANK_LIMIT) || !defined(PASS_MULTILEVEL) || !defined(PASS_STRETCH_X4)
#error "the core's pdev.h must define the PASS_ sizes of the pass-buffer helpers"
#endif

void saveSendDataBinary(SENDBUF* savebuf, LPBYTE srcData, WORD srcLen, INTERINFO* iiptr);
void saveToBuf(SENDBUF* savebuf, const BYTE* srcPtr, WORD len);
void saveToBufMirror(INTERINFO* iiptr, SENDBUF* savebuf, LPBYTE srcPtr, WORD len);
void set_mirrorbuff(INTERINFO* iiptr, LPBYTE srcPtr, WORD len, short offset);
void stretchDataX2(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);
void stretchDataX4(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);

// The widening step of the stretch routines: each byte of the row becomes `Factor` bytes, the table entry's low byte
// first, in the stretch buffer (the row clipped to what the buffer holds); the row then points there.
template <int Factor, class Entry>
inline void stretchRowWith(const Entry* table, INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen) {
    WORD n = *srcLen;
    if (n > PASS_STRETBUF_SIZE / Factor) n = PASS_STRETBUF_SIZE / Factor;
    const BYTE* src = *srcPtr0;
    LPBYTE out = iiptr->stretBuf0;
    for (WORD i = 0; i < n; ++i) {
        const Entry v = table[src[i]];
        for (int k = 0; k < Factor; ++k) out[Factor * i + k] = static_cast<BYTE>(v >> (8 * k));
    }
    *srcPtr0 = iiptr->stretBuf0;
    *srcLen = static_cast<WORD>(n * Factor);
}

#ifndef PASS_STRETCH_X3
#define PASS_STRETCH_X3 0
#endif
#if PASS_STRETCH_X3
// Every pixel of the row three pixels wide (four pixels of a nibble become twelve); triples *srcLen.
void stretchDataX3(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);
#endif

// True when the buffer holds anything but blank records.
BOOL checkSendBuf(SENDBUF* savebuf);
// Empties one pass buffer.
void clearOneBuf(SENDBUF* bufPtr);
