// Padding of the job header.
#include "dummyprint.h"

#include "HostServices.h"

BOOL DummyPrint100(_DEVDATA* pdev) {
    static const BYTE zeros[100] = {};
    return pswrite(pdev, zeros, sizeof zeros);
}
