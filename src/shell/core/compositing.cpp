#include "shell/core/compositing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace weft {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

GlDriver gl_driver_of(std::optional<std::string_view> renderer) {
    if (!renderer) {
        return GlDriver::None;
    }
    // Mesa's rasterisers (llvmpipe, softpipe, the classic swrast), Google's SwiftShader and the rasteriser a
    // Windows host hands to a Linux guest (WSL's "D3D12 (Microsoft Basic Render Driver)").
    static constexpr std::array<std::string_view, 6> software = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver"};
    const std::string name = lower(*renderer);
    for (std::string_view word : software) {
        if (name.find(word) != std::string::npos) {
            return GlDriver::Software;
        }
    }
    return GlDriver::Hardware;
}

Compositing compositing_for(GlDriver driver) {
    return driver == GlDriver::Hardware ? Compositing::Accelerated : Compositing::Software;
}

} // namespace weft
