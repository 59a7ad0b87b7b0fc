/*
 * Checks the two steps that lead from an OpenGL renderer string to a compositing mode. A table
 * runs gl_driver_of over sample strings, and compositing_for is then checked for each driver kind
 * the table expects.
 */
#include "shell/core/compositing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace weft {
namespace {

TEST(Compositing, SoftwareRasterisersPaintWithoutLayersAndGpusComposite) {
    struct Case {
        std::optional<std::string_view> renderer;
        GlDriver driver;
    };
    // LLVM alone does not mean software: the AMD entry names LLVM 15.0.6 and must still be
    // Hardware, while llvmpipe is Software.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", GlDriver::Software},
        {"softpipe", GlDriver::Software},
        {"Software Rasterizer", GlDriver::Software},
        {"Google SwiftShader", GlDriver::Software},
        {"D3D12 (Microsoft Basic Render Driver)", GlDriver::Software},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", GlDriver::Hardware},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", GlDriver::Hardware},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", GlDriver::Hardware},
        {"virgl (NVIDIA GeForce RTX 3060)",
         GlDriver::Hardware}, // a virtual machine's GPU, drawn by the host's
        {"", GlDriver::Hardware},
        {std::nullopt, GlDriver::None},
    };
    for (const Case& c : cases) {
        // Names the failing renderer, since the cases share one EXPECT; a missing one needs its
        // own label because an empty optional must not be dereferenced.
        SCOPED_TRACE(c.renderer ? std::string(*c.renderer) : "no GL context");
        EXPECT_EQ(gl_driver_of(c.renderer), c.driver);
    }
    EXPECT_EQ(compositing_for(GlDriver::Hardware), Compositing::Accelerated);
    EXPECT_EQ(compositing_for(GlDriver::Software), Compositing::Software);
    EXPECT_EQ(compositing_for(GlDriver::None), Compositing::Software);
}

} // namespace
} // namespace weft
