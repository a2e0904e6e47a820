// Placeholder entry points: every call answers "not implemented" until the real ones replace this file.
#include "entrypoints.h"

// Answers every entry point with unimpErr. The first three functions also set the caller's result
// to null when a pointer was given, so a caller that overlooks the status does not go on with an
// indeterminate value.
OSStatus CreatePrinterBrowserModuleInfo(CFStringRef, CFArrayRef* printerBrowserInfo) {
    if (printerBrowserInfo) *printerBrowserInfo = nullptr;
    return unimpErr;
}
OSStatus Initialize(CFDataRef, PMJobContext, const PMIOProcs*, PMNotificationProcPtr, PMContext* pmContext) {
    if (pmContext) *pmContext = nullptr;
    return unimpErr;
}
OSStatus CreatePrintingDialogExtensionsPaths(PMContext, CFArrayRef* pdePaths) {
    if (pdePaths) *pdePaths = nullptr;
    return unimpErr;
}
// The ticket results stay as the caller left them, here and in BeginJob; only the status tells
// that no ticket was made.
OSStatus CreatePrinterTickets(PMContext, PMTicketRef*, PMTemplateRef*) { return unimpErr; }
OSStatus BeginJob(PMContext, PMJobContext, PMTicketRef, PMTicketRef*) { return unimpErr; }
OSStatus PrintJob(PMContext, PMJobContext, PMTicketRef, const struct PMJobStreamProcs*) { return unimpErr; }
OSStatus PrintPage(PMContext, PMJobContext, PMTicketRef, PMJobStreamGetNextBandProcPtr) { return unimpErr; }
OSStatus CancelJob(PMContext, PMJobContext) { return unimpErr; }
OSStatus EndJob(PMContext, PMJobContext) { return unimpErr; }
OSStatus Terminate(PMContext*, PMJobContext) { return unimpErr; }
