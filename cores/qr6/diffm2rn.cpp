// Multi-drop error diffusion with small and large drops.
#include "diffm.h"
#include "diffsn.h"

namespace {

struct TwoDrops {
    static constexpr qr6diff::Drop Large{1, 0, 255};
    static qr6diff::Drop Choose(int e, int t) {
        if (e >= t + 200) return Large;
        if (e >= t + 5) return {0, 1, 212};
        return {0, 0, 0};
    }
};

}  // namespace

BOOL diffusion_portraitM2(_DEVDATA* pdev, LONG height, LONG /*width*/, _SURFOBJ* pso, int line, LONG st, LONG dt) {
    return qr6diff::diffuseMulti<TwoDrops>(pdev, height, pso, line, st, dt);
}
