/*
 * Writing a menu and making it work are two phases. The writers walk a tree through fill, which
 * appends entries to a GMenu and records actions and shortcuts by item; action_group and
 * shortcut_controller then build GTK objects from those records, so they must be called after
 * writing. Menu, group and controller are linked only by names built from the prefix and the uid,
 * so the group has to be inserted under that same prefix. Trees written into one rendering share
 * its records and its entry count. Standard items are carried out separately by run_standard_item,
 * which reaches the About panel through its context.
 */
#include "shell/gtk/menu/menu_renderer.h"

#include <utility>

namespace weft::gtk {

namespace {

// Menu labels treat "_" as a mnemonic marker: double it so the text shows as it is.
std::string label_text(std::string_view text) {
    std::string escaped;
    // Markers go first, so every underscore still here is meant to be seen: "a_b" becomes "a__b",
    // which GTK shows as "a_b".
    for (char c : strip_mnemonic_markers(text)) {
        escaped.push_back(c);
        if (c == '_') {
            escaped.push_back('_');
        }
    }
    return escaped;
}

bool shown_kind(StandardItemKind kind) {
    // No counterpart on a Linux desktop: no services menu, no hiding of other applications.
    return kind != StandardItemKind::Services && kind != StandardItemKind::HideOthers;
}

// The Window and Help submenus are filled by the system on a Mac; nothing fills them here.
bool system_filled(const MenuNode& node) {
    return node.kind() == MenuKind::Submenu && (node.id == window_menu_id || node.id == help_menu_id);
}

void on_action_activate(GSimpleAction*, GVariant*, gpointer data) {
    // The data is the Context that action_group allocates, and the two pair types must stay
    // identical for this cast to hold. The node is held weakly, so choosing an item whose tree is
    // gone does nothing.
    const auto& [node, activate] = *static_cast<std::pair<std::weak_ptr<MenuNode>, MenuActivation>*>(data);
    if (std::shared_ptr<MenuNode> item = node.lock()) {
        activate(item);
    }
}

// The standard items that are the web view's editing commands.
constexpr std::pair<StandardItemKind, const char*> editing_commands[] = {
    {StandardItemKind::Copy, WEBKIT_EDITING_COMMAND_COPY},
    {StandardItemKind::Cut, WEBKIT_EDITING_COMMAND_CUT},
    {StandardItemKind::Paste, WEBKIT_EDITING_COMMAND_PASTE},
    {StandardItemKind::SelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL},
    {StandardItemKind::Undo, WEBKIT_EDITING_COMMAND_UNDO},
    {StandardItemKind::Redo, WEBKIT_EDITING_COMMAND_REDO},
};

template <typename Visit>
void for_each_visible_toplevel(Visit visit) {
    GListModel* toplevels = gtk_window_get_toplevels();
    // The toplevel list is live and a visit may change it, so strong references are gathered
    // first. g_list_model_get_item returns a new reference, which adopt takes over.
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

GObjectPtr<GdkTexture> texture_from(const AboutIcon& icon) {
    // The pixels must fill the stated size exactly, and the size must fit GDK's int dimensions.
    if (icon.width == 0 || icon.height == 0 || icon.width > G_MAXINT / 4 || icon.height > G_MAXINT) {
        return {};
    }
    // The width limit above keeps this row length within an int as well.
    const std::size_t stride = std::size_t{icon.width} * 4;
    // Dividing avoids an overflowing width * height * 4. For 2 by 3 pixels the stride is 8, so 24
    // bytes pass (remainder 0, quotient 3) and 28 fail with remainder 4.
    if (icon.rgba.size() % stride != 0 || icon.rgba.size() / stride != icon.height) {
        return {};
    }
    // g_bytes_new copies the pixels, so the texture does not depend on the icon's lifetime.
    auto bytes = GBytesPtr::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return GObjectPtr<GdkTexture>::adopt(gdk_memory_texture_new(static_cast<int>(icon.width),
                                                                static_cast<int>(icon.height),
                                                                GDK_MEMORY_R8G8B8A8, bytes.get(), stride));
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        // Without the npos test, end + 1 would wrap to 0 and the last line would repeat forever.
        // "A\n\nB\n" gives "A" and "B".
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// A NULL-terminated array of the texts' C strings, for the GTK calls that take one.
std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
    // The pointers borrow from texts, which must outlive the result and stay unchanged while it is
    // used.
    std::vector<const char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string menu_action_name(std::uint64_t uid) {
    return "i" + std::to_string(uid);
}

MenuRendering::MenuRendering(std::string prefix, MenuIconMaker icons)
    : m_prefix(std::move(prefix)), m_icons(std::move(icons)) {}

void MenuRendering::write_bar(GMenu* out, const MenuNode& menu) {
    // Only the bar's own level goes without sections; fill turns them on again for each submenu
    // below it.
    fill(out, menu, 1, true, false);
}

void MenuRendering::write_menu(GMenu* out, const MenuNode& menu) {
    fill(out, menu, 1, true, true);
}

// Recursive. The enabled argument says whether all containers above are enabled, and sections
// whether items are grouped or appended straight to out.
void MenuRendering::fill(GMenu* out, const MenuNode& container, std::size_t depth, bool enabled,
                         bool sections) {
    // Without sections this is a second reference to out itself, so the appending code below
    // serves both cases.
    auto section = sections ? GObjectPtr<GMenu>::adopt(g_menu_new()) : GObjectPtr<GMenu>::retain(out);
    auto close_section = [&] {
        // Empty sections are dropped, so leading, trailing or doubled separators leave no trace:
        // separator, A, separator, separator, B gives the sections [A] and [B]. In a bar,
        // separators have no effect.
        if (sections && g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
            g_menu_append_section(out, nullptr, G_MENU_MODEL(section.get()));
            section = GObjectPtr<GMenu>::adopt(g_menu_new());
        }
    };
    for (const auto& item : container.items) {
        // The count runs across all levels and all trees of this rendering, and includes
        // separators and kinds left out below. Reaching the limit ends the loop but not the
        // function, so what was gathered so far still shows.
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
        // A disabled container disables everything beneath it, because this value is passed down.
        const bool item_enabled = enabled && item->enabled;
        if (!item->is_container()) {
            write_item(section.get(), item, item_enabled);
            continue;
        }
        auto submenu = GObjectPtr<GMenu>::adopt(g_menu_new());
        // This bounds the recursion. If the limit were 3, levels 1 and 2 would be filled, and a
        // submenu found on level 2 would appear but stay empty.
        if (depth + 1 < max_menu_depth) {
            fill(submenu.get(), *item, depth + 1, item_enabled, true);
        }
        // The test looks at the written submenu, not at the node's children, so a Help menu
        // holding only separators or left-out kinds counts as empty too.
        if (!sections && system_filled(*item) && g_menu_model_get_n_items(G_MENU_MODEL(submenu.get())) == 0) {
            continue;
        }
        // A submenu entry names no action, so its disabled state shows only in the items beneath
        // it.
        auto entry = GObjectPtr<GMenuItem>::adopt(
            g_menu_item_new_submenu(label_text(item->text).c_str(), G_MENU_MODEL(submenu.get())));
        g_menu_append_item(section.get(), entry.get());
    }
    // The last group has no separator after it, so it is appended here.
    close_section();
}

void MenuRendering::write_item(GMenu* section, const std::shared_ptr<MenuNode>& item, bool enabled) {
    auto entry = GObjectPtr<GMenuItem>::adopt(g_menu_item_new(label_text(item->text).c_str(), nullptr));
    const std::string action = menu_action_name(item->uid());
    // The first sight of a uid creates a record with enabled set to true, which the combination
    // below relies on. Once one place makes it false, later places cannot make it true again.
    Action& registered = m_actions[item->uid()];
    registered.node = item;
    // An item that sits in several places acts only where all of them are enabled.
    registered.enabled = registered.enabled && enabled;
    registered.stateful = item->kind() == MenuKind::Check;
    // The node, kind and check mark are simply overwritten, so the latest writing counts.
    registered.checked = item->checked;
    g_menu_item_set_detailed_action(entry.get(), (m_prefix + "." + action).c_str());
    if (std::string accelerator = item->accelerator ? accelerator_text(*item->accelerator) : std::string();
        !accelerator.empty()) {
        // The attribute only labels the entry; the key itself works through m_shortcuts. A
        // disabled item therefore shows its key without binding it.
        g_menu_item_set_attribute(entry.get(), "accel", "s", accelerator.c_str());
        if (enabled) {
            m_shortcuts.push_back({accelerator, action});
        }
    }
    // F11 is how full screen is toggled on Linux desktops; it works beside the item's own keys.
    if (item->predefined == StandardItemKind::Fullscreen && enabled) {
        m_shortcuts.push_back({"F11", action});
    }
    if (item->icon && m_icons) {
        if (GObjectPtr<GIcon> icon = m_icons(*item->icon)) {
            g_menu_item_set_icon(entry.get(), icon.get());
        }
    }
    g_menu_append_item(section, entry.get());
}

GObjectPtr<GSimpleActionGroup> MenuRendering::action_group(MenuActivation activate) const {
    auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    using Context = std::pair<std::weak_ptr<MenuNode>, MenuActivation>;
    // There is one action per uid, so an item written in several places shares its state between
    // them.
    for (const auto& [uid, entry] : m_actions) {
        std::string name = menu_action_name(uid);
        auto action = GObjectPtr<GSimpleAction>::adopt(
            entry.stateful
                ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(entry.checked))
                : g_simple_action_new(name.c_str(), nullptr));
        g_simple_action_set_enabled(action.get(), entry.enabled);
        // Each action owns its own Context, which the destroy notify frees along with the handler.
        // Having a handler also turns off GSimpleAction's default toggling, so choosing a check
        // item does not flip its mark by itself.
        g_signal_connect_data(
            action.get(), "activate", G_CALLBACK(on_action_activate), new Context(entry.node, activate),
            [](gpointer data, GClosure*) { delete static_cast<Context*>(data); }, GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
    }
    return group;
}

GObjectPtr<GtkEventController> MenuRendering::shortcut_controller(const char* name) const {
    auto controller = GObjectPtr<GtkEventController>::adopt(gtk_shortcut_controller_new());
    gtk_event_controller_set_name(controller.get(), name);
    gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_BUBBLE);
    // Local scope handles keys at the widget the controller is added to; the other scopes would
    // hand them to an ancestor or the root.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller.get()), GTK_SHORTCUT_SCOPE_LOCAL);
    for (const Shortcut& shortcut : m_shortcuts) {
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(shortcut.trigger.c_str());
        // A trigger GTK cannot parse costs only its own shortcut.
        if (trigger == nullptr) {
            continue;
        }
        // The shortcut takes the trigger and the action; the controller takes the shortcut.
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(controller.get()),
            gtk_shortcut_new(trigger, gtk_named_action_new((m_prefix + "." + shortcut.action).c_str())));
    }
    return controller;
}

GtkAboutDialog* new_about_dialog(const AboutDetails& details, GtkWindow* parent) {
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    // Without a name the dialog shows the running application's name.
    if (details.name) {
        gtk_about_dialog_set_program_name(about, details.name->c_str());
    }
    // A short version "1.2" and a version "345" show as "1.2 (345)"; one given alone shows without
    // brackets.
    if (details.version && details.short_version) {
        gtk_about_dialog_set_version(about, (*details.short_version + " (" + *details.version + ")").c_str());
    } else if (details.version || details.short_version) {
        gtk_about_dialog_set_version(about,
                                     (details.version ? *details.version : *details.short_version).c_str());
    }
    if (details.authors && !details.authors->empty()) {
        // GTK copies the strings, so this array of borrowed pointers may end with the block.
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
        // Credits made up only of newlines give no lines, and then no section is added.
        if (!lines.empty()) {
            std::vector<const char*> people = c_strings(lines);
            gtk_about_dialog_add_credit_section(about, "Credits", people.data());
        }
    }
    // An icon whose pixels do not match its size yields a null texture and falls through to the
    // parent's icon name, just like a missing icon.
    if (auto logo = details.icon ? texture_from(*details.icon) : GObjectPtr<GdkTexture>()) {
        gtk_about_dialog_set_logo(about, GDK_PAINTABLE(logo.get()));
    } else if (const char* icon_name = parent != nullptr ? gtk_window_get_icon_name(parent) : nullptr) {
        gtk_about_dialog_set_logo_icon_name(about, icon_name);
    }
    return about;
}

AboutPanel::~AboutPanel() {
    // GObject holds the address of m_dialog and would write to it after this object is gone, so
    // the weak pointer has to be removed. The dialog itself is left open.
    if (m_dialog != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(m_dialog), reinterpret_cast<gpointer*>(&m_dialog));
    }
}

void AboutPanel::show(const AboutDetails& details, GtkWindow* parent,
                      const std::function<void(GtkWindow* dialog)>& prepare) {
    // While a dialog exists, the new details, parent and prepare are ignored.
    if (m_dialog != nullptr) {
        gtk_window_present(GTK_WINDOW(m_dialog));
        return;
    }
    GtkWindow* dialog = GTK_WINDOW(new_about_dialog(details, parent));
    if (parent != nullptr) {
        gtk_window_set_transient_for(dialog, parent);
        // When the parent takes the dialog down with it, the weak pointer resets m_dialog and the
        // next call builds a new dialog.
        gtk_window_set_destroy_with_parent(dialog, TRUE);
    }
    m_dialog = GTK_WIDGET(dialog);
    // Registered before prepare runs, so a nested call to show finds this dialog instead of making
    // a second one.
    g_object_add_weak_pointer(G_OBJECT(m_dialog), reinterpret_cast<gpointer*>(&m_dialog));
    if (prepare) {
        prepare(dialog);
    }
    gtk_window_present(dialog);
}

void run_standard_item(const MenuNode& item, const StandardItemContext& context) {
    if (!item.predefined) {
        return;
    }
    // Editing kinds are settled here and return even without a web view, so they do not reach the
    // switch.
    for (const auto& [kind, command] : editing_commands) {
        if (kind == *item.predefined) {
            if (context.web_view != nullptr) {
                webkit_web_view_execute_editing_command(context.web_view, command);
            }
            return;
        }
    }
    GtkWindow* window = context.window;
    switch (*item.predefined) {
    case StandardItemKind::Minimize:
        if (window != nullptr) {
            gtk_window_minimize(window);
        }
        break;
    case StandardItemKind::Maximize:
        if (window != nullptr) {
            // A toggle on the window's current state, as is full screen below.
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
        // The window's close-request handlers decide, as when the user closes it from its title bar.
        if (window != nullptr) {
            gtk_window_close(window);
        }
        break;
    case StandardItemKind::Hide:
        // Minimized windows still count as visible to GTK. Were they really hidden, Show All would
        // skip them.
        for_each_visible_toplevel([](GtkWindow* w) { gtk_window_minimize(w); });
        break;
    case StandardItemKind::ShowAll:
    case StandardItemKind::BringAllToFront:
        // Presenting restores a minimized window as well as raising it.
        for_each_visible_toplevel([](GtkWindow* w) { gtk_window_present(w); });
        break;
    case StandardItemKind::Quit:
        if (context.quit) {
            context.quit();
        }
        break;
    case StandardItemKind::About:
        if (context.about != nullptr) {
            // An item without details still opens the panel, filled from empty details.
            context.about->show(item.about.value_or(AboutDetails{}), window, context.prepare_about);
        }
        break;
    default: // the editing items above; Separator, Hide Others and Services do nothing here
        break;
    }
}

} // namespace weft::gtk
