/*
 * Holds the module configurations as constant tables and publishes one of them through the Color_
 * globals that host-side code reads. During static initialization BuiltConfiguration looks the
 * bundle's name up in the table, and SelectBuildConfiguration then sets the tag list, the parallel
 * language and fax pointers, the identifier string and gCurrent together. The tables have static
 * storage, so pointers and spans into them stay valid while the module is loaded. A later
 * SelectBuildConfiguration call replaces the whole selection.
 */
#include "BuildConfig.h"

#include <algorithm>
#include <array>

// The deliverable's name, written by the bundle build (absent in programs that link the host library without a
// bundle identity; they get the first configuration).
extern "C" const char kBuildBundleIdentifier[] __attribute__((weak));

// Namespace-scope const objects have internal linkage in C++; the extern declarations in the
// included header are what let other sources link to these strings.
const CFStringRef kRasterPrinterLongName = CFSTR("Norvane Orel Pro Color");
const CFStringRef kRasterPrinterShortName = CFSTR("Orel Pro Color");
const CFStringRef kRasterPrinterProductName = CFSTR("Norvane Orel Pro Color");
const CFStringRef kPMDataFormat = CFSTR("application/vnd.norvane.printing-ncl");
const CFStringRef kPDEsPathQuality = CFSTR("Norvane/OrelPro_Color/qualitypanel-pde.plugin");
const CFStringRef kPDEsPathColorControl = CFSTR("Norvane/OrelPro_Color/colorpanel-pde.plugin");
const CFStringRef kPDEsPathOutput = CFSTR("Norvane/OrelPro_Color/faxoutput-pde.plugin");
const CFStringRef kPDEsPathOutput_P = CFSTR("Norvane/OrelPro_Color/faxoutput-pde-p.plugin");
const CFStringRef kPMRasterFormat = CFSTR("application/vnd.apple.printing-raster");

// Adjacent literals are joined before CFSTR sees them, so name must be a string literal:
// NI_KEY("Quality") gives "Support.Norvane.Color.Quality". The text is the key, not the constant's
// name, as kPMNorvaneBiDirKey with "Bi-Directional" shows.
#define NI_KEY(name) CFSTR("Support.Norvane.Color." name)
const CFStringRef kPMNorvaneQualityKey = NI_KEY("Quality");
const CFStringRef kPMNorvaneColorModeKey = NI_KEY("ColorMode");
const CFStringRef kPMNorvaneBiDirKey = NI_KEY("Bi-Directional");
const CFStringRef kPMNorvaneMediaTypeKey = NI_KEY("MediaType");
const CFStringRef kPMNorvanePaperThickKey = NI_KEY("PaperThickness");
const CFStringRef kPMNorvaneLanguageKey = NI_KEY("Language");
const CFStringRef kPMNorvaneDocumentKey = NI_KEY("Document");
const CFStringRef kPMNorvaneColorMatchKey = NI_KEY("Color Match");
const CFStringRef kPMNorvaneHalfToneKey = NI_KEY("HalfTone");
const CFStringRef kPMNorvaneVivacorKey = NI_KEY("Vivacor");
const CFStringRef kPMNorvaneVCTBrightnessKey = NI_KEY("VCT_Brightness");
const CFStringRef kPMNorvaneVCTContrastKey = NI_KEY("VCT_Contrast");
const CFStringRef kPMNorvaneVCTRedKey = NI_KEY("VCT_Red");
const CFStringRef kPMNorvaneVCTGreenKey = NI_KEY("VCT_Green");
const CFStringRef kPMNorvaneVCTBlueKey = NI_KEY("VCT_Blue");
const CFStringRef kPMNorvaneOutputKey = NI_KEY("Output");
const CFStringRef kPMNorvaneNumberKey = NI_KEY("Number");
const CFStringRef kPMNorvaneDataBrowserKey = NI_KEY("DataBrowser");
const CFStringRef kPMNorvaneStringKey = NI_KEY("String");
#undef NI_KEY

namespace {

// ---- Model lists ----------------------------------------------------------------------------------------------------
constexpr const char* kModelsQnmini[] = {"MDL:TXM-610C;", "MDL:TXM-630C;", "MDL:RPV-605C;"};
// Paired with the tags by index, like the lists below: entry 2 gives "MDL:RPV-605C;" language 4
// and, in the next list, no fax.
constexpr SInt16 kLanguageQnmini[] = {4, 4, 4};
constexpr SInt16 kFaxQnmini[] = {1, 1, 0};

constexpr const char* kModelsQnminiJp[] = {"MDL:TXM-115CL;", "MDL:TXM-110;"};
constexpr SInt16 kLanguageQnminiJp[] = {4, 4};
constexpr SInt16 kFaxQnminiJp[] = {1, 1};

// Shared by the USB printmod-qnm-jp and the AppleTalk printmod-qnmat-jp configurations, so an edit
// here changes both.
constexpr const char* kModelsQnmJp[] = {"MDL:TXM-720J;"};
constexpr SInt16 kLanguageQnmJp[] = {3};
constexpr SInt16 kFaxQnmJp[] = {1};

constexpr const char* kModelsQnm[] = {"MDL:TXM-720C;", "MDL:TXM-84;"};
constexpr SInt16 kLanguageQnm[] = {3, 3};
constexpr SInt16 kFaxQnm[] = {1, 1};

// The sixth entry is a placeholder without the closing ";": offered by the browser, refused by its language 0.
constexpr const char* kModelsQnl[] = {"MDL:TXM-520C;", "MDL:TXM-540C;", "MDL:TXM-525C;", "MDL:TXM-57;",
                                      "MDL:TXM-62;",   "MDL:TXM-XXXX",  "MDL:TXM-540J;", "MDL:TXF-880C;"};
constexpr SInt16 kLanguageQnl[] = {2, 2, 2, 2, 2, 0, 2, 2};
constexpr SInt16 kFaxQnl[] = {1, 1, 1, 1, 1, 0, 1, 1};

constexpr const char* kModelsQr6[] = {"MDL:TXM-905C;", "MDL:TXM-915C;", "MDL:TXM-945C;", "MDL:TXM-66;",
                                      "MDL:TXM-68;",   "MDL:TXM-72;",   "MDL:TXM-915J;", "MDL:TXM-945J;"};
constexpr SInt16 kLanguageQr6[] = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr SInt16 kFaxQr6[] = {0, 0, 0, 0, 0, 0, 0, 0};

// Keep these factory identifiers equal to the ones the deliverables' bundle builds register.
constexpr std::array<BuildConfiguration, 8> kConfigurations = {{
    {"printmod-qnmini", "1F8E20B6-2969-45EB-BC6B-D5EC45583E03", kModelsQnmini, kLanguageQnmini, kFaxQnmini,
     RenderingCore::QNM2Head, "qnmini", Transport::USB, nullptr},
    {"printmod-qnmini-jp", "C3D6038B-1752-46B9-85EB-ADDD2ECE3F4E", kModelsQnminiJp, kLanguageQnminiJp,
     kFaxQnminiJp, RenderingCore::QNM2Head, "qnmini-jp", Transport::USB, nullptr},
    {"printmod-qnm-jp", "00375C30-FC00-454C-B909-B2B4B64D409B", kModelsQnmJp, kLanguageQnmJp, kFaxQnmJp,
     RenderingCore::QNM4Head, "qnm-jp", Transport::USB, nullptr},
    {"printmod-qnm", "FDEB9B79-3609-4999-9F56-81768E277F10", kModelsQnm, kLanguageQnm, kFaxQnm,
     RenderingCore::QNM4HeadModelSet2, "qnm", Transport::USB, nullptr},
    {"printmod-qnmat-jp", "4856FE73-341F-4174-96DA-3594CB5E1784", kModelsQnmJp, kLanguageQnmJp, kFaxQnmJp,
     RenderingCore::QNM4Head, "qnm-jp", Transport::AppleTalk, "TXM-720J"},
    {"printmod-qnmat", "8CBC2118-6336-494F-BC2D-256548405994", kModelsQnm, kLanguageQnm, kFaxQnm,
     RenderingCore::QNM4HeadModelSet2, "qnm", Transport::AppleTalk, "TXM-720C"},
    {"printmod-qnl", "C19D551A-CBE8-47EC-95BE-ED06E99B5592", kModelsQnl, kLanguageQnl, kFaxQnl, RenderingCore::QNL,
     "qnl", Transport::USB, nullptr},
    {"printmod-qr6", "0BF3CD12-B2A5-485F-B922-FC30DFC27F87", kModelsQr6, kLanguageQr6, kFaxQr6, RenderingCore::QR6,
     "qr6", Transport::USB, nullptr},
}};

// Stops the build when a model is added without its language or fax flag, since the three lists
// share one index. The qnl and qr6 lists already hold 8 tags, equal to kMaxModels, so a ninth
// needs a larger limit.
static_assert(std::all_of(kConfigurations.begin(), kConfigurations.end(), [](const BuildConfiguration& c) {
    return c.models.size() <= kMaxModels && c.languages.size() == c.models.size() &&
           c.supportPCFAX.size() == c.models.size();
}));

// Constant-initialized, so it is null before dynamic initialization starts and is not reset after
// gLoaded's initializer has set it.
const BuildConfiguration* gCurrent = nullptr;

// The configuration this module was built as.
const BuildConfiguration& BuiltConfiguration() {
    // Tests the symbol's address, not its text: an undefined weak symbol resolves to address zero.
    const char* name = &kBuildBundleIdentifier[0];
    if (name != nullptr) {
        if (const BuildConfiguration* c = FindBuildConfiguration(name)) return *c;
    }
    // Also reached when the name is defined but matches no entry; such a module runs as
    // printmod-qnmini.
    return kConfigurations[0];
}

}  // namespace

CFStringRef Color_Model[kMaxModels] = {};
const SInt16* Color_Language = nullptr;
const SInt16* Color_supportPCFAX = nullptr;
CFIndex Color_ModelCount = 0;
CFStringRef kBuildBundleIdentifierString = nullptr;

namespace {
// Made when the module is loaded, before the print system calls the factory.
const bool gLoaded = (SelectBuildConfiguration(BuiltConfiguration()), true);
}  // namespace

std::span<const BuildConfiguration> AllBuildConfigurations() { return kConfigurations; }

const BuildConfiguration* FindBuildConfiguration(std::string_view bundleIdentifier) {
    for (const BuildConfiguration& c : kConfigurations) {
        // Compares the whole text, case included, so "printmod-qnm" does not stop at the earlier
        // "printmod-qnmini" entry.
        if (bundleIdentifier == c.bundleIdentifier) return &c;
    }
    return nullptr;
}

const BuildConfiguration& CurrentBuildConfiguration() {
    (void)gLoaded;
    // gCurrent is still null if another source's static initializer calls in before gLoaded is
    // set; the built configuration is then looked up directly, while the Color_ globals stay
    // empty.
    return gCurrent != nullptr ? *gCurrent : BuiltConfiguration();
}

void SelectBuildConfiguration(const BuildConfiguration& config) {
    // Constant strings: made once per text, never freed, not subject to allocation failure.
    Color_ModelCount = 0;
    // The cap matters for a config from outside the table, which the static_assert has not
    // checked.
    for (const char* tag : config.models.first(std::min<std::size_t>(config.models.size(), kMaxModels))) {
        Color_Model[Color_ModelCount++] = NICFSTRConstant(tag);
    }
    // Clears tags left by a longer earlier selection: going from printmod-qnl to printmod-qnmini
    // keeps 3 tags and nulls slots 3 to 7.
    for (CFIndex i = Color_ModelCount; i < kMaxModels; ++i) Color_Model[i] = nullptr;
    // Points into config's own arrays instead of copying, as gCurrent does with config itself, so
    // both must outlive the selection.
    Color_Language = config.languages.data();
    Color_supportPCFAX = config.supportPCFAX.data();
    kBuildBundleIdentifierString = NICFSTRConstant(config.bundleIdentifier);
    gCurrent = &config;
}
