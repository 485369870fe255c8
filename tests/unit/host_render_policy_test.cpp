// Which machines draw the page in software: a GPU's render node keeps WebKit's compositing;
// no render node, only virtual ones, or Mesa told to use its software renderer turn it off.

#include "host/linux/render_policy.hpp"

#include <gtest/gtest.h>

namespace gridlark::host {
namespace {

TEST(RenderPolicy, SoftwareRenderingIsChosenWhereOpenGlWouldRunOnTheCpu) {
    struct Case {
        const char* what;
        RenderProbe probe;
        bool software;
    };
    const Case cases[] = {
        {"no render node (no GPU, Xvfb, many remote desktops)", {}, true},
        {"an Intel GPU", {{"i915"}, "", ""}, false},
        {"an AMD GPU", {{"amdgpu"}, "", ""}, false},
        {"a virtual machine's GPU", {{"virtio_gpu"}, "", ""}, false},
        {"only the virtual GEM provider", {{"vgem"}, "", ""}, true},
        {"a virtual display beside a GPU", {{"vkms", "nouveau"}, "", ""}, false},
        {"a render node whose driver could not be read", {{""}, "", ""}, true},
        {"Mesa told to render in software", {{"i915"}, "1", ""}, true},
        {"Mesa's software switch set off", {{"i915"}, "0", ""}, false},
        {"Mesa's llvmpipe chosen", {{"amdgpu"}, "", "llvmpipe"}, true},
        {"Mesa's softpipe chosen", {{"amdgpu"}, "", "softpipe"}, true},
        {"another Gallium driver chosen", {{"amdgpu"}, "", "radeonsi"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(softwareRendering(c.probe), c.software);
    }
}

}  // namespace
}  // namespace gridlark::host
