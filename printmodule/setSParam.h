// Conversion of a job's print settings into the job record, and the paper code of a paper size.
#pragma once

#include <cstdint>

#include <platform/PrintSystem.h>

#include "sdata.h"

// Fills sParam from the job ticket. Every item that cannot be read takes its default. Keeps modelNum and the
// fields it does not write. Releases the destinations of an earlier job first; the new ones are copies the record
// owns (sdataReleaseDestinations releases them).
// Returns 0; -50 for a fax job that holds a number it cannot dial (a character the machine does not take, or longer
// than kFaxNumberMaxLength), more numbers than the record keeps, or no number at all; -108 when a destination could
// not be copied.
OSStatus setSParam(PMTicketRef jobTicket, sdata* sParam);

// The paper code of the smallest listed paper that holds a paper of height x width (1/120 inch); 5 when none does.
// name and offset are not used.
int16_t checkSendPaper(const void* name, int16_t height, int16_t width, const void* offset);

// The build's paper check table, ordered by width.
extern const osxp* const paperCheckTable;
extern const int paperCheckTableRows;

// The same check against a given table (the tables of the other engine families are kept for their builds).
int16_t checkSendPaperIn(const osxp* table, int rows, int16_t height, int16_t width);
extern const osxp paperCheckTable_QNM[23];
extern const osxp paperCheckTable_QNL[19];
extern const osxp paperCheckTable_QR6[19];
