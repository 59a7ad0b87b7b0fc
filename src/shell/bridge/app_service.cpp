#include "shell/bridge/app_service.h"

#include "definition/app_definition.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/resources.h"

#include <map>
#include <mutex>

#ifndef WEFT_SHELL_VERSION
#error "WEFT_SHELL_VERSION must be defined by the build"
#endif

namespace weft {

namespace {

Error unsupported(std::string_view command) {
    return make_error(std::string(command) + " is not supported on this platform");
}

} // namespace

Result<void> UnsupportedAppControl::hide_app() {
    return unsupported("app_hide");
}
Result<void> UnsupportedAppControl::show_app() {
    return unsupported("app_show");
}
Result<void> UnsupportedAppControl::set_app_theme(std::optional<Theme>) {
    return unsupported("set_app_theme");
}
Result<void> UnsupportedAppControl::set_dock_visibility(bool) {
    return unsupported("set_dock_visibility");
}

void UnsupportedAppControl::fetch_data_store_identifiers(
    std::function<void(Result<std::vector<DataStoreIdentifier>>)> done) {
    done(unsupported("fetch_data_store_identifiers"));
}

void UnsupportedAppControl::remove_data_store(DataStoreIdentifier, std::function<void(Result<void>)> done) {
    done(unsupported("remove_data_store"));
}

std::string_view weft_version() {
    return WEFT_SHELL_VERSION;
}

namespace {

json::value text_value(std::string_view text) {
    return json::value(json::string(text));
}

class AppService final : public Service {
public:
    AppService(const AppDefinition& definition, AppControl& control, ResourceTable& resources)
        : m_definition(definition), m_control(control), m_resources(resources) {}

    std::string_view name() const override { return "app"; }

    Claim handle(Invocation& invocation) override {
        const std::string& command = invocation.command;
        if (command == "version") {
            answer_with(invocation, text_value(version()));
        } else if (command == "name") {
            const auto& product = m_definition.config.product_name;
            answer_with(invocation, text_value(product ? *product : m_definition.package.name));
        } else if (command == "identifier") {
            answer_with(invocation, text_value(m_definition.config.identifier));
        } else if (command == "weft_version") {
            answer_with(invocation, text_value(weft_version()));
        } else if (command == "bundle_type") {
            auto type = m_control.bundle_type();
            answer_with(invocation, type ? text_value(*type) : json::value());
        } else if (command == "supports_multiple_windows") {
            answer_with(invocation, json::value(true));
        } else if (command == "default_window_icon") {
            answer_with(invocation, default_window_icon(invocation));
        } else if (command == "register_listener") {
            answer_with(invocation, register_listener(invocation));
        } else if (command == "remove_listener") {
            answer_with(invocation, remove_listener(invocation));
        } else if (command == "app_hide") {
            answer_with(invocation, null_or_error(m_control.hide_app()));
        } else if (command == "app_show") {
            answer_with(invocation, null_or_error(m_control.show_app()));
        } else if (command == "set_app_theme") {
            answer_with(invocation, set_app_theme(invocation));
        } else if (command == "set_dock_visibility") {
            auto visible = bool_argument(invocation, "visible");
            answer_with(invocation, visible ? null_or_error(m_control.set_dock_visibility(*visible))
                                            : Result<json::value>(std::move(visible).error()));
        } else if (command == "fetch_data_store_identifiers") {
            Answer answer = invocation.answer;
            m_control.fetch_data_store_identifiers(
                [answer](Result<std::vector<DataStoreIdentifier>> identifiers) {
                    if (!identifiers) {
                        answer(BridgeReply::fail_text(identifiers.error().message));
                        return;
                    }
                    json::array list;
                    for (const DataStoreIdentifier& identifier : identifiers.value()) {
                        list.push_back(identifier_value(identifier));
                    }
                    answer(BridgeReply::ok_json(list));
                });
        } else if (command == "remove_data_store") {
            auto identifier = identifier_argument(invocation);
            if (!identifier) {
                invocation.answer(BridgeReply::fail_text(identifier.error().message));
            } else {
                Answer answer = invocation.answer;
                m_control.remove_data_store(*identifier, [answer](Result<void> removed) {
                    answer(removed ? BridgeReply::ok_json(nullptr)
                                   : BridgeReply::fail_text(removed.error().message));
                });
            }
        } else {
            return Claim::NotClaimed;
        }
        return Claim::Claimed;
    }

    void cleanup() override {
        std::lock_guard lock(m_mutex);
        m_listeners.clear();
    }

private:
    struct Listener {
        std::string webview_label;
        Channel channel;
    };

    std::string version() const {
        const auto& configured = m_definition.config.version;
        return configured ? *configured : m_definition.package.version.to_string();
    }

    static Result<json::value> null_or_error(Result<void> result) {
        if (!result) {
            return result.error();
        }
        return json::value();
    }

    static json::value identifier_value(const DataStoreIdentifier& identifier) {
        json::array bytes;
        for (std::uint8_t byte : identifier) {
            bytes.push_back(byte);
        }
        return bytes;
    }

    static Result<DataStoreIdentifier> identifier_argument(const Invocation& invocation) {
        auto value = argument(invocation, "uuid");
        if (!value) {
            return std::move(value).error();
        }
        const json::array* bytes = (*value)->if_array();
        DataStoreIdentifier identifier{};
        bool valid = bytes != nullptr && bytes->size() == identifier.size();
        for (std::size_t i = 0; valid && i < identifier.size(); ++i) {
            const json::value& byte = (*bytes)[i];
            if (byte.is_uint64() && byte.get_uint64() <= 255) {
                identifier[i] = static_cast<std::uint8_t>(byte.get_uint64());
            } else if (byte.is_int64() && byte.get_int64() >= 0 && byte.get_int64() <= 255) {
                identifier[i] = static_cast<std::uint8_t>(byte.get_int64());
            } else {
                valid = false;
            }
        }
        if (!valid) {
            return make_error(
                invalid_args_text(invocation.command, "uuid", "expected an array of 16 byte values"));
        }
        return identifier;
    }

    Result<json::value> set_app_theme(const Invocation& invocation) {
        auto value = optional_argument(invocation, "theme");
        if (!value) {
            return std::move(value).error();
        }
        std::optional<Theme> theme;
        if (*value != nullptr) {
            const json::value& text = **value;
            if (text == "light") {
                theme = Theme::Light;
            } else if (text == "dark") {
                theme = Theme::Dark;
            } else {
                return make_error(
                    invalid_args_text(invocation.command, "theme", "expected \"light\", \"dark\" or null"));
            }
        }
        return null_or_error(m_control.set_app_theme(theme));
    }

    Result<json::value> default_window_icon(const Invocation& invocation) {
        const auto& icon = m_definition.default_window_icon;
        if (!icon) {
            return json::value();
        }
        auto image = std::make_shared<ImageResource>();
        image->rgba.assign(icon->pixels.begin(), icon->pixels.end());
        image->width = icon->width;
        image->height = icon->height;
        auto id = m_resources.add(ResourceOwner::webview(invocation.webview_label), std::move(image));
        if (!id) {
            return std::move(id).error();
        }
        return json::value(*id);
    }

    Result<json::value> register_listener(const Invocation& invocation) {
        auto event = string_argument(invocation, "event");
        if (!event) {
            return std::move(event).error();
        }
        auto channel = channel_argument(invocation, "handler");
        if (!channel) {
            return std::move(channel).error();
        }
        std::lock_guard lock(m_mutex);
        m_listeners[*event].push_back(Listener{invocation.webview_label, std::move(channel).value()});
        return json::value();
    }

    Result<json::value> remove_listener(const Invocation& invocation) {
        auto event = string_argument(invocation, "event");
        if (!event) {
            return std::move(event).error();
        }
        auto id = u32_argument(invocation, "channelId");
        if (!id) {
            return std::move(id).error();
        }
        std::lock_guard lock(m_mutex);
        auto found = m_listeners.find(*event);
        if (found != m_listeners.end()) {
            auto& listeners = found->second;
            for (auto it = listeners.begin(); it != listeners.end(); ++it) {
                if (it->channel.id() == *id && it->webview_label == invocation.webview_label) {
                    listeners.erase(it);
                    if (listeners.empty()) {
                        m_listeners.erase(found);
                    }
                    return json::value();
                }
            }
        }
        return make_error("no listener for the event " + *event + " with the channel " + std::to_string(*id));
    }

    const AppDefinition& m_definition;
    AppControl& m_control;
    ResourceTable& m_resources;
    std::mutex m_mutex;
    std::map<std::string, std::vector<Listener>> m_listeners;
};

} // namespace

std::unique_ptr<Service> make_app_service(const AppDefinition& definition, AppControl& control,
                                          ResourceTable& resources) {
    return std::make_unique<AppService>(definition, control, resources);
}

} // namespace weft
