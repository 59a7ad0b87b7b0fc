#pragma once

// The service "image": images that pages hold as resources (ImageResource in the resource table), owned by
// the requesting web view and released by "plugin:resources|close", with the web view, or at exit.
//
// Commands and their arguments (members of the JSON payload) and answers:
//   new         rgba (array of byte values), width, height (unsigned 32-bit) -> resource id
//               the pixels are 8-bit straight-alpha RGBA, rows top to bottom: width * height * 4 values
//   from_bytes  bytes (array of byte values of an encoded image: PNG, JPEG, ...) -> resource id
//   from_path   path (string, a file holding an encoded image)                 -> resource id
//   rgba        rid (resource id)                                              -> the pixels, as raw bytes
//   size        rid                                                            -> {"width", "height"}
//
// Other services take images in the same forms through image_from_value.

#include "base/result.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace weft {

// Decodes encoded images into RGBA pixels. Thread-safe: calls may come from any thread.
class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    virtual Result<std::shared_ptr<ImageResource>> decode(std::span<const std::uint8_t> bytes) = 0;
    virtual Result<std::shared_ptr<ImageResource>> decode_file(const std::string& path) = 0;
};

// The largest image that pages may make or decode, in pixels (width times height): 16384 x 16384.
inline constexpr std::uint64_t max_image_pixels = std::uint64_t{16384} * 16384;

// An image made from pixels: fails unless rgba holds exactly width * height * 4 bytes, both sides are not
// zero and the image is no larger than max_image_pixels.
Result<std::shared_ptr<ImageResource>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height);

// An image as a page gives one: a resource id (number) of an image it holds; an encoded image as an array
// of byte values; a file path (string); or {"rgba": [...], "width": w, "height": h}. Errors are reasons for
// invalid_args_text, or the codec's own text.
Result<std::shared_ptr<const ImageResource>> image_from_value(const json::value& value, ImageCodec& codec,
                                                              const ResourceTable& resources,
                                                              std::string_view webview_label,
                                                              std::string_view window_label);

// Reads the image argument key of an invocation with image_from_value; null or absent is nullptr.
Result<std::shared_ptr<const ImageResource>> optional_image_argument(const Invocation& invocation,
                                                                     std::string_view key, ImageCodec& codec,
                                                                     const ResourceTable& resources);

// The image a page holds under an id: "resource id <id> is not an image" when the resource is of another
// kind, "resource id <id> not found" when there is none.
Result<std::shared_ptr<const ImageResource>> find_image(const ResourceTable& resources, ResourceId id,
                                                        std::string_view webview_label,
                                                        std::string_view window_label);

// codec and resources must outlive the service.
std::unique_ptr<Service> make_image_service(ImageCodec& codec, ResourceTable& resources);

} // namespace weft
