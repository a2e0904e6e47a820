// Raster records of the QR6 core: one record per ink row (or per pair of bit planes of an ink row), appended to a
// pass buffer through the shared pass-buffer helpers (cores/common/sendbuf.h).
//
// A record is the blank byte 'Z' for a row without dots, or 'G', a 16-bit little-endian length n and n bytes: with
// compression on, n below 0x8000 counts coded bytes and n | 0x8000 announces n raw bytes.
#pragma once

#include "pdev.h"
#include "sendbuf.h"

// One-bit row of L bytes.
void saveSendData(SENDBUF* savebuf, LPBYTE row, WORD L, INTERINFO* iiptr);
// Both bit planes of a multi-level row: row1 the first bit, row2 the second, L bytes each.
void saveSendDataM(SENDBUF* savebuf, LPBYTE row1, LPBYTE row2, WORD L, INTERINFO* iiptr);

// Appends n bytes to the pass buffer within its own size (never into the next buffer). The pass builder cuts rows
// to what a pass buffer holds (Qr6RowBytes), so an append that does not fit does not occur; should one, nothing of
// it is written and false is returned.
bool Qr6Append(SENDBUF* savebuf, const BYTE* bytes, DWORD n);
