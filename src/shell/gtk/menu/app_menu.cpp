#include "shell/gtk/menu/app_menu.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace weft::gtk {

namespace {

// Prefix of the menu's action group on each window.
constexpr const char* action_prefix = "menu";

// A plain GObject reference, released on destruction.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : m_object(object) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    void reset() {
        if (T* object = std::exchange(m_object, nullptr)) {
            g_object_unref(object);
        }
    }
    T* get() const { return m_object; }

private:
    T* m_object = nullptr;
};

// Where a window's menu actions act. Shared by the actions of the window's group; the pointers clear
// themselves when their objects go away.
struct WindowBinding;

using ActionRun = void (*)(WindowBinding& binding, GVariant* parameter);

struct KindAction {
    StandardItemKind kind;
    const char* name; // empty: the kind has no item on this platform
    ActionRun run;
};

void run_editing(WindowBinding& binding, const char* command);
void edit_copy(WindowBinding& b, GVariant*) {
    run_editing(b, WEBKIT_EDITING_COMMAND_COPY);
}
void edit_cut(WindowBinding& b, GVariant*) {
    run_editing(b, WEBKIT_EDITING_COMMAND_CUT);
}
void edit_paste(WindowBinding& b, GVariant*) {
    run_editing(b, WEBKIT_EDITING_COMMAND_PASTE);
}
void edit_select_all(WindowBinding& b, GVariant*) {
    run_editing(b, WEBKIT_EDITING_COMMAND_SELECT_ALL);
}
void edit_undo(WindowBinding& b, GVariant*) {
    run_editing(b, WEBKIT_EDITING_COMMAND_UNDO);
}
void edit_redo(WindowBinding& b, GVariant*) {
    run_editing(b, WEBKIT_EDITING_COMMAND_REDO);
}
void window_minimize(WindowBinding& b, GVariant*);
void window_zoom(WindowBinding& b, GVariant*);
void window_fullscreen(WindowBinding& b, GVariant*);
void window_close(WindowBinding& b, GVariant*);
void app_hide(WindowBinding& b, GVariant*);
void app_show_all(WindowBinding& b, GVariant*);
void app_quit(WindowBinding& b, GVariant*);
void app_about(WindowBinding& b, GVariant* parameter);

// How each kind is carried out here. Services and Hide Others have no counterpart on a Linux desktop (no
// services menu, no way to hide other applications' windows), so they are left out of the menu.
constexpr KindAction kind_actions[] = {
    {StandardItemKind::Separator, "", nullptr},
    {StandardItemKind::Copy, "copy", edit_copy},
    {StandardItemKind::Cut, "cut", edit_cut},
    {StandardItemKind::Paste, "paste", edit_paste},
    {StandardItemKind::SelectAll, "select-all", edit_select_all},
    {StandardItemKind::Undo, "undo", edit_undo},
    {StandardItemKind::Redo, "redo", edit_redo},
    {StandardItemKind::Minimize, "minimize", window_minimize},
    {StandardItemKind::Maximize, "zoom", window_zoom},
    {StandardItemKind::Fullscreen, "fullscreen", window_fullscreen},
    {StandardItemKind::Hide, "hide", app_hide},
    {StandardItemKind::HideOthers, "", nullptr},
    {StandardItemKind::ShowAll, "show-all", app_show_all},
    {StandardItemKind::CloseWindow, "close-window", window_close},
    {StandardItemKind::Quit, "quit", app_quit},
    {StandardItemKind::About, "about", app_about},
    {StandardItemKind::Services, "", nullptr},
    {StandardItemKind::BringAllToFront, "bring-all-to-front", app_show_all},
};

constexpr bool kind_actions_in_enum_order() {
    for (std::size_t i = 0; i < std::size(kind_actions); ++i) {
        if (static_cast<std::size_t>(kind_actions[i].kind) != i) {
            return false;
        }
    }
    return std::size(kind_actions) == std::size(all_standard_item_kinds);
}
static_assert(kind_actions_in_enum_order());

const KindAction& action_of(StandardItemKind kind) {
    return kind_actions[static_cast<std::size_t>(kind)];
}

// The action an item takes when it cannot be chosen: it exists and is disabled, so the item is greyed.
constexpr const char* disabled_action = "disabled";

// Menu labels treat "_" as a mnemonic marker: double it so the text shows as it is.
std::string escape_underscores(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        escaped.push_back(c);
        if (c == '_') {
            escaped.push_back('_');
        }
    }
    return escaped;
}

std::string detailed(const char* action) {
    return std::string(action_prefix) + "." + action;
}

struct Shortcut {
    std::string trigger;                  // accelerator text
    const char* action;                   // name within the group
    std::optional<std::int32_t> argument; // the About item's details index
};

} // namespace

namespace detail {

struct MenuState : std::enable_shared_from_this<MenuState> {
    MenuBar bar;
    QuitHandler quit;
    Ref<GMenu> model;
    std::vector<AboutDetails> abouts; // the About items' details, by index
    std::vector<Shortcut> shortcuts;
    GtkWidget* about_dialog = nullptr; // weak

    ~MenuState() {
        if (about_dialog != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(about_dialog), reinterpret_cast<gpointer*>(&about_dialog));
        }
    }

    void build();
    void show_about(GtkWindow* parent, std::int32_t index);
    void bind_window(GtkWindow* window, WebKitWebView* web_view);
};

} // namespace detail

namespace {

struct WindowBinding {
    std::shared_ptr<detail::MenuState> state;
    GtkWindow* window = nullptr;       // weak
    WebKitWebView* web_view = nullptr; // weak

    WindowBinding(std::shared_ptr<detail::MenuState> menu, GtkWindow* bound_window, WebKitWebView* view)
        : state(std::move(menu)), window(bound_window), web_view(view) {
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        if (web_view != nullptr) {
            g_object_add_weak_pointer(G_OBJECT(web_view), reinterpret_cast<gpointer*>(&web_view));
        }
    }
    ~WindowBinding() {
        if (window != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        }
        if (web_view != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(web_view), reinterpret_cast<gpointer*>(&web_view));
        }
    }
    WindowBinding(const WindowBinding&) = delete;
    WindowBinding& operator=(const WindowBinding&) = delete;
};

void run_editing(WindowBinding& binding, const char* command) {
    if (binding.web_view != nullptr) {
        webkit_web_view_execute_editing_command(binding.web_view, command);
    }
}

void window_minimize(WindowBinding& b, GVariant*) {
    if (b.window != nullptr) {
        gtk_window_minimize(b.window);
    }
}

void window_zoom(WindowBinding& b, GVariant*) {
    if (b.window == nullptr) {
        return;
    }
    if (gtk_window_is_maximized(b.window)) {
        gtk_window_unmaximize(b.window);
    } else {
        gtk_window_maximize(b.window);
    }
}

void window_fullscreen(WindowBinding& b, GVariant*) {
    if (b.window == nullptr) {
        return;
    }
    if (gtk_window_is_fullscreen(b.window)) {
        gtk_window_unfullscreen(b.window);
    } else {
        gtk_window_fullscreen(b.window);
    }
}

void window_close(WindowBinding& b, GVariant*) {
    // The window's close-request handlers decide, as when the user closes it from its title bar.
    if (b.window != nullptr) {
        gtk_window_close(b.window);
    }
}

template <typename Visit>
void for_each_visible_toplevel(Visit visit) {
    GListModel* toplevels = gtk_window_get_toplevels();
    std::vector<Ref<GtkWindow>> windows;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        windows.emplace_back(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    }
    for (const Ref<GtkWindow>& window : windows) {
        if (gtk_widget_get_visible(GTK_WIDGET(window.get()))) {
            visit(window.get());
        }
    }
}

void app_hide(WindowBinding&, GVariant*) {
    for_each_visible_toplevel([](GtkWindow* w) { gtk_window_minimize(w); });
}

void app_show_all(WindowBinding&, GVariant*) {
    for_each_visible_toplevel([](GtkWindow* w) { gtk_window_present(w); });
}

void app_quit(WindowBinding& b, GVariant*) {
    if (b.state->quit) {
        b.state->quit();
    }
}

void app_about(WindowBinding& b, GVariant* parameter) {
    std::int32_t index = parameter != nullptr ? g_variant_get_int32(parameter) : -1;
    b.state->show_about(b.window, index);
}

void on_action_activate(GSimpleAction* action, GVariant* parameter, gpointer data) {
    WindowBinding* binding = static_cast<std::shared_ptr<WindowBinding>*>(data)->get();
    const char* name = g_action_get_name(G_ACTION(action));
    for (const KindAction& entry : kind_actions) {
        if (entry.run != nullptr && std::string_view(entry.name) == name) {
            entry.run(*binding, parameter);
            return;
        }
    }
}

GdkTexture* texture_from(const AboutIcon& icon) {
    // The pixels must fill the stated size exactly, and the size must fit GDK's int dimensions.
    if (icon.width == 0 || icon.height == 0 || icon.width > G_MAXINT / 4 || icon.height > G_MAXINT) {
        return nullptr;
    }
    const std::size_t stride = std::size_t{icon.width} * 4;
    if (icon.rgba.size() % stride != 0 || icon.rgba.size() / stride != icon.height) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 GDK_MEMORY_R8G8B8A8, bytes, stride);
    g_bytes_unref(bytes);
    return texture;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// A NULL-terminated array of the texts' C strings, for the GTK calls that take one.
std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<const char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    pointers.push_back(nullptr);
    return pointers;
}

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
        self->m_idle = 0;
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

std::string running_application_name() {
    const char* name = g_get_application_name();
    return name != nullptr ? std::string(name) : std::string();
}

std::string accelerator_for(const KeyEquivalent& key) {
    if (key.key == 0) {
        return {};
    }
    const guint keyval =
        gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key.key))));
    const char* name = gdk_keyval_name(keyval);
    if (name == nullptr) {
        return {};
    }
    std::string text;
    if (key.modifiers.has(KeyModifier::Shift)) {
        text += "<Shift>";
    }
    if (key.modifiers.has(KeyModifier::Command)) {
        text += "<Control>";
    }
    if (key.modifiers.has(KeyModifier::Option)) {
        text += "<Alt>";
    }
    if (key.modifiers.has(KeyModifier::Control)) {
        text += "<Super>";
    }
    return text + name;
}

void detail::MenuState::build() {
    model = Ref<GMenu>(g_menu_new());
    for (const Submenu& submenu : bar.submenus) {
        Ref<GMenu> items(g_menu_new());
        Ref<GMenu> section(g_menu_new());
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
                g_menu_append_section(items.get(), nullptr, G_MENU_MODEL(section.get()));
                section = Ref<GMenu>(g_menu_new());
            }
        };
        for (const StandardItem& item : submenu.items) {
            if (item.kind == StandardItemKind::Separator) {
                close_section();
                continue;
            }
            const KindAction& action = action_of(item.kind);
            if (action.run == nullptr) {
                continue;
            }
            const bool enabled = submenu.enabled && item.enabled;
            Ref<GMenuItem> entry(g_menu_item_new(escape_underscores(item.display_text()).c_str(), nullptr));
            std::optional<std::int32_t> argument;
            if (item.kind == StandardItemKind::About) {
                argument = -1;
                if (item.about) {
                    argument = static_cast<std::int32_t>(abouts.size());
                    abouts.push_back(*item.about);
                }
            }
            if (!enabled) {
                g_menu_item_set_detailed_action(entry.get(), detailed(disabled_action).c_str());
            } else if (argument) {
                g_menu_item_set_action_and_target_value(entry.get(), detailed(action.name).c_str(),
                                                        g_variant_new_int32(*argument));
            } else {
                g_menu_item_set_detailed_action(entry.get(), detailed(action.name).c_str());
            }
            if (item.key_equivalent) {
                std::string accelerator = accelerator_for(*item.key_equivalent);
                if (!accelerator.empty()) {
                    g_menu_item_set_attribute(entry.get(), "accel", "s", accelerator.c_str());
                    if (enabled) {
                        shortcuts.push_back({accelerator, action.name, argument});
                    }
                }
            }
            // F11 is how full screen is toggled on Linux desktops; it works beside the item's own keys.
            if (item.kind == StandardItemKind::Fullscreen && enabled) {
                shortcuts.push_back({"F11", action.name, std::nullopt});
            }
            g_menu_append_item(section.get(), entry.get());
        }
        close_section();
        // A submenu with nothing to show on this platform (the empty Help menu) gets no entry in the bar.
        if (g_menu_model_get_n_items(G_MENU_MODEL(items.get())) > 0) {
            g_menu_append_submenu(model.get(),
                                  escape_underscores(strip_mnemonic_markers(submenu.title)).c_str(),
                                  G_MENU_MODEL(items.get()));
        }
    }
}

void detail::MenuState::bind_window(GtkWindow* window, WebKitWebView* web_view) {
    GSimpleActionGroup* group = g_simple_action_group_new();
    // Each action shares the binding; the window owns the group and the group its actions.
    auto binding = std::make_shared<WindowBinding>(shared_from_this(), window, web_view);
    for (const KindAction& entry : kind_actions) {
        if (entry.run == nullptr) {
            continue;
        }
        const GVariantType* parameter =
            entry.kind == StandardItemKind::About ? G_VARIANT_TYPE_INT32 : nullptr;
        GSimpleAction* action = g_simple_action_new(entry.name, parameter);
        g_signal_connect_data(
            action, "activate", G_CALLBACK(on_action_activate), new std::shared_ptr<WindowBinding>(binding),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowBinding>*>(data); },
            GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
        g_object_unref(action);
    }
    GSimpleAction* disabled = g_simple_action_new(disabled_action, nullptr);
    g_simple_action_set_enabled(disabled, FALSE);
    g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(disabled));
    g_object_unref(disabled);
    gtk_widget_insert_action_group(GTK_WIDGET(window), action_prefix, G_ACTION_GROUP(group));
    g_object_unref(group);

    // Bubble phase: the window sees a key only after the focused web view has let it pass, which WebKit
    // does only for key presses the page left unhandled.
    GtkEventController* controller = gtk_shortcut_controller_new();
    gtk_event_controller_set_name(controller, "weft-menu-shortcuts");
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_LOCAL);
    for (const Shortcut& shortcut : shortcuts) {
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(shortcut.trigger.c_str());
        if (trigger == nullptr) {
            continue;
        }
        GtkShortcut* entry =
            gtk_shortcut_new(trigger, gtk_named_action_new(detailed(shortcut.action).c_str()));
        if (shortcut.argument) {
            gtk_shortcut_set_arguments(entry, g_variant_new_int32(*shortcut.argument));
        }
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller), entry);
    }
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

GtkAboutDialog* new_about_dialog(const AboutDetails& details, GtkWindow* parent) {
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    // Without a name the dialog shows the running application's name.
    if (details.name) {
        gtk_about_dialog_set_program_name(about, details.name->c_str());
    }
    if (details.version && details.short_version) {
        gtk_about_dialog_set_version(about, (*details.short_version + " (" + *details.version + ")").c_str());
    } else if (details.version || details.short_version) {
        gtk_about_dialog_set_version(about,
                                     (details.version ? *details.version : *details.short_version).c_str());
    }
    if (details.authors && !details.authors->empty()) {
        std::vector<const char*> authors = c_strings(*details.authors);
        gtk_about_dialog_set_authors(about, authors.data());
    }
    if (details.comments) {
        gtk_about_dialog_set_comments(about, details.comments->c_str());
    }
    if (details.copyright) {
        gtk_about_dialog_set_copyright(about, details.copyright->c_str());
    }
    if (details.license) {
        gtk_about_dialog_set_license(about, details.license->c_str());
    }
    if (details.website) {
        gtk_about_dialog_set_website(about, details.website->c_str());
        if (details.website_label) {
            gtk_about_dialog_set_website_label(about, details.website_label->c_str());
        }
    }
    if (details.credits) {
        std::vector<std::string> lines = split_lines(*details.credits);
        if (!lines.empty()) {
            std::vector<const char*> people = c_strings(lines);
            gtk_about_dialog_add_credit_section(about, "Credits", people.data());
        }
    }
    GdkTexture* logo = details.icon ? texture_from(*details.icon) : nullptr;
    if (logo != nullptr) {
        gtk_about_dialog_set_logo(about, GDK_PAINTABLE(logo));
        g_object_unref(logo);
    } else if (const char* icon_name = parent != nullptr ? gtk_window_get_icon_name(parent) : nullptr) {
        gtk_about_dialog_set_logo_icon_name(about, icon_name);
    }

    return about;
}

void detail::MenuState::show_about(GtkWindow* parent, std::int32_t index) {
    if (about_dialog != nullptr) {
        gtk_window_present(GTK_WINDOW(about_dialog));
        return;
    }
    const AboutDetails details =
        index >= 0 && static_cast<std::size_t>(index) < abouts.size() ? abouts[index] : AboutDetails{};
    GtkAboutDialog* about = new_about_dialog(details, parent);
    GtkWindow* dialog = GTK_WINDOW(about);
    if (parent != nullptr) {
        gtk_window_set_transient_for(dialog, parent);
        gtk_window_set_destroy_with_parent(dialog, TRUE);
    }
    about_dialog = GTK_WIDGET(dialog);
    g_object_add_weak_pointer(G_OBJECT(about_dialog), reinterpret_cast<gpointer*>(&about_dialog));
    // Quit and Close Window keep working while the dialog has the focus.
    bind_window(dialog, nullptr);
    gtk_window_present(dialog);
}

GMenuModel* new_menu_model(const MenuBar& menu) {
    detail::MenuState state;
    state.bar = menu;
    state.build();
    return G_MENU_MODEL(g_object_ref(state.model.get()));
}

AppMenu::AppMenu(std::shared_ptr<detail::MenuState> state) : m_state(std::move(state)) {}
AppMenu::~AppMenu() = default;

const MenuBar& AppMenu::menu_bar() const {
    return m_state->bar;
}

GMenuModel* AppMenu::model() const {
    return G_MENU_MODEL(m_state->model.get());
}

GtkWidget* AppMenu::attach_window(GtkWindow* window, WebKitWebView* web_view) {
    m_state->bind_window(window, web_view);
    GtkWidget* bar = gtk_popover_menu_bar_new_from_model(model());
    if (web_view != nullptr) {
        FocusReturn::watch(window, bar, web_view);
    }
    // GTK opens the menu bar on F10 from the window's capture phase, ahead of the page; move that to the
    // bubble phase so the page sees F10 first like every other key.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window));
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        Ref<GtkEventController> controller(GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i)));
        const char* name = gtk_event_controller_get_name(controller.get());
        if (name != nullptr && std::string_view(name) == "gtk-window-menubar-accel") {
            gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_BUBBLE);
        }
    }
    g_object_unref(controllers);
    return bar;
}

Result<std::unique_ptr<AppMenu>> install_app_menu(MenuBar menu, QuitHandler quit) {
    if (!gtk_is_initialized()) {
        return make_error("menu error: the window system is not initialised");
    }
    auto state = std::make_shared<detail::MenuState>();
    state->bar = std::move(menu);
    state->quit = std::move(quit);
    state->build();
    return std::unique_ptr<AppMenu>(new AppMenu(std::move(state)));
}

} // namespace weft::gtk
