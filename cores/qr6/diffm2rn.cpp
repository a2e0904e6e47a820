// Multi-drop error diffusion with small and large drops.
#include "diffm.h"
#include "diffsn.h"

namespace {

// Diffuses with two drop sizes, trying the vector form first and falling back to the template form
// driven by this choice.
struct TwoDrops {
    static constexpr qr6diff::Drop Large{1, 0, 255};
    static qr6diff::Drop Choose(int e, int t) {
        if (e >= t + 200) return Large;
        if (e >= t + 5) return {0, 1, 212};
        return {0, 0, 0};
    }
};

}  // namespace

BOOL diffusion_portraitM2Plain(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return qr6diff::diffuseMulti<TwoDrops>(pdev, height, pso, line, st, dt);
}

BOOL diffusion_portraitM2(_DEVDATA* pdev, LONG height, LONG width, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    // Levels here are strict, so 4 and 199 match >= 5 and >= 200 in Choose; amounts add up: 212 +
    // 43 = 255.
    constexpr qr6diff::DropLevels kLevels{4, 199, 32767, 212, 43, 0, false, true, 32};
    BOOL result;
    if (qr6diff::diffuseMultiFast(kLevels, pdev, height, pso, line, st, dt, result)) return result;
    return diffusion_portraitM2Plain(pdev, height, width, pso, line, st, dt);
}
