/*
 * Reads and changes the state of one GtkWindow for GtkNativeWindow, which passes in its extras.
 * What GTK tracks is read back from GTK; what the window manager decides is asked over X11, with
 * the remembered request as the fallback. window_state and window_act take the extras as constant,
 * while window_switch updates them, so a later query or helper call sees the new wish. Success
 * from an action or switch generally means that the request was made, as the window manager may
 * apply it later or not at all.
 */
#include "shell/gtk/services/window_parts.h"
#include "shell/gtk/x11.h"

#include <gdk/x11/gdkx.h>

namespace weft::gtk {

namespace {

// Where the window manager reports a capability (_NET_WM_ALLOWED_ACTIONS), its word; elsewhere what was
// asked for.
bool reported_or(GtkWindow* window, std::initializer_list<const char*> actions, bool requested) {
    bool all = true;
    for (const char* action : actions) {
        std::optional<bool> offered = x11_allowed_action(window, action);
        // No list is kept for this window, so the loop ends and the request counts, whatever was
        // gathered so far.
        if (!offered) {
            return requested;
        }
        all = all && *offered;
    }
    return all;
}

// Turns a refused request into an error that names the command. The state can only be changed on a
// mapped X11 window, and callers have already updated the extras by then.
Result<void> wm_state(GtkWindow* window, std::string_view command, const char* state, bool on) {
    if (!x11_request_wm_state(window, state, on)) {
        return make_error(std::string(command) + " needs the window to be shown on an X11 display");
    }
    return {};
}

} // namespace

bool window_state(GtkWindow* window, const WindowExtras& x, WindowState which) {
    switch (which) {
    case WindowState::Fullscreen:
        return gtk_window_is_fullscreen(window) != FALSE;
    case WindowState::Minimized: {
        // GTK 4 has no getter on the window for this, so the state bits of the toplevel surface
        // are read. A window without a surface counts as not minimized.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
               (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    }
    case WindowState::Maximized:
        return gtk_window_is_maximized(window) != FALSE;
    case WindowState::Focused:
        return gtk_window_is_active(window) != FALSE;
    case WindowState::Decorated:
        return gtk_window_get_decorated(window) != FALSE;
    case WindowState::Resizable:
        return gtk_window_get_resizable(window) != FALSE;
    // The window manager decides what it offers (a window that cannot be resized cannot be maximized,
    // say); where it keeps the list, that is the answer.
    case WindowState::Maximizable:
        // X11 lists the two directions separately, and a window that can grow in only one of them
        // is not reported as maximizable.
        return reported_or(window, {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"},
                           x.maximizable);
    case WindowState::Minimizable:
        return reported_or(window, {"_NET_WM_ACTION_MINIMIZE"}, x.minimizable);
    case WindowState::Closable:
        // The extras hold no closable flag; GTK's deletable property keeps the request instead.
        return reported_or(window, {"_NET_WM_ACTION_CLOSE"}, gtk_window_get_deletable(window) != FALSE);
    case WindowState::Visible:
        return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
    case WindowState::Enabled:
        return gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE;
    case WindowState::AlwaysOnTop:
        // The window manager's word when one runs; without one, no window is above another by rule, and
        // what was asked for is reported.
        if (x11_window_manager_running(window)) {
            // While a window manager runs, its answer wins even if it differs from
            // x.always_on_top, for instance because it dropped the state.
            return x11_has_wm_state(window, "_NET_WM_STATE_ABOVE");
        }
        return x.always_on_top;
    }
    return false;
}

Result<void> window_act(GtkWindow* window, const WindowExtras& x, WindowAction action,
                        const std::string& label) {
    switch (action) {
    case WindowAction::Center:
        return center_window(window, label);
    case WindowAction::Close:
        // Goes through the close-request signal, whose handlers can keep the window open. Destroy
        // below skips that signal.
        gtk_window_close(window);
        return {};
    case WindowAction::Destroy:
        gtk_window_destroy(window);
        return {};
    case WindowAction::Hide:
        gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
        return {};
    case WindowAction::Show:
        gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
        return {};
    case WindowAction::Maximize:
        gtk_window_maximize(window);
        return {};
    case WindowAction::Unmaximize:
        gtk_window_unmaximize(window);
        return {};
    case WindowAction::Minimize:
        gtk_window_minimize(window);
        return {};
    case WindowAction::Unminimize:
        gtk_window_unminimize(window);
        return {};
    case WindowAction::InternalToggleMaximize:
        // As a double click on a title bar: only a window that can be maximized is.
        if (!gtk_window_get_resizable(window) || !x.maximizable) {
            return {};
        }
        [[fallthrough]];
    case WindowAction::ToggleMaximize:
        // Based on the state GTK knows now, so a second toggle sent before the window manager has
        // answered the first can repeat the same request.
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        return {};
    case WindowAction::Focus:
        // Also shows a hidden window, unlike a plain focus request.
        gtk_window_present(window);
        return {};
    case WindowAction::StartDragging:
        // No direction means moving the window; start_resize_dragging calls the same helper with
        // an edge or corner.
        return begin_drag(window, std::nullopt);
    }
    return {};
}

Result<void> window_switch(GtkWindow* window, GtkWidget* content, WindowExtras& x, WindowSwitch which,
                           bool on, const std::string& label) {
    switch (which) {
    case WindowSwitch::Resizable:
        // The new value is stored before apply_functions, which gets only the window and the
        // extras to work from. The four functions share one X11 hint, so a change to one means
        // writing them all.
        gtk_window_set_resizable(window, on);
        apply_functions(window, x);
        return {};
    case WindowSwitch::Maximizable:
        x.maximizable = on;
        apply_functions(window, x);
        return {};
    case WindowSwitch::Minimizable:
        x.minimizable = on;
        apply_functions(window, x);
        return {};
    case WindowSwitch::Closable:
        gtk_window_set_deletable(window, on);
        apply_functions(window, x);
        return {};
    case WindowSwitch::Decorations:
        gtk_window_set_decorated(window, on);
        return {};
    case WindowSwitch::AlwaysOnTop:
        x.always_on_top = on;
        // Above and below exclude each other. Turning one on for a window that has the other first
        // clears the other's flag and asks for its removal, then requests the new state. Turning
        // one off leaves the other untouched.
        if (on) {
            x.always_on_bottom = false;
            x11_request_wm_state(window, "_NET_WM_STATE_BELOW", false);
        }
        // The removal's result is ignored, since this request needs the same mapped X11 window and
        // reports the failure.
        return wm_state(window, "set_always_on_top", "_NET_WM_STATE_ABOVE", on);
    case WindowSwitch::AlwaysOnBottom:
        x.always_on_bottom = on;
        if (on) {
            x.always_on_top = false;
            x11_request_wm_state(window, "_NET_WM_STATE_ABOVE", false);
        }
        return wm_state(window, "set_always_on_bottom", "_NET_WM_STATE_BELOW", on);
    case WindowSwitch::VisibleOnAllWorkspaces:
        x.sticky = on;
        return wm_state(window, "set_visible_on_all_workspaces", "_NET_WM_STATE_STICKY", on);
    case WindowSwitch::ContentProtected:
        // Only turning protection on is impossible; off is how the window already is. Shadow below
        // is the mirror case, where on is the given state.
        if (on) {
            return unsupported_command("set_content_protected",
                                       "the X11 window system cannot keep a window out of screen captures");
        }
        return {};
    case WindowSwitch::Shadow:
        if (!on) {
            return unsupported_command("set_shadow", "the window manager draws the window's shadow");
        }
        return {};
    case WindowSwitch::SkipTaskbar: {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) {
            return not_shown("set_skip_taskbar", label);
        }
        gdk_x11_surface_set_skip_taskbar_hint(GDK_X11_SURFACE(surface), on);
        return {};
    }
    case WindowSwitch::Enabled:
        gtk_widget_set_sensitive(GTK_WIDGET(window), on);
        return {};
    case WindowSwitch::Focusable:
        // Unlike the window manager states above, the wish is recorded only after the hint was
        // set, so a failed call leaves x.focusable as it was.
        if (!x11_set_input_hint(window, on)) {
            return not_shown("set_focusable", label);
        }
        x.focusable = on;
        return {};
    case WindowSwitch::Fullscreen:
    case WindowSwitch::SimpleFullscreen:
        if (on) {
            gtk_window_fullscreen(window);
        } else {
            gtk_window_unfullscreen(window);
        }
        return {};
    case WindowSwitch::CursorGrab:
        // Tested first because x11_grab_pointer also returns false without an X11 surface. After
        // this test, false means that the grab itself was refused.
        if (!is_x11_window(window)) {
            return not_shown("set_cursor_grab", label);
        }
        if (!x11_grab_pointer(window, on)) {
            return make_error("the pointer could not be confined to the window: another program holds it");
        }
        return {};
    case WindowSwitch::CursorVisible:
        // Stored first, as apply_cursor combines it with the icon name kept in the same extras.
        x.cursor_visible = on;
        apply_cursor(window, content, x);
        return {};
    case WindowSwitch::IgnoreCursorEvents: {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (surface == nullptr) {
            return not_shown("set_ignore_cursor_events", label);
        }
        if (on) {
            // An empty region takes no input at any point, so clicks reach whatever lies beneath,
            // while a null region makes the whole surface take input again. GDK does not take
            // ownership of the region, so it is freed here.
            cairo_region_t* nothing = cairo_region_create();
            gdk_surface_set_input_region(surface, nothing);
            cairo_region_destroy(nothing);
        } else {
            gdk_surface_set_input_region(surface, nullptr);
        }
        return {};
    }
    }
    return {};
}

} // namespace weft::gtk
