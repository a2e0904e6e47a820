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
