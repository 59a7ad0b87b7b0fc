/*
 * Carries out the web view operations on a WebKitWebView. attach_view records the object on the
 * widget itself, of() reads it back from there, and detach_view removes it, so the other
 * operations belong between those two calls. Requests to size, place or move the view on its own
 * are refused, because its window lays it out. Clearing data and printing finish later: each hands
 * a heap-allocated record holding the caller's callback to GLib, and the callback gets the outcome
 * from the main loop.
 */
#include "shell/gtk/services/native_window.h"
#include "shell/gtk/services/window_parts.h"

#include <algorithm>
#include <cmath>

namespace weft::gtk {

namespace {

// Carries the callback across the asynchronous clear: clear_browsing_data allocates it and
// finish_clear frees it.
struct PendingClear {
    std::function<void(Result<void>)> done;
};

void finish_clear(GObject* source, GAsyncResult* result, gpointer data) {
    // Ownership comes back from the raw pointer first, so the record is freed on success and on
    // failure alike, after done has returned.
    std::unique_ptr<PendingClear> pending(static_cast<PendingClear*>(data));
    GErrorHolder error;
    bool cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                            error.out()) != FALSE;
    pending->done(cleared
                      ? Result<void>()
                      : Result<void>(make_error("clearing the browsing data failed: " + error.message())));
}

// The counted reference keeps the widget alive until the idle callback has run, even if the window
// closes in between. The record holds no GtkNativeWebView, so that object may be gone by then.
struct PendingPrint {
    GObjectPtr<WebKitWebView> view;
    std::function<void(Result<PrintOutcome>)> done;
};

// Attaching, detaching and looking up must use this same key.
constexpr const char* native_webview_key = "weft-native-webview";

// A view inside a window takes the window's scale, so its physical pixels agree with the window's
// own measurements. Outside a window the widget's factor serves, at least 1.
int scale_of(GtkWidget* widget) {
    GtkRoot* root = gtk_widget_get_root(widget);
    return GTK_IS_WINDOW(root) ? window_scale(GTK_WINDOW(root))
                               : std::max(1, gtk_widget_get_scale_factor(widget));
}

} // namespace

GtkNativeWebView::~GtkNativeWebView() = default;

// The destructor does not do this, so the derived class must call it while the widget still
// exists; otherwise of() would go on returning a destroyed object. A second call does nothing.
void GtkNativeWebView::detach_view() {
    if (m_web_view != nullptr) {
        g_object_set_data(G_OBJECT(m_web_view), native_webview_key, nullptr);
        m_web_view = nullptr;
    }
}

GtkNativeWebView* GtkNativeWebView::of(WebKitWebView* view) {
    return view != nullptr
               ? static_cast<GtkNativeWebView*>(g_object_get_data(G_OBJECT(view), native_webview_key))
               : nullptr;
}

void GtkNativeWebView::attach_view(WebKitWebView* view) {
    m_web_view = view;
    // The widget only borrows this pointer: no destroy function is registered with it.
    g_object_set_data(G_OBJECT(view), native_webview_key, this);
}

// Measured from the content area, or from the root widget when the window is not a native one. At
// scale 2, a view of 800 x 600 placed at (0, 30) gives position (0, 60) and size 1600 x 1200.
Result<PixelRect> GtkNativeWebView::bounds() {
    GtkWidget* view = GTK_WIDGET(m_web_view);
    GtkRoot* root = gtk_widget_get_root(view);
    GtkNativeWindow* window = GTK_IS_WINDOW(root) ? GtkNativeWindow::of(GTK_WINDOW(root)) : nullptr;
    GtkWidget* reference = window != nullptr ? window->content_area() : GTK_WIDGET(root);
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t point = GRAPHENE_POINT_INIT(0, 0);
    // Without a root, or when no transform links the two widgets, the position falls back to the
    // origin and the size is still reported.
    if (reference == nullptr || !gtk_widget_compute_point(view, reference, &origin, &point)) {
        point = GRAPHENE_POINT_INIT(0, 0);
    }
    const int scale = scale_of(view);
    return PixelRect{{std::llround(point.x * scale), std::llround(point.y * scale)},
                     {std::int64_t{gtk_widget_get_width(view)} * scale,
                      std::int64_t{gtk_widget_get_height(view)} * scale}};
}

Result<void> GtkNativeWebView::set_size(SizeValue) {
    return unsupported_command("set_webview_size", one_webview_reason);
}

Result<void> GtkNativeWebView::set_position(PositionValue) {
    return unsupported_command("set_webview_position", one_webview_reason);
}

Result<void> GtkNativeWebView::set_auto_resize(bool on) {
    // The web view always follows its window's size.
    if (!on) {
        return unsupported_command("set_webview_auto_resize", one_webview_reason);
    }
    return {};
}

Result<void> GtkNativeWebView::set_zoom(double zoom) {
    webkit_web_view_set_zoom_level(m_web_view, zoom);
    return {};
}

Result<void> GtkNativeWebView::set_background_color(std::optional<Color> color) {
    // Without a colour, the engine's own: opaque white.
    GdkRGBA rgba{1, 1, 1, 1};
    // GdkRGBA takes channels from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    if (color) {
        rgba =
            GdkRGBA{color->red / 255.0f, color->green / 255.0f, color->blue / 255.0f, color->alpha / 255.0f};
    }
    webkit_web_view_set_background_color(m_web_view, &rgba);
    return {};
}

Result<void> GtkNativeWebView::act(WebviewAction action) {
    GtkWidget* view = GTK_WIDGET(m_web_view);
    switch (action) {
    case WebviewAction::Focus:
        gtk_widget_grab_focus(view);
        return {};
    case WebviewAction::Show:
        gtk_widget_set_visible(view, TRUE);
        return {};
    case WebviewAction::Hide:
        gtk_widget_set_visible(view, FALSE);
        return {};
    case WebviewAction::Close:
        return unsupported_command("webview_close", "a web view is closed with its window here");
    case WebviewAction::ToggleDevtools:
        return make_error("internal_toggle_devtools is not available: this build has no developer tools");
    }
    return {};
}

Result<void> GtkNativeWebView::reparent(NativeWindow&) {
    return unsupported_command("reparent", one_webview_reason);
}

void GtkNativeWebView::clear_browsing_data(std::function<void(Result<void>)> done) {
    WebKitNetworkSession* session = webkit_web_view_get_network_session(m_web_view);
    WebKitWebsiteDataManager* manager =
        session != nullptr ? webkit_network_session_get_website_data_manager(session) : nullptr;
    // Here done runs before this method returns, while the normal path calls it later from
    // finish_clear; callers must cope with both.
    if (manager == nullptr) {
        done(make_error("the web view has no website data store"));
        return;
    }
    // A timespan of 0 clears data of any age, and without a cancellable the operation cannot be
    // called off.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, finish_clear,
                                      new PendingClear{std::move(done)});
}

void GtkNativeWebView::print(std::function<void(Result<PrintOutcome>)> done) {
    // The print dialog runs a loop of its own until it closes: it is started from the main loop, not from
    // inside the request that asked for it.
    auto* pending = new PendingPrint{GObjectPtr<WebKitWebView>::retain(m_web_view), std::move(done)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<PendingPrint*>(data);
            auto operation =
                GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(pending->view.get()));
            // Looked up when the dialog opens, not when printing was asked for: a view that has
            // left its window by then gets a dialog without a parent.
            GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(pending->view.get()));
            WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(
                operation.get(), GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
            // The result reflects the answer given in the dialog: whatever is not a cancel is
            // reported as Printed.
            pending->done(response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL ? PrintOutcome::Cancelled
                                                                             : PrintOutcome::Printed);
            // Runs once; removing the source calls the destroy function below, which deletes the
            // record and drops its reference to the view.
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<PendingPrint*>(data); });
}

} // namespace weft::gtk
