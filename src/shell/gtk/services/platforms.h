#pragma once

// The GTK platforms behind the services, and what they share. Internal to weft_services_gtk.

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/services/gtk_services.h"
#include "shell/services/window_placement.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft::gtk {

// The window platform, with what the shell asks of it while it makes a window.
class GtkWindowPlatform : public WindowPlatform {
public:
    // Before the window is first mapped (it is realized): tells the window manager what the record asks
    // beyond GTK's own switches (the functions it offers, whether it takes the focus).
    virtual void prepare_window(GtkWindow* window, const WindowDefinition& definition) = 0;
    // Once the window manager has mapped it and GTK has laid it out: its largest size, and where it goes.
    virtual void place_window(const std::string& label, const WindowDefinition& definition) = 0;
};

std::unique_ptr<GtkWindowPlatform> make_gtk_window_platform(const ShellAccess& access,
                                                            const AppDefinition& definition);

// The window's top-left corner on the screen with the window manager's frame (physical pixels), when the
// window system reports where the window is (X11).
std::optional<PixelPoint> window_outer_position(GtkWindow* window);
std::unique_ptr<WebviewPlatform> make_gtk_webview_platform(const ShellAccess& access);
std::unique_ptr<MenuPlatform> make_gtk_menu_platform(const ShellAccess& access);

// The window's scale factor: its surface's once realized, else the widget's.
int window_scale(GtkWindow* window);

// "dark" when GTK's settings ask for the dark variant or name a dark theme, else "light".
Theme gtk_system_theme();

// A pixbuf holding a copy of the image's pixels.
GObjectPtr<GdkPixbuf> pixbuf_from(const ImageResource& image);
// The pixels of a pixbuf with an alpha channel and 8 bits a sample, as straight-alpha RGBA rows.
std::vector<std::uint8_t> pixbuf_rgba(GdkPixbuf* pixbuf);
// The image scaled down (keeping its proportions) to fit in size x size pixels; unchanged when it fits.
GObjectPtr<GdkPixbuf> pixbuf_fitting(const ImageResource& image, int size);

} // namespace weft::gtk
