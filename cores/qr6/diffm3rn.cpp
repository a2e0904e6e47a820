// Multi-drop error diffusion with small, medium and large drops.
#include "diffm.h"
#include "diffsn.h"

namespace {

// Diffuses with three drop sizes through the vector form, or the template form when that declines
// the call.
struct ThreeDrops {
    static constexpr qr6diff::Drop Large{1, 1, 255};
    static qr6diff::Drop Choose(int e, int t) {
        // Tested from the top down because the levels nest: with t = 100, e = 360 passes all
        // three.
        if (e >= t + 255) return Large;
        if (e >= t + 208) return {1, 0, 248};
        if (e >= t + 5) return {0, 1, 100};
        return {0, 0, 0};
    }
};

}  // namespace

BOOL diffusion_portraitM3Plain(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return qr6diff::diffuseMulti<ThreeDrops>(pdev, height, pso, line, st, dt);
}

BOOL diffusion_portraitM3(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    // Keep in step with Choose: 100, then 100 + 148 = 248, then 248 + 7 = 255.
    constexpr qr6diff::DropLevels kLevels{4, 207, 254, 100, 148, 7, true, true, 32};
    BOOL result;
    if (qr6diff::diffuseMultiFast(kLevels, pdev, height, pso, line, st, dt, result)) return result;
    return diffusion_portraitM3Plain(pdev, height, width, pso, line, st, dt);
}
