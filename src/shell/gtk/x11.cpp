#include "shell/gtk/x11.h"

#include "shell/services/gtk/x11_window.h"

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

std::unique_ptr<X11MoveWatcher> X11MoveWatcher::watch(GtkWindow* window, Callback callback) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return nullptr;
    }
    std::unique_ptr<X11MoveWatcher> watcher(new X11MoveWatcher());
    watcher->m_window = window;
    watcher->m_display = G_OBJECT(gdk_surface_get_display(surface));
    g_object_ref(watcher->m_display);
    watcher->m_xid = gdk_x11_surface_get_xid(surface);
    watcher->m_callback = std::move(callback);
    watcher->m_last = x11_surface_origin(window);
    watcher->m_handler =
        g_signal_connect(watcher->m_display, "xevent", G_CALLBACK(&X11MoveWatcher::on_xevent), watcher.get());
    return watcher;
}

X11MoveWatcher::~X11MoveWatcher() {
    if (m_display != nullptr) {
        g_signal_handler_disconnect(m_display, m_handler);
        g_object_unref(m_display);
    }
}

gboolean X11MoveWatcher::on_xevent(GObject*, gpointer xevent, gpointer data) {
    auto* self = static_cast<X11MoveWatcher*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type == ConfigureNotify && event->xconfigure.window == self->m_xid) {
        // A synthetic ConfigureNotify from the window manager carries root coordinates, a real one
        // coordinates in the frame; asking the server gives the same answer for both.
        auto position = x11_surface_origin(self->m_window);
        if (position && position != self->m_last) {
            self->m_last = position;
            self->m_callback(position->first, position->second);
        }
    }
    return FALSE; // GDK handles the event as usual
}

} // namespace weft::gtk
