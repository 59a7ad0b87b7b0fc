/*
 * Reads the renderer name through a short-lived GL context and leaves the verdict to
 * gl_driver_of(), which gets nullopt when the display, the context or the name cannot be had.
 */
#include "shell/gtk/gl_driver.h"

#include "shell/gtk/glib_ptr.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace weft::gtk {

GlDriver probe_gl_driver() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return gl_driver_of(std::nullopt);
    }
    GErrorHolder error;
    auto context = GObjectPtr<GdkGLContext>::adopt(gdk_display_create_gl_context(display, error.out()));
    if (!context || !gdk_gl_context_realize(context.get(), error.out())) {
        return gl_driver_of(std::nullopt);
    }
    gdk_gl_context_make_current(context.get());
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Copied while the context is still current: GL owns the string, and the context goes at
    // return.
    std::optional<std::string> renderer = name != nullptr ? std::optional<std::string>(name) : std::nullopt;
    gdk_gl_context_clear_current();
    return gl_driver_of(renderer);
}

} // namespace weft::gtk
