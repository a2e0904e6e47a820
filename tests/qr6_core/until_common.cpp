// Stand-ins for the pieces the QR6 core takes from cores/common and from the QNL core, used by these tests only
// until those pieces are on the main line. Delete this file when they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.h"
#include "sendbuf.h"
#include "nvcmd.h"
#include "Halftone.h"
#include "colorlut.h"
#include "qr6_colour_tables.h"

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
// Test doubles of the colour set-up: they count their calls and make a fixed set-up (one table, the curves of the
// device mode, the grey curve as curve 5), enough for the band driver's tests.
int colorSetupCalls = 0;
void ColorSetup(_DEVDATA* pdev, unsigned short) {
    ++colorSetupCalls;
    pdev->LUTpointer = const_cast<BYTE*>(qr6::qr03nm02a1);
    Contrast_Bright(pdev);
}
void ColorSetup_8bits(_DEVDATA* pdev, unsigned short) {
    ++colorSetupCalls;
    Contrast_Bright(pdev);
    std::memcpy(pdev->RGBadjsut + 6 * 256, pdev->RGBadjsut + 5 * 256, 256);
}
