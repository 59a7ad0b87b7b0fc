/*
 * Shows one menu tree in several windows: MenuState holds the tree, the model and the rendering,
 * and bind_window gives each window or dialog its own action group and shortcut controller over
 * that shared state. A chosen item reaches the group's handler, which passes the bound window and
 * web view to run_standard_item and then activates the node. FocusReturn hands the focus back to
 * the web view after the menu closes. order_shortcuts finds the controllers by name on the window,
 * so it has an effect only after they have been attached.
 */
#include "shell/gtk/menu/app_menu.h"

#include "shell/gtk/glib_ptr.h"
#include "shell/gtk/menu/menu_renderer.h"

#include <array>
#include <string_view>
#include <utility>

namespace weft::gtk {

namespace {

// Where a window's menu items act. Shared by the actions of the window's group; the pointers clear
// themselves when their objects go away.
struct WindowBinding {
    GtkWindow* window = nullptr;       // weak
    WebKitWebView* web_view = nullptr; // weak

    // GLib gets the addresses of the two fields and writes null into them when the objects go
    // away. A null view, as a dialog has, is not registered.
    WindowBinding(GtkWindow* bound_window, WebKitWebView* view) : window(bound_window), web_view(view) {
        for (gpointer* pointer : pointers()) {
            if (*pointer != nullptr) {
                g_object_add_weak_pointer(G_OBJECT(*pointer), pointer);
            }
        }
    }
    // A field that is still set is still registered, and GLib would later write null into freed
    // memory if it were not removed here.
    ~WindowBinding() {
        for (gpointer* pointer : pointers()) {
            if (*pointer != nullptr) {
                g_object_remove_weak_pointer(G_OBJECT(*pointer), pointer);
            }
        }
    }
    // A copy would hold pointers that GLib does not know about and never clears, so the actions
    // share one binding through a shared_ptr.
    WindowBinding(const WindowBinding&) = delete;
    WindowBinding& operator=(const WindowBinding&) = delete;

private:
    std::array<gpointer*, 2> pointers() {
        return {reinterpret_cast<gpointer*>(&window), reinterpret_cast<gpointer*>(&web_view)};
    }
};

// Searches the whole tree below the widget, depth first, because an open menu's popover can sit
// several levels under the bar.
bool has_visible_popover(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if ((GTK_IS_POPOVER(child) && gtk_widget_get_visible(child)) || has_visible_popover(child)) {
            return true;
        }
    }
    return false;
}

// Gives the focus back to the web view once the menu bar is done with it. GTK leaves the focus on the menu
// bar after an item is chosen or a menu is dismissed, where typing would reach nothing.
class FocusReturn {
public:
    // The watcher belongs to the signal connection: the closure's destroy function deletes it when
    // the handler is disconnected, at the latest with the window.
    static void watch(GtkWindow* window, GtkWidget* bar, WebKitWebView* web_view) {
        auto* watcher = new FocusReturn(window, bar, web_view);
        g_signal_connect_data(
            window, "notify::focus-widget", G_CALLBACK(&FocusReturn::on_focus_widget), watcher,
            [](gpointer data, GClosure*) { delete static_cast<FocusReturn*>(data); }, GConnectFlags(0));
    }

private:
    FocusReturn(GtkWindow* window, GtkWidget* bar, WebKitWebView* web_view)
        : m_window(window), m_bar(bar), m_web_view(web_view) {
        g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer*>(&m_window));
        g_object_add_weak_pointer(G_OBJECT(m_bar), reinterpret_cast<gpointer*>(&m_bar));
        g_object_add_weak_pointer(G_OBJECT(m_web_view), reinterpret_cast<gpointer*>(&m_web_view));
    }
    ~FocusReturn() {
        // The pending idle source holds a raw pointer to this object, so it must not outlive it.
        if (m_idle != 0) {
            g_source_remove(m_idle);
        }
        for (gpointer* pointer : {reinterpret_cast<gpointer*>(&m_window), reinterpret_cast<gpointer*>(&m_bar),
                                  reinterpret_cast<gpointer*>(&m_web_view)}) {
            if (*pointer != nullptr) {
                g_object_remove_weak_pointer(G_OBJECT(*pointer), pointer);
            }
        }
    }
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

    bool focus_in_bar() const {
        if (m_window == nullptr || m_bar == nullptr) {
            return false;
        }
        GtkWidget* focus = gtk_window_get_focus(m_window);
        return focus != nullptr && (focus == m_bar || gtk_widget_is_ancestor(focus, m_bar));
    }

    static void on_focus_widget(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<FocusReturn*>(data);
        // Decided once the event that moved the focus has been handled: by then a menu that is only being
        // switched for the next one is open again.
        if (self->m_idle == 0 && self->focus_in_bar()) {
            self->m_idle = g_idle_add(&FocusReturn::on_idle, self);
        }
    }

    static gboolean on_idle(gpointer data) {
        auto* self = static_cast<FocusReturn*>(data);
        // Cleared first, because returning G_SOURCE_REMOVE ends this source and the destructor
        // must not remove a stale id. It also lets a focus change raised by the grab below queue a
        // new check.
        self->m_idle = 0;
        // The state is read afresh, since the focus may have moved or the view gone since the
        // check was queued. With a popover still open nothing happens, and the next focus change
        // queues another check.
        if (self->m_web_view != nullptr && self->focus_in_bar() && !has_visible_popover(self->m_bar)) {
            gtk_widget_grab_focus(GTK_WIDGET(self->m_web_view));
        }
        return G_SOURCE_REMOVE;
    }

    GtkWindow* m_window;
    GtkWidget* m_bar;
    WebKitWebView* m_web_view;
    guint m_idle = 0;
};

} // namespace

namespace detail {

// Has to be owned by a shared_ptr before bind_window is called, because that calls
// shared_from_this.
struct MenuState : std::enable_shared_from_this<MenuState> {
    MenuState(std::shared_ptr<MenuNode> shown, QuitHandler on_quit)
        : menu(std::move(shown)), quit(std::move(on_quit)), rendering(app_menu_action_prefix) {
        // The body runs after all members are initialised, so the model exists here. The menu is
        // dereferenced and must not be null.
        rendering.write_bar(model.get(), *menu);
    }

    std::shared_ptr<MenuNode> menu;
    QuitHandler quit;
    GObjectPtr<GMenu> model = GObjectPtr<GMenu>::adopt(g_menu_new());
    MenuRendering rendering;
    AboutPanel about;

    void bind_window(GtkWindow* window, WebKitWebView* web_view) {
        // Each action shares the binding; the window owns the group and the group its actions.
        auto binding = std::make_shared<WindowBinding>(window, web_view);
        // The handler holds the state by shared_ptr, so the menu outlives the AppMenu object for
        // as long as an action can still run.
        GObjectPtr<GSimpleActionGroup> group = rendering.action_group(
            [state = shared_from_this(), binding](const std::shared_ptr<MenuNode>& item) {
                // The weak pointers are read at each activation, not when the window is bound, so
                // an item chosen after the web view has gone sees null.
                StandardItemContext context{
                    binding->window, binding->web_view, state->quit, &state->about,
                    // Quit and Close Window keep working while the panel has the focus.
                    [&state](GtkWindow* dialog) { state->bind_window(dialog, nullptr); }};
                run_standard_item(*item, context);
                item->activate();
            });
        // The widget takes its own reference to the group, so the local handle may drop its one on
        // return.
        gtk_widget_insert_action_group(GTK_WIDGET(window), app_menu_action_prefix,
                                       G_ACTION_GROUP(group.get()));
        // gtk_widget_add_controller takes over the caller's reference, hence release(). A second
        // call for the same window would add a second controller, and its shortcuts would be there
        // twice.
        gtk_widget_add_controller(GTK_WIDGET(window),
                                  rendering.shortcut_controller(app_menu_shortcuts_name).release());
    }
};

} // namespace detail

std::string running_application_name() {
    const char* name = g_get_application_name();
    // A std::string must not be built from a null pointer, so a missing name becomes an empty one.
    return name != nullptr ? std::string(name) : std::string();
}

AppMenu::AppMenu(std::shared_ptr<detail::MenuState> state) : m_state(std::move(state)) {}
AppMenu::~AppMenu() = default;

const MenuNode& AppMenu::menu() const {
    return *m_state->menu;
}

GMenuModel* AppMenu::model() const {
    return G_MENU_MODEL(m_state->model.get());
}

GtkWidget* AppMenu::attach_window(GtkWindow* window, WebKitWebView* web_view) {
    m_state->bind_window(window, web_view);
    GtkWidget* bar = gtk_popover_menu_bar_new_from_model(model());
    // Without a web view there is nothing to give the focus back to, so no watcher is made.
    if (web_view != nullptr) {
        FocusReturn::watch(window, bar, web_view);
    }
    // GTK opens the menu bar on F10 from the window's capture phase, ahead of the page; move that to the
    // bubble phase so the page sees F10 first like every other key.
    auto controllers = GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(GTK_WIDGET(window)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        // g_list_model_get_item returns a new reference, which adopt releases at the end of each
        // pass. Controllers may have no name, so null is checked before the comparison.
        auto controller = GObjectPtr<GtkEventController>::adopt(
            GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
        const char* name = gtk_event_controller_get_name(controller.get());
        if (name != nullptr && std::string_view(name) == "gtk-window-menubar-accel") {
            gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_BUBBLE);
        }
    }
    return bar;
}

void AppMenu::order_shortcuts(GtkWindow* window, ShortcutOrder order) {
    // In the capture phase the window sees a key before the focused web view does, in the bubble
    // phase only after it. Both named controllers change together, so F10 follows the same order
    // as the item shortcuts.
    GtkPropagationPhase phase = order == ShortcutOrder::First ? GTK_PHASE_CAPTURE : GTK_PHASE_BUBBLE;
    auto controllers = GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(GTK_WIDGET(window)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto controller = GObjectPtr<GtkEventController>::adopt(
            GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
        const char* name = gtk_event_controller_get_name(controller.get());
        if (name != nullptr && (std::string_view(name) == app_menu_shortcuts_name ||
                                std::string_view(name) == "gtk-window-menubar-accel")) {
            gtk_event_controller_set_propagation_phase(controller.get(), phase);
        }
    }
}

void AppMenu::attach_dialog(GtkWindow* dialog) {
    // The dialog gets a binding of its own, so window items chosen there are given the dialog as
    // their window, and there is no web view for editing items.
    m_state->bind_window(dialog, nullptr);
}

Result<std::unique_ptr<AppMenu>> install_app_menu(std::shared_ptr<MenuNode> menu, QuitHandler quit) {
    if (!gtk_is_initialized()) {
        return make_error("menu error: the window system is not initialised");
    }
    auto state = std::make_shared<detail::MenuState>(std::move(menu), std::move(quit));
    // The constructor is private and open to this function only as a friend, so std::make_unique
    // could not call it.
    return std::unique_ptr<AppMenu>(new AppMenu(std::move(state)));
}

} // namespace weft::gtk
