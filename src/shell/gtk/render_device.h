#pragma once

// Whether the machine has a GPU to render with: a DRM render node (/dev/dri/renderD*), which Mesa's and the
// vendors' GL drivers open, and through which WebKit's web process renders and shares its frames. Without
// one, GL is Mesa's software rasteriser (llvmpipe) in every process.

#include "shell/core/compositing.h"

namespace weft::gtk {

RenderDevice find_render_device();

} // namespace weft::gtk
