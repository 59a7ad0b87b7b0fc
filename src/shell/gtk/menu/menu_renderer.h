#pragma once

// The one GTK 4 renderer of the menu model (shell/menu/menu.h): it writes a MenuNode tree out as a GMenu
// model for a menu bar or a context menu, makes the actions the items name and the key shortcuts of the
// enabled items, and carries out the standard items. The application menu (app_menu.h) and the menus that
// pages build (services/gtk_menus.h) both show through it.
//
// Separators become sections; standard items without a counterpart on a Linux desktop (Services, Hide
// Others) are left out; an empty Window or Help submenu (which the system fills on a Mac, and nothing fills
// here) gets no entry in a menu bar. Texts lose their mnemonic markers and show underscores as they are.
// Each item names the action "<prefix>.i<uid>"; a check item's action carries its state.

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/menu/accelerator_keys.h"
#include "shell/menu/menu.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace weft::gtk {

// The name of an item's action within its group ("i42").
std::string menu_action_name(std::uint64_t uid);

// The icon an Icon item shows, made by the caller from the page's image; null for none.
using MenuIconMaker = std::function<GObjectPtr<GIcon>(const ImageResource& image)>;

// Runs when an item is chosen, with the item.
using MenuActivation = std::function<void(const std::shared_ptr<MenuNode>& item)>;

// One menu tree (or several: a bar and the context menus of one window) written out for GTK.
class MenuRendering {
public:
    // prefix names the action group the items' actions are inserted as on the window.
    explicit MenuRendering(std::string prefix, MenuIconMaker icons = {});

    // A menu bar holds its submenus (and any items) directly; a menu groups its items in sections.
    void write_bar(GMenu* out, const MenuNode& menu);
    void write_menu(GMenu* out, const MenuNode& menu);

    // The actions of the items written, in a new group; activate runs when one is chosen.
    GObjectPtr<GSimpleActionGroup> action_group(MenuActivation activate) const;
    // A shortcut controller for the window's bubble phase (so that the page sees each key first: see
    // app_menu.h) with the accelerators of the enabled items written.
    GObjectPtr<GtkEventController> shortcut_controller(const char* name) const;

private:
    struct Action {
        std::weak_ptr<MenuNode> node;
        bool enabled = true;
        bool stateful = false;
        bool checked = false;
    };
    struct Shortcut {
        std::string trigger;
        std::string action;
    };

    void fill(GMenu* out, const MenuNode& container, std::size_t depth, bool enabled, bool sections);
    void write_item(GMenu* section, const std::shared_ptr<MenuNode>& item, bool enabled);

    std::string m_prefix;
    MenuIconMaker m_icons;
    std::map<std::uint64_t, Action> m_actions;
    std::vector<Shortcut> m_shortcuts;
    std::size_t m_count = 0;
};

// A new About dialog (floating, not shown) filled from details: name, version ("short (full)" when both are
// given), authors, comments, copyright, license, website, credits and logo (the details' icon, else parent's
// icon name). Without a name the dialog shows the running application's name.
GtkAboutDialog* new_about_dialog(const AboutDetails& details, GtkWindow* parent);

// The About panel: one at a time; asking again while it shows brings it to the front.
class AboutPanel {
public:
    AboutPanel() = default;
    ~AboutPanel();
    AboutPanel(const AboutPanel&) = delete;
    AboutPanel& operator=(const AboutPanel&) = delete;

    // Shows the panel over parent (which may be null). A new dialog is given to prepare before it shows.
    void show(const AboutDetails& details, GtkWindow* parent,
              const std::function<void(GtkWindow* dialog)>& prepare = {});

private:
    GtkWidget* m_dialog = nullptr; // weak
};

// Where a window's standard items act.
struct StandardItemContext {
    GtkWindow* window = nullptr;       // may be null
    WebKitWebView* web_view = nullptr; // may be null: the editing items then do nothing
    std::function<void()> quit;        // the application's exit path
    AboutPanel* about = nullptr;       // may be null: no About panel
    // Prepares a new About dialog (for example gives it the menu's actions); may be empty.
    std::function<void(GtkWindow* dialog)> prepare_about;
};

// Carries out a standard item: editing commands on the web view, window commands on the window, Hide and
// Show All on every window of the application, Quit through the exit path, About through the panel.
void run_standard_item(const MenuNode& item, const StandardItemContext& context);

} // namespace weft::gtk
