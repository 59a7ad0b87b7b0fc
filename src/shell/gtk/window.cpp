/*
 * Builds one application window around a web view and reports its resizes, focus, moves, scale and
 * theme changes to the client's event hub under the window's label. create() assembles the widgets
 * and connects the signals, while the icon, the taskbar hint and the watching of moves wait for
 * the realize signal, because they need a surface. The definition's placement is applied once two
 * independent events have both happened: the window is mapped and its content has its first size.
 * Callbacks receive the ShellWindow as a raw pointer, so the destructor has to cut those links
 * before the object goes.
 */
#include "shell/core/notices.h"
#include "shell/events/events.h"
#include "shell/gtk/backend.h"
#include "shell/gtk/content_box.h"
#include "shell/gtk/menu/app_menu.h"
#include "shell/gtk/services/platforms.h"
#include "shell/gtk/x11.h"
#include "shell/services/window_placement.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace weft::gtk {

namespace {

// The GtkWindow carries a plain, non-owning pointer back to its ShellWindow under this key:
// create() sets it, of() reads it and the destructor clears it.
constexpr const char* shell_window_key = "weft-shell-window";

// Turns a size from the definition into the int that GTK takes: 799.5 gives 800, while a negative,
// infinite or NaN value gives 0. The cap at 1000000 is tested before the conversion, so the cast
// cannot overflow an int.
int logical_pixels(double value) {
    if (!std::isfinite(value) || value < 0) {
        return 0;
    }
    return value > 1e6 ? 1000000 : static_cast<int>(std::lround(value));
}

} // namespace

ShellWindow::ShellWindow(GtkBackend& backend, const WindowDefinition& definition)
    : GtkNativeWindow(backend.page_menus(), definition), m_backend(backend), m_label(definition.label) {}

// Gives null for a GtkWindow that has no ShellWindow behind it, or whose ShellWindow has already
// been destroyed, since g_object_get_data returns null for a key that is not set.
ShellWindow* ShellWindow::of(GtkWindow* window) {
    return static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(window), shell_window_key));
}

// The GTK objects are reference counted and can outlive this object, so the pointers back to it
// are removed here one after the other. m_window and m_content are tested because create() can
// give up before they are set.
ShellWindow::~ShellWindow() {
    if (m_window) {
        g_object_set_data(G_OBJECT(m_window.get()), shell_window_key, nullptr);
    }
    detach();
    // A timeout still pending would call on_notice_due() with a dangling pointer. Zero means that
    // no timer runs, and is not a valid id for g_source_remove.
    if (m_notice_timer != 0) {
        g_source_remove(m_notice_timer);
    }
    m_x11_watcher.reset();
    m_surface_signals.disconnect_all();
    m_signals.disconnect_all();
    if (m_content != nullptr) {
        content_box_clear_callback(m_content);
    }
}

Result<std::unique_ptr<ShellWindow>>
ShellWindow::create(GtkBackend& backend, const WindowDefinition& definition, WebViewSetup setup) {
    // Later steps rely on the order from here on: the content box exists before attach() and
    // apply_settings() use it, and the signals are connected before the window is shown, so that
    // the first realize and the first focus are not missed. An early return drops self and runs
    // the destructor.
    std::unique_ptr<ShellWindow> self(new ShellWindow(backend, definition));
    // Kept for on_realized(), because the X11 calls that use them do nothing until the window has
    // a surface.
    self->m_icon = backend.definition().default_window_icon;
    self->m_skip_taskbar = definition.skip_taskbar;

    GtkWidget* window = gtk_application_window_new(backend.application());
    if (window == nullptr) {
        return make_error("runtime error: failed to create window");
    }
    // gtk_window_destroy drops GTK's own reference to a toplevel. This additional one keeps the
    // GtkWindow object valid for as long as the ShellWindow refers to it.
    self->m_window = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(window));
    g_object_set_data(G_OBJECT(window), shell_window_key, self.get());
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);

    auto webview = ShellWebView::create(backend, *self, definition, std::move(setup));
    if (!webview) {
        // GTK keeps its own reference to every toplevel, so dropping self would leave the empty
        // window behind; it has to be destroyed explicitly.
        gtk_window_destroy(GTK_WINDOW(window));
        return webview.error();
    }
    self->m_webview = std::move(webview).value();

    // The notices lie over the top of the page, in the middle (the in-window notification of GTK's themes);
    // they never take the pointer or the focus from it.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), self->m_webview->widget());
    self->m_notice_label = gtk_label_new(nullptr);
    gtk_label_set_wrap(GTK_LABEL(self->m_notice_label), TRUE);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "app-notification");
    gtk_frame_set_child(GTK_FRAME(frame), self->m_notice_label);
    self->m_notice = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(self->m_notice), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_child(GTK_REVEALER(self->m_notice), frame);
    gtk_widget_set_halign(self->m_notice, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(self->m_notice, GTK_ALIGN_START);
    gtk_widget_set_can_target(self->m_notice, FALSE);
    gtk_widget_set_can_focus(self->m_notice, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), self->m_notice);

    // The not-responding choice, at the same place; it stays until the page answers or the user chooses.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(bar, "app-notification");
    self->m_unresponsive_label = gtk_label_new(nullptr);
    self->m_wait_button = gtk_button_new();
    self->m_reload_button = gtk_button_new();
    gtk_widget_add_css_class(self->m_reload_button, "suggested-action");
    gtk_box_append(GTK_BOX(bar), self->m_unresponsive_label);
    gtk_box_append(GTK_BOX(bar), self->m_wait_button);
    gtk_box_append(GTK_BOX(bar), self->m_reload_button);
    g_signal_connect(self->m_wait_button, "clicked", G_CALLBACK(&ShellWindow::on_wait_clicked), self.get());
    g_signal_connect(self->m_reload_button, "clicked", G_CALLBACK(&ShellWindow::on_reload_clicked),
                     self.get());
    self->m_unresponsive = gtk_revealer_new();
    gtk_revealer_set_child(GTK_REVEALER(self->m_unresponsive), bar);
    gtk_widget_set_halign(self->m_unresponsive, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(self->m_unresponsive, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), self->m_unresponsive);

    // The content area: the web view fills it and follows its size; it is never smaller than the minimum.
    self->m_content = content_box_new(
        overlay,
        [](int width, int height, void* data) {
            // The lambda captures nothing; the window arrives through the data pointer, which is
            // why the destructor clears this callback.
            static_cast<ShellWindow*>(data)->on_content_resized(width, height);
        },
        self.get());
    // Null means there is no bar to put above the page. The content box is then the window's
    // direct child; otherwise both share a vertical column.
    GtkWidget* above = backend.attach_menu(GTK_WINDOW(window), self->m_webview->view());
    self->m_menu_bar = above;
    if (above != nullptr) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_append(GTK_BOX(column), above);
        gtk_box_append(GTK_BOX(column), self->m_content);
        gtk_window_set_child(GTK_WINDOW(window), column);
    } else {
        gtk_window_set_child(GTK_WINDOW(window), self->m_content);
    }

    // The counterpart is detach() in the destructor.
    self->attach(GTK_WINDOW(window), self->m_content, self->m_webview->view());
    self->apply_settings(definition);

    // The content area asks for the record's size and the window takes its natural size: GTK adds what it
    // places around the content (the menu bar, and a title bar where it draws the decorations itself, as
    // under Wayland compositors without server-side decorations), so the page's viewport is exactly that
    // size wherever the window opens. No default size is set, which would count those bars in.
    auto [content_width, content_height] = initial_window_requests(definition).content_size;
    content_box_set_natural_size(self->m_content, logical_pixels(content_width),
                                 logical_pixels(content_height));

    self->m_signals.connect(window, "close-request", G_CALLBACK(&ShellWindow::on_close_request), self.get());
    self->m_signals.connect(window, "realize", G_CALLBACK(&ShellWindow::on_realize), self.get());
    self->m_signals.connect(window, "notify::is-active", G_CALLBACK(&ShellWindow::on_is_active), self.get());
    if (GtkSettings* settings = gtk_settings_get_default()) {
        // Recorded before the handlers are connected, so that on_theme_setting() has a value to
        // compare the first notification with.
        self->m_system_theme = gtk_system_theme();
        // The theme in effect can change through the dark preference or through the theme's name,
        // so both settings lead to the same handler.
        self->m_signals.connect(settings, "notify::gtk-application-prefer-dark-theme",
                                G_CALLBACK(&ShellWindow::on_theme_setting), self.get());
        self->m_signals.connect(settings, "notify::gtk-theme-name",
                                G_CALLBACK(&ShellWindow::on_theme_setting), self.get());
    }

    // GTK remembers these two requests while the window is hidden and applies them when it is
    // shown, so the window does not first appear at its normal size.
    if (definition.maximized) {
        gtk_window_maximize(GTK_WINDOW(window));
    }
    if (definition.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }
    if (definition.visible) {
        if (definition.focus) {
            gtk_window_present(GTK_WINDOW(window));
            gtk_widget_grab_focus(self->m_webview->widget());
        } else {
            // Shows the window without presenting it, because presenting would also ask for the
            // focus.
            gtk_widget_set_visible(window, TRUE);
        }
        // Window-manager states can only be asked for once the window is mapped.
        if (definition.always_on_top) {
            // The two states contradict each other; a definition that sets both gets the window on
            // top.
            x11_request_wm_state(GTK_WINDOW(window), "_NET_WM_STATE_ABOVE", true);
        } else if (definition.always_on_bottom) {
            x11_request_wm_state(GTK_WINDOW(window), "_NET_WM_STATE_BELOW", true);
        }
        if (definition.visible_on_all_workspaces) {
            x11_request_wm_state(GTK_WINDOW(window), "_NET_WM_STATE_STICKY", true);
        }
    }
    return self;
}

// Needs m_window and m_content, so create() calls it only after the content box is made.
void ShellWindow::apply_settings(const WindowDefinition& definition) {
    GtkWindow* window = m_window.get();
    gtk_window_set_title(window, definition.title.c_str());
    gtk_window_set_resizable(window, definition.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, definition.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(window, definition.closable ? TRUE : FALSE);
    // A minimum applies to the content area, so the page's viewport is never smaller.
    int min_width = definition.min_width ? logical_pixels(*definition.min_width) : -1;
    // For GTK, -1 means no minimum in that direction: a min_width of 400 without a min_height
    // requests 400 by -1, which bounds the width alone.
    int min_height = definition.min_height ? logical_pixels(*definition.min_height) : -1;
    gtk_widget_set_size_request(m_content, min_width, min_height);
    // GtkSettings belongs to the display, not to one window, so a theme set here also applies to
    // the application's other windows. create() gets here before it connects the theme signals, so
    // this window does not report its own initial choice as a change.
    if (definition.theme) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     *definition.theme == Theme::Dark ? TRUE : FALSE, nullptr);
    }
}

// Without a realized X11 surface x11_server_time() gives GDK_CURRENT_TIME, so this also works on
// other display systems, just without a real timestamp.
void ShellWindow::present() {
    // A hand-over comes from a start the user just made: present with the server's time now, so that the
    // window manager's focus-stealing prevention does not keep the window in the background.
    gtk_window_present_with_time(m_window.get(), x11_server_time(m_window.get()));
}

// Both callbacks are kept until their button is clicked, hide_unresponsive() drops them or another
// call replaces them.
void ShellWindow::show_unresponsive(const UnresponsiveChoice& choice, std::function<void()> reload,
                                    std::function<void()> wait) {
    m_reload = std::move(reload);
    m_wait = std::move(wait);
    gtk_label_set_text(GTK_LABEL(m_unresponsive_label), choice.text.c_str());
    // Alt and the first letter choose a button.
    gtk_button_set_label(GTK_BUTTON(m_wait_button), ("_" + choice.wait).c_str());
    // Without this the underscore would show as text. A label "Wait" is set as "_Wait", appears as
    // Wait and answers to Alt+W.
    gtk_button_set_use_underline(GTK_BUTTON(m_wait_button), TRUE);
    gtk_button_set_label(GTK_BUTTON(m_reload_button), ("_" + choice.reload).c_str());
    gtk_button_set_use_underline(GTK_BUTTON(m_reload_button), TRUE);
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_unresponsive), TRUE);
    // This order outlasts the bar: a click on a button hides the bar but leaves the order alone,
    // and hide_unresponsive() sets it back.
    AppMenu::order_shortcuts(m_window.get(), AppMenu::ShortcutOrder::First);
}

// Ends the state that show_unresponsive() began. Clearing the callbacks also releases whatever
// they captured.
void ShellWindow::hide_unresponsive() {
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_unresponsive), FALSE);
    AppMenu::order_shortcuts(m_window.get(), AppMenu::ShortcutOrder::Behind);
    m_reload = nullptr;
    m_wait = nullptr;
}

void ShellWindow::hide_notice() {
    // A notice hidden early must take its timer with it, or the old timeout would cut short the
    // next notice.
    if (m_notice_timer != 0) {
        g_source_remove(m_notice_timer);
        m_notice_timer = 0;
    }
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_notice), FALSE);
}

void ShellWindow::on_wait_clicked(GtkButton*, gpointer data) {
    // The shortcuts keep acting first until the page answers again; the choice comes back after a while if
    // it does not.
    auto* self = static_cast<ShellWindow*>(data);
    gtk_revealer_set_reveal_child(GTK_REVEALER(self->m_unresponsive), FALSE);
    // The callback is moved out before it runs, so it may itself call show_unresponsive() or
    // hide_unresponsive(), which assign m_wait, without destroying the function being executed.
    if (auto wait = std::move(self->m_wait)) {
        // A moved-from std::function has an unspecified state; emptying it makes sure that a
        // second click during the slide-out does nothing.
        self->m_wait = nullptr;
        wait();
    }
}

void ShellWindow::on_reload_clicked(GtkButton*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    gtk_revealer_set_reveal_child(GTK_REVEALER(self->m_unresponsive), FALSE);
    // Taken out and emptied before the call, for the same reasons as in on_wait_clicked(). m_wait
    // is left in place for hide_unresponsive() to clear.
    if (auto reload = std::move(self->m_reload)) {
        self->m_reload = nullptr;
        reload();
    }
}

// gtk_window_destroy does not emit close-request, so the client is not asked through
// on_close_request() and cannot keep the window open.
void ShellWindow::close() {
    gtk_window_destroy(m_window.get());
}

void ShellWindow::show_notice(const std::string& text) {
    show_notice_for(text, notice_duration);
}

// A new notice replaces the text and starts the time afresh: a 5-second notice shown 3 seconds
// into another one stays for its full 5 seconds, because the older timer is removed. The duration
// must not be negative, as the cast to guint would turn it into a very long one.
void ShellWindow::show_notice_for(const std::string& text, std::chrono::milliseconds duration) {
    gtk_label_set_text(GTK_LABEL(m_notice_label), text.c_str());
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_notice), TRUE);
    if (m_notice_timer != 0) {
        g_source_remove(m_notice_timer);
    }
    m_notice_timer = g_timeout_add(static_cast<guint>(duration.count()), &ShellWindow::on_notice_due, this);
}

void ShellWindow::show_menu_bar(bool shown) {
    if (m_menu_bar != nullptr) {
        gtk_widget_set_visible(m_menu_bar, shown ? TRUE : FALSE);
    }
}

// The id is cleared before hide_notice() runs, which would otherwise remove the very source that
// is calling this function.
gboolean ShellWindow::on_notice_due(gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    self->m_notice_timer = 0; // the source ends as this returns
    self->hide_notice();
    return G_SOURCE_REMOVE;
}

// The corner of the window's own surface, without the frame that the Move event's position
// includes. Empty when there is no realized X11 surface.
std::optional<std::pair<int, int>> ShellWindow::position() const {
    return x11_surface_origin(m_window.get());
}

int ShellWindow::scale_factor() const {
    return gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get()));
}

void ShellWindow::on_realize(GtkWidget*, gpointer data) {
    static_cast<ShellWindow*>(data)->on_realized();
}

// GTK can realize a window more than once, each time with a new surface. What is tied to the
// surface is therefore set up again here, while m_placed keeps the placement from being repeated.
void ShellWindow::on_realized() {
    GtkWindow* window = m_window.get();
    if (m_icon) {
        x11_set_icon(window, m_icon->pixels, m_icon->width, m_icon->height);
    }
    if (m_skip_taskbar) {
        set_x11_skip_taskbar(window);
    }
    // Drops the connection to an earlier surface before the new one is connected.
    m_surface_signals.disconnect_all();
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window))) {
        // Recorded as the starting value, so that on_scale_factor() reports only later changes.
        m_scale_factor = gdk_surface_get_scale_factor(surface);
        m_surface_signals.connect(surface, "notify::scale-factor", G_CALLBACK(&ShellWindow::on_scale_factor),
                                  this);
    }
    prepare();
    // "weft://move" carries what the window service's outer_position answers: the top-left corner of the
    // window with the window manager's frame.
    X11WindowWatcher::Handlers handlers;
    handlers.position = [window]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        auto position = window_outer_position(window);
        return position ? std::optional(std::pair{position->x, position->y}) : std::nullopt;
    };
    // The position is stored first because raise() reads it from m_position. These handlers hold
    // the window by raw pointer, so the watcher must not outlive it; the destructor resets it.
    handlers.moved = [this](std::int64_t x, std::int64_t y) {
        m_position = std::pair{x, y};
        raise(Occurrence::Move);
    };
    handlers.mapped = [this] {
        m_mapped = true;
        place_once_shown();
    };
    m_x11_watcher = X11WindowWatcher::watch(window, std::move(handlers));
}

// The record's placement and largest size are applied once the window manager has mapped the window (it has
// decided the frame, and the monitor the window is on) and GTK has laid it out (its size is known).
void ShellWindow::place_once_shown() {
    // Called from both the mapped handler and the first content resize, in whichever order they
    // come; the later one gets through. A negative width means that no size is known yet.
    if (m_placed || !m_mapped || m_content_size.first < 0) {
        return;
    }
    // Set before place(), so that a call arriving while the window is being placed returns at
    // once.
    m_placed = true;
    place();
}

// The first size comes from the opening layout: it starts the placement and is not reported. Each
// later size is raised as a Resize.
void ShellWindow::on_content_resized(int width, int height) {
    bool first = m_content_size.first < 0;
    m_content_size = {width, height};
    if (first) {
        place_once_shown();
    } else {
        raise(Occurrence::Resize);
    }
}

void ShellWindow::raise(Occurrence occurrence) {
    EventHub* hub = &m_backend.client().events();
    // Events carry physical pixels, so the logical content size is multiplied by the scale: 800 by
    // 600 at scale 2 is sent as 1600 by 1200. The lower bounds keep a negative value, such as a
    // size not known yet, from wrapping when made unsigned.
    auto scale = static_cast<std::uint32_t>(std::max(1, scale_factor()));
    PhysicalSize size{static_cast<std::uint32_t>(std::max(0, m_content_size.first)) * scale,
                      static_cast<std::uint32_t>(std::max(0, m_content_size.second)) * scale};
    switch (occurrence) {
    case Occurrence::Resize:
        hub->window_resized(m_label, size);
        break;
    case Occurrence::Focus:
        hub->window_focused(m_label);
        break;
    case Occurrence::Blur:
        hub->window_blurred(m_label);
        break;
    case Occurrence::ScaleChange:
        hub->scale_changed(m_label, static_cast<double>(scale), size);
        break;
    case Occurrence::ThemeChanged:
        hub->theme_changed(m_label, m_system_theme);
        break;
    case Occurrence::Move:
        // Nothing is sent while no position has been recorded.
        if (m_position) {
            // Positions are held in 64 bits but the event has 32, so a value outside that range
            // stops at its end instead of wrapping: 3000000000 becomes 2147483647.
            auto clamp = [](std::int64_t value) {
                return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
            };
            hub->window_moved(m_label, PhysicalPosition{clamp(m_position->first), clamp(m_position->second)});
        }
        break;
    }
}

// The client decides by the window's label. TRUE tells GTK that the request is handled, which
// stops its default of destroying the window.
gboolean ShellWindow::on_close_request(GtkWindow*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    switch (self->m_backend.client().close_requested(self->m_label)) {
    case CloseDecision::Keep:
        return TRUE;
    case CloseDecision::Close:
        break;
    }
    return FALSE; // GTK destroys the window; the application reports the removal
}

void ShellWindow::on_is_active(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    // The notification says only that the property changed, so the current value is read to tell
    // focus from blur.
    self->raise(gtk_window_is_active(self->m_window.get()) ? Occurrence::Focus : Occurrence::Blur);
}

void ShellWindow::on_scale_factor(GObject* surface, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    int scale = gdk_surface_get_scale_factor(GDK_SURFACE(surface));
    // A notification that leaves the scale as it was is dropped; the new value is stored before
    // the event goes out.
    if (scale != self->m_scale_factor) {
        self->m_scale_factor = scale;
        self->raise(Occurrence::ScaleChange);
    }
}

void ShellWindow::on_theme_setting(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<ShellWindow*>(data);
    Theme theme = gtk_system_theme();
    // Either setting can change without altering the resulting theme, so only a real difference is
    // reported. It is stored first because raise() sends m_system_theme.
    if (theme != self->m_system_theme) {
        self->m_system_theme = theme;
        self->raise(Occurrence::ThemeChanged);
    }
}

} // namespace weft::gtk
