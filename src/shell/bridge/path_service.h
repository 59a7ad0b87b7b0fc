#pragma once

// The service "path": POSIX path operations for pages and the places of the user's base directories.
//
// Commands and their arguments (members of the JSON payload):
//   resolve_directory  directory (number, a BaseDirectory), path (optional string, joined onto it)
//   resolve            paths (array of strings), resolved against the process's working directory
//   normalize          path (string)
//   join               paths (array of strings)
//   dirname            path (string)
//   extname            path (string)
//   basename           path (string), ext (optional string, a suffix to remove)
//   is_absolute        path (string)
// Every command answers a JSON string, except is_absolute (a boolean). Nothing touches the file system
// beyond reading the XDG user-dirs file.

#include "base/result.h"
#include "shell/bridge/service.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

struct AppDefinition;

// The base directories, numbered as pages send them.
enum class BaseDirectory : std::uint16_t {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number);
std::string_view base_directory_name(BaseDirectory directory); // "audio", "app config", ...

class DirectoryResolver {
public:
    virtual ~DirectoryResolver() = default;
    // The absolute path of a base directory, or why it is unknown.
    virtual Result<std::string> resolve(BaseDirectory directory) const = 0;
    virtual Result<std::string> current_directory() const = 0;
};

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

// POSIX path operations on text (no file system access).
std::string path_normalize(std::string_view path);            // "." for "", keeps one trailing "/"
std::string path_join(const std::vector<std::string>& parts); // "." when every part is empty
std::string path_resolve(const std::vector<std::string>& parts, std::string_view current_directory);
std::string path_dirname(std::string_view path);
std::string path_extname(std::string_view path);
std::string path_basename(std::string_view path, std::optional<std::string_view> suffix = std::nullopt);
bool path_is_absolute(std::string_view path);

std::unique_ptr<Service> make_path_service(std::shared_ptr<const DirectoryResolver> directories);
// The service with this process's XDG directories and the definition's identifier.
std::unique_ptr<Service> make_path_service(const AppDefinition& definition);

} // namespace weft
