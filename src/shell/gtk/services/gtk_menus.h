#pragma once

// The page menus: the application's on every native window's menu bar, a window's own, and context menus.
// Internal to weft_services_gtk.

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/menu/menu_renderer.h"
#include "shell/gtk/signals.h"
#include "shell/services/menu_service.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft::gtk {

class GtkNativeWindow;

// The windows are those GTK lists (GtkNativeWindow::of); each window's own menu and popups come through it
// (GtkNativeWindow::set_menu, popup_menu). A window shows a page menu in its menu bar (the one the shell
// placed above its content, if any) and in popovers on its content area; the items' actions are a group
// on the window, replaced on each refresh, and the bar's shortcuts take the place of the shell's menu's.
class GtkMenus final : public MenuPlatform {
public:
    // quit is the application's exit path (the Quit item of a page's menu).
    explicit GtkMenus(std::function<void()> quit);
    ~GtkMenus() override;
    GtkMenus(const GtkMenus&) = delete;
    GtkMenus& operator=(const GtkMenus&) = delete;

    std::string application_name() override;
    Result<std::shared_ptr<MenuNode>> set_app_menu(std::shared_ptr<MenuNode> menu) override;
    void refresh() override;
    void clear() override;
    Result<void> set_windows_menu(std::shared_ptr<MenuNode> submenu) override;
    Result<void> set_help_menu(std::shared_ptr<MenuNode> submenu) override;

    Result<std::shared_ptr<MenuNode>> set_window_menu(GtkNativeWindow& window,
                                                      std::shared_ptr<MenuNode> menu);
    Result<void> popup(GtkNativeWindow& window, std::shared_ptr<MenuNode> menu,
                       std::optional<PositionValue> at);

private:
    struct Popup {
        std::string window_label;
        std::shared_ptr<MenuNode> menu;
        GObjectPtr<GMenu> model;
        GtkWidget* popover = nullptr; // weak
        ~Popup();
    };

    struct Bar {
        GObjectPtr<GMenu> model; // the model the bar shows while a page menu is on it
        GObjectPtr<GtkEventController> shortcuts;
    };

    void refresh_window(GtkNativeWindow& window);
    bool has_popup(const std::string& label) const;
    void install_actions(GtkWindow* window, const std::string& label, const MenuRendering& rendering);
    // Where a page's standard items act in the window: its first web view, the shell's exit path.
    StandardItemContext standard_context(const std::string& window_label);
    void close_popups();
    void release_popup(GtkWidget* popover);
    void refresh_later();

    static void on_popup_closed(GtkPopover* popover, gpointer data);
    static void on_window_added(GtkApplication* application, GtkWindow* window, gpointer data);

    std::function<void()> m_quit;
    // False once this goes: the idle callbacks and actions that outlive it check it.
    std::shared_ptr<bool> m_alive;
    std::shared_ptr<MenuNode> m_app_menu;
    std::map<std::string, std::shared_ptr<MenuNode>> m_window_menus; // by window label
    std::map<std::string, Bar> m_bars;                               // by window label
    std::vector<std::unique_ptr<Popup>> m_popups;
    AboutPanel m_about;
    bool m_watching_windows = false;
    SignalConnections m_signals;
};

} // namespace weft::gtk
