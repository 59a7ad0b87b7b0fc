#pragma once

// The user's base directories on a freedesktop system: the XDG Base Directory Specification and
// xdg-user-dirs, behind the neutral DirectoryResolver the path service asks.

#include "shell/bridge/path_service.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace weft::gtk {

// What the XDG resolver reads, so that tests can give it a fixed world.
struct XdgEnvironment {
    std::function<std::optional<std::string>(std::string_view name)> variable;
    std::function<std::optional<std::string>(const std::string& path)> read_file;
    std::function<std::optional<std::string>()> current_directory;
    std::string executable_path; // resources live beside the executable
    std::string identifier;      // the application identifier, naming the App* directories
};

// The environment of this process: its variables (HOME falling back to the password database), files,
// working directory and /proc/self/exe.
XdgEnvironment process_xdg_environment(std::string identifier);

// Base directories after the XDG Base Directory Specification and xdg-user-dirs:
//   Home $HOME; Config $XDG_CONFIG_HOME or ~/.config; Data and LocalData $XDG_DATA_HOME or ~/.local/share;
//   Cache $XDG_CACHE_HOME or ~/.cache; Executable $XDG_BIN_HOME or ~/.local/bin; Font <Data>/fonts;
//   Runtime $XDG_RUNTIME_DIR (unknown when unset); Temp $TMPDIR or /tmp; Resource the executable's folder;
//   AppConfig, AppData, AppLocalData, AppCache <base>/<identifier>; AppLog <LocalData>/<identifier>/logs;
//   Audio, Desktop, Document, Download, Picture, Public, Template, Video from <Config>/user-dirs.dirs
//   (Desktop falling back to ~/Desktop, the others unknown when not configured).
// Relative values of the variables are ignored, as the XDG specification asks.
std::unique_ptr<DirectoryResolver> make_xdg_directory_resolver(XdgEnvironment environment);

} // namespace weft::gtk
