#pragma once

// Tarnwell's application definition: its configuration, package description, icon, assets and
// access-control list, all fixed at build time.

#include "definition/app_definition.h"

#include <string_view>

namespace tarnwell {

// Builds the definition. remote_host is the build setting naming the remote web application's host
// (optionally with ":port"); the main window loads "https://" + remote_host + "/?v=2".
weft::Result<weft::AppDefinition> build_definition(std::string_view remote_host);

// The parts, for tests.
weft::Result<weft::Configuration> build_configuration(std::string_view remote_host);
weft::Result<weft::PackageDescription> build_package_description();

} // namespace tarnwell
