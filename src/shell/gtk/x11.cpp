#include "shell/gtk/x11.h"

#include <gdk/x11/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace weft::gtk {

namespace {

struct X11Surface {
    Display* display;
    ::Window xid;
};

std::optional<X11Surface> x11_surface(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
        return std::nullopt;
    }
    GdkDisplay* display = gdk_surface_get_display(surface);
    return X11Surface{gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface)};
}

} // namespace

void set_x11_window_icon(GtkWindow* window, const RgbaImage& icon) {
    auto surface = x11_surface(window);
    std::size_t pixel_count = std::size_t{icon.width} * icon.height;
    if (!surface || pixel_count == 0 || icon.pixels.size() < pixel_count * 4) {
        return;
    }
    // _NET_WM_ICON: width, height, then non-premultiplied ARGB pixels, each item a CARDINAL that Xlib takes
    // as a long.
    std::vector<unsigned long> data;
    data.reserve(2 + pixel_count);
    data.push_back(icon.width);
    data.push_back(icon.height);
    for (std::size_t i = 0; i < pixel_count; ++i) {
        const std::uint8_t* p = &icon.pixels[i * 4];
        data.push_back((static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                       (static_cast<unsigned long>(p[1]) << 8) | static_cast<unsigned long>(p[2]));
    }
    Atom net_wm_icon = XInternAtom(surface->display, "_NET_WM_ICON", False);
    XChangeProperty(surface->display, surface->xid, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(surface->display);
}

void set_x11_skip_taskbar(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
        gdk_x11_surface_set_skip_taskbar_hint(GDK_X11_SURFACE(surface), TRUE);
    }
}

std::optional<std::pair<int, int>> x11_window_position(GtkWindow* window) {
    auto surface = x11_surface(window);
    if (!surface) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    ::Window child = 0;
    ::Window root = DefaultRootWindow(surface->display);
    if (!XTranslateCoordinates(surface->display, surface->xid, root, 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    return std::pair{x, y};
}

void set_x11_window_state(GtkWindow* window, const char* state, bool on) {
    auto surface = x11_surface(window);
    if (!surface) {
        return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = surface->xid;
    event.xclient.message_type = XInternAtom(surface->display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(surface->display, state, False));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1; // source: an application
    XSendEvent(surface->display, DefaultRootWindow(surface->display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(surface->display);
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
    watcher->m_last = x11_window_position(window);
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
        auto position = x11_window_position(self->m_window);
        if (position && position != self->m_last) {
            self->m_last = position;
            self->m_callback(position->first, position->second);
        }
    }
    return FALSE; // GDK handles the event as usual
}

} // namespace weft::gtk
