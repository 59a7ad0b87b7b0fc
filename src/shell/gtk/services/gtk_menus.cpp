/*
 * Turns a page's MenuNode trees into GMenu models, shown in a window's menu bar or in popovers on
 * its content area, with one action group on the window to run the chosen items. Setting a menu,
 * opening a popup and releasing one each run refresh, which rewrites the models of the live
 * windows and replaces their action groups. Bars and window menus are kept by window label and
 * pruned against the windows GTK lists. Work that would destroy an object still inside its own
 * signal waits for an idle callback, which first checks a shared flag, since the menus object may
 * be gone by then.
 */
#include "shell/gtk/services/gtk_menus.h"

#include "shell/gtk/menu/app_menu.h"
#include "shell/gtk/services/native_window.h"
#include "shell/gtk/services/platforms.h"

#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace weft::gtk {

namespace {

// The action group of page menus on each window where one shows.
constexpr const char* action_prefix = "pagemenu";
constexpr const char* shortcuts_name = "weft-page-menu-shortcuts";

// The icon travels in the menu model as PNG bytes, so nothing has to be written to disk or
// registered with an icon theme. An image that cannot be scaled or encoded gives an empty pointer
// instead of an error.
GObjectPtr<GIcon> icon_of(const ImageResource& image) {
    GObjectPtr<GdkPixbuf> small = pixbuf_fitting(image, 16);
    if (!small) {
        return {};
    }
    gchar* png = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(small.get(), &png, &length, "png", nullptr, nullptr)) {
        return {};
    }
    // g_bytes_new_take takes over the PNG buffer, so png must not be freed here.
    auto bytes = GBytesPtr::adopt(g_bytes_new_take(png, length));
    return GObjectPtr<GIcon>::adopt(g_bytes_icon_new(bytes.get()));
}

// The native windows GTK lists.
std::vector<GtkNativeWindow*> live_windows() {
    std::vector<GtkNativeWindow*> windows;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // g_list_model_get_item returns a new reference, dropped at the end of each turn. The
        // pointers collected are therefore not kept alive by this list: use them at once and do
        // not store them.
        auto window =
            GObjectPtr<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
        if (GtkNativeWindow* native = GtkNativeWindow::of(window.get())) {
            windows.push_back(native);
        }
    }
    return windows;
}

// Looks the label up afresh on each call, so code that runs later can hold a label instead of a
// window pointer that may have gone stale. Gives nullptr once no listed window has the label.
GtkNativeWindow* live_window(const std::string& label) {
    for (GtkNativeWindow* window : live_windows()) {
        if (window->label() == label) {
            return window;
        }
    }
    return nullptr;
}

// The menu bar the shell placed above the window's content, if any.
GtkWidget* menu_bar_of(GtkNativeWindow& window) {
    GtkWidget* content = window.content_area();
    GtkWidget* parent = content != nullptr ? gtk_widget_get_parent(content) : nullptr;
    // The bar is a sibling of the content area, so the search goes through the children of their
    // common parent. Without a parent the loop does not run and the result is nullptr.
    for (GtkWidget* child = parent != nullptr ? gtk_widget_get_first_child(parent) : nullptr;
         child != nullptr; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER_MENU_BAR(child)) {
            return child;
        }
    }
    return nullptr;
}

// Where the pointer is in the content area (logical pixels), when it is inside it.
bool pointer_in(GtkWindow* window, GtkWidget* content, double& x, double& y) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkSeat* seat =
        surface != nullptr ? gdk_display_get_default_seat(gdk_surface_get_display(surface)) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    double surface_x = 0;
    double surface_y = 0;
    // Besides a missing surface, seat or pointer, this also covers a pointer that is not over the
    // window's surface; the caller then picks another place.
    if (pointer == nullptr ||
        !gdk_surface_get_device_position(surface, pointer, &surface_x, &surface_y, nullptr)) {
        return false;
    }
    double shadow_x = 0;
    double shadow_y = 0;
    // The surface can begin outside the window widget, where the shadow is drawn, so that offset
    // is taken off first. With an offset of 20, 20, a pointer at 120, 70 on the surface is at 100,
    // 50 in the window.
    gtk_native_get_surface_transform(GTK_NATIVE(window), &shadow_x, &shadow_y);
    graphene_point_t in_window = GRAPHENE_POINT_INIT(static_cast<float>(surface_x - shadow_x),
                                                     static_cast<float>(surface_y - shadow_y));
    graphene_point_t in_content = GRAPHENE_POINT_INIT(0, 0);
    if (!gtk_widget_compute_point(GTK_WIDGET(window), content, &in_window, &in_content)) {
        return false;
    }
    x = in_content.x;
    y = in_content.y;
    // The right and bottom edges are excluded: in a content area 800 wide, 799.5 is inside and 800
    // is not.
    return x >= 0 && y >= 0 && x < gtk_widget_get_width(content) && y < gtk_widget_get_height(content);
}

// The page menu's shortcuts replace the shell's menu's, in the same place: the window's bubble phase, so that
// the page sees each key first.
void set_shortcuts(GtkWindow* window, GObjectPtr<GtkEventController>& shortcuts,
                   const MenuRendering& rendering) {
    // The controller of the previous refresh goes first; otherwise both would stay on the window
    // and the older one would still answer to the keys of a replaced menu.
    if (shortcuts) {
        gtk_widget_remove_controller(GTK_WIDGET(window), shortcuts.get());
        shortcuts.reset();
    }
    auto controllers = GObjectPtr<GListModel>::adopt(gtk_widget_observe_controllers(GTK_WIDGET(window)));
    for (guint i = 0; i < g_list_model_get_n_items(controllers.get()); ++i) {
        auto controller = GObjectPtr<GtkEventController>::adopt(
            GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers.get(), i)));
        const char* name = gtk_event_controller_get_name(controller.get());
        if (name != nullptr && std::string_view(name) == app_menu_shortcuts_name) {
            // The shell's controller stays on the window but gets no more events, so a key that is
            // in both menus does not run both items.
            gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
        }
    }
    shortcuts = rendering.shortcut_controller(shortcuts_name);
    // gtk_widget_add_controller takes over the reference it is given. It gets that of a copy, and
    // shortcuts keeps its own, which the next call needs to remove the controller.
    gtk_widget_add_controller(GTK_WIDGET(window), GObjectPtr<GtkEventController>(shortcuts).release());
}

// The content area does not lay out popovers (a container presents those it holds as it allocates): the
// popover keeps its own size up to date while it shows.
gboolean keep_popover_sized(GtkWidget* popover, GdkFrameClock*, gpointer) {
    int width = 0;
    int height = 0;
    // The natural width is measured first, without a height limit, then the natural height for
    // that width, because the height can depend on it.
    gtk_widget_measure(popover, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
    gtk_widget_measure(popover, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
    // Presenting only on a difference avoids a new layout on every frame.
    if (gtk_widget_get_visible(popover) &&
        (width != gtk_widget_get_width(popover) || height != gtk_widget_get_height(popover))) {
        gtk_popover_present(GTK_POPOVER(popover));
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

// GTK holds the address of the popover field. It must be unregistered before the memory goes, or
// GTK would later write a null into freed memory. A field that is already null has nothing left to
// unregister.
GtkMenus::Popup::~Popup() {
    if (popover != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer*>(&popover));
    }
}

GtkMenus::GtkMenus(std::function<void()> quit)
    : m_quit(std::move(quit)), m_alive(std::make_shared<bool>(true)) {}

// The flag turns false before anything else is torn down, so idle callbacks already queued and
// actions still installed on windows do nothing when they run.
GtkMenus::~GtkMenus() {
    *m_alive = false;
    close_popups();
}

std::string GtkMenus::application_name() {
    return running_application_name();
}

Result<std::shared_ptr<MenuNode>> GtkMenus::set_app_menu(std::shared_ptr<MenuNode> menu) {
    // Every window shows it, those made later too; a window that cannot show it is left as it is.
    std::shared_ptr<MenuNode> previous = std::exchange(m_app_menu, std::move(menu));
    // The signal is connected once. When no default application exists yet, the flag stays false
    // and the next call tries again.
    if (!m_watching_windows) {
        if (GApplication* application = g_application_get_default()) {
            m_watching_windows = true;
            m_signals.connect(application, "window-added", G_CALLBACK(&GtkMenus::on_window_added), this);
        }
    }
    refresh();
    return previous;
}

Result<std::shared_ptr<MenuNode>> GtkMenus::set_window_menu(GtkNativeWindow& window,
                                                            std::shared_ptr<MenuNode> menu) {
    const std::string& window_label = window.label();
    // Checked before the map is touched, so a failed call leaves the window's earlier menu in
    // place.
    if (menu_bar_of(window) == nullptr) {
        return make_error("the window `" + window_label + "` has no menu bar");
    }
    std::shared_ptr<MenuNode> previous = std::exchange(m_window_menus[window_label], std::move(menu));
    refresh();
    return previous;
}

// The popup is listed before refresh runs, because refresh_window fills the models of listed
// popups and makes their actions. Only then is the popover built from the filled model. It stays
// listed until it closes or close_popups runs.
Result<void> GtkMenus::popup(GtkNativeWindow& native, std::shared_ptr<MenuNode> menu,
                             std::optional<PositionValue> at) {
    const std::string& window_label = native.label();
    GtkWindow* window = native.gtk_window();
    GtkWidget* content = native.content_area();
    if (!gtk_widget_get_mapped(content)) {
        return make_error("the window `" + window_label + "` is not shown");
    }
    double x = 0;
    double y = 0;
    // A given position is converted to logical pixels with the window's scale. Without one the
    // menu opens at the pointer, or in the middle when the pointer is elsewhere: at 400, 300 in an
    // area of 800 by 600.
    if (at) {
        std::tie(x, y) = at->logical(window_scale(window));
    } else if (!pointer_in(window, content, x, y)) {
        x = gtk_widget_get_width(content) / 2.0;
        y = gtk_widget_get_height(content) / 2.0;
    }
    auto popup = std::make_unique<Popup>();
    popup->window_label = window_label;
    popup->menu = std::move(menu);
    popup->model = GObjectPtr<GMenu>::adopt(g_menu_new());
    // The reference stays valid after the move into the vector, since only the unique_ptr moves.
    // For the same reason the address of shown.popover can be given to GTK below, even if the
    // vector grows.
    Popup& shown = *popup;
    m_popups.push_back(std::move(popup));
    // The model is filled (and the window's actions made) before the popover measures it.
    refresh();
    GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(shown.model.get()));
    shown.popover = popover;
    g_object_add_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer*>(&shown.popover));
    // The content area now holds the popover, and it is not removed by closing: release_popup or
    // close_popups has to unparent it.
    gtk_widget_set_parent(popover, content);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
    gtk_widget_set_halign(popover, GTK_ALIGN_START);
    // The popover points at a single pixel, with fractions cut off: 10.7 becomes 10. Together with
    // the start alignment and the missing arrow, the menu extends from that point as context menus
    // do.
    GdkRectangle target{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &target);
    g_signal_connect(popover, "closed", G_CALLBACK(&GtkMenus::on_popup_closed), this);
    gtk_widget_add_tick_callback(popover, &keep_popover_sized, nullptr, nullptr);
    gtk_popover_popup(GTK_POPOVER(popover));
    return {};
}

void GtkMenus::refresh() {
    std::vector<GtkNativeWindow*> windows = live_windows();
    std::set<std::string> live;
    for (GtkNativeWindow* window : windows) {
        live.insert(window->label());
    }
    // Entries of closed windows go, so a later window that reuses a label does not inherit the old
    // one's menu or bar model.
    std::erase_if(m_window_menus, [&](const auto& entry) { return !live.contains(entry.first); });
    std::erase_if(m_bars, [&](const auto& entry) { return !live.contains(entry.first); });
    for (GtkNativeWindow* window : windows) {
        refresh_window(*window);
    }
}

// The bar models are emptied but kept, because the menu bar widgets still point at them. A later
// refresh fills the same objects again.
void GtkMenus::clear() {
    close_popups();
    m_app_menu.reset();
    m_window_menus.clear();
    for (auto& [label, bar] : m_bars) {
        g_menu_remove_all(bar.model.get());
    }
}

Result<void> GtkMenus::set_windows_menu(std::shared_ptr<MenuNode>) {
    return unsupported_command("set_as_windows_menu_for_nsapp", "it names a menu of macOS applications");
}

Result<void> GtkMenus::set_help_menu(std::shared_ptr<MenuNode>) {
    return unsupported_command("set_as_help_menu_for_nsapp", "it names a menu of macOS applications");
}

void GtkMenus::refresh_window(GtkNativeWindow& native) {
    const std::string& label = native.label();
    GtkWindow* window = native.gtk_window();
    // One rendering serves the bar and all popups of the window. They share a single action
    // prefix, and a second group under it would replace the first, so the group is made at the
    // end, after everything is written.
    MenuRendering rendering(action_prefix, icon_of);
    std::shared_ptr<MenuNode> bar_menu = m_app_menu;
    // The window's own entry takes precedence over the application's menu.
    if (auto found = m_window_menus.find(label); found != m_window_menus.end()) {
        bar_menu = found->second;
    }
    GtkWidget* bar_widget = bar_menu ? menu_bar_of(native) : nullptr;
    if (bar_widget != nullptr) {
        Bar& bar = m_bars[label];
        if (!bar.model) {
            bar.model = GObjectPtr<GMenu>::adopt(g_menu_new());
        }
        g_menu_remove_all(bar.model.get());
        rendering.write_bar(bar.model.get(), *bar_menu);
        // The model object is refilled in place on each refresh, so the widget needs it set only
        // the first time or after something else has set another model.
        if (gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar_widget)) !=
            G_MENU_MODEL(bar.model.get())) {
            gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(bar_widget),
                                                G_MENU_MODEL(bar.model.get()));
        }
        // Taken before the popups are written, so that the shortcuts come from the bar's items
        // alone.
        set_shortcuts(window, bar.shortcuts, rendering);
    }
    for (const auto& popup : m_popups) {
        if (popup->window_label == label) {
            g_menu_remove_all(popup->model.get());
            rendering.write_menu(popup->model.get(), *popup->menu);
        }
    }
    // A window that has had a page menu in its bar still gets a new group, even with nothing to
    // show now, so that the actions of the earlier menu do not linger.
    if (bar_widget == nullptr && !has_popup(label) && !m_bars.contains(label)) {
        return; // no page menu shows in this window
    }
    install_actions(window, label, rendering);
}

bool GtkMenus::has_popup(const std::string& label) const {
    for (const auto& popup : m_popups) {
        if (popup->window_label == label) {
            return true;
        }
    }
    return false;
}

void GtkMenus::install_actions(GtkWindow* window, const std::string& label, const MenuRendering& rendering) {
    std::weak_ptr<bool> alive = m_alive;
    GObjectPtr<GSimpleActionGroup> group =
        rendering.action_group([this, alive, label](const std::shared_ptr<MenuNode>& item) {
            // The handler belongs to a group on the window and can outlive this object, so nothing
            // may be used through this before the check.
            if (auto live = alive.lock(); !live || !*live) {
                return;
            }
            run_standard_item(*item, standard_context(label));
            // Also for predefined items: a page that gave one a handler hears of it.
            item->activate();
            // The action group that runs this is replaced by the refresh: not from inside its own signal.
            refresh_later();
        });
    // Inserting under a prefix already in use replaces the earlier group, which is what makes
    // repeated refreshes possible.
    gtk_widget_insert_action_group(GTK_WIDGET(window), action_prefix, G_ACTION_GROUP(group.get()));
}

StandardItemContext GtkMenus::standard_context(const std::string& window_label) {
    StandardItemContext context;
    // When the window has closed, its window and web view are left unset, while quit and the about
    // panel are still supplied.
    if (GtkNativeWindow* window = live_window(window_label)) {
        context.window = window->gtk_window();
        context.web_view = window->menu_web_view();
    }
    context.quit = m_quit;
    context.about = &m_about;
    return context;
}

void GtkMenus::close_popups() {
    // The list is moved out first, so anything that runs while the popovers are taken down sees no
    // popups. Handlers are disconnected before unparenting, which could otherwise emit closed and
    // queue a release for a popup already being removed.
    std::vector<std::unique_ptr<Popup>> popups = std::move(m_popups);
    m_popups.clear();
    for (const auto& popup : popups) {
        if (popup->popover != nullptr) {
            g_signal_handlers_disconnect_by_data(popup->popover, this);
            gtk_widget_unparent(popup->popover);
        }
    }
}

void GtkMenus::on_popup_closed(GtkPopover* popover, gpointer data) {
    auto* self = static_cast<GtkMenus*>(data);
    // The popover is still inside its own signal: it goes once the loop is back.
    using Closing = std::pair<GtkMenus*, std::pair<std::weak_ptr<bool>, GtkWidget*>>;
    std::weak_ptr<bool> alive = self->m_alive;
    // Disconnected so that this popover queues one release at most, even if it emits closed again
    // before the idle callback runs.
    g_signal_handlers_disconnect_by_data(popover, self);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* closing = static_cast<Closing*>(data);
            if (auto alive = closing->second.first.lock(); alive && *alive) {
                closing->first->release_popup(closing->second.second);
            }
            return G_SOURCE_REMOVE;
        },
        new Closing(self, std::pair{alive, GTK_WIDGET(popover)}),
        [](gpointer data) { delete static_cast<Closing*>(data); });
}

// The pointer is compared before it is used: a popup whose popover has been destroyed holds null
// through its weak pointer and does not match.
void GtkMenus::release_popup(GtkWidget* popover) {
    for (auto it = m_popups.begin(); it != m_popups.end(); ++it) {
        if ((*it)->popover == popover) {
            // Taken out of the list before unparent and refresh, so that refresh no longer renders
            // it. The return is needed because erase has invalidated the iterator.
            std::unique_ptr<Popup> popup = std::move(*it);
            m_popups.erase(it);
            if (popup->popover != nullptr) {
                gtk_widget_unparent(popup->popover);
            }
            refresh();
            return;
        }
    }
}

void GtkMenus::on_window_added(GtkApplication*, GtkWindow*, gpointer data) {
    // The shell gives a new window its menu bar after adding it: look once that is done.
    static_cast<GtkMenus*>(data)->refresh_later();
}

// Every call queues its own idle callback, so several calls in a row simply refresh several times.
// The raw pointer is followed only after the weak flag has been locked and found true.
void GtkMenus::refresh_later() {
    using Pending = std::pair<GtkMenus*, std::weak_ptr<bool>>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            if (auto alive = pending->second.lock(); alive && *alive) {
                pending->first->refresh();
            }
            return G_SOURCE_REMOVE;
        },
        new Pending(this, m_alive), [](gpointer data) { delete static_cast<Pending*>(data); });
}

} // namespace weft::gtk
