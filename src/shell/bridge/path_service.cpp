#include "shell/bridge/path_service.h"

#include "definition/app_definition.h"
#include "shell/bridge/page_scripts.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace weft {

namespace {

constexpr std::string_view directory_names[] = {
    "audio",   "cache",   "config",     "data", "local data", "document", "download",       "picture",
    "public",  "video",   "resource",   "temp", "app config", "app data", "app local data", "app cache",
    "app log", "desktop", "executable", "font", "home",       "runtime",  "template",
};

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        segments.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return segments;
}

// Resolves "." and ".." segments and drops empty ones. Above the root, ".." is dropped for absolute paths
// and kept for relative ones.
std::string collapse(std::string_view path, bool absolute) {
    std::vector<std::string_view> kept;
    for (std::string_view segment : split_segments(path)) {
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(segment);
            }
            continue;
        }
        kept.push_back(segment);
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i != 0) {
            out.push_back('/');
        }
        out.append(kept[i]);
    }
    return out;
}

} // namespace

std::optional<BaseDirectory> base_directory_from_number(std::uint64_t number) {
    if (number < static_cast<std::uint64_t>(BaseDirectory::Audio) ||
        number > static_cast<std::uint64_t>(BaseDirectory::Template)) {
        return std::nullopt;
    }
    return static_cast<BaseDirectory>(number);
}

std::string_view base_directory_name(BaseDirectory directory) {
    return directory_names[static_cast<std::size_t>(directory) - 1];
}

std::string path_normalize(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    bool absolute = path.front() == '/';
    bool trailing = path.back() == '/';
    std::string body = collapse(path, absolute);
    if (body.empty() && !absolute) {
        body = ".";
    }
    if (!body.empty() && trailing) {
        body.push_back('/');
    }
    return absolute ? "/" + body : body;
}

std::string path_join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined.push_back('/');
        }
        joined.append(part);
    }
    return joined.empty() ? "." : path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, std::string_view current_directory) {
    std::string resolved;
    bool absolute = false;
    for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
        if (part->empty()) {
            continue;
        }
        resolved = *part + "/" + resolved;
        absolute = part->front() == '/';
    }
    if (!absolute) {
        resolved = std::string(current_directory) + "/" + resolved;
        absolute = !current_directory.empty() && current_directory.front() == '/';
    }
    std::string body = collapse(resolved, absolute);
    if (absolute) {
        return "/" + body;
    }
    return body.empty() ? "." : body;
}

std::string path_dirname(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    bool has_root = path.front() == '/';
    std::size_t end = std::string_view::npos;
    bool matched_slash = true;
    for (std::size_t i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/') {
            if (!matched_slash) {
                end = i;
                break;
            }
        } else {
            matched_slash = false;
        }
    }
    if (end == std::string_view::npos) {
        return has_root ? "/" : ".";
    }
    if (has_root && end == 1) {
        return "//";
    }
    return std::string(path.substr(0, end));
}

std::string path_basename(std::string_view path, std::optional<std::string_view> suffix) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "";
    }
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (suffix && !suffix->empty() && name.size() > suffix->size() && name.ends_with(*suffix)) {
        name.remove_suffix(suffix->size());
    }
    return std::string(name);
}

std::string path_extname(std::string_view path) {
    std::string name = path_basename(path);
    if (name == "..") {
        return "";
    }
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return "";
    }
    return name.substr(dot);
}

bool path_is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

namespace {

class XdgDirectoryResolver final : public DirectoryResolver {
public:
    explicit XdgDirectoryResolver(XdgEnvironment environment) : m_env(std::move(environment)) {}

    Result<std::string> current_directory() const override {
        auto directory = m_env.current_directory ? m_env.current_directory() : std::nullopt;
        if (!directory) {
            return make_error("the current directory is unknown");
        }
        return *directory;
    }

    Result<std::string> resolve(BaseDirectory directory) const override {
        using D = BaseDirectory;
        switch (directory) {
        case D::Home:
            return home();
        case D::Config:
            return xdg("XDG_CONFIG_HOME", ".config");
        case D::Data:
        case D::LocalData:
            return xdg("XDG_DATA_HOME", ".local/share");
        case D::Cache:
            return xdg("XDG_CACHE_HOME", ".cache");
        case D::Executable:
            return xdg("XDG_BIN_HOME", ".local/bin");
        case D::Font:
            return append(xdg("XDG_DATA_HOME", ".local/share"), "fonts");
        case D::Runtime: {
            auto value = absolute_variable("XDG_RUNTIME_DIR");
            if (!value) {
                return unknown(directory);
            }
            return *value;
        }
        case D::Temp: {
            auto value = absolute_variable("TMPDIR");
            return value ? path_normalize(*value) : std::string("/tmp");
        }
        case D::Resource: {
            if (!path_is_absolute(m_env.executable_path)) {
                return unknown(directory);
            }
            return path_dirname(m_env.executable_path);
        }
        case D::AppConfig:
            return append(xdg("XDG_CONFIG_HOME", ".config"), m_env.identifier);
        case D::AppData:
        case D::AppLocalData:
            return append(xdg("XDG_DATA_HOME", ".local/share"), m_env.identifier);
        case D::AppCache:
            return append(xdg("XDG_CACHE_HOME", ".cache"), m_env.identifier);
        case D::AppLog:
            return append(append(xdg("XDG_DATA_HOME", ".local/share"), m_env.identifier), "logs");
        case D::Audio:
            return user_dir(directory, "XDG_MUSIC_DIR");
        case D::Desktop:
            return user_dir(directory, "XDG_DESKTOP_DIR");
        case D::Document:
            return user_dir(directory, "XDG_DOCUMENTS_DIR");
        case D::Download:
            return user_dir(directory, "XDG_DOWNLOAD_DIR");
        case D::Picture:
            return user_dir(directory, "XDG_PICTURES_DIR");
        case D::Public:
            return user_dir(directory, "XDG_PUBLICSHARE_DIR");
        case D::Template:
            return user_dir(directory, "XDG_TEMPLATES_DIR");
        case D::Video:
            return user_dir(directory, "XDG_VIDEOS_DIR");
        }
        return unknown(directory);
    }

private:
    static Error unknown(BaseDirectory directory) {
        return make_error("the " + std::string(base_directory_name(directory)) + " directory is unknown");
    }

    static Result<std::string> append(Result<std::string> base, std::string_view name) {
        std::string parent = WEFT_TRY(std::move(base));
        if (name.empty()) {
            return make_error("the application identifier is empty");
        }
        return path_join({std::move(parent), std::string(name)});
    }

    std::optional<std::string> absolute_variable(std::string_view name) const {
        auto value = m_env.variable ? m_env.variable(name) : std::nullopt;
        if (!value || !path_is_absolute(*value)) {
            return std::nullopt;
        }
        return value;
    }

    Result<std::string> home() const {
        auto value = absolute_variable("HOME");
        if (!value) {
            return unknown(BaseDirectory::Home);
        }
        return path_normalize(*value);
    }

    Result<std::string> xdg(std::string_view variable, std::string_view fallback) const {
        if (auto value = absolute_variable(variable)) {
            return path_normalize(*value);
        }
        return path_join({WEFT_TRY(home()), std::string(fallback)});
    }

    // A value of <Config>/user-dirs.dirs: lines of NAME="$HOME/relative" or NAME="/absolute".
    Result<std::string> user_dir(BaseDirectory directory, std::string_view name) const {
        auto config = xdg("XDG_CONFIG_HOME", ".config");
        auto base = home();
        if (config && base && m_env.read_file) {
            if (auto text = m_env.read_file(config.value() + "/user-dirs.dirs")) {
                if (auto value = user_dirs_entry(*text, name, base.value())) {
                    return *value;
                }
            }
        }
        if (directory == BaseDirectory::Desktop && base) {
            return path_join({base.value(), "Desktop"});
        }
        return unknown(directory);
    }

    static std::optional<std::string> user_dirs_entry(std::string_view text, std::string_view name,
                                                      const std::string& home) {
        std::optional<std::string> found;
        std::istringstream lines{std::string(text)};
        std::string line;
        while (std::getline(lines, line)) {
            std::string_view rest(line);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
                rest.remove_prefix(1);
            }
            if (!rest.starts_with(name) || rest.substr(name.size(), 2) != "=\"") {
                continue;
            }
            rest.remove_prefix(name.size() + 2);
            std::size_t quote = rest.find('"');
            if (quote == std::string_view::npos) {
                continue;
            }
            std::string_view value = rest.substr(0, quote);
            std::string path;
            if (value.starts_with("$HOME")) {
                std::string_view relative = value.substr(5);
                if (!relative.empty() && relative.front() != '/') {
                    continue;
                }
                path = without_trailing_slash(path_normalize(home + std::string(relative)));
                if (path == without_trailing_slash(path_normalize(home))) {
                    continue; // "$HOME/" switches the directory off
                }
            } else if (path_is_absolute(value)) {
                path = without_trailing_slash(path_normalize(value));
            } else {
                continue;
            }
            found = path; // the last assignment wins, as in a shell
        }
        return found;
    }

    XdgEnvironment m_env;
};

json::value text_json(std::string text) {
    return json::value(json::string(text));
}

// A command on one path, "path": the answer of operation.
template <typename Operation>
CommandHandler path_command(Operation operation) {
    return answering([operation](const Invocation& invocation) -> Result<json::value> {
        return operation(WEFT_TRY(string_argument(invocation, "path")));
    });
}

// A command on a list of paths, "paths": the answer of operation.
template <typename Operation>
CommandHandler paths_command(Operation operation) {
    return answering([operation](const Invocation& invocation) -> Result<json::value> {
        return operation(WEFT_TRY(string_list_argument(invocation, "paths")));
    });
}

Result<BaseDirectory> directory_argument(const Invocation& invocation, std::string_view key) {
    const json::value* number = WEFT_TRY(argument(invocation, key));
    std::optional<BaseDirectory> directory;
    if (number->is_uint64()) {
        directory = base_directory_from_number(number->get_uint64());
    } else if (number->is_int64() && number->get_int64() >= 0) {
        directory = base_directory_from_number(static_cast<std::uint64_t>(number->get_int64()));
    }
    if (!directory) {
        return make_error(
            invalid_args_text(invocation.command, key, "expected a base directory number from 1 to 23"));
    }
    return *directory;
}

class PathService final : public Service {
public:
    explicit PathService(std::shared_ptr<const DirectoryResolver> directories)
        : m_directories(std::move(directories)) {}

    std::string_view name() const override { return "path"; }
    std::optional<std::string> page_script() const override { return std::string(path_page_script()); }
    Claim handle(Invocation& invocation) override { return dispatch(m_commands, invocation); }

private:
    Result<json::value> resolve_directory(const Invocation& invocation) const {
        BaseDirectory directory = WEFT_TRY(directory_argument(invocation, "directory"));
        auto path = WEFT_TRY(optional_string_argument(invocation, "path"));
        std::string base = WEFT_TRY(m_directories->resolve(directory));
        return text_json(path ? path_join({base, *path}) : base);
    }

    Result<json::value> resolve(const std::vector<std::string>& paths) const {
        return text_json(path_resolve(paths, WEFT_TRY(m_directories->current_directory())));
    }

    static Result<json::value> basename(const Invocation& invocation) {
        std::string path = WEFT_TRY(string_argument(invocation, "path"));
        auto ext = WEFT_TRY(optional_string_argument(invocation, "ext"));
        std::optional<std::string_view> suffix;
        if (ext) {
            suffix = *ext;
        }
        return text_json(path_basename(path, suffix));
    }

    std::shared_ptr<const DirectoryResolver> m_directories;
    const CommandHandlers m_commands{
        {"resolve_directory",
         answering([this](const Invocation& invocation) { return resolve_directory(invocation); })},
        {"resolve", paths_command([this](const std::vector<std::string>& paths) { return resolve(paths); })},
        {"join", paths_command([](const std::vector<std::string>& paths) -> Result<json::value> {
             return text_json(path_join(paths));
         })},
        {"normalize", path_command([](const std::string& path) -> Result<json::value> {
             return text_json(path_normalize(path));
         })},
        {"dirname", path_command([](const std::string& path) -> Result<json::value> {
             return text_json(path_dirname(path));
         })},
        {"extname", path_command([](const std::string& path) -> Result<json::value> {
             return text_json(path_extname(path));
         })},
        {"is_absolute", path_command([](const std::string& path) -> Result<json::value> {
             return json::value(path_is_absolute(path));
         })},
        {"basename", answering(basename)},
    };
};

std::optional<std::string> process_variable(std::string_view name) {
    std::string key(name);
    if (const char* value = std::getenv(key.c_str()); value != nullptr && *value != '\0') {
        return std::string(value);
    }
    if (name == "HOME") {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            return std::string(found->pw_dir);
        }
    }
    return std::nullopt;
}

} // namespace

XdgEnvironment process_xdg_environment(std::string identifier) {
    XdgEnvironment environment;
    environment.variable = process_variable;
    environment.read_file = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        // The user-dirs file is a few lines; read at most 64 KiB of it.
        std::string text(64 * 1024, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        return text;
    };
    environment.current_directory = []() -> std::optional<std::string> {
        std::vector<char> buffer(PATH_MAX + 1);
        if (getcwd(buffer.data(), buffer.size()) == nullptr) {
            return std::nullopt;
        }
        return std::string(buffer.data());
    };
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length > 0) {
        environment.executable_path.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    environment.identifier = std::move(identifier);
    return environment;
}

std::unique_ptr<DirectoryResolver> make_xdg_directory_resolver(XdgEnvironment environment) {
    return std::make_unique<XdgDirectoryResolver>(std::move(environment));
}

std::unique_ptr<Service> make_path_service(std::shared_ptr<const DirectoryResolver> directories) {
    return std::make_unique<PathService>(std::move(directories));
}

std::unique_ptr<Service> make_path_service(const AppDefinition& definition) {
    return make_path_service(std::shared_ptr<const DirectoryResolver>(
        make_xdg_directory_resolver(process_xdg_environment(definition.config.identifier))));
}

} // namespace weft
