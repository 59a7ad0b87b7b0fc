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
// Every command answers a JSON string, except is_absolute (a boolean). Nothing here touches the file system:
// the base directories come from the platform's DirectoryResolver.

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

// POSIX path operations on text (no file system access).
std::string path_normalize(std::string_view path);            // "." for "", keeps one trailing "/"
std::string path_join(const std::vector<std::string>& parts); // "." when every part is empty
std::string path_resolve(const std::vector<std::string>& parts, std::string_view current_directory);
std::string path_dirname(std::string_view path);
std::string path_extname(std::string_view path);
std::string path_basename(std::string_view path, std::optional<std::string_view> suffix = std::nullopt);
bool path_is_absolute(std::string_view path);

std::unique_ptr<Service> make_path_service(std::shared_ptr<const DirectoryResolver> directories);

} // namespace weft
