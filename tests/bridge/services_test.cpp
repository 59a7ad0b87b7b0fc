// The built-in services that work without a platform: path, app and resources, and the argument rules
// they share.

#include "fakes.h"
#include "shell/bridge/app_service.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/path_service.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace weft {
namespace {

using testing::FakeDirectory;
using testing::FakeMainLoop;

// Runs one command of a service and returns its reply.
struct Outcome {
    // Stays empty when the service does not answer during the call, which is how the two readers
    // below tell a missing reply from a wrong one.
    std::optional<BridgeReply> reply;
    Claim claim = Claim::NotClaimed;

    // Returns a marker text instead of asserting, so a test that expected a failure prints a
    // readable mismatch when there was no reply, a success, or a failure that is not a string.
    std::string failure() const {
        if (!reply || reply->kind != BridgeReply::Kind::Failure || !reply->failure.is_string()) {
            return "<no failure>";
        }
        return std::string(reply->failure.get_string());
    }
    // Parses the reply text back into a value, so tests compare JSON by content and not by
    // spelling. When the command failed, its failure text is embedded in the returned string and
    // shows up in the mismatch. A success that holds something other than a string makes std::get
    // throw.
    json::value success() const {
        if (!reply || reply->kind != BridgeReply::Kind::Success) {
            return json::value("<no success: " + failure() + ">");
        }
        return json::parse(std::get<std::string>(reply->success));
    }
};

// Runs commands directly against a service, with fakes in place of the main loop and the web view
// directory. Each test gets fresh fakes, while all runs within one test share them.
class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() { m_directory.add("main", "main"); }

    // Works only for commands that answer before handle() returns: the outcome is copied out at
    // the end, so a later reply would reach the shared object but not the caller. The shared
    // pointer keeps that object valid for an answer callback that outlives this call.
    Outcome run_body(Service& service, std::string command, Body body, std::string webview = "main") {
        auto outcome = std::make_shared<Outcome>();
        Invocation invocation{
            .command = std::move(command),
            .body = std::move(body),
            .headers = {},
            .webview_label = webview,
            .window_label = webview,
            .grants = {},
            .answer = Answer([outcome](BridgeReply reply) { outcome->reply = std::move(reply); }),
            .page =
                std::make_shared<const PageLink>(m_loop, m_directory, m_store, webview, "weft://localhost"),
            .runtime = nullptr,
        };
        // The claim is stored apart from the reply, since a service can decline a command without
        // answering it.
        outcome->claim = service.handle(invocation);
        return *outcome;
    }
    // Takes the body as JSON text. Malformed text throws from the parser here, before the service
    // is called.
    Outcome run(Service& service, std::string command, std::string_view json_body) {
        return run_body(service, std::move(command), Body(json::parse(json_body)));
    }

    FakeMainLoop m_loop;
    FakeDirectory m_directory;
    ChannelDataStore m_store;
};

// Covers the argument errors through the path service first, then calls the argument helpers
// directly for cases that no command here produces.
TEST_F(ServiceTest, ArgumentsFailWithTheirTexts) {
    auto path = make_path_service(std::make_shared<testing::FixedDirectories>());
    // An array body has no keys, so it reads as a missing key, while a bytes body gets a text of
    // its own. A null counts as present for a required key and therefore fails on its type, not as
    // missing.
    const std::pair<Body, const char*> cases[] = {
        {Body(json::parse("{}")), "command normalize missing required key path"},
        {Body(json::parse("[\"a\"]")), "command normalize missing required key path"},
        {Body(std::string("raw")),
         "command normalize expected a value for key path but the IPC call used a bytes payload"},
        {Body(json::parse(R"({"path":5})")),
         "invalid args `path` for command `normalize`: expected a string"},
        {Body(json::parse(R"({"path":null})")),
         "invalid args `path` for command `normalize`: expected a string"},
    };
    for (const auto& [body, text] : cases) {
        EXPECT_EQ(run_body(*path, "normalize", body).failure(), text);
    }
    // One element of the wrong type rejects the whole array; the valid "a" before it is not used
    // alone.
    EXPECT_EQ(run(*path, "join", R"({"paths":["a",1]})").failure(),
              "invalid args `paths` for command `join`: expected an array of strings");
    // An optional argument may be left out, but once given it must still have the right type.
    EXPECT_EQ(run(*path, "basename", R"({"path":"a","ext":1})").failure(),
              "invalid args `ext` for command `basename`: expected a string");
    // 24 is the first number above the accepted range of 1 to 23.
    EXPECT_EQ(run(*path, "resolve_directory", R"({"directory":24})").failure(),
              "invalid args `directory` for command `resolve_directory`: expected a base directory number "
              "from 1 to 23");

    // Built by hand because only the command name and the body matter to the argument helpers;
    // there is no page and no answer callback to use.
    Invocation nameless{.command = "c",
                        .body = json::value(json::object()),
                        .headers = {},
                        .webview_label = "main",
                        .window_label = "main",
                        .grants = {},
                        .answer = Answer(nullptr),
                        .page = nullptr,
                        .runtime = nullptr};
    // An empty key gets its own error text, so it is not reported as a missing key with a blank
    // name.
    auto missing = argument(nameless, "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "command c has an argument with no name with a non-optional value");
    // Absence is a success that holds a null pointer, so callers must check the result first and
    // the pointer second.
    auto optional = optional_argument(nameless, "absent");
    ASSERT_TRUE(optional);
    EXPECT_EQ(*optional, nullptr);
    // An unknown command is left unclaimed rather than answered with a failure.
    EXPECT_EQ(run(*path, "unknown", "{}").claim, Claim::NotClaimed);
}

TEST(PathOperations, FollowPosixRules) {
    struct Case {
        const char* operation;
        const char* input;
        const char* expected;
    };
    // In "a/./b/../../.." the dot drops out, the first two ".." cancel b and a, and the third has
    // nothing left to cancel, so it stays. In "/../a/.." the leading ".." vanishes because nothing
    // lies above the root. Normalizing keeps a trailing slash, as "/a/b/" shows, whereas dirname
    // and basename ignore it.
    const Case cases[] = {
        {"normalize", "", "."},
        {"normalize", "/", "/"},
        {"normalize", "//a//b/", "/a/b/"},
        {"normalize", "a/./b/../../..", ".."},
        {"normalize", "/../a/..", "/"},
        {"normalize", "./", "./"},
        {"normalize", "a/..", "."},
        {"dirname", "/a/b/", "/a"},
        {"dirname", "/a", "/"},
        {"dirname", "a", "."},
        {"dirname", "", "."},
        {"dirname", "//a", "//"},
        {"basename", "/a/b.html", "b.html"},
        {"basename", "/a/b/", "b"},
        {"basename", "/", ""},
        {"extname", "index.html", ".html"},
        {"extname", "archive.tar.gz", ".gz"},
        {"extname", ".bashrc", ""},
        {"extname", "a.", "."},
        {"extname", "..", ""},
        {"extname", "dir.d/file", ""},
    };
    for (const auto& c : cases) {
        std::string op = c.operation;
        // The last branch takes every other name, so a misspelt operation in the table would
        // silently run as extname.
        std::string result = op == "normalize"  ? path_normalize(c.input)
                             : op == "dirname"  ? path_dirname(c.input)
                             : op == "basename" ? path_basename(c.input)
                                                : path_extname(c.input);
        EXPECT_EQ(result, c.expected) << op << "(\"" << c.input << "\")";
    }
    // The suffix is removed only when something remains: "b.html" becomes "b", but a name equal to
    // the suffix is kept whole.
    EXPECT_EQ(path_basename("/a/b.html", ".html"), "b");
    EXPECT_EQ(path_basename("/a/.html", ".html"), ".html");
    // The empty part is skipped and the leading slash of "/b/" does not restart the path: a, b,
    // then ".." cancels b, leaving "a/c".
    EXPECT_EQ(path_join({"a", "", "/b/", "../c"}), "a/c");
    EXPECT_EQ(path_join({"", ""}), ".");
    // Unlike join, resolve restarts at an absolute part, so "/b" discards both "a" and the working
    // directory, and "c/.." cancels itself out.
    EXPECT_EQ(path_resolve({"a", "/b", "c/.."}, "/cwd"), "/b");
    // Resolving drops the trailing slash that normalizing would keep, and with no parts the result
    // is the working directory, also without its slash.
    EXPECT_EQ(path_resolve({"a/"}, "/cwd"), "/cwd/a");
    EXPECT_EQ(path_resolve({}, "/cwd/"), "/cwd");
    EXPECT_TRUE(path_is_absolute("/x"));
    EXPECT_FALSE(path_is_absolute("x/"));
}

TEST_F(ServiceTest, PathCommandsAnswer) {
    auto path =
        make_path_service(std::make_shared<testing::FixedDirectories>(std::map<BaseDirectory, std::string>{
            {BaseDirectory::Home, "/home/u"},
            {BaseDirectory::AppConfig, "/home/u/.config/co.mossgate.tarnwell"}}));
    // The optional path is joined to the directory and normalized, so "db/../x.json" ends up
    // directly below it. A null ext behaves like one that was left out, giving "b.txt".
    const std::tuple<const char*, const char*, json::value> cases[] = {
        {"resolve_directory", R"({"directory":21})", json::value("/home/u")},
        {"resolve_directory", R"({"directory":13,"path":"db/../x.json"})",
         json::value("/home/u/.config/co.mossgate.tarnwell/x.json")},
        {"resolve", R"({"paths":["a","b"]})", json::value("/work/here/a/b")},
        {"normalize", R"({"path":"a//b/."})", json::value("a/b")},
        {"join", R"({"paths":["/a","b"]})", json::value("/a/b")},
        {"dirname", R"({"path":"/a/b"})", json::value("/a")},
        {"extname", R"({"path":"a.txt"})", json::value(".txt")},
        {"basename", R"({"path":"/a/b.txt","ext":".txt"})", json::value("b")},
        {"basename", R"({"path":"/a/b.txt","ext":null})", json::value("b.txt")},
        {"is_absolute", R"({"path":"/a"})", json::value(true)},
    };
    for (const auto& [command, body, expected] : cases) {
        EXPECT_EQ(run(*path, command, body).success(), expected) << command << " " << body;
    }
    // 22 is within the accepted range, so it passes the argument check and fails later, because
    // the map above has no entry for that directory.
    EXPECT_EQ(run(*path, "resolve_directory", R"({"directory":22})").failure(),
              "the runtime directory is unknown");
}

// An AppControl that can do some of it, for the app service.
class PartialAppControl final : public UnsupportedAppControl {
public:
    Result<void> hide_app() override {
        ++hidden;
        return {};
    }
    Result<void> set_app_theme(std::optional<Theme> theme) override {
        themes.push_back(theme);
        return {};
    }
    // Calls back before returning, which the fixture needs in order to see the reply. The last
    // byte is 255 so that the test notices reversed bytes or a signed conversion.
    void fetch_data_store_identifiers(
        std::function<void(Result<std::vector<DataStoreIdentifier>>)> done) override {
        DataStoreIdentifier id{};
        id[15] = 255;
        done(std::vector<DataStoreIdentifier>{id});
    }
    std::optional<std::string> bundle_type() const override { return "deb"; }

    int hidden = 0;
    // One entry per call, with nullopt recording a request that passed null.
    std::vector<std::optional<Theme>> themes;
};

// Checks both the replies and what reaches the control and the resource table, which the test
// keeps and inspects after the commands have run.
TEST_F(ServiceTest, AppCommandsAnswer) {
    AppDefinition definition = testing::test_definition();
    const std::uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two pixels by one at four bytes each account for the 8 bytes above.
    definition.default_window_icon = RgbaImage{pixels, 2, 1};
    PartialAppControl control;
    ResourceTable resources;
    auto app = make_app_service(definition, control, resources);

    // Commands that return nothing succeed with JSON null, which is what a default-constructed
    // value is.
    const std::pair<const char*, json::value> values[] = {
        {"version", json::value("0.1.0")},
        {"name", json::value("Tarnwell")},
        {"identifier", json::value("co.mossgate.tarnwell")},
        {"weft_version", json::value(std::string(weft_version()))},
        {"bundle_type", json::value("deb")},
        {"supports_multiple_windows", json::value(true)},
        {"app_hide", json::value()},
        {"fetch_data_store_identifiers", json::parse("[[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,255]]")},
    };
    for (const auto& [command, expected] : values) {
        EXPECT_EQ(run(*app, command, "{}").success(), expected) << command;
    }
    EXPECT_EQ(weft_version(), "0.1.0");
    EXPECT_EQ(control.hidden, 1);

    // app_show takes no argument and so gets as far as the control, which does not override it.
    // The other two stop at their missing argument before the platform is asked.
    const std::pair<const char*, const char*> failures[] = {
        {"app_show", "app_show is not supported on this platform"},
        {"set_dock_visibility", "command set_dock_visibility missing required key visible"},
        {"remove_data_store", "command remove_data_store missing required key uuid"},
    };
    for (const auto& [command, text] : failures) {
        EXPECT_EQ(run(*app, command, "{}").failure(), text) << command;
    }
    // With a valid argument the same command now gets past the check and reports the missing
    // platform support.
    EXPECT_EQ(run(*app, "set_dock_visibility", R"({"visible":false})").failure(),
              "set_dock_visibility is not supported on this platform");
    EXPECT_EQ(run(*app, "remove_data_store", R"({"uuid":[1,2,3]})").failure(),
              "invalid args `uuid` for command `remove_data_store`: expected an array of 16 byte values");
    // Sixteen values satisfy the length check that three did not, so this failure comes from the
    // control.
    EXPECT_EQ(run(*app, "remove_data_store", R"({"uuid":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})").failure(),
              "remove_data_store is not supported on this platform");

    EXPECT_EQ(run(*app, "set_app_theme", R"({"theme":"dark"})").success(), json::value());
    EXPECT_EQ(run(*app, "set_app_theme", R"({"theme":null})").success(), json::value());
    EXPECT_EQ(run(*app, "set_app_theme", R"({"theme":"blue"})").failure(),
              "invalid args `theme` for command `set_app_theme`: expected \"light\", \"dark\" or null");
    // Only two entries, because "blue" was rejected before it reached the control. The size is
    // asserted since the next lines index into the vector.
    ASSERT_EQ(control.themes.size(), 2u);
    EXPECT_EQ(control.themes[0], Theme::Dark);
    EXPECT_EQ(control.themes[1], std::nullopt);

    // The icon becomes an image resource of the requesting web view.
    json::value rid = run(*app, "default_window_icon", "{}").success();
    ASSERT_TRUE(rid.is_number()) << rid;
    // The lookup passes the same web view and window labels that the fixture puts into each
    // invocation. The cast gives null both when nothing is found and when the resource is of
    // another type.
    auto image = std::dynamic_pointer_cast<ImageResource>(
        resources.find(static_cast<ResourceId>(rid.to_number<std::uint32_t>()), "main", "main"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->rgba, std::vector<std::uint8_t>(pixels, pixels + 8));

    // The app service emits no events: a listener is refused rather than kept and never called, so none is
    // ever there to remove. Arguments are still checked first.
    const std::pair<const char*, const char*> listeners[] = {
        {R"({"event":"e","handler":"__CHANNEL__:4"})",
         "register_listener is not supported: the app service has no events to listen to"},
        {R"({"event":"e","handler":"chan"})",
         "invalid args `handler` for command `register_listener`: invalid channel string"},
        {R"({"handler":"__CHANNEL__:4"})", "command register_listener missing required key event"},
    };
    for (const auto& [body, text] : listeners) {
        EXPECT_EQ(run(*app, "register_listener", body).failure(), text) << body;
    }
    // A well-formed removal also fails, and its text names both the event and the channel.
    EXPECT_EQ(run(*app, "remove_listener", R"({"event":"e","channelId":4})").failure(),
              "no listener for the event e with the channel 4");
    EXPECT_EQ(run(*app, "nonexistent", "{}").claim, Claim::NotClaimed);
}

TEST_F(ServiceTest, ResourcesAreClosedOnceAndReleasedAtExit) {
    // Logs its name when destroyed, so the log shows both when each resource was released and in
    // which order.
    struct Tracked final : Resource {
        explicit Tracked(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
        ~Tracked() override { log.push_back(name); }
        std::vector<std::string>& log;
        std::string name;
    };
    // Must be declared before the table: locals are destroyed in reverse, and resources still in
    // the table at that point write to this log from their destructors.
    std::vector<std::string> released;
    ResourceTable table;
    auto service = make_resources_service(table);
    // The test keeps no pointer of its own to any resource, so dropping the table's reference is
    // enough to run the destructor.
    auto webview_id =
        table.add(ResourceOwner::webview("main"), std::make_shared<Tracked>(released, "webview"));
    auto other_id =
        table.add(ResourceOwner::webview("other"), std::make_shared<Tracked>(released, "other webview"));
    auto window_id = table.add(ResourceOwner::window("main"), std::make_shared<Tracked>(released, "window"));
    auto app_id = table.add(ResourceOwner::app(), std::make_shared<Tracked>(released, "app"));
    // The ids are dereferenced below, so a failed add has to end the test here.
    ASSERT_TRUE(webview_id && other_id && window_id && app_id);

    std::string close_body = "{\"rid\":" + std::to_string(*webview_id) + "}";
    EXPECT_EQ(run(*service, "close", close_body).success(), json::value());
    // The resource is gone as soon as the command has run, not at cleanup.
    EXPECT_EQ(released, std::vector<std::string>{"webview"});
    // A second close fails cleanly and adds nothing to the log.
    EXPECT_EQ(run(*service, "close", close_body).failure(),
              "resource id " + std::to_string(*webview_id) + " not found");
    // Another web view's resource is out of reach.
    EXPECT_EQ(run(*service, "close", "{\"rid\":" + std::to_string(*other_id) + "}").failure(),
              "resource id " + std::to_string(*other_id) + " not found");
    // A negative id fails as an argument, before any lookup takes place.
    EXPECT_EQ(run(*service, "close", R"({"rid":-1})").failure(),
              "invalid args `rid` for command `close`: expected an unsigned 32-bit integer");

    // Cleanup releases what is left in reverse order of adding, whoever owns it: app, window, then
    // the other web view's resource, which survived the refused close. The one closed earlier is
    // not logged again.
    service->cleanup();
    EXPECT_EQ(released, (std::vector<std::string>{"webview", "app", "window", "other webview"}));
    EXPECT_EQ(table.size(), 0u);
}

} // namespace
} // namespace weft
