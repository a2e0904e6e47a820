// The printer module's entry points, in the slot order of the interface table after the plug-in header.
// All return an OS status: 0 for success, a negative error code otherwise.
#pragma once

#include "platform/PrintSystem.h"

OSStatus CreatePrinterBrowserModuleInfo(CFStringRef connectionType, CFArrayRef* printerBrowserInfo);
OSStatus Initialize(CFDataRef printerAddress, PMJobContext jobContext, const PMIOProcs* pmIOProcs,
                    PMNotificationProcPtr pmNotificationProc, PMContext* pmContext);
OSStatus CreatePrintingDialogExtensionsPaths(PMContext pmContext, CFArrayRef* pdePaths);
OSStatus CreatePrinterTickets(PMContext pmContext, PMTicketRef* printerInfo, PMTemplateRef* pmTemplate);
OSStatus BeginJob(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket, PMTicketRef* converterSetup);
OSStatus PrintJob(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                  const struct PMJobStreamProcs* inDataProcs);
OSStatus PrintPage(PMContext pmContext, PMJobContext jobContext, PMTicketRef jobTicket,
                   PMJobStreamGetNextBandProcPtr pmJobStreamGetNextBandProc);
OSStatus CancelJob(PMContext pmContext, PMJobContext jobContext);
OSStatus EndJob(PMContext pmContext, PMJobContext jobContext);
OSStatus Terminate(PMContext* pmContext, PMJobContext jobContext);

// ---- Shared by the transports' forms of the entry points --------------------------------------------------------
// The AppleTalk builds replace CreatePrinterBrowserModuleInfo, Initialize, BeginJob and EndJob with forms of their
// own (defined where NI_TRANSPORT_APPLETALK is set); the steps below are what those forms share with the USB ones.
struct PrivateData;

// BeginJob after the machine was identified: document format, paper type, quality, job record, profile id,
// converter setup, (openConnection) the job's I/O connection, the engine of a raster job, the module's resource map.
// Runs inside the caller's outermost frame; returns the first failure.
OSStatus nvStartJob(PrivateData* context, PMJobContext jobContext, PMTicketRef jobTicket,
                    PMTicketRef* converterSetup, bool openConnection);
// Records what the identification found: with searched false (the machine's name could not be searched) model
// number and language are 0 and the job goes on; otherwise a match (modelNum above 0) sets the fax flag, and a
// language of 0 (no match, or a model the build lists but refuses) gives -27 with model number 0. Model number and
// language go into the job record.
OSStatus nvRecordModel(PrivateData* context, bool searched, SInt16 modelNum, SInt16 language, SInt16 supportPCFAX);
