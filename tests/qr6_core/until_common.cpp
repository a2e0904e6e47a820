// Stand-ins for the pieces the QR6 core takes from the QNL core (the job header's padding, the colour set-up), used
// by these tests only until those pieces are in cores/common. Delete this file when they are.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostServices.h"
#include "records.h"
#include "nvcmd.h"
#include "Halftone.h"
#include "colorlut.h"
#include "qr6_colour_tables.h"

BOOL DummyPrint100(_DEVDATA* pdev) {
    static const BYTE zeros[100] = {};
    return pswrite(pdev, zeros, sizeof zeros);
}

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
