// The user's base directories after the XDG Base Directory Specification and xdg-user-dirs, in a fixed world.

#include "shell/gtk/xdg_directories.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace weft::gtk {
namespace {

// A fixed world for the directory resolver.
XdgEnvironment fixed_environment(std::map<std::string, std::string> variables,
                                 std::optional<std::string> user_dirs) {
    XdgEnvironment environment;
    // The lambdas capture their data by value because the environment outlives this function's
    // parameters.
    environment.variable = [variables](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    environment.read_file = [user_dirs](const std::string& path) -> std::optional<std::string> {
        // Matches only the file name, so the directory in which the resolver looks is not checked
        // here. A null user_dirs looks like a file that could not be read.
        if (path.ends_with("/user-dirs.dirs")) {
            return user_dirs;
        }
        return std::nullopt;
    };
    environment.current_directory = [] { return std::optional<std::string>("/work/here"); };
    environment.executable_path = "/usr/lib/tarnwell/tarnwell";
    environment.identifier = "co.mossgate.tarnwell";
    return environment;
}

TEST(XdgDirectories, FollowTheEnvironmentAndUserDirs) {
    // The four entries cover a path under $HOME, an absolute path, the home directory itself and a
    // relative path. The first two resolve; the last two leave Video and Picture unknown.
    std::string user_dirs = "# written by xdg-user-dirs-update\n"
                            "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                            "XDG_MUSIC_DIR=\"/srv/music\"\n"
                            "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                            "XDG_PICTURES_DIR=\"relative\"\n";
    // XDG_DATA_HOME is relative and so ignored: Data falls back to /home/u/.local/share, and
    // AppLog and Font follow it. The absolute XDG_CACHE_HOME is used as given.
    auto resolver = make_xdg_directory_resolver(fixed_environment(
        {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/var/cache/u"}, {"XDG_DATA_HOME", "rel"}}, user_dirs));
    using D = BaseDirectory;
    // Desktop has no entry in user_dirs yet resolves to /home/u/Desktop, whereas Template, also
    // without one, is among the unknown below. Resource is the directory part of executable_path.
    const std::pair<D, const char*> known[] = {
        {D::Home, "/home/u"},
        {D::Config, "/home/u/.config"},
        {D::Data, "/home/u/.local/share"},
        {D::Cache, "/var/cache/u"},
        {D::AppCache, "/var/cache/u/co.mossgate.tarnwell"},
        {D::AppLog, "/home/u/.local/share/co.mossgate.tarnwell/logs"},
        {D::Font, "/home/u/.local/share/fonts"},
        {D::Temp, "/tmp"},
        {D::Resource, "/usr/lib/tarnwell"},
        {D::Download, "/home/u/Downloads"},
        {D::Audio, "/srv/music"},
        {D::Desktop, "/home/u/Desktop"},
    };
    for (const auto& [directory, path] : known) {
        auto resolved = resolver->resolve(directory);
        // ASSERT ends the test here, so the dereference below is reached only with a value; the
        // error message is read only when there is one.
        ASSERT_TRUE(resolved) << base_directory_name(directory) << ": " << resolved.error().message;
        EXPECT_EQ(*resolved, path);
    }
    const std::pair<D, const char*> unknown[] = {
        {D::Video, "the video directory is unknown"},
        {D::Picture, "the picture directory is unknown"},
        {D::Runtime, "the runtime directory is unknown"},
        {D::Template, "the template directory is unknown"},
    };
    for (const auto& [directory, text] : unknown) {
        auto resolved = resolver->resolve(directory);
        ASSERT_FALSE(resolved) << base_directory_name(directory);
        EXPECT_EQ(resolved.error().message, text);
    }
    // With neither HOME nor XDG_CONFIG_HOME there is nothing to build AppConfig on, and the error
    // names the missing home directory rather than the directory asked for.
    auto homeless = make_xdg_directory_resolver(fixed_environment({}, std::nullopt));
    auto config = homeless->resolve(D::AppConfig);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, "the home directory is unknown");
}

} // namespace
} // namespace weft::gtk
