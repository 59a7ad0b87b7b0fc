/*
 * Decodes images with gdk-pixbuf into RGBA with straight alpha, from memory or from a file. A file
 * is checked for type and size, read whole and passed to the in-memory path. There the bytes go
 * piece by piece to a loader, whose size callback can stop the work before the pixels are
 * allocated. The loader and the announced size are local to each call, so the codec keeps no state
 * between images.
 */
#include "shell/gtk/services/platforms.h"

#include "shell/gtk/glib_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>

namespace weft::gtk {

namespace {

// Encoded images are read from files of at most this size.
constexpr gsize max_image_file_bytes = gsize{256} * 1024 * 1024;
// The loader is fed in pieces of this size, so that an image announcing too large a size is given up
// before it is decoded.
constexpr std::size_t chunk_bytes = 64 * 1024;

struct Announced {
    int width = 0;
    int height = 0;
    bool too_large = false;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* announced = static_cast<Announced*>(data);
    announced->width = width;
    announced->height = height;
    // The signs are tested first, so the casts see positive numbers only. The product needs 64
    // bits: 70000 by 70000 is 4,900,000,000, more than a 32-bit int can hold.
    announced->too_large =
        width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_image_pixels;
    if (announced->too_large) {
        // A size of nothing makes the format's loader stop here, before it allocates the pixels.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

// Other colour spaces and sample depths are refused before the conversion. The FALSE passed to
// gdk_pixbuf_add_alpha turns off its colour key, so the zeros after it do not make black
// transparent; pixels that had no alpha become opaque.
Result<std::shared_ptr<ImageResource>> rgba_of(GdkPixbuf* decoded) {
    if (gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(decoded) != 8) {
        return make_error("the image has a pixel format that cannot be read");
    }
    // Straight alpha, 8 bits per channel: gdk-pixbuf's own form, with an alpha channel added when missing.
    auto with_alpha = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!with_alpha) {
        return make_error("the image could not be converted to RGBA");
    }
    return image_from_rgba(pixbuf_rgba(with_alpha.get()),
                           static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha.get())),
                           static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha.get())));
}

class GdkImageCodec final : public ImageCodec {
public:
    Result<std::shared_ptr<ImageResource>> decode(std::span<const std::uint8_t> bytes) override {
        if (bytes.empty()) {
            return make_error("the image data is empty");
        }
        auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
        Announced announced;
        gulong handler =
            g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &announced);
        GErrorHolder error;
        bool written = true;
        // Stops at the end of the data, at the first failed write or once the size is refused. An
        // input of 150,000 bytes goes in as 65,536, 65,536 and 18,928.
        for (std::size_t offset = 0; offset < bytes.size() && written && !announced.too_large;
             offset += chunk_bytes) {
            std::size_t length = std::min(chunk_bytes, bytes.size() - offset);
            written =
                gdk_pixbuf_loader_write(loader.get(), bytes.data() + offset, length, error.out()) != FALSE;
        }
        GErrorHolder close_error;
        // A loader must be closed before its last reference goes, even after a failure. Closing
        // also reports data that ends too early, and can still announce the size of a short input,
        // so the handler is disconnected only afterwards. The separate error holder keeps the
        // message of a failed write.
        bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out()) != FALSE;
        g_signal_handler_disconnect(loader.get(), handler);
        // Tested before the loader's own errors, because refusing the size can make the loader
        // fail too, and its message would hide the reason.
        if (announced.too_large) {
            return make_error("the image is larger than " + std::to_string(max_image_pixels) + " pixels");
        }
        if (!written) {
            return make_error("the image could not be decoded: " + error.message());
        }
        if (!closed) {
            return make_error("the image could not be decoded: " + close_error.message());
        }
        // The pixbuf belongs to the loader, so it is converted before the loader is released on
        // return.
        GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (decoded == nullptr) {
            return make_error("the image could not be decoded");
        }
        return rgba_of(decoded);
    }

    Result<std::shared_ptr<ImageResource>> decode_file(const std::string& path) override {
        auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
        GErrorHolder error;
        auto info = GObjectPtr<GFileInfo>::adopt(
            g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                              G_FILE_QUERY_INFO_NONE, nullptr, error.out()));
        if (!info) {
            return make_error("cannot read the image file " + path + ": " + error.message());
        }
        // Symbolic links are followed by the query, so a link to a regular file passes, while a
        // directory or a pipe is refused before any read.
        if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) {
            return make_error("cannot read the image file " + path + ": it is not a regular file");
        }
        // A file of exactly 256 MiB is still accepted.
        if (g_file_info_get_size(info.get()) > static_cast<goffset>(max_image_file_bytes)) {
            return make_error("cannot read the image file " + path + ": it is larger than 256 MiB");
        }
        char* contents = nullptr;
        gsize length = 0;
        if (!g_file_load_contents(file.get(), nullptr, &contents, &length, nullptr, error.out())) {
            return make_error("cannot read the image file " + path + ": " + error.message());
        }
        // Frees the buffer after decode has returned; the span only borrows it.
        GCharPtr owned(contents);
        return decode(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(owned.get()), length));
    }
};

} // namespace

std::unique_ptr<ImageCodec> make_gdk_image_codec() {
    return std::make_unique<GdkImageCodec>();
}

} // namespace weft::gtk
