#include "shell/bridge/path_service.h"

#include "definition/app_definition.h"
#include "shell/bridge/page_scripts.h"

namespace weft {

namespace {

constexpr std::string_view directory_names[] = {
    "audio",   "cache",   "config",     "data", "local data", "document", "download",       "picture",
    "public",  "video",   "resource",   "temp", "app config", "app data", "app local data", "app cache",
    "app log", "desktop", "executable", "font", "home",       "runtime",  "template",
};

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

} // namespace

std::unique_ptr<Service> make_path_service(std::shared_ptr<const DirectoryResolver> directories) {
    return std::make_unique<PathService>(std::move(directories));
}

} // namespace weft
