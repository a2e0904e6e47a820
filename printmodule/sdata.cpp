/*
 * Releases the fax number strings a job record owns.
 */
#include "sdata.h"

#include <platform/CoreFoundation.h>

void sdataReleaseDestinations(sdata* sParam) {
    if (sParam == nullptr) {
        return;
    }
    // Visits all slots because addressCount is still 0 when FillDestinations refuses a partly
    // stored list.
    for (adrs& slot : sParam->address) {
        if (slot.faxnum != nullptr) {
            CFRelease(slot.faxnum);
        }
        slot.faxnum = nullptr;
        slot.length = 0;
    }
    sParam->addressCount = 0;
}
