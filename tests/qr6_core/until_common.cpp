// Stand-ins for the pieces the QR6 core takes from cores/common and from the QNL command set, used by these tests
// only until those pieces are on the main line. Delete this file when they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.h"
#include "sendbuf.h"
#include "nvcmd.h"
#include "Halftone.h"

BOOL checkSendBuf(SENDBUF* savebuf) {
    const long n = savebuf->saveData1 - savebuf->sendData1;
    if (n <= 0) return FALSE;
    if (n > QR6_BLANK_PASS_LIMIT) return TRUE;
    for (long i = 0; i < n; ++i)
        if (savebuf->sendData1[i] != 'Z') return TRUE;
    return FALSE;
}

void clearOneBuf(SENDBUF* bufPtr) {
    bufPtr->writeRasNum = 0;
    bufPtr->marginX = 0;
    bufPtr->saveData1 = bufPtr->sendData1;
}

BOOL DummyPrint100(_DEVDATA* pdev) {
    static const BYTE zeros[100] = {};
    return pswrite(pdev, zeros, sizeof zeros);
}

[[noreturn]] static void notYet(const char* what) {
    std::fprintf(stderr, "%s is not linked into this test yet\n", what);
    std::abort();
}
void saveToBufMirror(SENDBUF*, unsigned char*, unsigned short) { notYet("saveToBufMirror"); }
void set_mirrorbuff(INTERINFO*, unsigned char*, unsigned short, short) { notYet("set_mirrorbuff"); }
void ColorSetup(_DEVDATA*, unsigned short) { notYet("ColorSetup"); }
void ColorSetup_8bits(_DEVDATA*, unsigned short) { notYet("ColorSetup_8bits"); }
