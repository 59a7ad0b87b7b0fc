#pragma once

// The machine's GL driver, as the display's own GL context names it. The web process renders through the
// same driver (the same Mesa or vendor library on the same display), so the UI process can ask once, before
// its first web view is made.

#include "shell/core/compositing.h"

namespace weft::gtk {

// Needs an open display (after gtk_init). Makes and drops one GL context of the display's.
GlDriver probe_gl_driver();

} // namespace weft::gtk
