// Identification of the connected machine from its device id (and, for AppleTalk builds, its make-and-model name)
// against the model list of every build configuration.
#include <cstdlib>

#include <platform/CoreFoundation.h>

#include "BuildConfig.h"
#include "fuzz_input.h"
#include "nvTickets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto configs = AllBuildConfigurations();
    SelectBuildConfiguration(configs[in.pick(configs.size())]);
    const CFStringEncoding enc = in.byte() & 1 ? kCFStringEncodingUTF8 : kCFStringEncodingMacRoman;
    auto text = in.rest();
    CFStringRef id = CFStringCreateWithBytes(kCFAllocatorDefault, text.data(), static_cast<CFIndex>(text.size()), enc, false);
    if (id == nullptr) return 0;
    for (const nvModelMatch m : {nvMatchDeviceID(id), nvMatchModelName(id)}) {
        if (m.modelNum < 0 || m.modelNum > Color_ModelCount) std::abort();
        if (m.modelNum == 0 && (m.language != 0 || m.supportPCFAX != 0)) std::abort();
    }
    CFRelease(id);
    return 0;
}
