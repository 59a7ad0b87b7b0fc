// The menu service: menus built by pages as resources, their items and states, accelerators, what is shown,
// what a chosen item tells the page, and release.

#include "fakes.h"
#include "shell/bridge/resources.h"

namespace weft {
namespace {

using testing::FakeCodec;
using testing::ServiceRunner;
using testing::SwitchableLoop;

// The application's menus and one window, "main", whose menus are kept here too.
class FakeMenuPlatform final : public MenuPlatform, public WindowDirectory {
public:
    std::shared_ptr<MenuNode> app_menu;
    std::map<std::string, std::shared_ptr<MenuNode>> window_menus;
    std::vector<std::string> popups;
    int refreshes = 0;
    bool cleared = false;

    std::string application_name() override { return "Tarnwell"; }
    Result<std::shared_ptr<MenuNode>> set_app_menu(std::shared_ptr<MenuNode> menu) override {
        return std::exchange(app_menu, std::move(menu));
    }
    void refresh() override { ++refreshes; }
    void clear() override {
        cleared = true;
        app_menu.reset();
        window_menus.clear();
    }
    Result<void> set_windows_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_windows_menu_for_nsapp");
    }
    Result<void> set_help_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_help_menu_for_nsapp");
    }

    std::vector<std::string> window_labels() override { return {"main"}; }
    NativeWindow* find_window(const std::string& label) override {
        return label == "main" ? &m_main : nullptr;
    }
    std::vector<NativeWebView*> native_webviews() override { return {}; }
    NativeWebView* find_native_webview(const std::string&) override { return nullptr; }
    Result<void> create_window(const WindowDefinition&) override { return unsupported_command("create"); }

private:
    class Window final : public testing::UnsupportedNativeWindow {
    public:
        explicit Window(FakeMenuPlatform& platform) : m_platform(platform) {}
        const std::string& label() const override { return m_label; }
        NativeWebView& webview() override { std::abort(); }
        void present() override {}
        void close() override {}
        void show_notice(const std::string&) override {}
        Result<std::shared_ptr<MenuNode>> set_menu(std::shared_ptr<MenuNode> menu) override {
            return std::exchange(m_platform.window_menus[m_label], std::move(menu));
        }
        Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PositionValue> at) override {
            m_platform.popups.push_back(menu->id + " in " + m_label +
                                        (at ? " at " + std::to_string(static_cast<int>(at->x)) : ""));
            return {};
        }

    private:
        FakeMenuPlatform& m_platform;
        std::string m_label = "main";
    };

    Window m_main{*this};
};

class MenuServiceTest : public ::testing::Test {
protected:
    MenuServiceTest()
        : definition(testing::test_definition()),
          service(make_menu_service(definition, platform, platform, codec, resources, loop)),
          resources_service(make_resources_service(resources)) {}

    testing::Outcome run(const std::string& command, std::string_view body) {
        return runner.run(*service, command, body);
    }
    // Makes an object and returns its resource id as text.
    std::string make(std::string_view kind, std::string_view options = "{}") {
        json::value made =
            run("new", R"({"kind":")" + std::string(kind) + R"(","options":)" + std::string(options) + "}")
                .success();
        EXPECT_TRUE(made.is_object()) << made;
        return made.is_object() ? json::serialize(made.at("rid")) : "0";
    }
    std::shared_ptr<MenuNode> node(const std::string& rid) {
        return std::dynamic_pointer_cast<MenuNode>(
            resources.find(static_cast<ResourceId>(std::stoul(rid)), "main", "main"));
    }
    std::vector<std::string> item_ids(const std::string& rid) {
        std::vector<std::string> ids;
        json::value items = run("items", R"({"rid":)" + rid + "}").success();
        for (const auto& item : items.as_array()) {
            ids.emplace_back(item.at("id").as_string());
        }
        return ids;
    }

    AppDefinition definition;
    FakeMenuPlatform platform;
    FakeCodec codec;
    ResourceTable resources;
    SwitchableLoop loop;
    std::unique_ptr<Service> service;
    std::unique_ptr<Service> resources_service;
    ServiceRunner runner;
};

TEST_F(MenuServiceTest, BuildsMenusWithInlineAndExistingItems) {
    std::string save = make("MenuItem", R"({"id":"save","text":"&Save","accelerator":"CmdOrCtrl+S"})");
    std::string menu =
        make("Menu", R"({"id":"bar","items":[{"kind":"Submenu","id":"file","text":"File","items":[)" + save +
                         R"(,{"kind":"Predefined","item":"Separator"},)" +
                         R"({"kind":"Predefined","item":"Quit"}]},{"rid":)" + save + "}]}");
    json::value items = run("items", R"({"rid":)" + menu + "}").success();
    ASSERT_EQ(items.as_array().size(), 2u) << items;
    EXPECT_EQ(items.as_array()[0].at("kind"), "Submenu");
    EXPECT_EQ(items.as_array()[1], json::parse(R"({"rid":)" + save + R"(,"kind":"MenuItem","id":"save"})"));

    std::string file = json::serialize(items.as_array()[0].at("rid"));
    json::value found = run("get", R"({"rid":)" + menu + R"(,"id":"save"})").success();
    EXPECT_EQ(found.at("rid"), json::parse(save));
    auto file_node = node(file);
    ASSERT_TRUE(file_node);
    ASSERT_EQ(file_node->items.size(), 3u);
    EXPECT_EQ(file_node->items[2]->predefined, StandardItemKind::Quit);
    EXPECT_EQ(file_node->items[2]->text, "Quit Tarnwell");
    EXPECT_EQ(file_node->items[2]->accelerator, (Accelerator{.primary = true, .key = "Q"}));
    EXPECT_EQ(node(save)->accelerator, (Accelerator{.primary = true, .key = "S"}));
    EXPECT_TRUE(run("get", R"({"rid":)" + menu + R"(,"id":"nothing"})").success().is_null());
}

TEST_F(MenuServiceTest, ItemsGoInAndOut) {
    std::string menu = make("Submenu", R"({"text":"Edit"})");
    std::string a = make("MenuItem", R"({"id":"a"})");
    std::string b = make("Check", R"({"id":"b"})");
    EXPECT_EQ(run("append", R"({"rid":)" + menu + R"(,"items":[)" + a + "," + b + "]}").success(), nullptr);
    EXPECT_EQ(run("prepend", R"({"rid":)" + menu + R"(,"items":{"kind":"MenuItem","id":"c"}})").success(),
              nullptr);
    EXPECT_EQ(
        run("insert", R"({"rid":)" + menu + R"(,"items":[{"rid":)" + a + R"(}],"position":1})").success(),
        nullptr);
    EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"c", "a", "a", "b"}));

    EXPECT_EQ(run("insert", R"({"rid":)" + menu + R"(,"items":[)" + a + R"(],"position":5})").failure(),
              "position 5 is past the end of the menu (4 items)");
    EXPECT_EQ(run("remove", R"({"rid":)" + menu + R"(,"item":)" + a + "}").success(), nullptr);
    EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(run("remove_at", R"({"rid":)" + menu + R"(,"position":0})").success().at("id"), "c");
    EXPECT_TRUE(run("remove_at", R"({"rid":)" + menu + R"(,"position":9})").success().is_null());
    EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run("remove", R"({"rid":)" + menu + R"(,"item":{"rid":)" + menu + "}}").failure(),
              "the item is not in the menu");
    EXPECT_GE(platform.refreshes, 5);
}

TEST_F(MenuServiceTest, NoMenuHoldsItselfOrAMenu) {
    std::string outer = make("Submenu", R"({"text":"Outer"})");
    std::string inner = make("Submenu", R"({"text":"Inner"})");
    std::string bar = make("Menu");
    EXPECT_EQ(run("append", R"({"rid":)" + outer + R"(,"items":[)" + inner + "]}").success(), nullptr);
    const std::pair<std::string, std::string> refused[] = {
        {outer, outer},
        {inner, outer},
    };
    for (const auto& [container, item] : refused) {
        EXPECT_EQ(run("append", R"({"rid":)" + container + R"(,"items":[)" + item + "]}").failure(),
                  "a menu cannot hold itself or a menu that holds it");
    }
    EXPECT_EQ(run("append", R"({"rid":)" + outer + R"(,"items":[)" + bar + "]}").failure(),
              "a Menu cannot be an item of another menu; use a Submenu");
    std::string item = make("MenuItem");
    EXPECT_EQ(run("append", R"({"rid":)" + item + R"(,"items":[]})").failure(),
              "resource id " + item + " is a MenuItem, not a Menu or Submenu");
}

TEST_F(MenuServiceTest, TextsStatesAndAccelerators) {
    std::string check = make("Check", R"({"text":"Wrap","checked":true})");
    std::string icon = make("Icon", R"({"text":"Logo","icon":{"rgba":[1,2,3,4],"width":1,"height":1}})");
    std::string bar = make("Menu");
    auto rid = [](const std::string& id) { return R"({"rid":)" + id; };

    EXPECT_EQ(run("text", rid(check) + "}").success(), "Wrap");
    EXPECT_EQ(run("set_text", rid(check) + R"(,"text":"Wrap lines"})").success(), nullptr);
    EXPECT_EQ(run("text", rid(check) + "}").success(), "Wrap lines");
    EXPECT_EQ(run("is_checked", rid(check) + "}").success(), true);
    EXPECT_EQ(run("set_checked", rid(check) + R"(,"checked":false})").success(), nullptr);
    EXPECT_EQ(run("is_checked", rid(check) + "}").success(), false);
    EXPECT_EQ(run("set_enabled", rid(check) + R"(,"enabled":false})").success(), nullptr);
    EXPECT_EQ(run("is_enabled", rid(check) + "}").success(), false);
    EXPECT_EQ(run("set_accelerator", rid(check) + R"(,"accelerator":"Shift+Alt+F5"})").success(), nullptr);
    EXPECT_EQ(node(check)->accelerator, (Accelerator{.shift = true, .alt = true, .key = "F5"}));
    EXPECT_EQ(run("set_accelerator", rid(check) + R"(,"accelerator":null})").success(), nullptr);
    EXPECT_FALSE(node(check)->accelerator);
    ASSERT_TRUE(node(icon)->icon);
    EXPECT_EQ(run("set_icon", rid(icon) + R"(,"icon":null})").success(), nullptr);
    EXPECT_FALSE(node(icon)->icon);

    const std::pair<std::string, std::string> refused[] = {
        {"text", "a Menu has no text"},
        {"is_enabled", "a Menu is neither enabled nor disabled"},
        {"is_checked", "a Menu has no checked state; only Check items have one"},
        {"set_icon", "a Menu has no icon; only Icon items have one"},
        {"set_accelerator", "a Menu has no accelerator"},
    };
    for (const auto& [command, text] : refused) {
        EXPECT_EQ(run(command, rid(bar) + R"(,"icon":null,"accelerator":"A"})").failure(), text) << command;
    }
    EXPECT_EQ(
        run("set_accelerator", rid(check) + R"(,"accelerator":"Hyper+A"})").failure(),
        "invalid args `accelerator` for command `set_accelerator`: invalid accelerator \"Hyper+A\": unknown "
        "modifier \"Hyper\"");
    EXPECT_EQ(run("set_text", rid(check) + "}").failure(), "command set_text missing required key text");
    EXPECT_EQ(run("text", R"({"rid":4000})").failure(), "resource id 4000 not found");
}

TEST_F(MenuServiceTest, NewRefusesMalformedOptions) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"Window"})", "invalid args `kind` for command `new`: expected \"Menu\", \"Submenu\", "
                                 "\"MenuItem\", \"Predefined\", "
                                 "\"Check\" or \"Icon\""},
        {R"({"kind":"MenuItem","options":[]})",
         "invalid args `options` for command `new`: expected an object"},
        {R"({"kind":"MenuItem","options":{"text":1}})",
         "invalid args `options` for command `new`: expected `text` as a string"},
        {R"({"kind":"MenuItem","options":{"items":[]}})",
         "invalid args `options` for command `new`: only a Menu or a Submenu holds items"},
        {R"({"kind":"Predefined","options":{}})",
         "invalid args `options` for command `new`: a Predefined item needs `item`"},
        {R"({"kind":"Predefined","options":{"item":"Print"}})",
         "invalid args `options` for command `new`: unknown predefined item \"Print\""},
        {R"({"kind":"Menu","options":{"items":[{"kind":"Check","accelerator":"Ctrl+"}]}})",
         "invalid args `options` for command `new`: invalid accelerator \"Ctrl+\": it names no key"},
        {R"({"kind":"MenuItem","options":{"icon":5}})",
         "invalid args `options` for command `new`: only Icon items have an icon"},
        {R"({"kind":"MenuItem","handler":"channel"})",
         "invalid args `handler` for command `new`: invalid channel string"},
    };
    for (const auto& [body, text] : cases) {
        EXPECT_EQ(run("new", body).failure(), text) << body;
    }
    EXPECT_EQ(resources.size(), 0u) << "a refused command leaves no object behind";
}

TEST_F(MenuServiceTest, ShowingMenus) {
    std::string bar = make("Menu", R"({"id":"bar","items":[{"kind":"Submenu","text":"File"}]})");
    std::string other = make("Menu", R"({"id":"other"})");
    std::string sub = make("Submenu", R"({"id":"sub","text":"S"})");

    EXPECT_TRUE(run("set_as_app_menu", R"({"rid":)" + bar + "}").success().is_null());
    EXPECT_EQ(platform.app_menu, node(bar));
    // The previous page menu comes back; the object may have been closed meanwhile and gets a new id.
    ASSERT_EQ(runner.run(*resources_service, "close", R"({"rid":)" + bar + "}").success(), nullptr);
    json::value previous = run("set_as_app_menu", R"({"rid":)" + other + "}").success();
    EXPECT_EQ(previous.at("id"), "bar");
    EXPECT_NE(json::serialize(previous.at("rid")), bar);
    EXPECT_EQ(run("text", R"({"rid":)" + json::serialize(previous.at("rid")) + "}").failure(),
              "a Menu has no text");

    EXPECT_TRUE(run("set_as_window_menu", R"({"rid":)" + other + "}").success().is_null());
    EXPECT_EQ(run("set_as_window_menu", R"({"rid":)" + other + R"(,"window":"x"})").failure(),
              "window `x` not found");
    EXPECT_EQ(run("set_as_app_menu", R"({"rid":)" + sub + "}").failure(),
              "only a Menu can be set as a menu bar");
    EXPECT_EQ(run("popup", R"({"rid":)" + sub + R"(,"at":{"Logical":{"x":40,"y":5}}})").success(), nullptr);
    EXPECT_EQ(run("popup", R"({"rid":)" + bar + R"(,"at":{"x":1}})").failure(),
              "resource id " + bar + " not found");
    EXPECT_EQ(platform.popups, std::vector<std::string>{"sub in main at 40"});
    EXPECT_EQ(run("set_as_help_menu_for_nsapp", R"({"rid":)" + sub + "}").failure(),
              "set_as_help_menu_for_nsapp is not supported on this platform");

    // Too deep to show.
    std::string deepest = make("Submenu", R"({"text":"0"})");
    for (std::size_t i = 1; i < max_menu_depth; ++i) {
        deepest = make("Submenu", R"({"text":"n","items":[)" + deepest + "]}");
    }
    std::string deep_bar = make("Menu", R"({"items":[)" + deepest + "]}");
    EXPECT_EQ(run("set_as_app_menu", R"({"rid":)" + deep_bar + "}").failure(),
              "the menu nests more than 32 levels deep");
}

TEST_F(MenuServiceTest, SharedItemsAreCountedWhereTheyShow) {
    // Each level holds the one below twice: written out in full, the menu doubles at every level.
    std::string level = make("MenuItem");
    for (int i = 0; i < 20; ++i) {
        level = make("Submenu", R"({"text":"x","items":[)" + level + "," + level + "]}");
    }
    std::string bar = make("Menu", R"({"items":[)" + level + "]}");
    EXPECT_EQ(menu_entry_count(*node(bar)), max_menu_entries + 1);
    EXPECT_EQ(run("popup", R"({"rid":)" + bar + "}").failure(), "the menu has more than 10000 entries");
    EXPECT_EQ(menu_depth(*node(bar)), 22u);
}

TEST_F(MenuServiceTest, ChosenItemsTellTheirHandler) {
    json::value made =
        run("new", R"({"kind":"Check","options":{"id":"wrap"},"handler":"__CHANNEL__:77"})").success();
    auto check = node(json::serialize(made.at("rid")));
    ASSERT_TRUE(check);
    check->activate();
    EXPECT_TRUE(check->checked);
    runner.page_loop.run_pending();
    auto* page = static_cast<testing::FakeWebView*>(runner.directory.find_webview("main"));
    ASSERT_EQ(page->scripts.size(), 1u);
    EXPECT_NE(page->scripts[0].find("runCallback(77"), std::string::npos) << page->scripts[0];
    EXPECT_NE(page->scripts[0].find(R"("message":"wrap")"), std::string::npos) << page->scripts[0];
}

TEST_F(MenuServiceTest, DefaultMenuIsTheShellsMenu) {
    json::value made = run("create_default", "{}").success();
    auto menu = node(json::serialize(made.at("rid")));
    ASSERT_TRUE(menu);
    std::vector<std::string> titles;
    for (const auto& submenu : menu->items) {
        titles.push_back(submenu->text);
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{definition.package.name, "File", "Edit", "View", "Window", "Help"}));
    const auto& app = menu->items[0]->items;
    ASSERT_EQ(app.size(), 8u);
    EXPECT_EQ(app[0]->predefined, StandardItemKind::About);
    ASSERT_TRUE(app[0]->about);
    EXPECT_EQ(app[0]->about->version, "0.1.0");
    EXPECT_EQ(app[7]->text, "Quit Tarnwell");
    EXPECT_EQ(menu->items[2]->items[3]->text, "Cut");
    EXPECT_EQ(menu->items[4]->id, "__weft_window_menu__");
    // Every object of it is the page's to use and close.
    EXPECT_EQ(resources.size(), 1u + 6u + 8u + 1u + 7u + 1u + 4u);
}

TEST_F(MenuServiceTest, CloseAndExitReleaseMenus) {
    std::vector<std::weak_ptr<MenuNode>> made;
    for (int i = 0; i < 10000; ++i) {
        std::string rid = make("Submenu", R"({"text":"x","items":[{"kind":"Check"}]})");
        auto submenu = node(rid);
        ASSERT_TRUE(submenu);
        made.push_back(submenu);
        made.push_back(submenu->items.front());
        std::string item = std::to_string(submenu->items.front()->rid);
        submenu.reset();
        ASSERT_EQ(runner.run(*resources_service, "close", R"({"rid":)" + rid + "}").success(), nullptr);
        ASSERT_EQ(runner.run(*resources_service, "close", R"({"rid":)" + item + "}").success(), nullptr);
    }
    EXPECT_EQ(resources.size(), 0u);
    EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](const auto& weak) { return weak.expired(); }));

    // At exit: what the platform shows and what the page still holds.
    std::string bar = make("Menu", R"({"items":[{"kind":"MenuItem"}]})");
    std::weak_ptr<MenuNode> shown = node(bar);
    ASSERT_TRUE(run("set_as_app_menu", R"({"rid":)" + bar + "}").success().is_null());
    service->cleanup();
    resources_service->cleanup();
    EXPECT_TRUE(platform.cleared);
    EXPECT_EQ(resources.size(), 0u);
    EXPECT_TRUE(shown.expired());
}

TEST_F(MenuServiceTest, WorkOffTheMainThreadWaitsForTheMainLoop) {
    loop.on_main = false;
    auto outcome = runner.start(*service, "new", json::parse(R"({"kind":"Menu"})"));
    EXPECT_FALSE(outcome->answered());
    EXPECT_EQ(resources.size(), 0u);
    loop.run_pending();
    EXPECT_TRUE(outcome->success().is_object());
    EXPECT_EQ(resources.size(), 1u);
}

} // namespace
} // namespace weft
