#pragma once

// The service "app": the application's identity and the application-wide actions that pages may ask for.
//
// Commands and their arguments (members of the JSON payload) and answers:
//   version, name, identifier, weft_version   -> string
//   bundle_type                                -> string, or null when the application is not packaged
//   supports_multiple_windows                  -> true
//   default_window_icon                        -> resource id of the icon as an image resource, or null
//   register_listener   event (string), handler (channel "__CHANNEL__:<id>") -> refused: the service
//                       emits no events ("register_listener is not supported: ...")
//   remove_listener     event (string), channelId (number) -> refused: no listener is ever registered
//   app_hide, app_show                                                     -> null
//   set_app_theme       theme ("light", "dark" or null for the system's)    -> null
//   set_dock_visibility visible (boolean)                                  -> null
//   fetch_data_store_identifiers  -> array of data store identifiers (arrays of 16 byte values)
//   remove_data_store   uuid (array of 16 byte values)                     -> null
// The platform-dependent commands go through AppControl; what a platform cannot do fails with its text.

#include "base/result.h"
#include "definition/config/configuration.h"
#include "shell/bridge/service.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft {

struct AppDefinition;
class ResourceTable;

using DataStoreIdentifier = std::array<std::uint8_t, 16>;

// What the platform backend does for the app service. Every method is called on the main thread; done
// callbacks may run later, from any thread.
class AppControl {
public:
    virtual ~AppControl() = default;
    virtual Result<void> hide_app() = 0;
    virtual Result<void> show_app() = 0;
    // Nothing: follow the system's theme.
    virtual Result<void> set_app_theme(std::optional<Theme> theme) = 0;
    virtual Result<void> set_dock_visibility(bool visible) = 0;
    virtual void
    fetch_data_store_identifiers(std::function<void(Result<std::vector<DataStoreIdentifier>>)> done) = 0;
    virtual void remove_data_store(DataStoreIdentifier identifier,
                                   std::function<void(Result<void>)> done) = 0;
    // The package format the application was installed from ("deb", "rpm", "appimage", ...), if known.
    virtual std::optional<std::string> bundle_type() const = 0;
};

// An AppControl that can do none of it: each action fails with "<command> is not supported on this
// platform" and the bundle type is unknown. Backends derive from it and override what they support.
class UnsupportedAppControl : public AppControl {
public:
    Result<void> hide_app() override;
    Result<void> show_app() override;
    Result<void> set_app_theme(std::optional<Theme> theme) override;
    Result<void> set_dock_visibility(bool visible) override;
    void
    fetch_data_store_identifiers(std::function<void(Result<std::vector<DataStoreIdentifier>>)> done) override;
    void remove_data_store(DataStoreIdentifier identifier, std::function<void(Result<void>)> done) override;
    std::optional<std::string> bundle_type() const override { return std::nullopt; }
};

// The shell's own version.
std::string_view weft_version();

// definition, control and resources must outlive the service.
std::unique_ptr<Service> make_app_service(const AppDefinition& definition, AppControl& control,
                                          ResourceTable& resources);

} // namespace weft
