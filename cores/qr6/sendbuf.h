// Raster records of the QR6 core: one record per ink row (or per pair of bit planes of an ink row), appended to a
// pass buffer.
//
// A record is the blank byte 'Z' for a row without dots, or 'G', a 16-bit little-endian length n and n bytes: with
// compression on, n below 0x8000 counts coded bytes and n | 0x8000 announces n raw bytes.
#pragma once

#include "pdev.h"

// A pass buffer of at most this many bytes is scanned for ink before it is sent: a longer one holds more than a
// pass of blank records can fill.
#define QR6_BLANK_PASS_LIMIT 428

// One-bit row of L bytes.
void saveSendData(SENDBUF* savebuf, LPBYTE row, WORD L, INTERINFO* iiptr);
// Both bit planes of a multi-level row: row1 the first bit, row2 the second, L bytes each.
void saveSendDataM(SENDBUF* savebuf, LPBYTE row1, LPBYTE row2, WORD L, INTERINFO* iiptr);
// Appends n bytes within the buffer's own size; a record that does not fit raises -50 (the band is too wide for
// the mode) rather than being lost.
void saveToBuf(SENDBUF* savebuf, const BYTE* bytes, WORD n);

// Shared with the other cores (cores/common).
WORD cutright(LPBYTE dat, WORD len);
BOOL checkSendBuf(SENDBUF* savebuf);
void clearOneBuf(SENDBUF* bufPtr);
void saveToBufMirror(SENDBUF* buf, unsigned char* src, unsigned short len);
void set_mirrorbuff(INTERINFO* info, unsigned char* src, unsigned short len, short shift);
