/*
 * Answers the bridge commands of the service named "app" by reading the application definition or
 * asking an AppControl to act. An invocation enters through handle, is matched against the command
 * table, has its arguments checked, and is answered with JSON or an error text. Handlers wrapped
 * in answering or constant return their result, while the two data store commands keep a copy of
 * the Answer and reply from a callback. The UnsupportedAppControl methods supply the refusals that
 * a backend inherits for whatever it does not override.
 */
#include "shell/bridge/app_service.h"

#include "definition/app_definition.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/resources.h"

#include <algorithm>

#ifndef WEFT_SHELL_VERSION
#error "WEFT_SHELL_VERSION must be defined by the build"
#endif

namespace weft {

Result<void> UnsupportedAppControl::hide_app() {
    return unsupported_command("app_hide");
}
Result<void> UnsupportedAppControl::show_app() {
    return unsupported_command("app_show");
}
Result<void> UnsupportedAppControl::set_app_theme(std::optional<Theme>) {
    return unsupported_command("set_app_theme");
}
Result<void> UnsupportedAppControl::set_dock_visibility(bool) {
    return unsupported_command("set_dock_visibility");
}

// Calls done before returning, so a caller must be ready for its callback to run inside the call
// as well as later.
void UnsupportedAppControl::fetch_data_store_identifiers(
    std::function<void(Result<std::vector<DataStoreIdentifier>>)> done) {
    done(unsupported_command("fetch_data_store_identifiers"));
}

void UnsupportedAppControl::remove_data_store(DataStoreIdentifier, std::function<void(Result<void>)> done) {
    done(unsupported_command("remove_data_store"));
}

std::string_view weft_version() {
    return WEFT_SHELL_VERSION;
}

namespace {

json::value text_value(std::string_view text) {
    return json::value(json::string(text));
}

// Turns the 16 raw bytes into a JSON array of 16 numbers in the same order, the form
// identifier_argument reads back.
json::value identifier_value(const DataStoreIdentifier& identifier) {
    json::array bytes;
    for (std::uint8_t byte : identifier) {
        bytes.push_back(byte);
    }
    return bytes;
}

// A missing key fails with the text from argument. A null member is present, so it gets past that
// step and fails here because it is not an array.
Result<DataStoreIdentifier> identifier_argument(const Invocation& invocation, std::string_view key) {
    const json::value* value = WEFT_TRY(argument(invocation, key));
    auto bytes = parse_byte_array(*value);
    DataStoreIdentifier identifier{};
    // The length must match exactly before the copy below, which writes as many bytes as were
    // parsed into a fixed array. An array of 15 or 17 valid bytes gets the same error as one with
    // a bad item.
    if (!bytes || bytes->size() != identifier.size()) {
        return make_error(invalid_args_text(invocation.command, key, "expected an array of 16 byte values"));
    }
    std::copy(bytes->begin(), bytes->end(), identifier.begin());
    return identifier;
}

// An absent theme and an explicit null both give an empty optional, which the control takes as
// following the system. The comparison is exact, so "Light" or a number is refused.
Result<std::optional<Theme>> theme_argument(const Invocation& invocation, std::string_view key) {
    const json::value* value = WEFT_TRY(optional_argument(invocation, key));
    if (value == nullptr) {
        return std::optional<Theme>();
    }
    if (*value == "light") {
        return std::optional<Theme>(Theme::Light);
    }
    if (*value == "dark") {
        return std::optional<Theme>(Theme::Dark);
    }
    return make_error(invalid_args_text(invocation.command, key, "expected \"light\", \"dark\" or null"));
}

// The app service emits no events of its own: a listener registered with it would never be called.
Result<json::value> register_listener(const Invocation& invocation) {
    // Both arguments are checked before the refusal, so a malformed call is told about its
    // argument and only a well-formed one learns that listening is not supported.
    WEFT_TRY(string_argument(invocation, "event"));
    WEFT_TRY(channel_argument(invocation, "handler"));
    return make_error("register_listener is not supported: the app service has no events to listen to");
}

// As register_listener never keeps a listener, there is none to remove.
Result<json::value> remove_listener(const Invocation& invocation) {
    // For the event "ready" and channel 7 the text is "no listener for the event ready with the
    // channel 7".
    std::string event = WEFT_TRY(string_argument(invocation, "event"));
    std::uint32_t id = WEFT_TRY(u32_argument(invocation, "channelId"));
    return make_error("no listener for the event " + event + " with the channel " + std::to_string(id));
}

// A command whose work is the answer, whatever the invocation.
template <typename Work>
CommandHandler constant(Work work) {
    // The handler keeps its own copy of work and runs it on each call, so the answer follows the
    // current state and is not computed once in advance. Work may return a plain JSON value or a
    // Result, since both convert to the declared return type.
    return answering([work](const Invocation&) -> Result<json::value> { return work(); });
}

// The handlers in the command table capture this, so the object must stay at one address while
// they are in use; a copied table would still point at the first object. The definition, control
// and resources are held by reference and not owned.
class AppService final : public Service {
public:
    AppService(const AppDefinition& definition, AppControl& control, ResourceTable& resources)
        : m_definition(definition), m_control(control), m_resources(resources) {}

    std::string_view name() const override { return "app"; }
    Claim handle(Invocation& invocation) override { return dispatch(m_commands, invocation); }

private:
    // A version in the configuration wins over the package's own: with "2.0.0" configured and
    // 1.4.0 in the package, the answer is "2.0.0".
    std::string version() const {
        const auto& configured = m_definition.config.version;
        return configured ? *configured : m_definition.package.version.to_string();
    }

    std::string product_name() const {
        const auto& product = m_definition.config.product_name;
        return product ? *product : m_definition.package.name;
    }

    Result<json::value> set_app_theme(const Invocation& invocation) {
        // The theme is parsed before the control is called, so an invalid argument returns its
        // error without changing anything.
        return null_result(m_control.set_app_theme(WEFT_TRY(theme_argument(invocation, "theme"))));
    }

    Result<json::value> set_dock_visibility(const Invocation& invocation) {
        return null_result(m_control.set_dock_visibility(WEFT_TRY(bool_argument(invocation, "visible"))));
    }

    // Without a configured icon the answer is null and no resource is made. Otherwise each call
    // copies the pixels into a new ImageResource, so the resource does not depend on the
    // definition's buffer.
    Result<json::value> default_window_icon(const Invocation& invocation) {
        const auto& icon = m_definition.default_window_icon;
        if (!icon) {
            return json::value();
        }
        auto image = std::make_shared<ImageResource>();
        image->rgba.assign(icon->pixels.begin(), icon->pixels.end());
        image->width = icon->width;
        image->height = icon->height;
        // The resource is registered under the label of the requesting web view, and the page
        // receives its id. A failure to add it becomes the command's error.
        return json::value(
            WEFT_TRY(m_resources.add(ResourceOwner::webview(invocation.webview_label), std::move(image))));
    }

    void fetch_data_store_identifiers(const Invocation& invocation) {
        // The callback may run after this method has returned, when the invocation reference may
        // no longer be valid, so the Answer is copied and captured by value. Nothing captures
        // this, so the callback does not need the service either.
        Answer answer = invocation.answer;
        m_control.fetch_data_store_identifiers(
            [answer](Result<std::vector<DataStoreIdentifier>> identifiers) {
                answer_with(answer, shaped_identifiers(std::move(identifiers)));
            });
    }

    // Kept apart from the callback so that an error can be returned early as a Result and reach
    // the page unchanged. An empty list becomes an empty array, not null.
    static Result<json::value> shaped_identifiers(Result<std::vector<DataStoreIdentifier>> identifiers) {
        json::array list;
        for (const DataStoreIdentifier& identifier : WEFT_TRY(std::move(identifiers))) {
            list.push_back(identifier_value(identifier));
        }
        return json::value(std::move(list));
    }

    void remove_data_store(const Invocation& invocation) {
        auto identifier = identifier_argument(invocation, "uuid");
        // This method returns void, so a bad argument cannot be returned as an error as the other
        // handlers do. It must be answered here, and the return keeps the control from being
        // called.
        if (!identifier) {
            invocation.answer(BridgeReply::fail_text(identifier.error().message));
            return;
        }
        Answer answer = invocation.answer;
        m_control.remove_data_store(
            *identifier, [answer](Result<void> removed) { answer_with(answer, null_result(removed)); });
    }

    const AppDefinition& m_definition;
    AppControl& m_control;
    ResourceTable& m_resources;
    // The keys are the command names pages send. The last two entries are bare lambdas without
    // answering because their methods send the reply themselves, possibly later; wrapping them
    // would require a result at once.
    const CommandHandlers m_commands{
        {"version", constant([this] { return text_value(version()); })},
        {"name", constant([this] { return text_value(product_name()); })},
        {"identifier", constant([this] { return text_value(m_definition.config.identifier); })},
        {"weft_version", constant([] { return text_value(weft_version()); })},
        {"bundle_type", constant([this] {
             // An unknown package format is answered as null and not as an error, unlike an
             // unsupported action.
             auto type = m_control.bundle_type();
             return type ? text_value(*type) : json::value();
         })},
        {"supports_multiple_windows", constant([] { return json::value(true); })},
        {"default_window_icon",
         answering([this](const Invocation& invocation) { return default_window_icon(invocation); })},
        {"register_listener", answering(register_listener)},
        {"remove_listener", answering(remove_listener)},
        {"app_hide", constant([this] { return null_result(m_control.hide_app()); })},
        {"app_show", constant([this] { return null_result(m_control.show_app()); })},
        {"set_app_theme",
         answering([this](const Invocation& invocation) { return set_app_theme(invocation); })},
        {"set_dock_visibility",
         answering([this](const Invocation& invocation) { return set_dock_visibility(invocation); })},
        {"fetch_data_store_identifiers",
         [this](const Invocation& invocation) { fetch_data_store_identifiers(invocation); }},
        {"remove_data_store", [this](const Invocation& invocation) { remove_data_store(invocation); }},
    };
};

} // namespace

std::unique_ptr<Service> make_app_service(const AppDefinition& definition, AppControl& control,
                                          ResourceTable& resources) {
    // AppService is local to this source file, so other code creates it through this function and
    // sees only the Service interface.
    return std::make_unique<AppService>(definition, control, resources);
}

} // namespace weft
