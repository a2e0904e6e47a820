// The print system's records and calls that a printer module uses: plug-in header and interface table, I/O
// procedures, raster bands, tickets and templates.
#pragma once

#include "CoreFoundation.h"
#include "Toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Identifiers --------------------------------------------------------------------------------------------------
#define kPMPrinterModuleTypeIDStr "5D69ED5E-D5B5-11D3-9EFF-00050209D9C1"
#define kPMPrinterModuleIntfIDStr "5EDEC4FA-D5B5-11D3-AAF2-00050209D9C1"
#define kPMPDETypeIDStr "BDB091F4-E57F-11D3-B5CC-0050E4603277"
#define kPMPDEIntfIDStr "A996FD7E-B738-11D3-8519-0050E4603277"

// ---- Status codes -------------------------------------------------------------------------------------------------
static const OSStatus kPMKeyNotFound = -9589;  // ticket or template item absent
static const OSStatus kPMNoContext = -9663;  // module context missing
static const OSStatus kPMConnectionTypeNotSupported = -9786;
static const OSStatus kPMModelNotSupported = -27;
static const OSStatus kPMDocumentFormatNotSupported = -30895;
static const OSStatus kPMNoConverterSetupResult = -30891;
static const OSStatus kPMEndOfPage = -39;  // from the band callback: the page has ended

// ---- Records ------------------------------------------------------------------------------------------------------
typedef struct {
    double top;
    double left;
    double bottom;
    double right;
} PMRect;

typedef struct {
    double hRes;
    double vRes;
} PMResolution;

typedef struct {
    UInt32 buildVersionMajor;
    UInt32 buildVersionMinor;
    UInt32 baseVersionMajor;
    UInt32 baseVersionMinor;
} PMPlugInAPIVersion;

// One band of a raster page as the band callback fills it.
typedef struct {
    void* baseAddress;
    UInt32 size;     // bytes of band data; 0 when the callback had nothing more
    UInt32 yOffset;
    UInt32 height;   // rows
    UInt32 depth;    // bits per pixel
    UInt32 order;
} PMRasterBand;

typedef void* PMJobContext;                     // the print system's job context, opaque to the module
typedef struct OpaquePMContext* PMContext;      // the module's own context, opaque to the print system
typedef struct NIPMTicket* PMTicketRef;
typedef struct NIPMTemplate* PMTemplateRef;
struct PMJobStreamProcs;                        // the module's own data-format stream; not used by this module

// ---- I/O procedures -----------------------------------------------------------------------------------------------
typedef OSStatus (*PMIOGetConnInfoProcPtr)(PMJobContext jobContext, CFStringRef* connectionType,
                                           CFStringRef* address);
typedef OSStatus (*PMIOOpenProcPtr)(PMJobContext jobContext);
typedef OSStatus (*PMIOReadProcPtr)(PMJobContext jobContext, Ptr buffer, UInt32* size);
// *size: bytes to write in, bytes written out.
typedef OSStatus (*PMIOWriteProcPtr)(PMJobContext jobContext, Ptr buffer, UInt32* size, Boolean eoj);
typedef OSStatus (*PMIOStatusProcPtr)(PMJobContext jobContext, CFStringRef* status);
// The result is borrowed: it stays valid until the connection is closed.
typedef OSStatus (*PMIOGetAttributeProcPtr)(PMJobContext jobContext, CFStringRef attribute, CFTypeRef* result);
typedef OSStatus (*PMIOSetAttributeProcPtr)(PMJobContext jobContext, CFStringRef attribute, CFTypeRef data);
typedef OSStatus (*PMIOCloseProcPtr)(PMJobContext jobContext);
typedef PMIOWriteProcPtr PMIOWriteProc;

#define kUSBIOMGetDeviceIDAttribute CFSTR("USBIOMGetDeviceID")

typedef struct {
    UInt32 version;
    PMIOGetConnInfoProcPtr GetConnInfoProc;
    PMIOOpenProcPtr PMIOOpenProc;
    PMIOReadProcPtr PMIOReadProc;
    PMIOWriteProcPtr PMIOWriteProc;
    PMIOStatusProcPtr PMIOStatusProc;
    PMIOGetAttributeProcPtr PMIOGetAttributeProc;
    PMIOSetAttributeProcPtr PMIOSetAttributeProc;
    PMIOCloseProcPtr PMIOCloseProc;
} PMIOProcs;

typedef OSStatus (*PMNotificationProcPtr)(PMJobContext jobContext, CFDictionaryRef event);
// Fills the next band of the page; kPMEndOfPage when the page has ended.
typedef OSStatus (*PMJobStreamGetNextBandProcPtr)(PMJobContext jobContext, PMRasterBand* band);

// ---- Plug-in header and interface table ---------------------------------------------------------------------------
typedef struct PMPlugInHeaderInterface PMPlugInHeaderInterface;

typedef struct {
    OSStatus (*Retain)(PMPlugInHeaderInterface* obj);
    OSStatus (*Release)(PMPlugInHeaderInterface** objPtr);
    OSStatus (*GetAPIVersion)(PMPlugInHeaderInterface* obj, PMPlugInAPIVersion* versionPtr);
} PMPlugInHeader;

struct PMPlugInHeaderInterface {
    const PMPlugInHeader* vtable;
};

typedef OSStatus (*PMCreatePrinterBrowserModuleInfoProcPtr)(CFStringRef connectionType,
                                                            CFArrayRef* printerBrowserInfo);
typedef OSStatus (*PMInitializeProcPtr)(CFDataRef printerAddress, PMJobContext jobContext,
                                        const PMIOProcs* pmIOProcs, PMNotificationProcPtr pmNotificationProc,
                                        PMContext* pmContext);
typedef OSStatus (*PMCreatePrintingDialogExtensionsPathsProcPtr)(PMContext pmContext, CFArrayRef* pdePaths);
typedef OSStatus (*PMCreatePrinterTicketsProcPtr)(PMContext pmContext, PMTicketRef* printerInfo,
                                                  PMTemplateRef* pmTemplate);
typedef OSStatus (*PMBeginJobProcPtr)(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                                      PMTicketRef* converterSetup);
typedef OSStatus (*PMPrintJobProcPtr)(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                                      const struct PMJobStreamProcs* inDataProcs);
typedef OSStatus (*PMPrintPageProcPtr)(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                                       PMJobStreamGetNextBandProcPtr pmJobStreamGetNextBandProc);
typedef OSStatus (*PMImageAccessProcPtr)(PMContext pmContext, PMJobContext jobContext, void* imageAccessParams);
typedef OSStatus (*PMCancelJobProcPtr)(PMContext pmContext, PMJobContext jobContext);
typedef OSStatus (*PMEndJobProcPtr)(PMContext pmContext, PMJobContext jobContext);
typedef OSStatus (*PMTerminateProcPtr)(PMContext* pmContext, PMJobContext jobContext);

// The printer-module interface table, fourteen slots in this order.
typedef struct {
    PMPlugInHeader pluginHeader;
    PMCreatePrinterBrowserModuleInfoProcPtr CreatePrinterBrowserModuleInfo;
    PMInitializeProcPtr Initialize;
    PMCreatePrintingDialogExtensionsPathsProcPtr CreatePrintingDialogExtensionsPaths;
    PMCreatePrinterTicketsProcPtr CreatePrinterTickets;
    PMBeginJobProcPtr BeginJob;
    PMPrintJobProcPtr PrintJob;
    PMPrintPageProcPtr PrintPage;
    PMImageAccessProcPtr ImageAccess;
    PMCancelJobProcPtr CancelJob;
    PMEndJobProcPtr EndJob;
    PMTerminateProcPtr Terminate;
} PMProcs;

// ---- Tickets ------------------------------------------------------------------------------------------------------
// A ticket holds items (key -> value, with the client id that set it and a locked flag) and sub-tickets, each kept
// under its own ticket type and an index. Reads with both node indexes kPMTopLevel look in the ticket's own items
// first, then depth-first through its sub-tickets (so a job ticket answers for its print-settings ticket). Getters of
// objects return borrowed references. Absent item: kPMKeyNotFound; item of another type: paramErr; allocation
// failure: memFullErr.
static const UInt32 kPMTopLevel = 0;

#define kPMJobTicket CFSTR("com.apple.print.JobTicket")
#define kPMDocumentTicket CFSTR("com.apple.print.DocumentTicket")
#define kPMPrintSettingsTicket CFSTR("com.apple.print.PrintSettingsTicket")
#define kPMPageFormatTicket CFSTR("com.apple.print.PageFormatTicket")
#define kPMPaperInfoTicket CFSTR("com.apple.print.PaperInfoTicket")
#define kPMPrinterInfoTicket CFSTR("com.apple.print.PrinterInfoTicket")
#define kPMConverterSetupTicket CFSTR("com.apple.print.ConverterSetupTicket")
#define kPMTicketList CFSTR("com.apple.print.TicketList")

OSStatus PMTicketCreate(CFAllocatorRef allocator, CFStringRef ticketType, PMTicketRef* newTicket);
OSStatus PMTicketRetain(PMTicketRef ticket);
OSStatus PMTicketRelease(PMTicketRef ticket);
// Releases *ticket (when set) and stores NULL.
OSStatus PMTicketReleaseAndClear(PMTicketRef* ticket);
OSStatus PMTicketGetType(PMTicketRef ticket, CFStringRef* ticketType);

OSStatus PMTicketSetItem(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFTypeRef item, Boolean locked);
OSStatus PMTicketSetSInt32(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, SInt32 value, Boolean locked);
OSStatus PMTicketSetBoolean(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, Boolean value,
                            Boolean locked);
OSStatus PMTicketSetDouble(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, double value, Boolean locked);
OSStatus PMTicketSetCFString(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFStringRef value,
                             Boolean locked);
OSStatus PMTicketSetCFArray(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFArrayRef value,
                            Boolean locked);
OSStatus PMTicketSetCFData(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, CFDataRef value,
                           Boolean locked);
// Stored as an array of four numbers: top, left, bottom, right.
OSStatus PMTicketSetPMRect(PMTicketRef ticket, CFStringRef clientID, CFStringRef key, const PMRect* value,
                           Boolean locked);
// Stored as an array of [hRes, vRes] pairs.
OSStatus PMTicketSetPMResolutionArray(PMTicketRef ticket, CFStringRef clientID, CFStringRef key,
                                      const PMResolution* values, UInt32 count, Boolean locked);
// Keeps a reference to subTicket under its own type and the given index (replacing what was there).
OSStatus PMTicketSetTicket(PMTicketRef ticket, PMTicketRef subTicket, UInt32 index);
OSStatus PMTicketDeleteItem(PMTicketRef ticket, CFStringRef key);

OSStatus PMTicketGetItem(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                         CFTypeRef* item);
OSStatus PMTicketGetSInt32(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                           SInt32* value);
OSStatus PMTicketGetBoolean(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                            Boolean* value);
OSStatus PMTicketGetDouble(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                           double* value);
OSStatus PMTicketGetCFString(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                             CFStringRef* value);
OSStatus PMTicketGetCFArray(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                            CFArrayRef* value);
OSStatus PMTicketGetCFData(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                           CFDataRef* value);
OSStatus PMTicketGetPMRect(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                           PMRect* value);
OSStatus PMTicketGetPMResolution(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                                 UInt32 index, PMResolution* value);
// The locked flag and client id stored with an item (same lookup as the getters).
OSStatus PMTicketGetLockedState(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                                Boolean* locked);
OSStatus PMTicketGetClientID(PMTicketRef ticket, UInt32 nodeIndex1, UInt32 nodeIndex2, CFStringRef key,
                             CFStringRef* clientID);
// The direct sub-ticket of that type and index (borrowed).
OSStatus PMTicketGetTicket(PMTicketRef ticket, CFStringRef ticketType, UInt32 index, PMTicketRef* subTicket);
// Item keys in the order they were first set (owned array).
OSStatus PMTicketCopyItemKeys(PMTicketRef ticket, CFArrayRef* keys);
// The whole ticket, sub-tickets included, as an XML property list (owned data).
OSStatus PMTicketToXML(PMTicketRef ticket, CFDataRef* xmlData);

// ---- Templates ----------------------------------------------------------------------------------------------------
typedef UInt32 PMValueType;
static const PMValueType kPMValueUndefined = 0;
static const PMValueType kPMValueBoolean = 1;
static const PMValueType kPMValueData = 2;
static const PMValueType kPMValueString = 3;
static const PMValueType kPMValueSInt32 = 4;
static const PMValueType kPMValueSInt32Range = 5;
static const PMValueType kPMValueUInt32 = 6;
static const PMValueType kPMValueUInt32Range = 7;
static const PMValueType kPMValueDouble = 8;
static const PMValueType kPMValueDoubleRange = 9;
static const PMValueType kPMValuePMRect = 10;
static const PMValueType kPMValueDate = 11;
static const PMValueType kPMValueArray = 12;
static const PMValueType kPMValueDict = 13;
static const PMValueType kPMValueTicket = 14;
typedef UInt32 PMConstraintType;
static const PMConstraintType kPMConstraintUndefined = 0;
static const PMConstraintType kPMConstraintRange = 1;
static const PMConstraintType kPMConstraintList = 2;
static const PMConstraintType kPMConstraintPrivate = 3;

// Entry absent: kPMKeyNotFound; an entry made twice, a setter that does not fit the entry's value or constraint
// type, or a bad argument: paramErr; allocation failure: memFullErr.
OSStatus PMTemplateCreate(PMTemplateRef* pmTemplate);
// Releases *pmTemplate (when set) and stores NULL.
OSStatus PMTemplateDelete(PMTemplateRef* pmTemplate);
OSStatus PMTemplateMakeEntry(PMTemplateRef pmTemplate, CFStringRef key, PMValueType valueType,
                             PMConstraintType constraintType);
OSStatus PMTemplateSetSInt32DefaultValue(PMTemplateRef pmTemplate, CFStringRef key, SInt32 defaultValue);
OSStatus PMTemplateSetSInt32ListConstraint(PMTemplateRef pmTemplate, CFStringRef key, UInt32 listSize,
                                           const SInt32* sint32List);
OSStatus PMTemplateSetSInt32RangeConstraint(PMTemplateRef pmTemplate, CFStringRef key, SInt32 min, SInt32 max);
OSStatus PMTemplateSetPMTicketDefaultValue(PMTemplateRef pmTemplate, CFStringRef key, PMTicketRef ticket);
OSStatus PMTemplateSetPMTicketListConstraint(PMTemplateRef pmTemplate, CFStringRef key, PMTicketRef listTicket);

OSStatus PMTemplateGetValueType(PMTemplateRef pmTemplate, CFStringRef key, PMValueType* valueType);
OSStatus PMTemplateGetConstraintType(PMTemplateRef pmTemplate, CFStringRef key, PMConstraintType* constraintType);
OSStatus PMTemplateGetSInt32DefaultValue(PMTemplateRef pmTemplate, CFStringRef key, SInt32* defaultValue);
// Borrowed array of CFNumbers.
OSStatus PMTemplateGetListConstraintValue(PMTemplateRef pmTemplate, CFStringRef key, CFArrayRef* listValues);
OSStatus PMTemplateGetSInt32RangeConstraint(PMTemplateRef pmTemplate, CFStringRef key, SInt32* min, SInt32* max);
OSStatus PMTemplateGetPMTicketDefaultValue(PMTemplateRef pmTemplate, CFStringRef key, PMTicketRef* ticket);
OSStatus PMTemplateGetPMTicketListConstraint(PMTemplateRef pmTemplate, CFStringRef key, PMTicketRef* listTicket);
// Entry keys in the order they were made (owned array).
OSStatus PMTemplateCopyEntryKeys(PMTemplateRef pmTemplate, CFArrayRef* keys);
OSStatus PMTemplateToXML(PMTemplateRef pmTemplate, CFDataRef* xmlData);

#ifdef __cplusplus
}
#endif
