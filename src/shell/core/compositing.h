#pragma once

// How the window and its web views draw, decided by whether the machine has a GPU to render with.
//
// With one, the engine composites the page's layers on it and the toolkit draws the window with GL. Without
// one (a virtual machine, a remote desktop, a display server with no driver of its own) GL is a software
// rasteriser: the same compositing then runs on the CPU through it, and its textures, buffers and shaders
// cost a quarter to a third of the application's memory for no gain in speed, so the page is painted without
// composited layers and the window drawn without GL (docs/performance.md, "Engine settings").

namespace weft {

enum class RenderDevice {
    Present, // a GPU the graphics driver renders on
    Absent,  // none: GL, where there is any, is a rasteriser on the CPU
};

enum class Compositing {
    Accelerated, // the engine's and the toolkit's default: GL
    Software,    // the page painted without composited layers, the window without GL
};

constexpr Compositing compositing_for(RenderDevice device) {
    return device == RenderDevice::Present ? Compositing::Accelerated : Compositing::Software;
}

} // namespace weft
