// The build configurations and string constants, and the identification of a machine against each model list.
#include <gtest/gtest.h>

#include <ostream>

#include <set>
#include <string>
#include <vector>

#include "entry_test_util.h"

using namespace entrytest;

namespace {

// The deliverables as the product list gives them, written out here on their own so that the configuration data
// is checked against an independent copy.
struct Deliverable {
    const char* name;
    // The order matters: the model number reported by a match is the position in this list plus 1.
    std::vector<std::string> models;
    // One entry per model, as in fax. A 0 marks a model that is found but refused, here only
    // MDL:TXM-XXXX.
    std::vector<SInt16> languages;
    std::vector<SInt16> fax;
    RenderingCore core;
    Transport transport;
    // Null for the USB deliverables; the AppleTalk ones carry a fixed name to match instead of
    // reading a device id.
    const char* makeAndModelName;
};

// Built on the first call and then shared, so the reference stays valid for the rest of the
// program.
const std::vector<Deliverable>& Deliverables() {
    static const std::vector<Deliverable> list = {
        {"printmod-qnmini", {"MDL:TXM-610C;", "MDL:TXM-630C;", "MDL:RPV-605C;"}, {4, 4, 4}, {1, 1, 0},
         RenderingCore::QNM2Head, Transport::USB, nullptr},
        {"printmod-qnmini-jp", {"MDL:TXM-115CL;", "MDL:TXM-110;"}, {4, 4}, {1, 1}, RenderingCore::QNM2Head,
         Transport::USB, nullptr},
        {"printmod-qnm-jp", {"MDL:TXM-720J;"}, {3}, {1}, RenderingCore::QNM4Head, Transport::USB, nullptr},
        {"printmod-qnm", {"MDL:TXM-720C;", "MDL:TXM-84;"}, {3, 3}, {1, 1}, RenderingCore::QNM4HeadModelSet2,
         Transport::USB, nullptr},
        {"printmod-qnmat-jp", {"MDL:TXM-720J;"}, {3}, {1}, RenderingCore::QNM4Head, Transport::AppleTalk, "TXM-720J"},
        {"printmod-qnmat", {"MDL:TXM-720C;", "MDL:TXM-84;"}, {3, 3}, {1, 1}, RenderingCore::QNM4HeadModelSet2,
         Transport::AppleTalk, "TXM-720C"},
        {"printmod-qnl",
         {"MDL:TXM-520C;", "MDL:TXM-540C;", "MDL:TXM-525C;", "MDL:TXM-57;", "MDL:TXM-62;", "MDL:TXM-XXXX",
          "MDL:TXM-540J;", "MDL:TXF-880C;"},
         {2, 2, 2, 2, 2, 0, 2, 2},
         {1, 1, 1, 1, 1, 0, 1, 1},
         RenderingCore::QNL,
         Transport::USB,
         nullptr},
        {"printmod-qr6",
         {"MDL:TXM-905C;", "MDL:TXM-915C;", "MDL:TXM-945C;", "MDL:TXM-66;", "MDL:TXM-68;", "MDL:TXM-72;",
          "MDL:TXM-915J;", "MDL:TXM-945J;"},
         {1, 1, 1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0},
         RenderingCore::QR6,
         Transport::USB,
         nullptr},
    };
    return list;
}

TEST(BuildConfiguration, EveryDeliverableIsConfiguredAsTheProductListSays) {
    // Together with the lookup of every name below, equal sizes show that no configuration exists
    // beyond the listed ones.
    ASSERT_EQ(AllBuildConfigurations().size(), Deliverables().size());
    for (const Deliverable& d : Deliverables()) {
        SCOPED_TRACE(d.name);
        const BuildConfiguration* c = FindBuildConfiguration(d.name);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->bundleIdentifier, d.name);
        // The models are copied into strings so that the comparison is by text.
        EXPECT_EQ(std::vector<std::string>(c->models.begin(), c->models.end()), d.models);
        EXPECT_EQ(std::vector<SInt16>(c->languages.begin(), c->languages.end()), d.languages);
        EXPECT_EQ(std::vector<SInt16>(c->supportPCFAX.begin(), c->supportPCFAX.end()), d.fax);
        EXPECT_EQ(c->core, d.core);
        EXPECT_EQ(c->transport, d.transport);
        // A null name is checked on its own, so that an empty string is not accepted in its place.
        if (d.makeAndModelName == nullptr) {
            EXPECT_EQ(c->makeAndModelName, nullptr);
        } else {
            EXPECT_STREQ(c->makeAndModelName, d.makeAndModelName);
        }
    }
    EXPECT_EQ(FindBuildConfiguration("printmod-unknown"), nullptr);
}

// The three lists are read with one common index, so a list that is too short would give a model
// the wrong language or fax flag, or read past its end.
TEST(BuildConfiguration, ListsAreParallelAndTagsEndTheModelName) {
    for (const BuildConfiguration& c : AllBuildConfigurations()) {
        SCOPED_TRACE(c.bundleIdentifier);
        EXPECT_EQ(c.languages.size(), c.models.size());
        EXPECT_EQ(c.supportPCFAX.size(), c.models.size());
        for (std::size_t i = 0; i < c.models.size(); ++i) {
            const std::string tag = c.models[i];
            // Searching backwards from position 0 can only match at the very start, so this is a
            // test for the prefix.
            EXPECT_EQ(tag.rfind("MDL:", 0), 0u) << tag;
            // Only the placeholder lacks the closing ";", and it is the one the build refuses.
            EXPECT_EQ(tag.back() == ';', tag != "MDL:TXM-XXXX") << tag;
        }
    }
}

// CFUUIDCreateFromString gives null for text that is not a UUID, and the set refuses a second
// insertion, so a factory identifier copied from another configuration fails here.
TEST(BuildConfiguration, FactoryIdentifiersAreUUIDsOfTheirOwn) {
    std::set<std::string> seen;
    for (const BuildConfiguration& c : AllBuildConfigurations()) {
        CFPtr<CFUUIDRef> uuid(CFUUIDCreateFromString(nullptr, str(c.factoryIdentifier).get()));
        EXPECT_NE(uuid, nullptr) << c.bundleIdentifier;
        EXPECT_TRUE(seen.insert(c.factoryIdentifier).second) << c.bundleIdentifier;
    }
}

TEST(BuildConfiguration, TheModuleTakesTheConfigurationOfItsBundleIdentity) {
    // This program carries the identity of printmod-qnmini.
    EXPECT_STREQ(CurrentBuildConfiguration().bundleIdentifier, "printmod-qnmini");
    EXPECT_EQ(utf8(kBuildBundleIdentifierString), "printmod-qnmini");
    ASSERT_EQ(Color_ModelCount, 3);
    EXPECT_EQ(utf8(Color_Model[0]), "MDL:TXM-610C;");
    EXPECT_EQ(utf8(Color_Model[2]), "MDL:RPV-605C;");
    // The list ends with a null after its last model, so slot 3 must be empty when there are 3
    // models.
    EXPECT_EQ(Color_Model[3], nullptr);
    EXPECT_EQ(Color_supportPCFAX[2], 0);
}

// UseConfiguration holds only for its scope, and the earlier configuration returns at the closing
// brace. Going from 3 models to 8 and back shows that the longer list leaves nothing behind: slot
// 3 is filled inside the scope and must be null again after it.
TEST(BuildConfiguration, SelectingAnotherConfigurationRefillsTheModelList) {
    {
        UseConfiguration qnl("printmod-qnl");
        ASSERT_EQ(Color_ModelCount, 8);
        EXPECT_EQ(utf8(Color_Model[5]), "MDL:TXM-XXXX");
        EXPECT_EQ(Color_Language[5], 0);
        EXPECT_EQ(utf8(kBuildBundleIdentifierString), "printmod-qnl");
    }
    EXPECT_EQ(Color_ModelCount, 3);
    EXPECT_EQ(Color_Model[3], nullptr);
    EXPECT_EQ(utf8(kBuildBundleIdentifierString), "printmod-qnmini");
}

TEST(StringConstants, NamesFormatsAndPanelPaths) {
    const std::pair<CFStringRef, const char*> constants[] = {
        {kRasterPrinterLongName, "Norvane Orel Pro Color"},
        {kRasterPrinterShortName, "Orel Pro Color"},
        {kRasterPrinterProductName, "Norvane Orel Pro Color"},
        {kPMDataFormat, "application/vnd.norvane.printing-ncl"},
        {kPMRasterFormat, "application/vnd.apple.printing-raster"},
        {kPDEsPathQuality, "Norvane/OrelPro_Color/qualitypanel-pde.plugin"},
        {kPDEsPathColorControl, "Norvane/OrelPro_Color/colorpanel-pde.plugin"},
        {kPDEsPathOutput, "Norvane/OrelPro_Color/faxoutput-pde.plugin"},
        {kPDEsPathOutput_P, "Norvane/OrelPro_Color/faxoutput-pde-p.plugin"},
    };
    for (const auto& [value, expected] : constants) EXPECT_EQ(utf8(value), expected);
}

// These keys are what saved print settings are looked up by, so the text itself is pinned here,
// spaces and hyphens included. Only the part after the common prefix is listed.
TEST(StringConstants, PrintSettingsKeys) {
    const std::pair<CFStringRef, const char*> keys[] = {
        {kPMNorvaneQualityKey, "Quality"},
        {kPMNorvaneColorModeKey, "ColorMode"},
        {kPMNorvaneBiDirKey, "Bi-Directional"},
        {kPMNorvaneMediaTypeKey, "MediaType"},
        {kPMNorvanePaperThickKey, "PaperThickness"},
        {kPMNorvaneLanguageKey, "Language"},
        {kPMNorvaneDocumentKey, "Document"},
        {kPMNorvaneColorMatchKey, "Color Match"},
        {kPMNorvaneHalfToneKey, "HalfTone"},
        {kPMNorvaneVivacorKey, "Vivacor"},
        {kPMNorvaneVCTBrightnessKey, "VCT_Brightness"},
        {kPMNorvaneVCTContrastKey, "VCT_Contrast"},
        {kPMNorvaneVCTRedKey, "VCT_Red"},
        {kPMNorvaneVCTGreenKey, "VCT_Green"},
        {kPMNorvaneVCTBlueKey, "VCT_Blue"},
        {kPMNorvaneOutputKey, "Output"},
        {kPMNorvaneNumberKey, "Number"},
        {kPMNorvaneDataBrowserKey, "DataBrowser"},
        {kPMNorvaneStringKey, "String"},
    };
    for (const auto& [key, name] : keys) EXPECT_EQ(utf8(key), std::string("Support.Norvane.Color.") + name);
}

// ---- Identification in every configuration --------------------------------------------------------------------

// Each model of each USB deliverable, named inside a realistic device id, is found at its own position; the
// placeholder's language refuses it.
TEST(Identification, EachUSBModelIsFoundAtItsPosition) {
    for (const Deliverable& d : Deliverables()) {
        // The AppleTalk deliverables are matched by name, in the next test.
        if (d.transport != Transport::USB) continue;
        UseConfiguration use(d.name);
        for (std::size_t i = 0; i < d.models.size(); ++i) {
            SCOPED_TRACE(std::string(d.name) + " " + d.models[i]);
            // The tag sits between other fields, as in a real id. For the placeholder, which has
            // no closing semicolon, the text runs on as "MDL:TXM-XXXXCLS:PRINTER;" and must still
            // be found.
            const std::string id = "MFG:Norvane;CMD:QNM,PJL;" + d.models[i] + "CLS:PRINTER;DES:Orel;";
            const nvModelMatch m = nvMatchDeviceID(str(id).get());
            // Positions count from 1, because 0 means that no model matched.
            EXPECT_EQ(m.modelNum, SInt16(i + 1));
            EXPECT_EQ(m.language, d.languages[i]);
            EXPECT_EQ(m.supportPCFAX, d.fax[i]);
        }
    }
}

TEST(Identification, AppleTalkBuildsFindTheirFixedNameInsideATag) {
    for (const Deliverable& d : Deliverables()) {
        if (d.transport != Transport::AppleTalk) continue;
        SCOPED_TRACE(d.name);
        UseConfiguration use(d.name);
        // The fixed name is bare, without "MDL:" or the semicolon, so the search runs the other
        // way round: the name is looked for inside each tag, TXM-720C inside "MDL:TXM-720C;".
        const nvModelMatch m = nvMatchModelName(str(d.makeAndModelName).get());
        EXPECT_EQ(m.modelNum, 1);
        EXPECT_EQ(m.language, 3);
        EXPECT_EQ(m.supportPCFAX, 1);
    }
}

struct MatchCase {
    const char* configuration;
    std::string deviceID;
    // 0 when nothing matches, and then language and fax are 0 too. A number above 0 with language
    // 0 is a model that was recognised but refused.
    SInt16 modelNum;
    SInt16 language;
    SInt16 fax;
};
// Ids of more than 40 characters are shown by their length only, which keeps the long padded cases
// readable in the test output.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.configuration << " " << (c.deviceID.size() > 40 ? std::to_string(c.deviceID.size()) + " characters" : "\"" + c.deviceID + "\""); }


class DeviceIDMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(DeviceIDMatch, FirstTagInListOrderLetterCaseIgnored) {
    const MatchCase& c = GetParam();
    // Must be in place before the match, which searches the model list of the configuration
    // selected at that moment, and stay until the test ends.
    UseConfiguration use(c.configuration);
    const nvModelMatch m = nvMatchDeviceID(str(c.deviceID).get());
    EXPECT_EQ(m.modelNum, c.modelNum);
    EXPECT_EQ(m.language, c.language);
    EXPECT_EQ(m.supportPCFAX, c.fax);
}

// Puts the tail at the very end of an id of exactly the given length: 254 with the 13 characters
// of "MDL:TXM-630C;" gives 241 times x first. The length must not be less than that of the tail,
// or the unsigned subtraction wraps around.
std::string Padded(std::size_t length, const std::string& tail) {
    return std::string(length - tail.size(), 'x') + tail;
}

// Many cases are near misses. "MDL:TXM-720C;" finds nothing in printmod-qr6 although that lists
// TXM-72, because the tag's semicolon would have to follow the 72. "MDL:TXM-115C;" likewise is not
// "MDL:TXM-115CL;". Of the two ids with accented or foreign text, the one with é passes since Mac
// Roman has that letter, while the Chinese character makes the whole id unsearchable even though
// its tag is intact.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIDMatch,
    ::testing::Values(
        MatchCase{"printmod-qnmini", "MFG:Norvane;MDL:TXM-630C;CLS:PRINTER;", 2, 4, 1},
        MatchCase{"printmod-qnmini", "mfg:norvane;mdl:txm-610c;", 1, 4, 1},
        MatchCase{"printmod-qnmini", "MDL:Txm-630c;", 2, 4, 1},
        // Both tags present: the earlier list entry wins, whatever their order in the id.
        MatchCase{"printmod-qnmini", "MDL:TXM-630C;MDL:TXM-610C;", 1, 4, 1},
        MatchCase{"printmod-qnmini", "MDL:RPV-605C;", 3, 4, 0},
        // The ";" belongs to the tag.
        MatchCase{"printmod-qnmini", "MDL:TXM-610CX;", 0, 0, 0},
        MatchCase{"printmod-qnmini", "MDL:TXM-610C", 0, 0, 0},
        MatchCase{"printmod-qnmini", "", 0, 0, 0},
        MatchCase{"printmod-qnmini", "MDL:TXM-115CL;", 0, 0, 0},
        // 254 characters are searched, 255 are not; nor is text that is not Mac Roman.
        MatchCase{"printmod-qnmini", Padded(254, "MDL:TXM-630C;"), 2, 4, 1},
        MatchCase{"printmod-qnmini", Padded(255, "MDL:TXM-630C;"), 0, 0, 0},
        MatchCase{"printmod-qnmini", "MDL:TXM-630C;DES:\xE4\xB8\xAD;", 0, 0, 0},
        MatchCase{"printmod-qnmini", "MDL:TXM-630C;DES:\xC3\xA9t\xC3\xA9;", 2, 4, 1},
        MatchCase{"printmod-qnmini-jp", "MDL:TXM-110;", 2, 4, 1},
        MatchCase{"printmod-qnmini-jp", "MDL:TXM-115C;", 0, 0, 0},
        MatchCase{"printmod-qnm-jp", "MDL:txm-720j;", 1, 3, 1},
        MatchCase{"printmod-qnm", "MDL:TXM-84;", 2, 3, 1},
        // The placeholder matches any name beginning with its text, and then refuses it.
        MatchCase{"printmod-qnl", "MDL:TXM-XXXX;", 6, 0, 0},
        MatchCase{"printmod-qnl", "MDL:TXM-XXXXL;", 6, 0, 0},
        MatchCase{"printmod-qnl", "MDL:TXF-880C;", 8, 2, 1},
        MatchCase{"printmod-qr6", "MDL:TXM-72;", 6, 1, 0},
        MatchCase{"printmod-qr6", "MDL:TXM-720C;", 0, 0, 0}));

struct NameCase {
    const char* configuration;
    // May be null, which stands for a machine without a name.
    const char* name;
    SInt16 modelNum;
};
// Null is replaced by a text because streaming a null char pointer is undefined.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.configuration << " " << (c.name ? c.name : "(none)"); }


class ModelNameMatch : public ::testing::TestWithParam<NameCase> {};

TEST_P(ModelNameMatch, NameInsideATag) {
    const NameCase& c = GetParam();
    UseConfiguration use(c.configuration);
    // Ownership moves out of the temporary into name, so the string lives through the call; a null
    // case reaches the matcher as a null CFStringRef.
    CFPtr<CFStringRef> name(c.name ? str(c.name).release() : nullptr);
    EXPECT_EQ(nvMatchModelName(name.get()).modelNum, c.modelNum);
}

// The empty name has to give 0 explicitly: as a plain substring it would be contained in every tag
// and pick the first model. TXM-720J is found only in the Japanese configuration, since the other
// one does not list it, and "txm-84" shows that letter case is ignored here as well.
INSTANTIATE_TEST_SUITE_P(Cases, ModelNameMatch,
                         ::testing::Values(NameCase{"printmod-qnmat", "TXM-720C", 1},
                                           NameCase{"printmod-qnmat", "txm-84", 2},
                                           NameCase{"printmod-qnmat", "TXM-720J", 0},
                                           NameCase{"printmod-qnmat-jp", "TXM-720J", 1},
                                           NameCase{"printmod-qnmat-jp", nullptr, 0},
                                           NameCase{"printmod-qnmat-jp", "", 0}));

}  // namespace
