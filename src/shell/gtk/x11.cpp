#include "shell/gtk/x11.h"

#include "shell/gtk/services/x11_window.h"

#include <gdk/x11/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace weft::gtk {

void set_x11_skip_taskbar(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
        gdk_x11_surface_set_skip_taskbar_hint(GDK_X11_SURFACE(surface), TRUE);
    }
}

std::uint32_t x11_server_time(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return GDK_CURRENT_TIME;
    }
    return gdk_x11_get_server_time(GDK_X11_SURFACE(surface));
}

std::unique_ptr<X11WindowWatcher> X11WindowWatcher::watch(GtkWindow* window, Handlers handlers) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return nullptr;
    }
    std::unique_ptr<X11WindowWatcher> watcher(new X11WindowWatcher());
    GdkDisplay* display = gdk_surface_get_display(surface);
    watcher->m_xid = gdk_x11_surface_get_xid(surface);
    watcher->m_frame_extents_atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
    watcher->m_handlers = std::move(handlers);
    watcher->m_last = watcher->m_handlers.position();
    watcher->m_signals.connect(display, "xevent", G_CALLBACK(&X11WindowWatcher::on_xevent), watcher.get());
    return watcher;
}

X11WindowWatcher::~X11WindowWatcher() = default;

gboolean X11WindowWatcher::on_xevent(GObject*, gpointer xevent, gpointer data) {
    auto* self = static_cast<X11WindowWatcher*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if (event->xany.window != self->m_xid) {
        return FALSE;
    }
    bool may_have_moved = false;
    switch (event->type) {
    case MapNotify:
        if (!self->m_mapped) {
            self->m_mapped = true;
            if (self->m_handlers.mapped) {
                self->m_handlers.mapped();
            }
        }
        may_have_moved = true;
        break;
    case ConfigureNotify:
    case ReparentNotify:
        may_have_moved = true;
        break;
    case PropertyNotify:
        may_have_moved = event->xproperty.atom == self->m_frame_extents_atom;
        break;
    default:
        break;
    }
    if (may_have_moved) {
        // A synthetic ConfigureNotify from the window manager carries root coordinates, a real one
        // coordinates in the frame; asking the server gives the same answer for both.
        auto position = self->m_handlers.position();
        if (position && position != self->m_last) {
            self->m_last = position;
            self->m_handlers.moved(position->first, position->second);
        }
    }
    return FALSE; // GDK handles the event as usual
}

} // namespace weft::gtk
