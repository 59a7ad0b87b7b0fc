#pragma once

// The GTK side of a native window and of a native web view: the window, webview and menu services'
// operations (NativeWindow::operations() and menus(), NativeWebView::operations() of shell/backend.h)
// carried out on a GtkWindow with its content area, and on a WebKitWebView. The shell's ShellWindow and
// ShellWebView (gtk/backend.h) are these; each keeps what it needs beside GTK's own state. Everything here
// runs on the main thread.

#include "shell/backend.h"
#include "shell/gtk/glib_ptr.h"
#include "shell/services/menu_service.h"
#include "shell/services/webview_service.h"
#include "shell/services/window_service.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace weft::gtk {

class GtkMenus;

// What a window holds beside GTK's own state: the switches GTK 4 has no property for, as last asked for
// (seeded from the window's record), and the size limits of its content area.
struct WindowExtras {
    bool maximizable = true;
    bool minimizable = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool sticky = false;
    bool focusable = true;
    bool cursor_visible = true;
    std::string cursor = "default";
    std::optional<double> min_width, min_height, max_width, max_height; // logical pixels
    // The largest window size that follows from the maximum content size (logical), for the toplevel.
    std::optional<std::pair<int, int>> max_window;
    int scale = 1;
    bool hints_pending = false;
    GObjectPtr<GtkCssProvider> background;
    gulong compute_size_handler = 0;
    GdkSurface* compute_size_surface = nullptr; // weak: the surface the handler is connected to
};

class GtkNativeWindow : public WindowOperations, public WindowMenus {
public:
    ~GtkNativeWindow() override;
    // The window's label, as errors name it.
    virtual const std::string& label() const = 0;
    GtkNativeWindow(const GtkNativeWindow&) = delete;
    GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

    // The native window a GtkWindow belongs to, or nullptr for one that is no native window (a dialog).
    static GtkNativeWindow* of(GtkWindow* window);

    GtkWindow* gtk_window() const { return m_gtk_window; }
    // The content area: the widget that the web view fills (below the menu bar, if any).
    GtkWidget* content_area() const { return m_content_area; }
    // The web view whose page a page menu's standard items act on.
    WebKitWebView* menu_web_view() const { return m_menu_web_view; }
    WindowExtras& extras() { return m_extras; }

    // WindowOperations
    Result<std::string> text(WindowText which) override;
    Result<double> scale_factor() override;
    Result<PixelPoint> position(Frame frame) override;
    Result<PixelSize> size(Frame frame) override;
    Result<bool> state(WindowState which) override;
    Result<std::optional<MonitorInfo>> current_monitor() override;
    Result<Theme> theme() override;
    Result<void> act(WindowAction action) override;
    Result<void> set_switch(WindowSwitch which, bool on) override;
    Result<void> set_title(const std::string& title) override;
    Result<void> set_size(SizeValue size) override;
    Result<void> set_size_limits(SizeLimits which, const SizeConstraints& limits) override;
    Result<void> set_position(PositionValue position) override;
    Result<void> set_cursor_position(PositionValue position) override;
    Result<void> set_cursor_icon(std::string_view css_name) override;
    Result<void> set_icon(const ImageResource& icon) override;
    Result<void> set_theme(std::optional<Theme> theme) override;
    Result<void> set_background_color(std::optional<Color> color) override;
    Result<void> set_title_bar_style(TitleBarStyle style) override;
    Result<void> set_effects(const std::vector<std::string>& effects) override;
    Result<void> request_user_attention(std::optional<AttentionType> type) override;
    Result<void> start_resize_dragging(ResizeDirection direction) override;
    Result<void> set_badge_count(std::optional<std::int64_t> count) override;
    Result<void> set_badge_label(std::optional<std::string> text) override;
    Result<void> set_overlay_icon(const ImageResource* icon) override;
    Result<void> set_progress_bar(const ProgressBarState& state) override;
    Result<void> create_webview(const json::object& options) override;

    // WindowMenus
    Result<std::shared_ptr<MenuNode>> set_menu(std::shared_ptr<MenuNode> menu) override;
    Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PositionValue> at) override;

protected:
    // menus must outlive the window; record is the definition the window is made from.
    GtkNativeWindow(GtkMenus& menus, const WindowDefinition& record);

    // The GtkWindow is made: its content area, and the web view of its page menus.
    void attach(GtkWindow* window, GtkWidget* content, WebKitWebView* menu_web_view);
    // The GtkWindow is about to go (before the derived window lets go of it).
    void detach();
    // Before the window is first mapped (it is realized): tells the window manager what the record asks
    // beyond GTK's own switches (the functions it offers, whether it takes the focus).
    void prepare();
    // Once the window manager has mapped it and GTK has laid it out: its largest size, and where it goes.
    void place();

private:
    GtkMenus& m_menus;
    WindowDefinition m_record;
    GtkWindow* m_gtk_window = nullptr;   // owned by the derived window
    GtkWidget* m_content_area = nullptr; // owned by the window
    WebKitWebView* m_menu_web_view = nullptr;
    WindowExtras m_extras;
};

class GtkNativeWebView : public WebviewOperations {
public:
    ~GtkNativeWebView() override;
    // The label of the core's web view that this is.
    virtual const std::string& label() const = 0;
    GtkNativeWebView(const GtkNativeWebView&) = delete;
    GtkNativeWebView& operator=(const GtkNativeWebView&) = delete;

    // The native web view a WebKitWebView belongs to, or nullptr for one that is none.
    static GtkNativeWebView* of(WebKitWebView* view);

    // WebviewOperations
    Result<PixelRect> bounds() override;
    Result<void> set_size(SizeValue size) override;
    Result<void> set_position(PositionValue position) override;
    Result<void> set_auto_resize(bool on) override;
    Result<void> set_zoom(double zoom) override;
    Result<void> set_background_color(std::optional<Color> color) override;
    Result<void> act(WebviewAction action) override;
    Result<void> reparent(NativeWindow& window) override;
    void clear_browsing_data(std::function<void(Result<void>)> done) override;
    void print(std::function<void(Result<PrintOutcome>)> done) override;

protected:
    GtkNativeWebView() = default;
    // The WebKitWebView is made.
    void attach_view(WebKitWebView* view);
    // The WebKitWebView is about to go (before the derived web view lets go of it).
    void detach_view();

private:
    WebKitWebView* m_web_view = nullptr; // owned by the derived web view
};

} // namespace weft::gtk
