#pragma once

// The GTK platforms behind the services (the page menus: gtk_menus.h), and what they share. Internal to
// weft_services_gtk.

#include "shell/backend.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/services/gtk_menus.h"
#include "shell/services/image_service.h"
#include "shell/services/menu_service.h"
#include "shell/services/window_placement.h"
#include "shell/services/window_service.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft::gtk {

// Decodes PNG, JPEG and the other formats gdk-pixbuf reads, up to max_image_pixels.
std::unique_ptr<ImageCodec> make_gdk_image_codec();
// The default display's monitors and pointer.
std::unique_ptr<Screen> make_gtk_screen();

// The window's top-left corner on the screen with the window manager's frame (physical pixels), when the
// window system reports where the window is (X11).
std::optional<PixelPoint> window_outer_position(GtkWindow* window);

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
