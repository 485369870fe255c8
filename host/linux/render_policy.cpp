/*
 * Collects facts from the environment and the kernel's device files into a probe, then decides
 * from that probe alone, so the decision itself touches no system state.
 */
#include "host/linux/render_policy.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace gridlark::host {
namespace {

// Render nodes that are no GPU: the virtual GEM provider and the virtual display driver.
constexpr std::string_view kNotAGpu[] = {"vgem", "vkms"};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool softwareRendering(const RenderProbe& probe) {
    const std::string& forced = probe.libglAlwaysSoftware;
    // The comparison is exact: "1" and even "no" force software, whatever the drivers are.
    if (!forced.empty() && forced != "0" && forced != "false") return true;
    if (probe.galliumDriver == "llvmpipe" || probe.galliumDriver == "softpipe") return true;
    // One GPU driver is enough: "vgem" with "i915" gives false, while an empty list gives true.
    return std::none_of(probe.renderDrivers.begin(), probe.renderDrivers.end(),
                        [](const std::string& driver) {
                            return !driver.empty() &&
                                   std::find(std::begin(kNotAGpu), std::end(kNotAGpu), driver) ==
                                       std::end(kNotAGpu);
                        });
}

RenderProbe probeRendering() {
    namespace fs = std::filesystem;
    RenderProbe probe;
    probe.libglAlwaysSoftware = env("LIBGL_ALWAYS_SOFTWARE");
    probe.galliumDriver = env("GALLIUM_DRIVER");
    std::error_code error;
    // Passing the error code makes a missing /dev/dri an empty loop instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) != 0) continue;
        const fs::path driver =
            fs::read_symlink(fs::path("/sys/class/drm") / name / "device" / "driver", error);
        // Each read_symlink call resets the error, so a failure marks only its own node, as an
        // empty name that softwareRendering does not count as a GPU.
        probe.renderDrivers.push_back(error ? std::string() : driver.filename().string());
    }
    return probe;
}

}  // namespace gridlark::host
