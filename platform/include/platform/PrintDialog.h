// The print dialog's side of a print-dialog extension (panel): the extension's interface table and the print
// session with its data by name. A panel is loaded through CFPlugIn like a printer module, with the extension type
// kPMPDETypeIDStr and the interface kPMPDEIntfIDStr (PrintSystem.h).
#pragma once

#include "HIToolbox.h"
#include "PrintSystem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OpaquePMPDEContext* PMPDEContext;
typedef struct OpaquePMPDERef* PMPDERef;
typedef UInt32 PMPDEFlags;
typedef struct NIPrintSession* PMPrintSession;

static const OSStatus kPMInvalidPDEContext = -9530;
static const OSStatus kPMNoSuchEntry = -30891;  // no session data of that name
static const OSStatus kPMInvalidParameter = -50;

#define kPDE_PMJobTemplateRef CFSTR("PMJobTemplateTicket")
#define kPDE_PMPrintSettingsRef CFSTR("PMPrintSettingsTicket")

// The extension's table: the plug-in header (Retain, Release, GetAPIVersion), then the panel's operations.
typedef struct {
    PMPlugInHeader plugInHeader;
    // *title is owned by the caller (release it); userOptionKind is a constant string.
    OSStatus (*Prologue)(PMPDEContext* context, OSType* creator, CFStringRef* userOptionKind, CFStringRef* title,
                         UInt32* maxH, UInt32* maxV);
    OSStatus (*Initialize)(PMPDEContext context, PMPDEFlags* flags, PMPDERef ref, ControlRef parentUserPane,
                           PMPrintSession printSession);
    OSStatus (*Sync)(PMPDEContext context, PMPrintSession printSession, Boolean reinitializePlugIn);
    // Both arrays are owned by the caller.
    OSStatus (*GetSummaryText)(PMPDEContext context, CFArrayRef* titleArray, CFArrayRef* summaryArray);
    OSStatus (*Open)(PMPDEContext context);
    OSStatus (*Close)(PMPDEContext context);
    OSStatus (*Terminate)(PMPDEContext context, OSStatus status);
} PlugInIntfVTable;

typedef struct {
    const PlugInIntfVTable* vtable;
} PlugInIntfHandle;

// Session data by name: the print dialog keeps the job template and the print-settings ticket there, each as a
// CFNumber holding the reference (pointer-sized).
OSStatus PMSessionGetDataFromSession(PMPrintSession session, CFStringRef key, CFTypeRef* data);  // borrowed
OSStatus PMSessionSetDataInSession(PMPrintSession session, CFStringRef key, CFTypeRef data);

// Host side.
OSStatus NIPrintSessionCreate(PMPrintSession* outSession);
void NIPrintSessionRelease(PMPrintSession session);
// A reference as session data: a CFNumber of the address (owned).
CFNumberRef NICreateReferenceNumber(const void* reference);

// Ticket files: the XML form PMTicketToXML writes, read back into a new ticket (sub-tickets included). paramErr when
// the data is not such a form.
OSStatus NIPMTicketCreateFromXML(CFDataRef xmlData, PMTicketRef* newTicket);

#ifdef __cplusplus
}
#endif
