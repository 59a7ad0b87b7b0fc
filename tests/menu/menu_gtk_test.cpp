// The GTK form of the menu: accelerators, the menu model, its actions and shortcuts. Needs no display.

#include "shell/gtk/menu/menu_renderer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace weft::gtk {
namespace {

using enum KeyModifier;

// The keyval and modifiers GTK reads from a trigger text; keyval 0 when it reads none.
std::pair<guint, GdkModifierType> parsed_trigger(const std::string& text) {
    guint keyval = 0;
    GdkModifierType modifiers{};
    if (!gtk_accelerator_parse(text.c_str(), &keyval, &modifiers)) {
        return {0, GdkModifierType(0)};
    }
    return {keyval, modifiers};
}

TEST(Accelerators, BecomeGtkTriggersWithPrimaryAsControl) {
    const struct {
        const char* written; // as a page writes it
        std::string trigger;
        guint keyval;
        GdkModifierType modifiers;
    } cases[] = {
        {"CmdOrCtrl+S", "<Control>s", GDK_KEY_s, GDK_CONTROL_MASK},
        {"Ctrl+S", "<Control>s", GDK_KEY_s, GDK_CONTROL_MASK},
        // The Control key beside the primary modifier has to be another key: the Super key.
        {"CmdOrCtrl+Ctrl+F", "<Control><Super>f", GDK_KEY_f,
         GdkModifierType(GDK_CONTROL_MASK | GDK_SUPER_MASK)},
        {"Cmd+S", "<Super>s", GDK_KEY_s, GDK_SUPER_MASK},
        {"CmdOrCtrl+Alt+H", "<Control><Alt>h", GDK_KEY_h, GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK)},
        {"CmdOrCtrl+Shift+PageUp", "<Shift><Control>Page_Up", GDK_KEY_Page_Up,
         GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK)},
        {"Ctrl+Plus", "<Control>plus", GDK_KEY_plus, GDK_CONTROL_MASK},
        {"Ctrl+=", "<Control>equal", GDK_KEY_equal, GDK_CONTROL_MASK},
        {"CmdOrCtrl+5", "<Control>5", GDK_KEY_5, GDK_CONTROL_MASK},
        {"F5", "F5", GDK_KEY_F5, GdkModifierType(0)},
        {"Alt+F24", "<Alt>F24", GDK_KEY_F24, GDK_ALT_MASK},
        {"Shift+Return", "<Shift>Return", GDK_KEY_Return, GDK_SHIFT_MASK},
        {"Ctrl+Backspace", "<Control>BackSpace", GDK_KEY_BackSpace, GDK_CONTROL_MASK},
        {"Ctrl+ArrowLeft", "<Control>Left", GDK_KEY_Left, GDK_CONTROL_MASK},
        {"Ctrl+Quote", "<Control>apostrophe", GDK_KEY_apostrophe, GDK_CONTROL_MASK},
        {"Ctrl+`", "<Control>grave", GDK_KEY_grave, GDK_CONTROL_MASK},
        {"Super+Space", "<Super>space", GDK_KEY_space, GDK_SUPER_MASK},
    };
    for (const auto& c : cases) {
        const std::string trigger = accelerator_text(parse_accelerator(c.written).value());
        EXPECT_EQ(trigger, c.trigger) << c.written;
        EXPECT_EQ(parsed_trigger(trigger), std::pair(c.keyval, c.modifiers)) << c.written;
    }
}

TEST(Accelerators, EveryNeutralKeyIsADistinctGtkKey) {
    std::set<guint> keyvals;
    for (const std::string& name : accelerator_key_names()) {
        const auto keysym = gtk_key_name(name);
        ASSERT_TRUE(keysym) << name;
        const guint keyval = parsed_trigger("<Control>" + *keysym).first;
        EXPECT_NE(keyval, 0u) << name;
        EXPECT_TRUE(keyvals.insert(keyval).second) << name << " shares its key";
    }
    // Keysym names and stray texts are not neutral names, and an accelerator on no key has no trigger.
    for (const char* stranger : {"s", "Return", "Page_Up", "plus", "F0", "F25", "f5", ""}) {
        EXPECT_EQ(gtk_key_name(stranger), std::nullopt) << stranger;
    }
    EXPECT_EQ(accelerator_text(Accelerator{.primary = true, .key = "Page_Up"}), "");
}

TEST(Accelerators, StandardKeyEquivalentsBecomeLinuxShortcuts) {
    // A key equivalent as the standard items carry it (a Mac keyboard's), mapped once and written for GTK.
    const struct {
        KeyEquivalent key;
        std::string trigger;
    } cases[] = {
        {{'c', Command}, "<Control>c"},
        {{'z', Shift | Command}, "<Shift><Control>z"},
        {{'f', Control | Command}, "<Control><Super>f"},
        {{'h', Option | Command}, "<Control><Alt>h"},
        {{'Q', Command}, "<Control>q"},
        {{',', Command}, "<Control>comma"},
        {{'m', {}}, "m"},
    };
    for (const auto& c : cases) {
        const auto mapped = accelerator_from_key_equivalent(c.key);
        ASSERT_TRUE(mapped) << c.trigger;
        EXPECT_EQ(accelerator_text(*mapped), c.trigger);
    }
}

std::string string_attribute(GMenuModel* model, int index, const char* name) {
    char* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) {
        return {};
    }
    std::string text(value);
    g_free(value);
    return text;
}

// A menu written out for GTK, with the names of its items' actions told apart by the item each belongs to.
struct Rendered {
    explicit Rendered(const std::shared_ptr<MenuNode>& menu) : rendering("menu") {
        rendering.write_bar(model.get(), *menu);
        group = rendering.action_group([](const std::shared_ptr<MenuNode>&) {});
        for (const auto& node : menu_nodes(menu)) {
            std::string name = node->predefined ? std::string(standard_item_kind_name(*node->predefined))
                                                : strip_mnemonic_markers(node->text);
            names["menu." + menu_action_name(node->uid())] = name;
        }
    }

    // The item an action name (or a shortcut's "action(name)") belongs to, and whether its action is there
    // and enabled.
    std::string item_action(std::string action) const {
        if (action.starts_with("action(") && action.ends_with(")")) {
            action = action.substr(7, action.size() - 8);
        }
        auto found = names.find(action);
        std::string name = found != names.end() ? found->second : "?" + action;
        const std::string local = action.substr(action.find('.') + 1);
        if (!g_action_group_has_action(G_ACTION_GROUP(group.get()), local.c_str())) {
            return name + " (no action)";
        }
        return g_action_group_get_action_enabled(G_ACTION_GROUP(group.get()), local.c_str())
                   ? name
                   : name + " (off)";
    }

    // One line per submenu: "title: item, item | item" with sections split by "|", each item as
    // "label=action" plus " accel" when present; the action named by its item's kind or text.
    std::vector<std::string> describe() const {
        GMenuModel* bar = G_MENU_MODEL(model.get());
        std::vector<std::string> lines;
        for (int s = 0; s < g_menu_model_get_n_items(bar); ++s) {
            std::string line = string_attribute(bar, s, G_MENU_ATTRIBUTE_LABEL) + ":";
            auto submenu =
                GObjectPtr<GMenuModel>::adopt(g_menu_model_get_item_link(bar, s, G_MENU_LINK_SUBMENU));
            for (int section_index = 0; section_index < g_menu_model_get_n_items(submenu.get());
                 ++section_index) {
                auto section = GObjectPtr<GMenuModel>::adopt(
                    g_menu_model_get_item_link(submenu.get(), section_index, G_MENU_LINK_SECTION));
                line += section_index == 0 ? " " : " | ";
                for (int i = 0; i < g_menu_model_get_n_items(section.get()); ++i) {
                    line += i == 0 ? "" : ", ";
                    line += string_attribute(section.get(), i, G_MENU_ATTRIBUTE_LABEL) + "=" +
                            item_action(string_attribute(section.get(), i, G_MENU_ATTRIBUTE_ACTION));
                    if (std::string accel = string_attribute(section.get(), i, "accel"); !accel.empty()) {
                        line += " " + accel;
                    }
                }
            }
            lines.push_back(line);
        }
        return lines;
    }

    // "trigger=action" for each key shortcut of the window.
    std::vector<std::string> shortcuts() const {
        GObjectPtr<GtkEventController> controller = rendering.shortcut_controller("test");
        EXPECT_EQ(gtk_event_controller_get_propagation_phase(controller.get()), GTK_PHASE_BUBBLE);
        GListModel* list = G_LIST_MODEL(controller.get());
        std::vector<std::string> lines;
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            auto shortcut = GObjectPtr<GtkShortcut>::adopt(GTK_SHORTCUT(g_list_model_get_item(list, i)));
            char* trigger = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut.get()));
            char* action = gtk_shortcut_action_to_string(gtk_shortcut_get_action(shortcut.get()));
            lines.push_back(std::string(trigger) + "=" + item_action(action));
            g_free(trigger);
            g_free(action);
        }
        return lines;
    }

    MenuRendering rendering;
    GObjectPtr<GMenu> model = GObjectPtr<GMenu>::adopt(g_menu_new());
    GObjectPtr<GSimpleActionGroup> group;
    std::map<std::string, std::string> names;
};

TEST(MenuModel, ShowsTheDefaultMenuAsALinuxMenuBar) {
    const PackageDescription package{"Tarnwell", SemanticVersion::parse("0.1.0").value(), "you", "A Weft App",
                                     "app"};
    const Rendered rendered(build_default_menu(package, PackagingSettings{}, "Tarnwell"));
    // Services and Hide Others have no counterpart here, and the empty Help menu is not shown.
    const std::vector<std::string> expected = {
        "Tarnwell: About Tarnwell=About | Hide Tarnwell=Hide <Control>h | Quit Tarnwell=Quit <Control>q",
        "File: Close Window=CloseWindow <Control>w",
        "Edit: Undo=Undo <Control>z, Redo=Redo <Shift><Control>z | Cut=Cut <Control>x, Copy=Copy <Control>c, "
        "Paste=Paste <Control>v, Select All=SelectAll <Control>a",
        "View: Toggle Full Screen=Fullscreen <Control><Super>f",
        "Window: Minimize=Minimize <Control>m, Zoom=Maximize | Close Window=CloseWindow <Control>w",
    };
    EXPECT_EQ(rendered.describe(), expected);
    // Full screen also toggles with F11, as on every Linux desktop.
    const std::vector<std::string> shortcuts = {
        "<Control>h=Hide",        "<Control>q=Quit",
        "<Control>w=CloseWindow", "<Control>z=Undo",
        "<Shift><Control>z=Redo", "<Control>x=Cut",
        "<Control>c=Copy",        "<Control>v=Paste",
        "<Control>a=SelectAll",   "<Control><Super>f=Fullscreen",
        "F11=Fullscreen",         "<Control>m=Minimize",
        "<Control>w=CloseWindow",
    };
    EXPECT_EQ(rendered.shortcuts(), shortcuts);
}

TEST(MenuModel, EscapesUnderscoresAndGreysOutDisabledItems) {
    std::uint64_t uid = 0;
    auto next = [&uid] { return ++uid; };
    auto menu = std::make_shared<MenuNode>(MenuKind::Menu, next());
    auto submenu = std::make_shared<MenuNode>(MenuKind::Submenu, next());
    submenu->text = "My_App";
    auto cut = standard_menu_item(StandardItemKind::Cut, "", next());
    cut->enabled = false;
    submenu->items = {standard_menu_item(StandardItemKind::Quit, "my_app", next()), cut,
                      standard_menu_item(StandardItemKind::ShowAll, "", next())};
    auto disabled = std::make_shared<MenuNode>(MenuKind::Submenu, next());
    disabled->text = "Off";
    disabled->enabled = false;
    disabled->items = {standard_menu_item(StandardItemKind::Copy, "", next())};
    // Only the Window and Help menus vanish when empty; a page's own empty submenu shows.
    auto empty = std::make_shared<MenuNode>(MenuKind::Submenu, next());
    empty->text = "Empty";
    auto help = std::make_shared<MenuNode>(MenuKind::Submenu, next());
    help->id = help_menu_id;
    help->text = "Help";
    menu->items = {submenu, disabled, empty, help};

    const Rendered rendered(menu);
    const std::vector<std::string> expected = {
        "My__App: Quit my__app=Quit <Control>q, Cut=Cut (off) <Control>x, Show All=ShowAll",
        "Off: Copy=Copy (off) <Control>c",
        "Empty:",
    };
    EXPECT_EQ(rendered.describe(), expected);
    // Disabled items have no key shortcut.
    EXPECT_EQ(rendered.shortcuts(), std::vector<std::string>{"<Control>q=Quit"});
}

} // namespace
} // namespace weft::gtk
