#include "definition/config/configuration.h"

#include "base/text.h"

#include <cmath>
#include <functional>
#include <initializer_list>

namespace weft {

const Url* PageLocation::external_url() const {
    const auto* external = std::get_if<External>(&location);
    return external ? &external->url : nullptr;
}

const std::string* PageLocation::app_path() const {
    const auto* app = std::get_if<AppPath>(&location);
    return app ? &app->path : nullptr;
}

Url Configuration::base_address() const {
    if (build.frontend_dir) {
        if (const auto* web = std::get_if<FrontendLocation::WebAddress>(&build.frontend_dir->location)) {
            return web->url;
        }
    }
    static const Url local = Url::parse("weft://localhost").value();
    return local;
}

namespace {

// "minWidth" -> "min-width"
std::string kebab_case(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out.push_back('-');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string type_error(std::string_view key, std::string_view expected) {
    return "invalid type for window key `" + std::string(key) + "`: expected " + std::string(expected);
}

Result<bool> read_bool(std::string_view key, const json::value& v) {
    if (!v.is_bool()) {
        return make_error(type_error(key, "a boolean"));
    }
    return v.get_bool();
}

Result<double> read_number(std::string_view key, const json::value& v) {
    if (!v.is_number()) {
        return make_error(type_error(key, "a number"));
    }
    double number = v.to_number<double>();
    if (!std::isfinite(number)) {
        return make_error(type_error(key, "a finite number"));
    }
    return number;
}

Result<std::string> read_string(std::string_view key, const json::value& v) {
    if (!v.is_string()) {
        return make_error(type_error(key, "a string"));
    }
    return std::string(v.get_string());
}

template <typename E>
Result<E> read_enum(std::string_view key, const json::value& v,
                    std::initializer_list<std::pair<std::string_view, E>> names) {
    if (v.is_string()) {
        for (const auto& [name, value] : names) {
            if (v.get_string() == name) {
                return value;
            }
        }
    }
    std::string expected = "one of";
    for (const auto& [name, value] : names) {
        expected += " \"" + std::string(name) + "\"";
    }
    return make_error(type_error(key, expected));
}

Result<std::uint8_t> read_byte(std::string_view key, const json::value& v) {
    if (!v.is_int64() && !v.is_uint64()) {
        return make_error(type_error(key, "an integer from 0 to 255"));
    }
    auto n = v.is_int64() ? v.get_int64()
                          : static_cast<std::int64_t>(std::min<std::uint64_t>(v.get_uint64(), 256));
    if (n < 0 || n > 255) {
        return make_error(type_error(key, "an integer from 0 to 255"));
    }
    return static_cast<std::uint8_t>(n);
}

// A colour as "#rrggbb", "#rrggbbaa", [r, g, b] or [r, g, b, a].
Result<Color> read_color(std::string_view key, const json::value& v) {
    std::uint8_t parts[4] = {0, 0, 0, 255};
    if (v.is_string()) {
        std::string_view text = v.get_string();
        if (text.starts_with('#')) {
            text.remove_prefix(1);
        }
        if (text.size() != 6 && text.size() != 8) {
            return make_error(type_error(key, "a colour \"#rrggbb\" or \"#rrggbbaa\""));
        }
        for (std::size_t i = 0; i < text.size(); i += 2) {
            int high = hex_digit_value(text[i]);
            int low = hex_digit_value(text[i + 1]);
            if (high < 0 || low < 0) {
                return make_error(type_error(key, "a colour \"#rrggbb\" or \"#rrggbbaa\""));
            }
            parts[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
        }
    } else if (v.is_array() && (v.get_array().size() == 3 || v.get_array().size() == 4)) {
        for (std::size_t i = 0; i < v.get_array().size(); ++i) {
            auto byte = read_byte(key, v.get_array()[i]);
            if (!byte) {
                return byte.error();
            }
            parts[i] = *byte;
        }
    } else {
        return make_error(type_error(key, "a colour"));
    }
    return Color{parts[0], parts[1], parts[2], parts[3]};
}

Result<LogicalSize> read_size(std::string_view key, const json::value& v) {
    if (!v.is_object() || !v.get_object().contains("width") || !v.get_object().contains("height")) {
        return make_error(type_error(key, "an object with width and height"));
    }
    auto width = read_number(key, v.get_object().at("width"));
    auto height = read_number(key, v.get_object().at("height"));
    if (!width || !height) {
        return make_error(type_error(key, "an object with numeric width and height"));
    }
    return LogicalSize{*width, *height};
}

Result<LogicalPosition> read_position(std::string_view key, const json::value& v) {
    if (!v.is_object() || !v.get_object().contains("x") || !v.get_object().contains("y")) {
        return make_error(type_error(key, "an object with x and y"));
    }
    auto x = read_number(key, v.get_object().at("x"));
    auto y = read_number(key, v.get_object().at("y"));
    if (!x || !y) {
        return make_error(type_error(key, "an object with numeric x and y"));
    }
    return LogicalPosition{*x, *y};
}

// A window URL: an absolute URL is an external address, anything else a path into the app's assets.
Result<PageLocation> read_location(std::string_view key, const json::value& v) {
    auto text = read_string(key, v);
    if (!text) {
        return text.error();
    }
    if (auto url = Url::parse(*text)) {
        return PageLocation::external(std::move(url).value());
    }
    return PageLocation::app(*text);
}

using Reader = std::function<Result<void>(std::string_view key, const json::value&, WindowDefinition&)>;

template <typename T, typename Parse>
Reader assign(T WindowDefinition::*field, Parse parse) {
    return [field, parse](std::string_view key, const json::value& v, WindowDefinition& w) -> Result<void> {
        auto parsed = parse(key, v);
        if (!parsed) {
            return parsed.error();
        }
        w.*field = std::move(parsed).value();
        return {};
    };
}

// Optional fields: null leaves them unset.
template <typename T, typename Parse>
Reader assign_optional(std::optional<T> WindowDefinition::*field, Parse parse) {
    return [field, parse](std::string_view key, const json::value& v, WindowDefinition& w) -> Result<void> {
        if (v.is_null()) {
            w.*field = std::nullopt;
            return {};
        }
        auto parsed = parse(key, v);
        if (!parsed) {
            return parsed.error();
        }
        w.*field = std::move(parsed).value();
        return {};
    };
}

struct Field {
    std::string_view camel;
    Reader read;
    enum class Forms { CamelAndKebab, CamelOnly } forms = Forms::CamelAndKebab;
    std::string_view extra_name = {};
};

const std::vector<Field>& fields() {
    using W = WindowDefinition;
    static const std::vector<Field> table = {
        {"label", assign(&W::label, read_string)},
        {"create", assign(&W::create, read_bool)},
        {"url", assign(&W::url, read_location)},
        {"userAgent", assign_optional(&W::user_agent, read_string)},
        {"dragDropEnabled", assign(&W::drag_drop_enabled, read_bool)},
        {"center", assign(&W::center, read_bool)},
        {"x", assign_optional(&W::x, read_number)},
        {"y", assign_optional(&W::y, read_number)},
        {"width", assign(&W::width, read_number)},
        {"height", assign(&W::height, read_number)},
        {"minWidth", assign_optional(&W::min_width, read_number)},
        {"minHeight", assign_optional(&W::min_height, read_number)},
        {"maxWidth", assign_optional(&W::max_width, read_number)},
        {"maxHeight", assign_optional(&W::max_height, read_number)},
        {"preventOverflow",
         assign_optional(&W::prevent_overflow,
                         [](std::string_view key, const json::value& v) -> Result<PreventOverflow> {
                             if (v.is_bool()) {
                                 return PreventOverflow(v.get_bool());
                             }
                             auto size = read_size(key, v);
                             if (!size) {
                                 return size.error();
                             }
                             return PreventOverflow(*size);
                         })},
        {"resizable", assign(&W::resizable, read_bool)},
        {"maximizable", assign(&W::maximizable, read_bool)},
        {"minimizable", assign(&W::minimizable, read_bool)},
        {"closable", assign(&W::closable, read_bool)},
        {"title", assign(&W::title, read_string)},
        {"fullscreen", assign(&W::fullscreen, read_bool)},
        {"focus", assign(&W::focus, read_bool)},
        {"focusable", assign(&W::focusable, read_bool)},
        {"transparent", assign(&W::transparent, read_bool)},
        {"maximized", assign(&W::maximized, read_bool)},
        {"visible", assign(&W::visible, read_bool)},
        {"decorations", assign(&W::decorations, read_bool)},
        {"alwaysOnBottom", assign(&W::always_on_bottom, read_bool)},
        {"alwaysOnTop", assign(&W::always_on_top, read_bool)},
        {"visibleOnAllWorkspaces", assign(&W::visible_on_all_workspaces, read_bool)},
        {"contentProtected", assign(&W::content_protected, read_bool)},
        {"skipTaskbar", assign(&W::skip_taskbar, read_bool)},
        {"windowClassname", assign_optional(&W::window_classname, read_string), Field::Forms::CamelOnly},
        {"theme", assign_optional(&W::theme,
                                  [](std::string_view key, const json::value& v) {
                                      return read_enum<Theme>(key, v,
                                                              {{"light", Theme::Light},
                                                               {"dark", Theme::Dark},
                                                               {"Light", Theme::Light},
                                                               {"Dark", Theme::Dark}});
                                  })},
        {"titleBarStyle", assign(&W::title_bar_style,
                                 [](std::string_view key, const json::value& v) {
                                     return read_enum<TitleBarStyle>(
                                         key, v,
                                         {{"Visible", TitleBarStyle::Visible},
                                          {"Transparent", TitleBarStyle::Transparent},
                                          {"Overlay", TitleBarStyle::Overlay},
                                          {"visible", TitleBarStyle::Visible},
                                          {"transparent", TitleBarStyle::Transparent},
                                          {"overlay", TitleBarStyle::Overlay}});
                                 })},
        {"trafficLightPosition", assign_optional(&W::traffic_light_position, read_position)},
        {"hiddenTitle", assign(&W::hidden_title, read_bool)},
        {"acceptFirstMouse", assign(&W::accept_first_mouse, read_bool)},
        {"tabbingIdentifier", assign_optional(&W::tabbing_identifier, read_string)},
        {"additionalBrowserArgs", assign_optional(&W::additional_browser_args, read_string)},
        {"shadow", assign(&W::shadow, read_bool)},
        {"windowEffects",
         assign_optional(
             &W::window_effects,
             [](std::string_view key, const json::value& v) -> Result<WindowEffects> {
                 if (!v.is_object()) {
                     return make_error(type_error(key, "an object"));
                 }
                 WindowEffects effects;
                 const auto& object = v.get_object();
                 if (const auto* list = object.if_contains("effects")) {
                     if (!list->is_array()) {
                         return make_error(type_error(key, "a list of effects"));
                     }
                     for (const auto& effect : list->get_array()) {
                         auto name = read_string(key, effect);
                         if (!name) {
                             return name.error();
                         }
                         effects.effects.push_back(*name);
                     }
                 }
                 if (const auto* state = object.if_contains("state"); state && !state->is_null()) {
                     auto text = read_string(key, *state);
                     if (!text) {
                         return text.error();
                     }
                     effects.state = *text;
                 }
                 if (const auto* radius = object.if_contains("radius"); radius && !radius->is_null()) {
                     auto number = read_number(key, *radius);
                     if (!number) {
                         return number.error();
                     }
                     effects.radius = *number;
                 }
                 if (const auto* color = object.if_contains("color"); color && !color->is_null()) {
                     auto parsed = read_color(key, *color);
                     if (!parsed) {
                         return parsed.error();
                     }
                     effects.color = *parsed;
                 }
                 return effects;
             })},
        {"incognito", assign(&W::incognito, read_bool)},
        {"parent", assign_optional(&W::parent, read_string)},
        {"proxyUrl", assign_optional(&W::proxy_url,
                                     [](std::string_view key, const json::value& v) -> Result<Url> {
                                         auto text = read_string(key, v);
                                         if (!text) {
                                             return text.error();
                                         }
                                         auto url = Url::parse(*text);
                                         if (!url) {
                                             return make_error(type_error(key, "a URL"));
                                         }
                                         return std::move(url).value();
                                     })},
        {"zoomHotkeysEnabled", assign(&W::zoom_hotkeys_enabled, read_bool)},
        {"browserExtensionsEnabled", assign(&W::browser_extensions_enabled, read_bool)},
        {"useHttpsScheme", assign(&W::use_https_scheme, read_bool)},
        {"devtools", assign_optional(&W::devtools, read_bool)},
        {"backgroundColor", assign_optional(&W::background_color, read_color)},
        {"backgroundThrottling", assign_optional(&W::background_throttling,
                                                 [](std::string_view key, const json::value& v) {
                                                     return read_enum<BackgroundThrottling>(
                                                         key, v,
                                                         {{"disabled", BackgroundThrottling::Disabled},
                                                          {"suspend", BackgroundThrottling::Suspend},
                                                          {"throttle", BackgroundThrottling::Throttle}});
                                                 })},
        {"javascriptDisabled", assign(&W::javascript_disabled, read_bool)},
        {"allowLinkPreview", assign(&W::allow_link_preview, read_bool)},
        {"disableInputAccessoryView", assign(&W::disable_input_accessory_view, read_bool),
         Field::Forms::CamelAndKebab, "disable_input_accessory_view"},
        {"dataDirectory", assign_optional(&W::data_directory, read_string)},
        {"dataStoreIdentifier",
         assign_optional(
             &W::data_store_identifier,
             [](std::string_view key, const json::value& v) -> Result<std::array<std::uint8_t, 16>> {
                 if (!v.is_array() || v.get_array().size() != 16) {
                     return make_error(type_error(key, "an array of 16 bytes"));
                 }
                 std::array<std::uint8_t, 16> bytes{};
                 for (std::size_t i = 0; i < 16; ++i) {
                     auto byte = read_byte(key, v.get_array()[i]);
                     if (!byte) {
                         return byte.error();
                     }
                     bytes[i] = *byte;
                 }
                 return bytes;
             })},
        {"scrollBarStyle", assign(&W::scroll_bar_style,
                                  [](std::string_view key, const json::value& v) {
                                      return read_enum<ScrollBarStyle>(
                                          key, v,
                                          {{"default", ScrollBarStyle::Default},
                                           {"fluentOverlay", ScrollBarStyle::FluentOverlay}});
                                  })},
        {"activityName", assign_optional(&W::activity_name, read_string)},
        {"createdByActivityName", assign_optional(&W::created_by_activity_name, read_string)},
        {"requestedBySceneIdentifier", assign_optional(&W::requested_by_scene_identifier, read_string)},
        {"generalAutofillEnabled", assign(&W::general_autofill_enabled, read_bool)},
    };
    return table;
}

} // namespace

Result<WindowDefinition> window_definition_from_json(const json::value& value) {
    if (!value.is_object()) {
        return make_error("a window definition must be a JSON object");
    }
    const auto& object = value.get_object();
    WindowDefinition window;
    for (const Field& field : fields()) {
        std::vector<std::string> names = {std::string(field.camel)};
        if (field.forms == Field::Forms::CamelAndKebab) {
            std::string kebab = kebab_case(field.camel);
            if (kebab != field.camel) {
                names.push_back(kebab);
            }
        }
        if (!field.extra_name.empty()) {
            names.emplace_back(field.extra_name);
        }
        const json::value* found = nullptr;
        for (const auto& name : names) {
            if (const auto* v = object.if_contains(name)) {
                if (found) {
                    return make_error("duplicate window key `" + std::string(field.camel) + "`");
                }
                found = v;
            }
        }
        if (found) {
            if (auto read = field.read(field.camel, *found, window); !read) {
                return read.error();
            }
        }
    }
    return window;
}

namespace {

template <typename T>
json::value optional_value(const std::optional<T>& value) {
    return value ? json::value(*value) : json::value(nullptr);
}

json::value color_value(const Color& c) {
    return json::array{c.red, c.green, c.blue, c.alpha};
}

} // namespace

json::value window_definition_to_json(const WindowDefinition& w) {
    json::object o;
    o["label"] = w.label;
    o["create"] = w.create;
    if (const auto* url = w.url.external_url()) {
        o["url"] = url->href();
    } else {
        o["url"] = *w.url.app_path();
    }
    o["userAgent"] = optional_value(w.user_agent);
    o["dragDropEnabled"] = w.drag_drop_enabled;
    o["center"] = w.center;
    o["x"] = optional_value(w.x);
    o["y"] = optional_value(w.y);
    o["width"] = w.width;
    o["height"] = w.height;
    o["minWidth"] = optional_value(w.min_width);
    o["minHeight"] = optional_value(w.min_height);
    o["maxWidth"] = optional_value(w.max_width);
    o["maxHeight"] = optional_value(w.max_height);
    if (!w.prevent_overflow) {
        o["preventOverflow"] = nullptr;
    } else if (const auto* flag = std::get_if<bool>(&*w.prevent_overflow)) {
        o["preventOverflow"] = *flag;
    } else {
        const auto& margin = std::get<LogicalSize>(*w.prevent_overflow);
        o["preventOverflow"] = json::object{{"width", margin.width}, {"height", margin.height}};
    }
    o["resizable"] = w.resizable;
    o["maximizable"] = w.maximizable;
    o["minimizable"] = w.minimizable;
    o["closable"] = w.closable;
    o["title"] = w.title;
    o["fullscreen"] = w.fullscreen;
    o["focus"] = w.focus;
    o["focusable"] = w.focusable;
    o["transparent"] = w.transparent;
    o["maximized"] = w.maximized;
    o["visible"] = w.visible;
    o["decorations"] = w.decorations;
    o["alwaysOnBottom"] = w.always_on_bottom;
    o["alwaysOnTop"] = w.always_on_top;
    o["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
    o["contentProtected"] = w.content_protected;
    o["skipTaskbar"] = w.skip_taskbar;
    o["windowClassname"] = optional_value(w.window_classname);
    o["theme"] = w.theme ? json::value(*w.theme == Theme::Light ? "light" : "dark") : json::value(nullptr);
    o["titleBarStyle"] = w.title_bar_style == TitleBarStyle::Visible       ? "Visible"
                         : w.title_bar_style == TitleBarStyle::Transparent ? "Transparent"
                                                                           : "Overlay";
    o["trafficLightPosition"] = w.traffic_light_position
                                    ? json::value(json::object{{"x", w.traffic_light_position->x},
                                                               {"y", w.traffic_light_position->y}})
                                    : json::value(nullptr);
    o["hiddenTitle"] = w.hidden_title;
    o["acceptFirstMouse"] = w.accept_first_mouse;
    o["tabbingIdentifier"] = optional_value(w.tabbing_identifier);
    o["additionalBrowserArgs"] = optional_value(w.additional_browser_args);
    o["shadow"] = w.shadow;
    if (w.window_effects) {
        json::array effects;
        for (const auto& effect : w.window_effects->effects) {
            effects.emplace_back(effect);
        }
        o["windowEffects"] =
            json::object{{"effects", effects},
                         {"state", optional_value(w.window_effects->state)},
                         {"radius", optional_value(w.window_effects->radius)},
                         {"color", w.window_effects->color ? color_value(*w.window_effects->color)
                                                           : json::value(nullptr)}};
    } else {
        o["windowEffects"] = nullptr;
    }
    o["incognito"] = w.incognito;
    o["parent"] = optional_value(w.parent);
    o["proxyUrl"] = w.proxy_url ? json::value(w.proxy_url->href()) : json::value(nullptr);
    o["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
    o["browserExtensionsEnabled"] = w.browser_extensions_enabled;
    o["useHttpsScheme"] = w.use_https_scheme;
    o["devtools"] = optional_value(w.devtools);
    o["backgroundColor"] = w.background_color ? color_value(*w.background_color) : json::value(nullptr);
    if (w.background_throttling) {
        o["backgroundThrottling"] = *w.background_throttling == BackgroundThrottling::Disabled  ? "disabled"
                                    : *w.background_throttling == BackgroundThrottling::Suspend ? "suspend"
                                                                                                : "throttle";
    } else {
        o["backgroundThrottling"] = nullptr;
    }
    o["javascriptDisabled"] = w.javascript_disabled;
    o["allowLinkPreview"] = w.allow_link_preview;
    o["disableInputAccessoryView"] = w.disable_input_accessory_view;
    o["dataDirectory"] = optional_value(w.data_directory);
    if (w.data_store_identifier) {
        json::array bytes;
        for (auto byte : *w.data_store_identifier) {
            bytes.emplace_back(byte);
        }
        o["dataStoreIdentifier"] = bytes;
    } else {
        o["dataStoreIdentifier"] = nullptr;
    }
    o["scrollBarStyle"] = w.scroll_bar_style == ScrollBarStyle::Default ? "default" : "fluentOverlay";
    o["activityName"] = optional_value(w.activity_name);
    o["createdByActivityName"] = optional_value(w.created_by_activity_name);
    o["requestedBySceneIdentifier"] = optional_value(w.requested_by_scene_identifier);
    o["generalAutofillEnabled"] = w.general_autofill_enabled;
    return o;
}

} // namespace weft
