#include "definition/tarnwell_definition.h"

#include "definition/assets/tarnwell_assets.h"

namespace tarnwell {

using namespace weft;

namespace {

// Construction stops on a failed parse with the same words whichever parse failed.
Error unwrap_failure(const Error& error) {
    return make_error("called `Result::unwrap()` on an `Err` value: " + error.message);
}

} // namespace

Result<Configuration> build_configuration(std::string_view remote_host) {
    Configuration config;
    config.product_name = "Tarnwell";
    config.version = "0.1.0";
    config.identifier = "co.mossgate.tarnwell";

    auto address = Url::parse("https://" + std::string(remote_host) + "/?v=2");
    if (!address) {
        return unwrap_failure(address.error());
    }

    WindowDefinition main;
    main.label = "main";
    main.create = true;
    main.url = PageLocation::external(std::move(address).value());
    main.title = "Tarnwell";
    main.width = 1280;
    main.height = 860;
    main.min_width = 720;
    main.min_height = 480;
    main.drag_drop_enabled = false;
    config.app.windows.push_back(std::move(main));

    config.build.frontend_dir = FrontendLocation{FrontendLocation::Directory{"../dist"}};
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    return config;
}

Result<PackageDescription> build_package_description() {
    auto version = SemanticVersion::parse("0.1.0");
    if (!version) {
        return unwrap_failure(version.error());
    }
    return PackageDescription{"Tarnwell", std::move(version).value(), "you", "A Weft App", "app"};
}

Result<AppDefinition> build_definition(std::string_view remote_host) {
    auto config = build_configuration(remote_host);
    if (!config) {
        return config.error();
    }
    auto package = build_package_description();
    if (!package) {
        return package.error();
    }
    auto acl = try_build_access_control_list();
    if (!acl) {
        return acl.error();
    }
    return AppDefinition{
        .config = std::move(config).value(),
        .package = std::move(package).value(),
        .default_window_icon = default_window_icon(),
        .app_icon = std::nullopt,
        .assets = embedded_assets(),
        .acl = std::move(acl).value(),
    };
}

} // namespace tarnwell
