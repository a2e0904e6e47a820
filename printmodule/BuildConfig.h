// What makes each printer-module deliverable a product for its machines: the model list with a language value and
// a fax flag per model, the bundle and factory identifiers, the rendering core and the transport. Beside it the
// string constants every build shares: printer names, the module's own document format, the print-dialog extension
// paths and the print-settings keys.
//
// All eight deliverables' configurations are kept here as data. A module takes the one named by its bundle's
// generated identity (kBuildBundleIdentifier, the deliverable's name that the bundle build writes); the model-list
// globals below are made from it when the module is loaded.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/PrintSystem.h"

// ---- String constants (the same in every build) -------------------------------------------------------------------
extern const CFStringRef kRasterPrinterLongName;     // "Norvane Orel Pro Color"
extern const CFStringRef kRasterPrinterShortName;    // "Orel Pro Color"
extern const CFStringRef kRasterPrinterProductName;  // "Norvane Orel Pro Color"
extern const CFStringRef kPMDataFormat;              // the module's own document format
extern const CFStringRef kPDEsPathQuality;
extern const CFStringRef kPDEsPathColorControl;
extern const CFStringRef kPDEsPathOutput;    // fax-output panel, system versions above 0x101F
extern const CFStringRef kPDEsPathOutput_P;  // fax-output panel, older versions

// The print system's raster format.
extern const CFStringRef kPMRasterFormat;  // "application/vnd.apple.printing-raster"

// ---- Print-settings keys: "Support.Norvane.Color." + name ---------------------------------------------------------
extern const CFStringRef kPMNorvaneQualityKey;
extern const CFStringRef kPMNorvaneColorModeKey;
extern const CFStringRef kPMNorvaneBiDirKey;
extern const CFStringRef kPMNorvaneMediaTypeKey;
extern const CFStringRef kPMNorvanePaperThickKey;
extern const CFStringRef kPMNorvaneLanguageKey;
extern const CFStringRef kPMNorvaneDocumentKey;
extern const CFStringRef kPMNorvaneColorMatchKey;
extern const CFStringRef kPMNorvaneHalfToneKey;
extern const CFStringRef kPMNorvaneVivacorKey;
extern const CFStringRef kPMNorvaneVCTBrightnessKey;
extern const CFStringRef kPMNorvaneVCTContrastKey;
extern const CFStringRef kPMNorvaneVCTRedKey;
extern const CFStringRef kPMNorvaneVCTGreenKey;
extern const CFStringRef kPMNorvaneVCTBlueKey;
extern const CFStringRef kPMNorvaneOutputKey;
extern const CFStringRef kPMNorvaneNumberKey;
extern const CFStringRef kPMNorvaneDataBrowserKey;
extern const CFStringRef kPMNorvaneStringKey;

// ---- Build configurations -----------------------------------------------------------------------------------------
enum class RenderingCore {
    QNM2Head,           // two-head QNM
    QNM4Head,           // four-head QNM, first model set
    QNM4HeadModelSet2,  // four-head QNM, second model set
    QNL,
    QR6,
};

enum class Transport { USB, AppleTalk };

struct BuildConfiguration {
    const char* bundleIdentifier;   // the deliverable's name
    const char* factoryIdentifier;  // the deliverable's own plug-in factory UUID
    std::span<const char* const> models;       // device-id tags "MDL:" + model + ";", in list order
    std::span<const SInt16> languages;          // Language default per model; 0 refuses the model
    std::span<const SInt16> supportPCFAX;       // 1 when the model can fax
    RenderingCore core;
    const char* colourTableSet;  // the core's table set (colour tables, calibration, ink limits)
    Transport transport;
    // AppleTalk builds: the fixed make-and-model name of their printer-info ticket; null in the USB builds.
    const char* makeAndModelName;
};

// Every deliverable, in a fixed order.
std::span<const BuildConfiguration> AllBuildConfigurations();
// The configuration of a deliverable by name; null when there is none.
const BuildConfiguration* FindBuildConfiguration(std::string_view bundleIdentifier);

// The configuration of this module.
const BuildConfiguration& CurrentBuildConfiguration();

// The model list of this module, as the host-side code reads it: made when the module is loaded (constant strings,
// nothing to fail or to release) and kept for the module's life.
enum { kMaxModels = 8 };
extern CFStringRef Color_Model[kMaxModels];  // one tag per model; Color_ModelCount of them are used
extern const SInt16* Color_Language;          // parallel to Color_Model
extern const SInt16* Color_supportPCFAX;      // parallel to Color_Model
extern CFIndex Color_ModelCount;              // length of the three lists
extern CFStringRef kBuildBundleIdentifierString;  // the bundle identifier (client id, bundle lookup)

// Test seam: makes config the module's configuration (refills the globals above).
void SelectBuildConfiguration(const BuildConfiguration& config);
