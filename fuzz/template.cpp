// The option template of a module whose bundle's resource map carries a 'posx' paper resource from the input: the
// machine identified by its device id (any model of any build), the region Japan or not, the resource under the id
// that language and region choose or under another one (the built-in list then). The template must be made for
// every model the build accepts, with exactly the papers the resource holds, each the row it came from.
//
// The bundles live in a scratch folder below $TMPDIR (default /tmp), made once per process and removed at its end.
#include <platform/CoreFoundation.h>
#include <platform/PrintSystem.h>
#include <platform/ResourceMap.h>
#include <platform/TestSeams.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "PrivateData.h"
#include "fuzz_input.h"
#include "nvTickets.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder with one bundle per build configuration (Info.plist and a resource map).
class Bundles {
public:
    Bundles() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ni-fuzz-template-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        root_ = tmpl;
        for (const BuildConfiguration& c : AllBuildConfigurations()) {
            const fs::path resources = root_ / (std::string(c.bundleIdentifier) + ".plugin") / "Contents" / "Resources";
            fs::create_directories(resources);
            std::ofstream(resources.parent_path() / "Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                   "<key>CFBundleIdentifier</key><string>"
                << c.bundleIdentifier << "</string>\n</dict>\n</plist>\n";
        }
        NISetBundleSearchPath(root_.c_str());
    }
    ~Bundles() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The resource map of a bundle.
    void writeMap(const BuildConfiguration& c, const ni::ResourceMapBuilder& map) const {
        const fs::path file = root_ / (std::string(c.bundleIdentifier) + ".plugin") / "Contents" / "Resources" /
                              (std::string(c.bundleIdentifier) + ".rsrc");
        if (!map.write(file.string())) std::abort();
    }

private:
    fs::path root_;
};

const Bundles& TheBundles() {
    static const Bundles bundles;
    return bundles;
}

struct TemplateRef {
    PMTemplateRef t = nullptr;
    ~TemplateRef() { PMTemplateDelete(&t); }
};

double Be16(const uint8_t* p) { return static_cast<double>(static_cast<int16_t>((p[0] << 8) | p[1])); }

bool SameRect(const PMRect& a, const uint8_t* row) {
    return a.top == Be16(row) && a.left == Be16(row + 2) && a.bottom == Be16(row + 4) && a.right == Be16(row + 6);
}

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "fuzz check failed: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bundles& bundles = TheBundles();
    FuzzInput in(data, size);
    const auto configs = AllBuildConfigurations();
    const BuildConfiguration& config = configs[in.pick(configs.size())];
    if (config.transport != Transport::USB) return 0;  // AppleTalk builds identify by name, built separately
    SelectBuildConfiguration(config);
    const size_t model = in.pick(static_cast<size_t>(Color_ModelCount));
    const long region = in.byte() & 1 ? 14 : 0;
    NISetRegionCode(region);
    const uint8_t where = in.byte();
    const SInt16 language = Color_Language[model];
    const SInt16 chosen = nvPaperResourceID(language, region);
    // Mostly under the id the template looks for; sometimes beside it, so that the built-in list is used.
    const SInt16 id = where % 8 == 0 ? static_cast<SInt16>(chosen + 1 + where % 3) : chosen;
    const auto resource = in.rest();
    ni::ResourceMapBuilder map;
    map.add(kPaperResourceType, id, resource);
    bundles.writeMap(config, map);

    ni::IOStandIn io;
    char tag[128];
    CFStringGetCString(Color_Model[model], tag, sizeof tag, kCFStringEncodingUTF8);
    io.setDeviceID(std::string("MFG:Norvane;CMD:ZQ;") + tag);
    std::unique_ptr<PrivateData> context(new PrivateData{});
    context->ioProcs = io.procs();
    context->jobCntxt = io.jobContext();

    TemplateRef tmpl;
    const OSStatus st = nvCreatePMTemplate(nvPMContext(context.get()), &tmpl.t);
    if (context->resFile != 0) Fail("the step left its resource map open");
    if (io.isOpen()) Fail("the step left the connection open");
    if (language == 0) {
        if (st != -27) Fail("a refused model got a template");
        return 0;
    }
    if (st != noErr) Fail("no template for an accepted model");

    // The paper list: the resource's rows, as many as it holds, in order; the built-in list without the resource.
    PMTicketRef list = nullptr;
    if (PMTemplateGetPMTicketListConstraint(tmpl.t, CFSTR("com.apple.print.TemplateSpecific.PMTemplatePaperInfoTicket"),
                                            &list) != noErr ||
        list == nullptr) {
        Fail("no paper list");
    }
    const bool fromResource = id == chosen;
    const size_t rows = fromResource ? nvPaperRowCount(resource) : std::size(PrColorPaperTable);
    for (size_t i = 0; i <= rows; ++i) {
        PMTicketRef paper = nullptr;
        const OSStatus got = PMTicketGetTicket(list, CFSTR("com.apple.print.PaperInfoTicket"), static_cast<UInt32>(i + 1),
                                               &paper);
        if (i == rows) {
            if (got == noErr && paper != nullptr) Fail("more papers than rows");
            break;
        }
        if (got != noErr || paper == nullptr) Fail("a row without its paper");
        if (!fromResource) continue;
        const uint8_t* row = resource.data() + 2 + i * kPaperRowBytes;
        PMRect page{}, sheet{};
        if (PMTicketGetPMRect(paper, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPageRect"),
                              &page) != noErr ||
            PMTicketGetPMRect(paper, kPMTopLevel, kPMTopLevel, CFSTR("com.apple.print.PaperInfo.PMUnadjustedPaperRect"),
                              &sheet) != noErr) {
            Fail("a paper without its rectangles");
        }
        if (!SameRect(page, row + 16) || !SameRect(sheet, row + 24)) Fail("a paper's rectangles differ from its row");
    }
    return 0;
}
