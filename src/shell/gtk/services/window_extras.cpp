#include "shell/gtk/services/window_parts.h"
#include "shell/gtk/x11.h"

#include <algorithm>
#include <cmath>

namespace weft::gtk {

namespace {

// What the native window of a GtkWindow keeps, while it lives.
WindowExtras* extras_of(GtkWindow* window) {
    GtkNativeWindow* native = GtkNativeWindow::of(window);
    return native != nullptr ? &native->extras() : nullptr;
}

void assert_max_hint(GtkWindow* window, const WindowExtras& x) {
    std::optional<std::pair<int, int>> physical;
    if (x.max_window) {
        physical = std::pair{x.max_window->first * x.scale, x.max_window->second * x.scale};
    }
    x11_set_max_size(window, physical);
}

// GDK writes WM_NORMAL_HINTS (without a maximum) each time it lays the toplevel out: the maximum is
// written again once it is done, and the size GTK asks for is kept within it.
void on_compute_size(GdkToplevel*, GdkToplevelSize* size, gpointer data) {
    auto* window = static_cast<GtkWindow*>(data);
    WindowExtras* x = extras_of(window);
    if (x == nullptr || !x->max_window) {
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    if (width > x->max_window->first || height > x->max_window->second) {
        gdk_toplevel_size_set_size(size, std::min(width, x->max_window->first),
                                   std::min(height, x->max_window->second));
    }
    if (!x->hints_pending) {
        x->hints_pending = true;
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                GtkWindow* window = static_cast<GObjectPtr<GtkWindow>*>(data)->get();
                if (WindowExtras* extras = extras_of(window)) {
                    extras->hints_pending = false;
                    assert_max_hint(window, *extras);
                }
                return G_SOURCE_REMOVE;
            },
            new GObjectPtr<GtkWindow>(GObjectPtr<GtkWindow>::retain(window)),
            [](gpointer data) { delete static_cast<GObjectPtr<GtkWindow>*>(data); });
    }
}

} // namespace

void forget_compute_size(WindowExtras& x) {
    if (x.compute_size_surface != nullptr) {
        g_signal_handler_disconnect(x.compute_size_surface, x.compute_size_handler);
        g_object_remove_weak_pointer(G_OBJECT(x.compute_size_surface),
                                     reinterpret_cast<gpointer*>(&x.compute_size_surface));
        x.compute_size_surface = nullptr;
    }
}

void apply_functions(GtkWindow* window, const WindowExtras& x) {
    x11_set_motif_functions(window, gtk_window_get_resizable(window) != FALSE, x.minimizable, x.maximizable,
                            gtk_window_get_deletable(window) != FALSE);
}

void apply_cursor(GtkWindow* window, GtkWidget* content, const WindowExtras& x) {
    const char* name = x.cursor_visible ? x.cursor.c_str() : "none";
    gtk_widget_set_cursor_from_name(GTK_WIDGET(window), name);
    gtk_widget_set_cursor_from_name(content, name);
}

// The minimum goes on the content area as its size request (a window is never smaller than what it
// holds). GTK 4 has no maximum: the toplevel's computed size is clamped, and the window manager is told in
// WM_NORMAL_HINTS.
void apply_limits(GtkWindow* window, GtkWidget* content, WindowExtras& x) {
    gtk_widget_set_size_request(content, x.min_width ? clamp_pixels(std::llround(*x.min_width)) : -1,
                                x.min_height ? clamp_pixels(std::llround(*x.min_height)) : -1);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface != nullptr && GDK_IS_TOPLEVEL(surface) && x.compute_size_surface != surface) {
        forget_compute_size(x);
        x.compute_size_surface = surface;
        g_object_add_weak_pointer(G_OBJECT(surface), reinterpret_cast<gpointer*>(&x.compute_size_surface));
        x.compute_size_handler =
            g_signal_connect_after(surface, "compute-size", G_CALLBACK(&on_compute_size), window);
    }
    auto [extra_width, extra_height] = chrome_size(window, content);
    x.scale = window_scale(window);
    x.max_window.reset();
    if (x.max_width || x.max_height) {
        x.max_window =
            std::pair{x.max_width ? clamp_pixels(std::llround(*x.max_width)) + extra_width : 1000000,
                      x.max_height ? clamp_pixels(std::llround(*x.max_height)) + extra_height : 1000000};
    }
    assert_max_hint(window, x);
    // A window larger than its new maximum shrinks to it.
    if (x.max_window) {
        int width = gtk_widget_get_width(GTK_WIDGET(window));
        int height = gtk_widget_get_height(GTK_WIDGET(window));
        if (width > x.max_window->first || height > x.max_window->second) {
            gtk_window_set_default_size(window, std::min(width, x.max_window->first),
                                        std::min(height, x.max_window->second));
        }
    }
}

} // namespace weft::gtk
