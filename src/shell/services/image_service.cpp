#include "shell/services/image_service.h"

#include "shell/services/platform_command.h"

namespace weft {

Result<std::shared_ptr<ImageResource>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height) {
    if (width == 0 || height == 0) {
        return make_error("an image needs a width and a height of at least 1");
    }
    std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > max_image_pixels) {
        return make_error("the image is larger than " + std::to_string(max_image_pixels) + " pixels");
    }
    if (rgba.size() != pixels * 4) {
        return make_error("the image data holds " + std::to_string(rgba.size()) + " bytes; " +
                          std::to_string(width) + " x " + std::to_string(height) + " RGBA pixels need " +
                          std::to_string(pixels * 4));
    }
    auto image = std::make_shared<ImageResource>();
    image->rgba = std::move(rgba);
    image->width = width;
    image->height = height;
    return image;
}

Result<std::vector<std::uint8_t>> parse_byte_array(const json::value& value) {
    const json::array* items = value.if_array();
    if (items == nullptr) {
        return make_error("expected an array of byte values");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(items->size());
    for (const json::value& item : *items) {
        if (item.is_uint64() && item.get_uint64() <= 255) {
            bytes.push_back(static_cast<std::uint8_t>(item.get_uint64()));
        } else if (item.is_int64() && item.get_int64() >= 0 && item.get_int64() <= 255) {
            bytes.push_back(static_cast<std::uint8_t>(item.get_int64()));
        } else {
            return make_error("expected an array of byte values");
        }
    }
    return bytes;
}

Result<std::shared_ptr<const ImageResource>> find_image(const ResourceTable& resources, ResourceId id,
                                                        std::string_view webview_label,
                                                        std::string_view window_label) {
    std::shared_ptr<Resource> resource = resources.find(id, webview_label, window_label);
    if (!resource) {
        return make_error("resource id " + std::to_string(id) + " not found");
    }
    auto image = std::dynamic_pointer_cast<const ImageResource>(resource);
    if (!image) {
        return make_error("resource id " + std::to_string(id) + " is not an image");
    }
    return image;
}

namespace {

Result<std::uint32_t> u32_member(const json::object& object, std::string_view key) {
    const json::value* member = object.if_contains(json::string_view(key.data(), key.size()));
    auto number = member != nullptr ? parse_integer(*member) : Result<std::int64_t>(make_error(""));
    if (!number || *number < 0 || *number > 0xffffffffLL) {
        return make_error("expected `" + std::string(key) + "` as an unsigned 32-bit integer");
    }
    return static_cast<std::uint32_t>(*number);
}

// form_error tells errors in the value's form (reported as invalid arguments) from the codec's and the
// resource table's, which are reported as they are.
Result<std::shared_ptr<const ImageResource>> image_from(const json::value& value, ImageCodec& codec,
                                                        const ResourceTable& resources,
                                                        std::string_view webview_label,
                                                        std::string_view window_label, bool& form_error) {
    form_error = false;
    if (value.is_number()) {
        auto id = parse_integer(value);
        if (!id || *id < 0 || *id > 0xffffffffLL) {
            form_error = true;
            return make_error("expected an image resource id");
        }
        return find_image(resources, static_cast<ResourceId>(*id), webview_label, window_label);
    }
    if (value.is_array()) {
        auto bytes = parse_byte_array(value);
        if (!bytes) {
            form_error = true;
            return std::move(bytes).error();
        }
        auto decoded = codec.decode(*bytes);
        if (!decoded) {
            return std::move(decoded).error();
        }
        return std::shared_ptr<const ImageResource>(std::move(decoded).value());
    }
    if (const json::string* path = value.if_string()) {
        auto decoded = codec.decode_file(std::string(path->data(), path->size()));
        if (!decoded) {
            return std::move(decoded).error();
        }
        return std::shared_ptr<const ImageResource>(std::move(decoded).value());
    }
    if (const json::object* object = value.if_object()) {
        const json::value* rgba = object->if_contains("rgba");
        auto bytes = rgba != nullptr ? parse_byte_array(*rgba)
                                     : Result<std::vector<std::uint8_t>>(make_error("missing `rgba`"));
        if (!bytes) {
            form_error = true;
            return make_error(rgba != nullptr ? "expected `rgba` as an array of byte values"
                                              : "missing `rgba`");
        }
        auto width = u32_member(*object, "width");
        auto height = u32_member(*object, "height");
        if (!width || !height) {
            form_error = true;
            return !width ? std::move(width).error() : std::move(height).error();
        }
        auto image = image_from_rgba(std::move(bytes).value(), *width, *height);
        if (!image) {
            return std::move(image).error();
        }
        return std::shared_ptr<const ImageResource>(std::move(image).value());
    }
    form_error = true;
    return make_error("expected an image: a resource id, an array of encoded bytes, a path or "
                      "{\"rgba\", \"width\", \"height\"}");
}

} // namespace

Result<std::shared_ptr<const ImageResource>> image_from_value(const json::value& value, ImageCodec& codec,
                                                              const ResourceTable& resources,
                                                              std::string_view webview_label,
                                                              std::string_view window_label) {
    bool form_error = false;
    return image_from(value, codec, resources, webview_label, window_label, form_error);
}

Result<std::shared_ptr<const ImageResource>> optional_image_argument(const Invocation& invocation,
                                                                     std::string_view key, ImageCodec& codec,
                                                                     const ResourceTable& resources) {
    auto value = optional_argument(invocation, key);
    if (!value) {
        return std::move(value).error();
    }
    if (*value == nullptr) {
        return std::shared_ptr<const ImageResource>();
    }
    bool form_error = false;
    auto image =
        image_from(**value, codec, resources, invocation.webview_label, invocation.window_label, form_error);
    if (!image && form_error) {
        return make_error(invalid_args_text(invocation.command, key, image.error().message));
    }
    return image;
}

namespace {

class ImageService final : public Service {
public:
    ImageService(ImageCodec& codec, ResourceTable& resources) : m_codec(codec), m_resources(resources) {}

    std::string_view name() const override { return "image"; }

    Claim handle(Invocation& invocation) override {
        const std::string& command = invocation.command;
        if (command == "new") {
            answer_with(invocation, make_new(invocation));
        } else if (command == "from_bytes") {
            answer_with(invocation, from_bytes(invocation));
        } else if (command == "from_path") {
            answer_with(invocation, from_path(invocation));
        } else if (command == "rgba") {
            auto image = image_argument(invocation);
            if (!image) {
                invocation.answer(BridgeReply::fail_text(image.error().message));
            } else {
                invocation.answer(BridgeReply::ok_raw((*image)->rgba));
            }
        } else if (command == "size") {
            auto image = image_argument(invocation);
            answer_with(invocation, image ? Result<json::value>(json::object{{"width", (*image)->width},
                                                                             {"height", (*image)->height}})
                                          : Result<json::value>(image.error()));
        } else {
            return Claim::NotClaimed;
        }
        return Claim::Claimed;
    }

private:
    Result<json::value> add(const Invocation& invocation, std::shared_ptr<ImageResource> image) {
        auto id = m_resources.add(ResourceOwner::webview(invocation.webview_label), std::move(image));
        if (!id) {
            return std::move(id).error();
        }
        return json::value(*id);
    }

    Result<std::vector<std::uint8_t>> bytes_argument(const Invocation& invocation, std::string_view key) {
        auto value = argument(invocation, key);
        if (!value) {
            return std::move(value).error();
        }
        auto bytes = parse_byte_array(**value);
        if (!bytes) {
            return make_error(invalid_args_text(invocation.command, key, bytes.error().message));
        }
        return bytes;
    }

    Result<json::value> make_new(const Invocation& invocation) {
        auto rgba = bytes_argument(invocation, "rgba");
        if (!rgba) {
            return std::move(rgba).error();
        }
        auto width = u32_argument(invocation, "width");
        if (!width) {
            return std::move(width).error();
        }
        auto height = u32_argument(invocation, "height");
        if (!height) {
            return std::move(height).error();
        }
        auto image = image_from_rgba(std::move(rgba).value(), *width, *height);
        if (!image) {
            return std::move(image).error();
        }
        return add(invocation, std::move(image).value());
    }

    Result<json::value> from_bytes(const Invocation& invocation) {
        auto bytes = bytes_argument(invocation, "bytes");
        if (!bytes) {
            return std::move(bytes).error();
        }
        auto image = m_codec.decode(*bytes);
        if (!image) {
            return std::move(image).error();
        }
        return add(invocation, std::move(image).value());
    }

    Result<json::value> from_path(const Invocation& invocation) {
        auto path = string_argument(invocation, "path");
        if (!path) {
            return std::move(path).error();
        }
        auto image = m_codec.decode_file(*path);
        if (!image) {
            return std::move(image).error();
        }
        return add(invocation, std::move(image).value());
    }

    Result<std::shared_ptr<const ImageResource>> image_argument(const Invocation& invocation) {
        auto rid = u32_argument(invocation, "rid");
        if (!rid) {
            return std::move(rid).error();
        }
        return find_image(m_resources, *rid, invocation.webview_label, invocation.window_label);
    }

    ImageCodec& m_codec;
    ResourceTable& m_resources;
};

} // namespace

std::unique_ptr<Service> make_image_service(ImageCodec& codec, ResourceTable& resources) {
    return std::make_unique<ImageService>(codec, resources);
}

} // namespace weft
