// The GTK form of the menu: accelerators and the menu model. Needs no display.

#include "shell/gtk/menu/app_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace weft::gtk {
namespace {

using enum KeyModifier;

TEST(Accelerators, MapMacModifiersToLinuxOnes) {
    const struct {
        KeyEquivalent key;
        std::string accelerator;
        guint keyval;
        GdkModifierType modifiers;
    } cases[] = {
        {{'c', Command}, "<Control>c", GDK_KEY_c, GDK_CONTROL_MASK},
        {{'z', Shift | Command},
         "<Shift><Control>z",
         GDK_KEY_z,
         GdkModifierType(GDK_SHIFT_MASK | GDK_CONTROL_MASK)},
        {{'f', Control | Command},
         "<Control><Super>f",
         GDK_KEY_f,
         GdkModifierType(GDK_CONTROL_MASK | GDK_SUPER_MASK)},
        {{'h', Option | Command},
         "<Control><Alt>h",
         GDK_KEY_h,
         GdkModifierType(GDK_CONTROL_MASK | GDK_ALT_MASK)},
        {{'Q', Command}, "<Control>q", GDK_KEY_q, GDK_CONTROL_MASK},
        {{',', Command}, "<Control>comma", GDK_KEY_comma, GDK_CONTROL_MASK},
        {{'m', {}}, "m", GDK_KEY_m, GdkModifierType(0)},
    };
    for (const auto& c : cases) {
        const std::string accelerator = accelerator_for(c.key);
        EXPECT_EQ(accelerator, c.accelerator);
        guint keyval = 0;
        GdkModifierType modifiers{};
        ASSERT_TRUE(gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers)) << accelerator;
        EXPECT_EQ(keyval, c.keyval) << accelerator;
        EXPECT_EQ(modifiers, c.modifiers) << accelerator;
    }
    EXPECT_EQ(accelerator_for(KeyEquivalent{0, Command}), "");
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

// One line per submenu: "title: item, item | item" with sections split by "|", each item as
// "label=action" plus " (target)" and " accel" when present.
std::vector<std::string> describe(GMenuModel* bar) {
    std::vector<std::string> lines;
    for (int s = 0; s < g_menu_model_get_n_items(bar); ++s) {
        std::string line = string_attribute(bar, s, G_MENU_ATTRIBUTE_LABEL) + ":";
        GMenuModel* submenu = g_menu_model_get_item_link(bar, s, G_MENU_LINK_SUBMENU);
        for (int section_index = 0; section_index < g_menu_model_get_n_items(submenu); ++section_index) {
            GMenuModel* section = g_menu_model_get_item_link(submenu, section_index, G_MENU_LINK_SECTION);
            line += section_index == 0 ? " " : " | ";
            for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
                line += i == 0 ? "" : ", ";
                line += string_attribute(section, i, G_MENU_ATTRIBUTE_LABEL) + "=" +
                        string_attribute(section, i, G_MENU_ATTRIBUTE_ACTION);
                if (GVariant* target =
                        g_menu_model_get_item_attribute_value(section, i, G_MENU_ATTRIBUTE_TARGET, nullptr)) {
                    char* printed = g_variant_print(target, FALSE);
                    line += std::string(" (") + printed + ")";
                    g_free(printed);
                    g_variant_unref(target);
                }
                if (std::string accel = string_attribute(section, i, "accel"); !accel.empty()) {
                    line += " " + accel;
                }
            }
            g_object_unref(section);
        }
        g_object_unref(submenu);
        lines.push_back(line);
    }
    return lines;
}

TEST(MenuModel, ShowsTheDefaultMenuAsALinuxMenuBar) {
    const PackageDescription package{"Tarnwell", SemanticVersion::parse("0.1.0").value(), "you", "A Weft App",
                                     "app"};
    GMenuModel* model = new_menu_model(build_default_menu(package, PackagingSettings{}, "Tarnwell"));
    // Services and Hide Others have no counterpart here, and the empty Help menu is not shown.
    const std::vector<std::string> expected = {
        "Tarnwell: About Tarnwell=menu.about (0) | Hide Tarnwell=menu.hide <Control>h | "
        "Quit Tarnwell=menu.quit <Control>q",
        "File: Close Window=menu.close-window <Control>w",
        "Edit: Undo=menu.undo <Control>z, Redo=menu.redo <Shift><Control>z | Cut=menu.cut <Control>x, "
        "Copy=menu.copy <Control>c, Paste=menu.paste <Control>v, Select All=menu.select-all <Control>a",
        "View: Toggle Full Screen=menu.fullscreen <Control><Super>f",
        "Window: Minimize=menu.minimize <Control>m, Zoom=menu.zoom | Close Window=menu.close-window "
        "<Control>w",
    };
    EXPECT_EQ(describe(model), expected);
    g_object_unref(model);
}

TEST(MenuModel, EscapesUnderscoresAndGreysOutDisabledItems) {
    MenuBar bar;
    Submenu submenu{"My_App", true, std::nullopt, {}};
    submenu.items.push_back(standard_item(StandardItemKind::Quit, "my_app"));
    StandardItem cut = standard_item(StandardItemKind::Cut, "");
    cut.enabled = false;
    submenu.items.push_back(cut);
    submenu.items.push_back(standard_item(StandardItemKind::ShowAll, ""));
    bar.submenus.push_back(submenu);
    Submenu disabled{"Off", false, std::nullopt, {standard_item(StandardItemKind::Copy, "")}};
    bar.submenus.push_back(disabled);

    GMenuModel* model = new_menu_model(bar);
    const std::vector<std::string> expected = {
        "My__App: Quit my__app=menu.quit <Control>q, Cut=menu.disabled <Control>x, Show All=menu.show-all",
        "Off: Copy=menu.disabled <Control>c",
    };
    EXPECT_EQ(describe(model), expected);
    g_object_unref(model);
}

} // namespace
} // namespace weft::gtk
