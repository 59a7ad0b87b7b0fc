#pragma once

// The application definition: everything the shell is given to run an application.

#include "base/semver.h"
#include "definition/acl/acl.h"
#include "definition/assets/assets.h"
#include "definition/config/configuration.h"

#include <optional>
#include <string>

namespace weft {

struct PackageDescription {
    std::string name;
    SemanticVersion version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

struct AppDefinition {
    Configuration config;
    PackageDescription package;
    std::optional<RgbaImage> default_window_icon;
    std::optional<std::string> app_icon; // encoded image bytes
    AssetTable assets;
    AccessControlList acl;
};

} // namespace weft
