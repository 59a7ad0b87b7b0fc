/*
 * Searches /dev/dri for a name such as renderD128; a directory that cannot be opened gives an
 * empty range, hence Absent.
 */
#include "shell/gtk/render_device.h"

#include <filesystem>
#include <system_error>

namespace weft::gtk {

RenderDevice find_render_device() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) {
            return RenderDevice::Present;
        }
    }
    return RenderDevice::Absent;
}

} // namespace weft::gtk
