// The tickets a printer module answers: printer info (with the colour-profile list and the printer icon), the option
// template with the paper list, and the converter setup of a job. Also the identification of the connected machine
// against the build's model list, which BeginJob and the template step share.
#pragma once

#include <cstdint>
#include <span>

#include "PrivateData.h"
#include "platform/PrintSystem.h"

// Status codes of the profile list.
enum : OSStatus {
    kNVProfileListNotRead = -100,   // tolerated: the ticket goes on without profiles
    kNVProfileListNotPlist = -101,
    kNVNoDefaultProfileID = -102,
    kNVNoProfileArray = -103,
};

// ---- Printer info ----------------------------------------------------------------------------------------------
// The printer-info ticket. On 0 *printerInfo holds the new ticket (owned by the caller); otherwise it is cleared.
OSStatus nvCreatePrinterInfo(PMContext pmContext, PMTicketRef* printerInfo);
// The bundle's "PMColorDeviceProfiles.xml" as an immutable dictionary (owned by the caller).
OSStatus nvCreateProfileDict(CFDictionaryRef* pmProfileDict);
// The profile array of the list (borrowed from the dictionary), after checking the default profile id is there.
OSStatus nvCopyEntriesFromProfileDict(CFDictionaryRef pmProfileDict, CFArrayRef* pmProfileArray);
// The bytes of the bundle's "ZqOrelColor.icns" (owned by the caller). The C library's error number when the file
// does not open, -1 when it cannot be measured, -108 when memory runs short, the out-pointer is null or the bundle's
// resources folder cannot be found.
OSStatus nvCreateIconData(CFDataRef* cfIconData);

// ---- Option template and paper list ----------------------------------------------------------------------------
// The option template. On 0 *pmTemplate holds it (owned by the caller); otherwise *pmTemplate is not written.
OSStatus nvCreatePMTemplate(PMContext pmContext, PMTemplateRef* pmTemplate);

// One paper as the paper list holds it; rectangles are top, left, bottom, right in points.
struct paper_osx {
    UInt8 Name[16];   // length byte, then up to 15 characters in the system encoding
    SInt16 Page[4];   // printable area
    SInt16 Paper[4];  // the sheet, relative to the same origin
};
enum { kPaperRowBytes = 32 };

// The built-in paper list, used when the chosen paper resource is missing.
extern const paper_osx PrColorPaperTable[15];

// Resource type and id of the paper list for a model language and a script-manager region code.
constexpr ResType kPaperResourceType = 0x706F7378;  // 'posx'
SInt16 nvPaperResourceID(SInt16 language, long region);

// The rows of a paper resource: a big-endian row count, then rows of 32 bytes. Reads only what the data holds:
// a count larger than the rows present gives the rows present, and a name length above 15 is read as 15.
std::size_t nvDecodePaperRows(std::span<const UInt8> resource, paper_osx* rows, std::size_t maxRows);
std::size_t nvPaperRowCount(std::span<const UInt8> resource);

// ---- Identification --------------------------------------------------------------------------------------------
struct nvModelMatch {
    SInt16 modelNum;  // 1-based position in Color_Model; 0 when no tag matched
    SInt16 language;  // Color_Language of that model; 0 when none
    SInt16 supportPCFAX;
};
// Whether a device id or make-and-model name can be searched: Mac Roman text of at most 254 characters.
bool nvPassesTextTest(CFTypeRef text);
// USB builds: the first tag of Color_Model, in list order, that occurs in the device id (letter case ignored).
// A device id that is not Mac Roman text of at most 254 characters is not searched.
nvModelMatch nvMatchDeviceID(CFStringRef deviceID);
// AppleTalk builds: the first tag of Color_Model that contains the make-and-model name (letter case ignored), with
// the same text test on the name.
nvModelMatch nvMatchModelName(CFStringRef makeAndModelName);

// ---- Converter setup -------------------------------------------------------------------------------------------
// The converter-setup ticket of a job: resolution by quality (or 198 dpi for fax), bands of 512 rows of 32-bit xRGB.
OSStatus nvCreateConverterSetup(PMContext Context, PMTicketRef jobTicket, SInt32 paperType, SInt32 quality,
                                SInt32 profileID, PMTicketRef* converterSetup);
// The conversion resolution in dots per inch for a job language and quality code.
double nvConversionResolution(SInt16 language, SInt32 quality);

// ---- Bundle -------------------------------------------------------------------------------------------------------
// Finds the module's bundle by the build's identifier (stored in bundleRef) and opens its resource map (stored in
// resFile, 0 when it did not open). True when a map was opened.
bool nvOpenModuleResFile(PrivateData* context);
// Closes the resource map that nvOpenModuleResFile opened, once; resFile becomes 0.
void nvCloseModuleResFile(PrivateData* context);
