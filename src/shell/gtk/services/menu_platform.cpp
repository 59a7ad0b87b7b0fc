/*
 * Puts page-defined menus on GTK windows, as the menu bar or as popups at a point. The setters and
 * popup store trees of nodes and call refresh, which goes through the windows one by one:
 * ModelWriter turns a tree into a GMenu and records an ActionEntry per item, and install_actions
 * makes those into the window's "pagemenu" action group. A click or shortcut then runs
 * on_activate, which performs a predefined item's work, tells the node, and schedules another
 * refresh. Work put off to the main loop checks m_alive before it touches the platform.
 */
#include "shell/gtk/menu/app_menu.h"
#include "shell/gtk/services/platforms.h"
#include "shell/gtk/signals.h"

#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace weft::gtk {

namespace {

// The action group of page menus on each window where one shows.
constexpr const char* action_prefix = "pagemenu";
constexpr const char* disabled_action = "disabled";
constexpr const char* shortcuts_name = "weft-page-menu-shortcuts";
// The shortcuts of the application menu the shell installs, which a page's menu bar replaces.
constexpr const char* default_shortcuts_name = "weft-menu-shortcuts";

// The name depends on the uid alone, so an item shown in both the bar and a popup of one window
// shares one action. Uid 42 gives "i42", which menus and shortcuts address as "pagemenu.i42".
std::string action_name(std::uint64_t uid) {
    return "i" + std::to_string(uid);
}

// Menu labels treat "_" as a mnemonic marker: double it so the text shows as it is.
std::string label_text(std::string_view text) {
    // Doubling works on the result of strip_mnemonic_markers, not on the raw text: an underscore
    // added before that step could be taken for a marker. A "save_as" that comes out of it is
    // returned as "save__as".
    std::string escaped;
    for (char c : strip_mnemonic_markers(text)) {
        escaped.push_back(c);
        if (c == '_') {
            escaped.push_back('_');
        }
    }
    return escaped;
}

// Spells an accelerator the way GTK parses it: shift and control with key "s" give
// "<Shift><Control>s". The key is appended unchecked, so one that GTK does not know surfaces in
// set_shortcuts, where the parse fails and the shortcut is left out.
std::string accelerator_text(const Accelerator& accelerator) {
    std::string text;
    if (accelerator.shift) {
        text += "<Shift>";
    }
    if (accelerator.control) {
        text += "<Control>";
    }
    if (accelerator.alt) {
        text += "<Alt>";
    }
    if (accelerator.super) {
        text += "<Super>";
    }
    return text + accelerator.key;
}

// Fits the image to 16 pixels and wraps it as PNG bytes, a form of icon that can be stored in a
// menu model. The caller owns the returned reference. Null means no pixbuf or a failed encoding,
// and the item is then written without an icon.
GIcon* icon_of(const ImageResource& image) {
    GObjectPtr<GdkPixbuf> small = pixbuf_fitting(image, 16);
    if (!small) {
        return nullptr;
    }
    gchar* png = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(small.get(), &png, &length, "png", nullptr, nullptr)) {
        return nullptr;
    }
    // The bytes take over the png buffer, so it needs no g_free. The icon holds its own reference
    // to them, which is why ours can be dropped before returning.
    GBytes* bytes = g_bytes_new_take(png, length);
    GIcon* icon = g_bytes_icon_new(bytes);
    g_bytes_unref(bytes);
    return icon;
}

bool shown_kind(StandardItemKind kind) {
    // No counterpart on a Linux desktop: no services menu, no hiding of other applications.
    return kind != StandardItemKind::Services && kind != StandardItemKind::HideOthers;
}

// One item's action as the menus of a window need it.
struct ActionEntry {
    // Weak, so that an action left on a window does not keep a dropped menu alive; on_activate
    // does nothing once the node is gone.
    std::weak_ptr<MenuNode> node;
    // Starts true because the writer combines it with "and" for each place the item appears.
    bool enabled = true;
    // Set for check items: their action gets a boolean state, from which GTK draws the check mark.
    bool stateful = false;
    bool checked = false;
};

// Writes a page menu out as a GMenu: separators become sections, submenus nest, each item names its action.
class ModelWriter {
public:
    // The action map belongs to the caller and is shared by the writers of one window, for its bar
    // and its popups. The shortcuts and the entry count belong to a single writer.
    explicit ModelWriter(std::map<std::uint64_t, ActionEntry>& actions) : m_actions(actions) {}

    // A menu bar holds its submenus directly; a menu groups its items in sections.
    void write_bar(GMenu* out, const MenuNode& menu) { fill(out, menu, 1, true, false); }
    void write_menu(GMenu* out, const MenuNode& menu) { fill(out, menu, 1, true, true); }

    // The accelerators of the enabled items written, with their actions.
    std::vector<std::pair<std::string, std::string>> shortcuts;

private:
    // Writes one level and recurses for submenus. With sections on, Open, Separator, Quit becomes
    // two sections of one item each; GTK draws the line between them. The enabled flag carries the
    // state of the containers above.
    void fill(GMenu* out, const MenuNode& container, std::size_t depth, bool enabled, bool sections) {
        // Without sections, items go straight into out through a second reference to it, and
        // close_section does nothing, so separators in a menu bar leave no trace.
        auto section = sections ? GObjectPtr<GMenu>::adopt(g_menu_new()) : GObjectPtr<GMenu>::retain(out);
        auto close_section = [&] {
            // An empty section is never appended, so leading, trailing or doubled separators add
            // nothing. After an append a new GMenu is needed: the old one is now linked into out,
            // and later items put in it would show up above the separator.
            if (sections && g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
                g_menu_append_section(out, nullptr, G_MENU_MODEL(section.get()));
                section = GObjectPtr<GMenu>::adopt(g_menu_new());
            }
        };
        for (const auto& item : container.items) {
            // The count is a member, so it covers the whole tree and not one level; separators and
            // kinds that are not shown use it up too. Once the limit is met the outer levels stop
            // at their next item as well, while what was already written is still attached.
            if (m_count >= max_menu_entries) {
                break;
            }
            ++m_count;
            if (item->predefined == StandardItemKind::Separator) {
                close_section();
                continue;
            }
            if (item->predefined && !shown_kind(*item->predefined)) {
                continue;
            }
            // Submenu entries get no action of their own, so a disabled container takes effect
            // through its leaves: each item below it, at any depth, is written as disabled.
            const bool item_enabled = enabled && item->enabled;
            if (item->is_container()) {
                auto submenu = GObjectPtr<GMenu>::adopt(g_menu_new());
                // Bounds the recursion. Levels count from 1, so with a limit of 4, levels 1 to 3
                // are filled, and a submenu found on level 3 still gets its entry but holds no
                // items.
                if (depth + 1 < max_menu_depth) {
                    fill(submenu.get(), *item, depth + 1, item_enabled, true);
                }
                auto entry = GObjectPtr<GMenuItem>::adopt(
                    g_menu_item_new_submenu(label_text(item->text).c_str(), G_MENU_MODEL(submenu.get())));
                g_menu_append_item(section.get(), entry.get());
                continue;
            }
            auto entry =
                GObjectPtr<GMenuItem>::adopt(g_menu_item_new(label_text(item->text).c_str(), nullptr));
            std::string action = action_name(item->uid());
            // Creates the entry at the first meeting and finds the same one if the item turns up
            // again in another menu of this window.
            ActionEntry& registered = m_actions[item->uid()];
            registered.node = item;
            // One action serves all places of the item, so it is enabled only if each of them
            // allows it. Enabled in the bar but below a disabled submenu in a popup gives true and
            // then false: it is greyed in both.
            registered.enabled = registered.enabled && item_enabled;
            registered.stateful = item->kind() == MenuKind::Check;
            registered.checked = item->checked;
            g_menu_item_set_detailed_action(entry.get(), (std::string(action_prefix) + "." + action).c_str());
            if (item->accelerator) {
                std::string accelerator = accelerator_text(*item->accelerator);
                // This attribute makes the menu show the key beside the label. The key itself is
                // bound separately, by set_shortcuts.
                g_menu_item_set_attribute(entry.get(), "accel", "s", accelerator.c_str());
                if (item_enabled) {
                    shortcuts.emplace_back(accelerator, action);
                }
            }
            if (item->icon) {
                if (GIcon* icon = icon_of(*item->icon)) {
                    // The menu item stores the icon in serialized form, so the reference from
                    // icon_of can be released at once.
                    g_menu_item_set_icon(entry.get(), icon);
                    g_object_unref(icon);
                }
            }
            g_menu_append_item(section.get(), entry.get());
        }
        // The items after the last separator, or all of them if there was none, are still in an
        // open section and would be lost without this.
        close_section();
    }

    std::map<std::uint64_t, ActionEntry>& m_actions;
    std::size_t m_count = 0;
};

// Collects the windows first and visits them afterwards, since presenting or minimizing could
// change the live list during the walk. The list hands out a full reference for each item, which
// keeps every window valid until its visit.
template <typename Visit>
void for_each_visible_toplevel(Visit visit) {
    GListModel* toplevels = gtk_window_get_toplevels();
    std::vector<GObjectPtr<GtkWindow>> windows;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        windows.push_back(GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i))));
    }
    for (const auto& window : windows) {
        if (gtk_widget_get_visible(GTK_WIDGET(window.get()))) {
            visit(window.get());
        }
    }
}

// With no details given, an empty AboutDetails is shown. The parent may be null if the window has
// gone; the dialog then stands alone instead of staying above its parent and closing with it.
void show_about(GtkWindow* parent, const std::optional<AboutDetails>& about) {
    GtkAboutDialog* dialog = new_about_dialog(about.value_or(AboutDetails{}), parent);
    if (parent != nullptr) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    gtk_window_present(GTK_WINDOW(dialog));
}

// The stored node trees are the source; models, action groups and shortcut controllers are derived
// from them and rebuilt by refresh, not patched item by item. To change what a window shows,
// change the stored tree and refresh.
class GtkMenuPlatform final : public MenuPlatform {
public:
    explicit GtkMenuPlatform(const ShellAccess& access)
        : m_access(access), m_alive(std::make_shared<bool>(true)) {}

    ~GtkMenuPlatform() override {
        *m_alive = false;
        close_popups();
    }

    std::string application_name() override {
        const char* name = g_get_application_name();
        return name != nullptr ? std::string(name) : std::string();
    }

    Result<std::shared_ptr<MenuNode>> set_app_menu(std::shared_ptr<MenuNode> menu) override {
        // Every window shows it, those made later too; a window that cannot show it is left as it is.
        std::shared_ptr<MenuNode> previous = std::exchange(m_app_menu, std::move(menu));
        // Connects once. If there is no default application yet the flag stays false, and the next
        // call tries again.
        if (!m_watching_windows) {
            if (GApplication* application = g_application_get_default()) {
                m_watching_windows = true;
                m_signals.connect(application, "window-added", G_CALLBACK(&GtkMenuPlatform::on_window_added),
                                  this);
            }
        }
        refresh();
        return previous;
    }

    Result<std::shared_ptr<MenuNode>> set_window_menu(const std::string& window_label,
                                                      std::shared_ptr<MenuNode> menu) override {
        // Both checks come before the exchange, so a failed call leaves the stored menus as they
        // were. For a window that had no menu of its own, the previous one returned is null.
        GtkWindow* window = m_access.find_window(window_label);
        if (window == nullptr) {
            return window_not_found(window_label);
        }
        if (menu_bar_of(window_label) == nullptr) {
            return make_error("the window `" + window_label + "` has no menu bar");
        }
        std::shared_ptr<MenuNode> previous = std::exchange(m_window_menus[window_label], std::move(menu));
        refresh();
        return previous;
    }

    Result<void> popup(std::shared_ptr<MenuNode> menu, const std::string& window_label,
                       std::optional<PositionValue> at) override {
        GtkWindow* window = m_access.find_window(window_label);
        if (window == nullptr) {
            return window_not_found(window_label);
        }
        GtkWidget* content = content_of(window_label, window);
        // A popover can only be shown on a mapped widget, so this is refused before a Popup is
        // stored.
        if (!gtk_widget_get_mapped(content)) {
            return make_error("the window `" + window_label + "` is not shown");
        }
        double x = 0;
        double y = 0;
        if (at) {
            std::tie(x, y) = at->logical(window_scale(window));
        } else if (!pointer_in(window, content, x, y)) {
            // Centre of the content, for example (400, 300) in 800 by 600. This also overwrites
            // the coordinates pointer_in may have stored for a pointer outside the content.
            x = gtk_widget_get_width(content) / 2.0;
            y = gtk_widget_get_height(content) / 2.0;
        }
        auto popup = std::make_unique<Popup>();
        popup->window_label = window_label;
        popup->menu = std::move(menu);
        popup->model = GObjectPtr<GMenu>::adopt(g_menu_new());
        // Stays valid after the move below: the Popup lives on the heap, and the vector only moves
        // the pointer to it.
        Popup& shown = *popup;
        m_popups.push_back(std::move(popup));
        // The model is filled (and the window's actions made) before the popover measures it.
        refresh();
        GtkWidget* popover = gtk_popover_menu_new_from_model(G_MENU_MODEL(shown.model.get()));
        shown.popover = popover;
        // GTK sets the field to null when the popover is destroyed from elsewhere, such as with
        // its window. It writes to this very address, so a Popup must not move in memory.
        g_object_add_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer*>(&shown.popover));
        gtk_widget_set_parent(popover, content);
        gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
        gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
        gtk_widget_set_halign(popover, GTK_ALIGN_START);
        // A target of one pixel: with the bottom position, start alignment and no arrow, the menu
        // opens downwards from that point, not centred on it.
        GdkRectangle target{static_cast<int>(x), static_cast<int>(y), 1, 1};
        gtk_popover_set_pointing_to(GTK_POPOVER(popover), &target);
        g_signal_connect(popover, "closed", G_CALLBACK(&GtkMenuPlatform::on_popup_closed), this);
        // The content area does not lay out popovers (a container presents those it holds as it allocates):
        // the popover keeps its own size up to date while it shows.
        gtk_widget_add_tick_callback(popover, &GtkMenuPlatform::keep_popover_sized, nullptr, nullptr);
        gtk_popover_popup(GTK_POPOVER(popover));
        return {};
    }

    void refresh() override {
        std::vector<std::string> labels = m_access.window_labels();
        std::set<std::string> live(labels.begin(), labels.end());
        // Entries of closed windows are dropped before the rebuild. A later window with the same
        // label would otherwise inherit the old menu, and a Bar whose controller sits on another
        // window.
        std::erase_if(m_window_menus, [&](const auto& entry) { return !live.contains(entry.first); });
        std::erase_if(m_bars, [&](const auto& entry) { return !live.contains(entry.first); });
        for (const std::string& label : labels) {
            refresh_window(label);
        }
    }

    void clear() override {
        close_popups();
        m_app_menu.reset();
        m_window_menus.clear();
        for (auto& [label, bar] : m_bars) {
            // The models are emptied but kept, since the menu bar widgets still show them; the
            // next menu for the window is written into the same model.
            g_menu_remove_all(bar.model.get());
        }
    }

    Result<void> set_windows_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_windows_menu_for_nsapp", "it names a menu of macOS applications");
    }

    Result<void> set_help_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_help_menu_for_nsapp", "it names a menu of macOS applications");
    }

private:
    struct Popup {
        std::string window_label;
        std::shared_ptr<MenuNode> menu;
        GObjectPtr<GMenu> model;
        GtkWidget* popover = nullptr; // weak
        // Withdraws the weak pointer, as GTK would otherwise write null into freed memory when the
        // popover dies later. It does not remove the popover from its parent: close_popups and
        // release_popup do that.
        ~Popup() {
            if (popover != nullptr) {
                g_object_remove_weak_pointer(G_OBJECT(popover), reinterpret_cast<gpointer*>(&popover));
            }
        }
    };

    struct Bar {
        GObjectPtr<GMenu> model; // the model the bar shows while a page menu is on it
        // Kept so that the next set_shortcuts can take this controller off the window before
        // adding its successor.
        GObjectPtr<GtkEventController> shortcuts;
    };

    // What the action of an item needs when it runs.
    struct ActionContext {
        std::weak_ptr<MenuNode> node;
        std::string window_label;
        // Not owned, and valid only while alive can be locked and holds true.
        GtkMenuPlatform* platform;
        std::weak_ptr<bool> alive;
    };

    GtkWidget* content_of(const std::string& label, GtkWindow* window) {
        // The finder is optional and may return null; the window itself then serves as the parent
        // and coordinate space of popups.
        GtkWidget* content = m_access.find_content ? m_access.find_content(label) : nullptr;
        return content != nullptr ? content : GTK_WIDGET(window);
    }

    // The menu bar the shell placed above the window's content, if any.
    GtkWidget* menu_bar_of(const std::string& label) {
        // Looks among the direct siblings of the content widget, so a bar nested deeper is not
        // found. With no finder, content or parent the loop does not start and the result is null.
        GtkWidget* content = m_access.find_content ? m_access.find_content(label) : nullptr;
        GtkWidget* parent = content != nullptr ? gtk_widget_get_parent(content) : nullptr;
        for (GtkWidget* child = parent != nullptr ? gtk_widget_get_first_child(parent) : nullptr;
             child != nullptr; child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_POPOVER_MENU_BAR(child)) {
                return child;
            }
        }
        return nullptr;
    }

    // Writes the pointer's position in content coordinates to x and y and returns whether it lies
    // inside. On false the two may still have been changed, so callers must set them anew.
    static bool pointer_in(GtkWindow* window, GtkWidget* content, double& x, double& y) {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        GdkSeat* seat =
            surface != nullptr ? gdk_display_get_default_seat(gdk_surface_get_display(surface)) : nullptr;
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        double surface_x = 0;
        double surface_y = 0;
        if (pointer == nullptr ||
            !gdk_surface_get_device_position(surface, pointer, &surface_x, &surface_y, nullptr)) {
            return false;
        }
        double shadow_x = 0;
        double shadow_y = 0;
        // Surface coordinates include the shadow around the window, so its offset is taken off
        // first: surface x 126 with a shadow of 26 is x 100 in the window.
        gtk_native_get_surface_transform(GTK_NATIVE(window), &shadow_x, &shadow_y);
        graphene_point_t in_window = GRAPHENE_POINT_INIT(static_cast<float>(surface_x - shadow_x),
                                                         static_cast<float>(surface_y - shadow_y));
        graphene_point_t in_content = GRAPHENE_POINT_INIT(0, 0);
        if (!gtk_widget_compute_point(GTK_WIDGET(window), content, &in_window, &in_content)) {
            return false;
        }
        x = in_content.x;
        y = in_content.y;
        // The far edges are outside: in a content 800 wide, x may be 0 but not 800.
        return x >= 0 && y >= 0 && x < gtk_widget_get_width(content) && y < gtk_widget_get_height(content);
    }

    void refresh_window(const std::string& label) {
        GtkWindow* window = m_access.find_window(label);
        if (window == nullptr) {
            return;
        }
        std::map<std::uint64_t, ActionEntry> actions;
        std::shared_ptr<MenuNode> bar_menu = m_app_menu;
        // A window's own menu takes the place of the application menu; the two are not merged.
        if (auto found = m_window_menus.find(label); found != m_window_menus.end()) {
            bar_menu = found->second;
        }
        std::vector<std::pair<std::string, std::string>> shortcuts;
        GtkWidget* bar_widget = bar_menu ? menu_bar_of(label) : nullptr;
        if (bar_widget != nullptr) {
            Bar& bar = m_bars[label];
            if (!bar.model) {
                bar.model = GObjectPtr<GMenu>::adopt(g_menu_new());
            }
            // Refilled in place: the bar watches its model, so it follows the change without being
            // given a new one.
            g_menu_remove_all(bar.model.get());
            ModelWriter writer(actions);
            writer.write_bar(bar.model.get(), *bar_menu);
            // Taken from the bar's writer alone. The accelerators of popup items are shown in the
            // popup but not bound to keys.
            shortcuts = std::move(writer.shortcuts);
            // True when the bar still shows another model, as on the first refresh with a page
            // menu. Later refreshes skip the call, which would make the bar rebuild itself.
            if (gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar_widget)) !=
                G_MENU_MODEL(bar.model.get())) {
                gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(bar_widget),
                                                    G_MENU_MODEL(bar.model.get()));
            }
            set_shortcuts(window, bar, shortcuts);
        }
        // Popups add to the same map as the bar, because a window has one group under the prefix.
        // The group can therefore be installed only after all the menus have been written.
        for (const auto& popup : m_popups) {
            if (popup->window_label == label) {
                g_menu_remove_all(popup->model.get());
                ModelWriter writer(actions);
                writer.write_menu(popup->model.get(), *popup->menu);
            }
        }
        // A window that has a Bar goes on even if no menu is on it now, so that its earlier
        // actions are replaced.
        if (bar_widget == nullptr && !has_popup(label) && !m_bars.contains(label)) {
            return; // no page menu shows in this window
        }
        install_actions(window, label, actions);
    }

    bool has_popup(const std::string& label) const {
        for (const auto& popup : m_popups) {
            if (popup->window_label == label) {
                return true;
            }
        }
        return false;
    }

    void install_actions(GtkWindow* window, const std::string& label,
                         const std::map<std::uint64_t, ActionEntry>& actions) {
        GSimpleActionGroup* group = g_simple_action_group_new();
        for (const auto& [uid, entry] : actions) {
            std::string name = action_name(uid);
            // With a handler on "activate", GTK does not flip the boolean state by itself. The
            // mark changes when a refresh makes a new action from the node's checked value.
            GSimpleAction* action = entry.stateful
                                        ? g_simple_action_new_stateful(name.c_str(), nullptr,
                                                                       g_variant_new_boolean(entry.checked))
                                        : g_simple_action_new(name.c_str(), nullptr);
            g_simple_action_set_enabled(action, entry.enabled);
            // The context is deleted with the signal connection, so it lives as long as the
            // action, even after the group has been replaced on the window.
            g_signal_connect_data(
                action, "activate", G_CALLBACK(&GtkMenuPlatform::on_activate),
                new ActionContext{entry.node, label, this, m_alive},
                [](gpointer data, GClosure*) { delete static_cast<ActionContext*>(data); }, GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
            g_object_unref(action);
        }
        GSimpleAction* disabled = g_simple_action_new(disabled_action, nullptr);
        g_simple_action_set_enabled(disabled, FALSE);
        g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(disabled));
        g_object_unref(disabled);
        // Inserting under the same prefix drops the window's previous group. The window takes its
        // own reference, so ours is released next.
        gtk_widget_insert_action_group(GTK_WIDGET(window), action_prefix, G_ACTION_GROUP(group));
        g_object_unref(group);
    }

    // The page menu's shortcuts replace the shell's menu's, in the same place: the window's bubble phase, so
    // that the page sees each key first.
    static void set_shortcuts(GtkWindow* window, Bar& bar,
                              const std::vector<std::pair<std::string, std::string>>& shortcuts) {
        // Without this each refresh would leave one more controller on the window, with shortcuts
        // of menus no longer shown.
        if (bar.shortcuts) {
            gtk_widget_remove_controller(GTK_WIDGET(window), bar.shortcuts.get());
            bar.shortcuts.reset();
        }
        GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
        for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
            auto controller = GObjectPtr<GtkEventController>::adopt(
                GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i)));
            const char* name = gtk_event_controller_get_name(controller.get());
            if (name != nullptr && std::string_view(name) == default_shortcuts_name) {
                // Phase none stops the controller from receiving events but leaves it on the
                // window, so the list being walked does not change.
                gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
            }
        }
        g_object_unref(controllers);
        GtkEventController* controller = gtk_shortcut_controller_new();
        gtk_event_controller_set_name(controller, shortcuts_name);
        gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
        gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_LOCAL);
        for (const auto& [trigger_text, action] : shortcuts) {
            GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(trigger_text.c_str());
            // A key GTK cannot parse loses its shortcut only; the menu item can still be clicked.
            if (trigger == nullptr) {
                continue;
            }
            std::string detailed = std::string(action_prefix) + "." + action;
            // Ownership passes along the chain: the shortcut takes the trigger and the action, and
            // the controller takes the shortcut, so nothing is unreferenced here.
            gtk_shortcut_controller_add_shortcut(
                GTK_SHORTCUT_CONTROLLER(controller),
                gtk_shortcut_new(trigger, gtk_named_action_new(detailed.c_str())));
        }
        // Retained before the next call, which hands the original reference to the window. The Bar
        // needs its own for the later removal.
        bar.shortcuts = GObjectPtr<GtkEventController>::retain(controller);
        gtk_widget_add_controller(GTK_WIDGET(window), controller);
    }

    void close_popups() {
        // The list is moved out first, so anything that runs while popovers are taken down finds
        // m_popups empty and not half processed.
        std::vector<std::unique_ptr<Popup>> popups = std::move(m_popups);
        m_popups.clear();
        for (const auto& popup : popups) {
            if (popup->popover != nullptr) {
                // Disconnected before the unparenting, which could otherwise emit "closed" and
                // queue a release for a popup already being removed.
                g_signal_handlers_disconnect_by_data(popup->popover, this);
                gtk_widget_unparent(popup->popover);
            }
        }
    }

    static gboolean keep_popover_sized(GtkWidget* popover, GdkFrameClock*, gpointer) {
        int width = 0;
        int height = 0;
        // Takes the natural width first, then the natural height for that width, since wrapped
        // content can grow taller when narrow. The popover is presented again only if its size
        // differs, say 200 wanted against 180 allocated, and not on every frame.
        gtk_widget_measure(popover, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
        gtk_widget_measure(popover, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
        if (gtk_widget_get_visible(popover) &&
            (width != gtk_widget_get_width(popover) || height != gtk_widget_get_height(popover))) {
            gtk_popover_present(GTK_POPOVER(popover));
        }
        return G_SOURCE_CONTINUE;
    }

    static void on_popup_closed(GtkPopover* popover, gpointer data) {
        auto* self = static_cast<GtkMenuPlatform*>(data);
        // The popover is still inside its own signal: it goes once the loop is back.
        std::weak_ptr<bool> alive = self->m_alive;
        // Each popup is released once, even if "closed" were emitted again before the idle
        // callback runs.
        g_signal_handlers_disconnect_by_data(popover, self);
        // The popover pointer in the pair is not owned: release_popup compares it with the stored
        // ones before using it. Until then the Popup still holds its menu, so an item chosen in it
        // can find its node, which actions hold only weakly.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* closing =
                    static_cast<std::pair<GtkMenuPlatform*, std::pair<std::weak_ptr<bool>, GtkWidget*>>*>(
                        data);
                if (auto alive = closing->second.first.lock(); alive && *alive) {
                    closing->first->release_popup(closing->second.second);
                }
                return G_SOURCE_REMOVE;
            },
            new std::pair<GtkMenuPlatform*, std::pair<std::weak_ptr<bool>, GtkWidget*>>(
                self, std::pair{alive, GTK_WIDGET(popover)}),
            [](gpointer data) {
                delete static_cast<std::pair<GtkMenuPlatform*, std::pair<std::weak_ptr<bool>, GtkWidget*>>*>(
                    data);
            });
    }

    void release_popup(GtkWidget* popover) {
        for (auto it = m_popups.begin(); it != m_popups.end(); ++it) {
            if ((*it)->popover == popover) {
                // Taken out of the list before the popover is unparented, and before refresh walks
                // m_popups, so this menu is not written again. The iterator is invalid after the
                // erase, hence the return below.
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

    static void on_window_added(GtkApplication*, GtkWindow*, gpointer data) {
        // The shell gives a new window its menu bar after adding it: look once that is done.
        static_cast<GtkMenuPlatform*>(data)->refresh_later();
    }

    // Queues a refresh for the main loop. Calls are not merged, so two of them refresh twice, with
    // the same result. The pair is freed by the destroy callback, which also runs if the source is
    // removed before it fires.
    void refresh_later() {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* pending = static_cast<std::pair<GtkMenuPlatform*, std::weak_ptr<bool>>*>(data);
                if (auto alive = pending->second.lock(); alive && *alive) {
                    pending->first->refresh();
                }
                return G_SOURCE_REMOVE;
            },
            new std::pair<GtkMenuPlatform*, std::weak_ptr<bool>>(this, m_alive),
            [](gpointer data) {
                delete static_cast<std::pair<GtkMenuPlatform*, std::weak_ptr<bool>>*>(data);
            });
    }

    static void on_activate(GSimpleAction*, GVariant*, gpointer data) {
        auto* context = static_cast<ActionContext*>(data);
        auto alive = context->alive.lock();
        // The lock holds the node for the rest of the call, so it survives a handler that replaces
        // the menu it belongs to.
        std::shared_ptr<MenuNode> node = context->node.lock();
        if (!alive || !*alive || !node) {
            return;
        }
        if (node->predefined) {
            context->platform->run_predefined(*node, context->window_label);
        }
        // Also for predefined items: a page that gave one a handler hears of it.
        node->activate();
        // The action group that runs this is replaced by the refresh: not from inside its own signal.
        context->platform->refresh_later();
    }

    // Expects node.predefined to be set, as on_activate has checked. The window or its webview may
    // be gone by now; the cases that need one then do nothing.
    void run_predefined(const MenuNode& node, const std::string& window_label) {
        GtkWindow* window = m_access.find_window(window_label);
        WebKitWebView* view = nullptr;
        for (const WebviewEntry& entry : m_access.webviews()) {
            // Editing commands go to the first webview listed for the window, even if it has
            // several.
            if (entry.window_label == window_label && view == nullptr) {
                view = m_access.find_webview(entry.label);
            }
        }
        auto edit = [view](const char* command) {
            if (view != nullptr) {
                webkit_web_view_execute_editing_command(view, command);
            }
        };
        switch (*node.predefined) {
        case StandardItemKind::Copy:
            edit(WEBKIT_EDITING_COMMAND_COPY);
            break;
        case StandardItemKind::Cut:
            edit(WEBKIT_EDITING_COMMAND_CUT);
            break;
        case StandardItemKind::Paste:
            edit(WEBKIT_EDITING_COMMAND_PASTE);
            break;
        case StandardItemKind::SelectAll:
            edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        case StandardItemKind::Undo:
            edit(WEBKIT_EDITING_COMMAND_UNDO);
            break;
        case StandardItemKind::Redo:
            edit(WEBKIT_EDITING_COMMAND_REDO);
            break;
        case StandardItemKind::Minimize:
            if (window != nullptr) {
                gtk_window_minimize(window);
            }
            break;
        case StandardItemKind::Maximize:
            if (window != nullptr) {
                // One item serves both directions: a maximized window is restored. Fullscreen
                // below works the same way.
                gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
            }
            break;
        case StandardItemKind::Fullscreen:
            if (window != nullptr) {
                gtk_window_is_fullscreen(window) ? gtk_window_unfullscreen(window)
                                                 : gtk_window_fullscreen(window);
            }
            break;
        case StandardItemKind::CloseWindow:
            if (window != nullptr) {
                // Asks the window to close, as its close button does, so a close-request handler
                // can still keep it open.
                gtk_window_close(window);
            }
            break;
        case StandardItemKind::Hide:
            // Hiding the application is done by minimizing its visible windows, so they can still
            // be reached from the desktop.
            for_each_visible_toplevel([](GtkWindow* w) { gtk_window_minimize(w); });
            break;
        case StandardItemKind::ShowAll:
        case StandardItemKind::BringAllToFront:
            for_each_visible_toplevel([](GtkWindow* w) { gtk_window_present(w); });
            break;
        case StandardItemKind::Quit:
            if (m_access.quit) {
                m_access.quit();
            }
            break;
        case StandardItemKind::About:
            show_about(window, node.about);
            break;
        // ModelWriter gives these kinds no action, so they are not expected here; they are listed
        // so that the switch names them.
        case StandardItemKind::Separator:
        case StandardItemKind::HideOthers:
        case StandardItemKind::Services:
            break;
        }
    }

    const ShellAccess& m_access;
    std::shared_ptr<bool> m_alive;
    std::shared_ptr<MenuNode> m_app_menu;
    std::map<std::string, std::shared_ptr<MenuNode>> m_window_menus;
    std::map<std::string, Bar> m_bars;
    // Held by pointer because GTK keeps the address of each Popup's popover field, which must not
    // change when the vector grows.
    std::vector<std::unique_ptr<Popup>> m_popups;
    bool m_watching_windows = false;
    SignalConnections m_signals;
};

} // namespace

// The platform keeps a reference to access, not a copy, so access must outlive the returned
// object.
std::unique_ptr<MenuPlatform> make_gtk_menu_platform(const ShellAccess& access) {
    return std::make_unique<GtkMenuPlatform>(access);
}

} // namespace weft::gtk
