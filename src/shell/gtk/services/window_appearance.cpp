/*
 * Sets a window's icon and background and the application's colour scheme, and converts images
 * between RGBA bytes and pixbufs. An icon is checked and wrapped by pixbuf_from, shrunk by
 * pixbuf_fitting, unpacked by pixbuf_rgba and then handed to X11. The background is a CSS provider
 * kept in the window's extras, whereas the theme lives in the GtkSettings object that the whole
 * display shares.
 */
#include "shell/gtk/services/window_parts.h"
#include "shell/gtk/x11.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace weft::gtk {

Result<void> set_window_icon(GtkWindow* window, const ImageResource& icon, const std::string& label) {
    // Window managers show icons small; a large one would not fit in one X request.
    GObjectPtr<GdkPixbuf> fitted = pixbuf_fitting(icon, 256);
    // Empty when pixbuf_from rejects the image's dimensions or byte count, or when scaling fails.
    if (!fitted) {
        return make_error("the icon could not be prepared");
    }
    if (!x11_set_icon(window, pixbuf_rgba(fitted.get()),
                      static_cast<std::uint32_t>(gdk_pixbuf_get_width(fitted.get())),
                      static_cast<std::uint32_t>(gdk_pixbuf_get_height(fitted.get())))) {
        return not_shown("set_icon", label);
    }
    return {};
}

void set_window_background(GtkWindow* window, WindowExtras& x, std::optional<Color> color) {
    // GTK 4 deprecates style contexts, hence the silenced warnings. The provider goes on this
    // window's own context, so other windows keep their background.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
    // The old provider must leave the style context before the extras drop it, since removal needs
    // the same pointer; otherwise providers would pile up with each change of colour.
    if (x.background) {
        gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(x.background.get()));
        x.background.reset();
    }
    if (color) {
        // With channels up to 255 the rule takes at most 57 characters, so it fits with its
        // terminator.
        char css[96];
        std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.4f); }", color->red,
                      color->green, color->blue, color->alpha / 255.0);
        x.background = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(x.background.get(), css, -1);
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(x.background.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

Result<void> set_application_theme(std::optional<Theme> theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return make_error("the display's settings cannot be reached");
    }
    if (theme) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::Dark ? TRUE : FALSE,
                     nullptr);
    } else {
        // Drops the application's override, so the setting follows the desktop again; writing
        // FALSE would instead pin the light variant.
        gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    }
    return {};
}

// Reads the same property that set_application_theme writes, so after a forced dark theme this
// answers Dark as well.
Theme gtk_system_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return Theme::Light;
    }
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
                 nullptr);
    // g_object_get returns a newly allocated string, which this holder takes over.
    GCharPtr name(theme_name);
    bool dark = prefer_dark != FALSE;
    if (name) {
        std::string_view text = name.get();
        dark = dark || text.ends_with("-dark") || text.ends_with("-Dark") || text.ends_with(":dark");
    }
    return dark ? Theme::Dark : Theme::Light;
}

GObjectPtr<GdkPixbuf> pixbuf_from(const ImageResource& image) {
    // The row length passed below is width * 4 as an int, which is why the width is limited to a
    // quarter of G_MAXINT. The byte count must match exactly: a 2 x 2 image needs 16 bytes.
    if (image.width == 0 || image.height == 0 || image.width > G_MAXINT / 4 || image.height > G_MAXINT ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return {};
    }
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the image's lifetime.
    GBytesPtr bytes = GBytesPtr::adopt(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width) * 4));
}

std::vector<std::uint8_t> pixbuf_rgba(GdkPixbuf* pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // The read-only accessor avoids the copy that asking for writable pixels can cause.
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t row = std::size_t(width) * 4;
    std::vector<std::uint8_t> rgba(row * std::size_t(height));
    // Rows in a pixbuf may be padded up to its stride, so each is copied separately to give a
    // result without gaps. Four bytes a pixel are assumed, hence the need for an alpha channel.
    for (int y = 0; y < height; ++y) {
        std::memcpy(rgba.data() + row * std::size_t(y), pixels + std::size_t(stride) * std::size_t(y), row);
    }
    return rgba;
}

GObjectPtr<GdkPixbuf> pixbuf_fitting(const ImageResource& image, int size) {
    GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from(image);
    // The casts rely on pixbuf_from having accepted the dimensions, so the empty check comes
    // first.
    if (!pixbuf || (static_cast<int>(image.width) <= size && static_cast<int>(image.height) <= size)) {
        return pixbuf;
    }
    // The smaller ratio makes both sides fit: 1024 x 512 into 256 gives 0.25, hence 256 x 128. A
    // very thin image, such as 1000 x 1, would round to a height of 0, so each side is kept at 1
    // or more.
    double factor = std::min(double(size) / image.width, double(size) / image.height);
    int width = std::max(1, static_cast<int>(std::lround(image.width * factor)));
    int height = std::max(1, static_cast<int>(std::lround(image.height * factor)));
    return GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR));
}

} // namespace weft::gtk
