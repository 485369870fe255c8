#pragma once
// Whether the machine draws with a real GPU. WebKitGTK composites the page through OpenGL; where
// OpenGL is emulated on the CPU (Mesa's llvmpipe or softpipe: machines without a GPU, most
// virtual machines and many remote desktops), compositing redraws the whole window in software
// at every frame, and the web view costs far less when it paints only what changed, without
// compositing. A real GPU keeps WebKit's own choice.

#include <string>
#include <string_view>
#include <vector>

namespace gridlark::host {

struct RenderProbe {
    // The kernel drivers behind the machine's DRM render nodes (/dev/dri/renderD*), e.g.
    // "i915", "amdgpu", "nouveau", "virtio_gpu"; empty when there is none.
    std::vector<std::string> renderDrivers;
    std::string libglAlwaysSoftware;  // $LIBGL_ALWAYS_SOFTWARE
    std::string galliumDriver;        // $GALLIUM_DRIVER
};

// True when OpenGL would run on the CPU: no render node of a GPU driver, or Mesa told to use
// its software renderer.
bool softwareRendering(const RenderProbe& probe);

// The probe of this machine.
RenderProbe probeRendering();

}  // namespace gridlark::host
