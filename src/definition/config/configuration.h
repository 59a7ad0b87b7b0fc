#pragma once

// The static description of an application: identity, windows, security, build and packaging settings.

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace weft {

// What a window loads: an external address or a path into the embedded assets.
struct PageLocation {
    struct External {
        Url url;
    };
    struct AppPath {
        std::string path;
    };
    std::variant<External, AppPath> location;

    static PageLocation external(Url url) { return PageLocation{External{std::move(url)}}; }
    static PageLocation app(std::string path) { return PageLocation{AppPath{std::move(path)}}; }
    const Url* external_url() const;
    const std::string* app_path() const;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct Color {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const Color&) const = default;
};

// preventOverflow: either a switch or a margin.
using PreventOverflow = std::variant<bool, LogicalSize>;

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
};

// One window's record. Every field holds the value the shell uses when its key is absent.
struct WindowDefinition {
    std::string label = "main";
    bool create = true;
    PageLocation url = PageLocation::app("index.html");
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height;
    std::optional<double> max_width, max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = "Weft App";
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Color> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    bool general_autofill_enabled = true;
};

// Reads a window definition from its JSON form: lower-camel keys, also accepted in kebab case.
// Absent keys take the defaults above; unknown keys are ignored.
Result<WindowDefinition> window_definition_from_json(const json::value& value);

// Writes a window definition in its JSON form (lower-camel keys).
json::value window_definition_to_json(const WindowDefinition& window);

using ContentSecurityPolicy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

struct SecuritySettings {
    std::optional<ContentSecurityPolicy> content_security_policy;
    std::optional<ContentSecurityPolicy> dev_content_security_policy;
    bool freeze_prototype = false;
    std::variant<bool, std::vector<std::string>> csp_rewrite_disabled = false;
    struct AssetScheme {
        bool enabled = false;
        std::vector<std::string> scope;
    } asset_scheme;
    enum class BridgePattern { Brownfield, Isolation } bridge_pattern = BridgePattern::Brownfield;
    std::optional<std::string> isolation_dir;
    std::vector<std::string> capability_selection;
    std::optional<std::map<std::string, std::string>> extra_headers;
};

struct TrayIconDefinition {
    std::string id;
    std::string icon_path;
};

struct AppSection {
    std::vector<WindowDefinition> windows;
    SecuritySettings security;
    std::optional<TrayIconDefinition> tray_icon;
    bool global_api_object = false;
    bool private_window_api = false;
    bool gtk_application_id = false;
};

// Where the front end comes from.
struct FrontendLocation {
    struct WebAddress {
        Url url;
    };
    struct Directory {
        std::string path;
    };
    struct Files {
        std::vector<std::string> paths;
    };
    std::variant<WebAddress, Directory, Files> location;
};

struct BuildSettings {
    std::optional<FrontendLocation> frontend_dir;
    std::optional<Url> dev_address;
    std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
    std::optional<std::string> runner;
    std::optional<std::vector<std::string>> features;
    std::vector<std::string> additional_watch_folders;
    bool remove_unused_commands = false;
};

struct PackagingSettings {
    std::vector<std::string> icons;
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;
    std::string macos_minimum_system_version = "10.13";
    std::string ios_minimum_system_version = "14.0";
    std::string rpm_release = "1";
};

struct Configuration {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    AppSection app;
    BuildSettings build;
    PackagingSettings bundle;
    std::map<std::string, json::value> module_settings;

    // The base address of local pages: the front end's web address when it is one, else "weft://localhost".
    Url base_address() const;
};

} // namespace weft
