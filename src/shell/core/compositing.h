#pragma once

// How a web view composites its page, decided from what the machine's graphics driver is.
//
// With a GPU the engine composites the page's layers on it. Without one (a virtual machine, a remote desktop,
// a display server with no driver of its own) the GL driver is a software rasteriser: the same compositing
// then runs on the CPU through it, and its textures and buffers cost a quarter to a third of the
// application's memory for no gain in speed, so the web view paints without composited layers instead
// (docs/performance.md, "Engine settings").

#include <optional>
#include <string_view>

namespace weft {

enum class GlDriver {
    Hardware, // a GPU's driver (a virtualised GPU too)
    Software, // a rasteriser on the CPU
    None,     // no GL at all
};

enum class Compositing {
    Accelerated, // the engine's default: composited layers on GL
    Software,    // the page painted without composited layers
};

// The driver a GL renderer's name (glGetString(GL_RENDERER)) belongs to; no name means no GL context could be
// made.
GlDriver gl_driver_of(std::optional<std::string_view> renderer);

Compositing compositing_for(GlDriver driver);

} // namespace weft
