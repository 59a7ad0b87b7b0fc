#pragma once

// The application menu on GTK 4: a menu bar above each window's web view, its items bound to window,
// web-view and application actions, and key shortcuts that only see the keys the page leaves unhandled.
//
// Key routing. The web view gets every key first: WebKit stops each key press at the web view, sends it to
// the web process, and puts an unhandled key press back on the display's event queue
// (gdk_display_put_event), marked so that the web view lets it pass on the second delivery. Only that second
// delivery bubbles from the web view up to the window, where the menu's shortcut controller waits in the
// bubble phase. A key the page cancels (keydown with preventDefault) is reported handled and never comes
// back, so it never triggers a menu item. The menu therefore uses no application accelerators
// (gtk_application_set_accels_for_action): GTK runs those in the window's capture phase, before the page.

#include "base/result.h"
#include "shell/menu/menu.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

namespace weft::gtk {

// The action group of the application menu on each window, and the name of its shortcut controller (which a
// page's own menu bar turns off while it shows).
inline constexpr const char* app_menu_action_prefix = "menu";
inline constexpr const char* app_menu_shortcuts_name = "weft-menu-shortcuts";

// Runs the application's exit path: the exit event, the clean-up, and the end of the process with status 0.
using QuitHandler = std::function<void()>;

// The running application's name as the system reports it: g_get_application_name(), which is the name
// given to g_set_application_name() or else the program name; empty when there is neither.
std::string running_application_name();

namespace detail {
struct MenuState;
} // namespace detail

// The installed application menu. Created once on the main thread and kept for the life of the process.
class AppMenu {
public:
    ~AppMenu();
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;

    // The menu shown.
    const MenuNode& menu() const;
    // The menu model the menu bars show (owned by the menu).
    GMenuModel* model() const;

    // Gives a window the menu: its actions (the editing items act on web_view, which may be null), the key
    // shortcuts of the enabled items, and a new menu bar widget, which is returned (floating) for the
    // caller to place above the web view. Also moves GTK's F10 menu-bar key behind the page, and gives the
    // focus back to the web view when the menu bar is done with it. Choosing an item raises no event of its
    // own: items only run their actions. Call once per window, on the main thread.
    GtkWidget* attach_window(GtkWindow* window, WebKitWebView* web_view);
    // Whether the window's menu shortcuts (and F10) wait for the page (Behind, the normal order above) or
    // act before it (First: while the page's web process does not answer, it would never hand a key back).
    enum class ShortcutOrder { Behind, First };
    static void order_shortcuts(GtkWindow* window, ShortcutOrder order);
    // Gives a dialog the menu's actions and shortcuts (no menu bar), so that Quit and Close Window keep
    // working while it has the focus.
    void attach_dialog(GtkWindow* dialog);

private:
    explicit AppMenu(std::shared_ptr<detail::MenuState> state);
    std::shared_ptr<detail::MenuState> m_state;

    friend Result<std::unique_ptr<AppMenu>> install_app_menu(std::shared_ptr<MenuNode> menu,
                                                             QuitHandler quit);
};

// Installs a Menu (the default menu, build_default_menu) as the application's menu. Quit calls quit. Fails
// with a "menu error:" text when GTK is not initialised. The Window and Help submenus need no registration
// on this platform: nothing lists windows or adds help items to them.
Result<std::unique_ptr<AppMenu>> install_app_menu(std::shared_ptr<MenuNode> menu, QuitHandler quit);

} // namespace weft::gtk
