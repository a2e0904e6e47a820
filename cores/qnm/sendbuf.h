// Raster records: one record per row of one plane, appended to a pass buffer.
//
// A record is the blank byte 'Z' for a row without dots, or 'G', a 16-bit little-endian length L and L bytes:
// with compression on, L below 0x8000 counts coded bytes, L = n | 0x8000 marks n raw bytes.
#pragma once

#include "pdev.h"

// Band work-area sizes the record builder relies on (carved by the band driver).
#define QNM_COMPBUF_SIZE 5400     // compression work buffer: record header and coded row
#define QNM_STRETBUF_SIZE 10800   // dot-stretch buffer
#define QNM_MIRRORBUF_SIZE 2700   // INTERINFO::epMirrorBuff

// A pass buffer of at most this many bytes is scanned for ink before it is sent; a longer one holds more than a
// pass of blank records can fill.
#if NI_QNM_HEADS == 2
#define QNM_BLANK_PASS_LIMIT 300
#else
#define QNM_BLANK_PASS_LIMIT 600
#endif

void saveSendDataBinary(SENDBUF* savebuf, LPBYTE srcData, WORD srcLen, INTERINFO* iiptr);
void saveToBuf(SENDBUF* savebuf, const BYTE* srcPtr, WORD len);
void saveToBufMirror(INTERINFO* iiptr, SENDBUF* savebuf, LPBYTE srcPtr, WORD len);
void set_mirrorbuff(INTERINFO* iiptr, LPBYTE srcPtr, WORD len, short offset);
void stretchDataX2(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);
void stretchDataX4(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);
#if NI_QNM_HEADS == 4
// Every pixel of the row three pixels wide (four pixels of a nibble become twelve); triples *srcLen.
void stretchDataX3(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);
#endif

// True when the buffer holds anything but blank records.
BOOL checkSendBuf(SENDBUF* savebuf);
// Empties one pass buffer.
void clearOneBuf(SENDBUF* bufPtr);
