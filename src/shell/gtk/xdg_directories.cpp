/*
 * Answers each base directory request by reading environment variables, the home directory and,
 * for the media folders, the user-dirs.dirs file. The resolver reaches the system only through the
 * callbacks and strings of its XdgEnvironment, which process_xdg_environment fills for the running
 * process. It caches nothing, so a changed variable or file shows in the next answer. Most answers
 * go through xdg(), which needs home() only for its fallback; append() then adds a folder name or
 * hands an earlier failure on.
 */
#include "shell/gtk/xdg_directories.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace weft::gtk {

namespace {

// Stops at one character, so the root "/" survives; "/srv/a//" becomes "/srv/a".
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

class XdgDirectoryResolver final : public DirectoryResolver {
public:
    explicit XdgDirectoryResolver(XdgEnvironment environment) : m_env(std::move(environment)) {}

    Result<std::string> current_directory() const override {
        // An empty std::function would throw when called, so a missing callback counts as no
        // answer.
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
            // Unlike Runtime, this never fails: an unset or relative TMPDIR gives "/tmp".
            return value ? path_normalize(*value) : std::string("/tmp");
        }
        case D::Resource: {
            // The path stays empty when /proc/self/exe could not be read, so it is checked before
            // its folder is taken.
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
            // With data at /home/u/.local/share and identifier "app" this gives
            // /home/u/.local/share/app/logs. An empty identifier fails in the inner call, and the
            // outer one passes that error on.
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
        // Reached only by a value that no case names, since each case returns.
        return unknown(directory);
    }

private:
    static Error unknown(BaseDirectory directory) {
        return make_error("the " + std::string(base_directory_name(directory)) + " directory is unknown");
    }

    // Takes a Result so that calls can nest: WEFT_TRY returns a failed base at once. The error for
    // an empty name speaks of the identifier because the other names passed in are fixed,
    // non-empty literals.
    static Result<std::string> append(Result<std::string> base, std::string_view name) {
        std::string parent = WEFT_TRY(std::move(base));
        if (name.empty()) {
            return make_error("the application identifier is empty");
        }
        return path_join({std::move(parent), std::string(name)});
    }

    // Unset and relative values look the same to callers, which then use their fallback or report
    // the directory as unknown.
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

    // Home is looked up only when the variable gives no absolute path, so an absolute
    // XDG_CACHE_HOME works without HOME. With XDG_CACHE_HOME "cache" and HOME "/home/u" the answer
    // is "/home/u/.cache".
    Result<std::string> xdg(std::string_view variable, std::string_view fallback) const {
        if (auto value = absolute_variable(variable)) {
            return path_normalize(*value);
        }
        return path_join({WEFT_TRY(home()), std::string(fallback)});
    }

    // A value of <Config>/user-dirs.dirs: lines of NAME="$HOME/relative" or NAME="/absolute".
    Result<std::string> user_dir(BaseDirectory directory, std::string_view name) const {
        // Both results are kept rather than returned early on failure, so that the error at the
        // end names the directory asked for and not Home.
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

    // Reads the text line by line and skips each line that does not fit, so a comment or a broken
    // entry does not spoil the others. Empty when no line gives a usable path.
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
            // The prefix test must come first: it ensures the line is at least as long as the
            // name, without which substr could throw. No space is accepted around the equals sign.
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
                // Only "$HOME" itself or "$HOME/..." counts; "$HOMEX/Music" leaves "X/Music" here
                // and is skipped.
                if (!relative.empty() && relative.front() != '/') {
                    continue;
                }
                // With home "/home/u", the value "$HOME/Music/" becomes "/home/u/Music". Home gets
                // the same treatment in the comparison below, so a trailing slash on either side
                // makes no difference.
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

// An empty variable counts as unset. The name is copied first because getenv needs a terminated
// string, which a string_view does not promise.
std::optional<std::string> process_variable(std::string_view name) {
    std::string key(name);
    if (const char* value = std::getenv(key.c_str()); value != nullptr && *value != '\0') {
        return std::string(value);
    }
    if (name == "HOME") {
        // sysconf gives -1 when it has no fixed limit, hence the fallback size.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when the user has no entry, leaving found null. The strings of
        // the entry lie in buffer, so the directory is copied out before returning.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            return std::string(found->pw_dir);
        }
    }
    return std::nullopt;
}

} // namespace

// The executable path and the identifier are fixed here; variables, files and the working
// directory are read anew at each callback call.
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
        // Reading a shorter file sets the stream's fail state but still delivers its bytes; gcount
        // tells how many, and the resize cuts off the unused zeros.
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
    // readlink adds no terminator, so the string is built from the returned length. On failure the
    // path stays empty and only Resource is affected.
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

} // namespace weft::gtk
