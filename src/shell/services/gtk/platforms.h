#pragma once

// The GTK platforms behind the services, and what they share. Internal to weft_services_gtk.

#include "shell/gtk/glib_ptr.h"
#include "shell/services/gtk/gtk_services.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <optional>
#include <string>

namespace weft::gtk {

std::unique_ptr<WindowPlatform> make_gtk_window_platform(const ShellAccess& access,
                                                         const AppDefinition& definition);
std::unique_ptr<WebviewPlatform> make_gtk_webview_platform(const ShellAccess& access);
std::unique_ptr<MenuPlatform> make_gtk_menu_platform(const ShellAccess& access);

// The window's scale factor: its surface's once realized, else the widget's.
int window_scale(GtkWindow* window);

// "dark" when GTK's settings ask for the dark variant or name a dark theme, else "light".
Theme gtk_system_theme();

// A pixbuf holding a copy of the image's pixels.
GObjectPtr<GdkPixbuf> pixbuf_from(const ImageResource& image);
// The image scaled down (keeping its proportions) to fit in size x size pixels; unchanged when it fits.
GObjectPtr<GdkPixbuf> pixbuf_fitting(const ImageResource& image, int size);

} // namespace weft::gtk
