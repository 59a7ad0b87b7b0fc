#include "shell/services/image_service.h"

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
        return std::shared_ptr<const ImageResource>(WEFT_TRY(codec.decode(*bytes)));
    }
    if (const json::string* path = value.if_string()) {
        return std::shared_ptr<const ImageResource>(
            WEFT_TRY(codec.decode_file(std::string(path->data(), path->size()))));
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
        return std::shared_ptr<const ImageResource>(
            WEFT_TRY(image_from_rgba(std::move(bytes).value(), *width, *height)));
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
    const json::value* value = WEFT_TRY(optional_argument(invocation, key));
    if (value == nullptr) {
        return std::shared_ptr<const ImageResource>();
    }
    bool form_error = false;
    auto image =
        image_from(*value, codec, resources, invocation.webview_label, invocation.window_label, form_error);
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
    Claim handle(Invocation& invocation) override { return dispatch(m_commands, invocation); }

private:
    // A command that makes an image (read reads and decodes it) and answers with its resource id, held by
    // the requesting web view.
    template <typename Read>
    CommandHandler making(Read read) {
        return answering([this, read](const Invocation& invocation) -> Result<json::value> {
            std::shared_ptr<ImageResource> image = WEFT_TRY(read(invocation));
            return json::value(WEFT_TRY(
                m_resources.add(ResourceOwner::webview(invocation.webview_label), std::move(image))));
        });
    }

    Result<std::shared_ptr<ImageResource>> make_new(const Invocation& invocation) {
        auto rgba = WEFT_TRY(byte_array_argument(invocation, "rgba"));
        std::uint32_t width = WEFT_TRY(u32_argument(invocation, "width"));
        std::uint32_t height = WEFT_TRY(u32_argument(invocation, "height"));
        return image_from_rgba(std::move(rgba), width, height);
    }

    Result<std::shared_ptr<ImageResource>> from_bytes(const Invocation& invocation) {
        return m_codec.decode(WEFT_TRY(byte_array_argument(invocation, "bytes")));
    }

    Result<std::shared_ptr<ImageResource>> from_path(const Invocation& invocation) {
        return m_codec.decode_file(WEFT_TRY(string_argument(invocation, "path")));
    }

    Result<std::shared_ptr<const ImageResource>> image_argument(const Invocation& invocation) {
        ResourceId rid = WEFT_TRY(u32_argument(invocation, "rid"));
        return find_image(m_resources, rid, invocation.webview_label, invocation.window_label);
    }

    void rgba(const Invocation& invocation) {
        auto image = image_argument(invocation);
        invocation.answer(image ? BridgeReply::ok_raw((*image)->rgba)
                                : BridgeReply::fail_text(image.error().message));
    }

    Result<json::value> size(const Invocation& invocation) {
        auto image = WEFT_TRY(image_argument(invocation));
        return json::value(json::object{{"width", image->width}, {"height", image->height}});
    }

    ImageCodec& m_codec;
    ResourceTable& m_resources;
    const CommandHandlers m_commands{
        {"new", making([this](const Invocation& invocation) { return make_new(invocation); })},
        {"from_bytes", making([this](const Invocation& invocation) { return from_bytes(invocation); })},
        {"from_path", making([this](const Invocation& invocation) { return from_path(invocation); })},
        {"rgba", [this](const Invocation& invocation) { rgba(invocation); }},
        {"size", answering([this](const Invocation& invocation) { return size(invocation); })},
    };
};

} // namespace

std::unique_ptr<Service> make_image_service(ImageCodec& codec, ResourceTable& resources) {
    return std::make_unique<ImageService>(codec, resources);
}

} // namespace weft
