#include "definition/tarnwell_definition.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(TarnwellDefinition, ConfigurationHasTheApplicationsValues) {
    auto config = build_configuration("app.example.test");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->product_name, "Tarnwell");
    EXPECT_EQ(config->version, "0.1.0");
    EXPECT_EQ(config->identifier, "co.mossgate.tarnwell");
    EXPECT_FALSE(config->app.tray_icon);
    EXPECT_FALSE(config->app.global_api_object);
    EXPECT_TRUE(config->module_settings.empty());
    EXPECT_FALSE(config->app.security.content_security_policy);
    EXPECT_FALSE(config->app.security.freeze_prototype);
    EXPECT_EQ(config->base_address().href(), "weft://localhost");
    EXPECT_EQ(config->bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_FALSE(config->bundle.publisher);
    EXPECT_FALSE(config->bundle.copyright);

    ASSERT_EQ(config->app.windows.size(), 1u);
    const weft::WindowDefinition& main = config->app.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_TRUE(main.create);
    EXPECT_EQ(main.title, "Tarnwell");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 860);
    EXPECT_EQ(main.min_width, 720.0);
    EXPECT_EQ(main.min_height, 480.0);
    EXPECT_FALSE(main.max_width);
    EXPECT_FALSE(main.max_height);
    EXPECT_FALSE(main.drag_drop_enabled);
    EXPECT_FALSE(main.center);
    EXPECT_FALSE(main.incognito);
    EXPECT_FALSE(main.user_agent);
    ASSERT_NE(main.url.external_url(), nullptr);
    const weft::Url& url = *main.url.external_url();
    EXPECT_EQ(url.href(), "https://app.example.test/?v=2");
    EXPECT_EQ(url.path(), "/");
    EXPECT_EQ(url.query(), "v=2");
}

TEST(TarnwellDefinition, HostMayCarryAPort) {
    auto config = build_configuration("localhost:48443");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->app.windows.front().url.external_url()->href(), "https://localhost:48443/?v=2");
}

TEST(TarnwellDefinition, AnUnparsableAddressStopsConstruction) {
    auto config = build_configuration("bad host");
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().message.starts_with("called `Result::unwrap()` on an `Err` value"));
}

TEST(TarnwellDefinition, PackageDescription) {
    auto package = build_package_description();
    ASSERT_TRUE(package);
    EXPECT_EQ(package->name, "Tarnwell");
    EXPECT_EQ(package->version, *weft::SemanticVersion::parse("0.1.0"));
    EXPECT_TRUE(package->version.pre_release.empty());
    EXPECT_EQ(package->authors, "you");
    EXPECT_EQ(package->description, "A Weft App");
    EXPECT_EQ(package->package_name, "app");
}

TEST(TarnwellDefinition, WholeDefinition) {
    auto definition = build_definition("app.example.test");
    ASSERT_TRUE(definition);
    ASSERT_TRUE(definition->default_window_icon);
    EXPECT_EQ(definition->default_window_icon->width, 32u);
    EXPECT_EQ(definition->default_window_icon->height, 32u);
    EXPECT_EQ(definition->default_window_icon->pixels.size(), 4096u);
    EXPECT_FALSE(definition->app_icon);
    EXPECT_TRUE(definition->assets.fetch_entry("/index.html"));
    EXPECT_EQ(definition->acl.allowed_grants.size(), 92u);
}

} // namespace
} // namespace tarnwell
