#include "shell/gtk/services/platforms.h"

#include <algorithm>
#include <cmath>

namespace weft::gtk {

namespace {

constexpr std::string_view one_webview_reason =
    "each window holds exactly one web view, which fills its content area";

struct PendingClear {
    std::function<void(Result<void>)> done;
};

void finish_clear(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingClear> pending(static_cast<PendingClear*>(data));
    GErrorHolder error;
    bool cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                            error.out()) != FALSE;
    pending->done(cleared
                      ? Result<void>()
                      : Result<void>(make_error("clearing the browsing data failed: " + error.message())));
}

struct PendingPrint {
    GObjectPtr<WebKitWebView> view;
    std::function<void(Result<PrintOutcome>)> done;
};

class GtkWebviewPlatform final : public WebviewPlatform {
public:
    explicit GtkWebviewPlatform(const ShellAccess& access) : m_access(access) {}

    std::vector<WebviewEntry> webviews() override { return m_access.webviews(); }

    Result<PixelPoint> position(const std::string& label) override {
        auto found = WEFT_TRY(find(label));
        GtkWidget* view = GTK_WIDGET(found.view);
        GtkWidget* content = found.window_label.empty() || !m_access.find_content
                                 ? nullptr
                                 : m_access.find_content(found.window_label);
        GtkWidget* reference = content != nullptr ? content : GTK_WIDGET(gtk_widget_get_root(view));
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        graphene_point_t point = GRAPHENE_POINT_INIT(0, 0);
        if (reference == nullptr || !gtk_widget_compute_point(view, reference, &origin, &point)) {
            point = GRAPHENE_POINT_INIT(0, 0);
        }
        const int scale = scale_of(view);
        return PixelPoint{std::llround(point.x * scale), std::llround(point.y * scale)};
    }

    Result<PixelSize> size(const std::string& label) override {
        GtkWidget* view = GTK_WIDGET(WEFT_TRY(find(label)).view);
        const int scale = scale_of(view);
        return PixelSize{std::int64_t{gtk_widget_get_width(view)} * scale,
                         std::int64_t{gtk_widget_get_height(view)} * scale};
    }

    Result<void> set_size(const std::string& label, SizeValue) override {
        WEFT_TRY(find(label));
        return unsupported_command("set_webview_size", one_webview_reason);
    }

    Result<void> set_position(const std::string& label, PositionValue) override {
        WEFT_TRY(find(label));
        return unsupported_command("set_webview_position", one_webview_reason);
    }

    Result<void> set_auto_resize(const std::string& label, bool on) override {
        WEFT_TRY(find(label));
        // The web view always follows its window's size.
        if (!on) {
            return unsupported_command("set_webview_auto_resize", one_webview_reason);
        }
        return {};
    }

    Result<void> set_zoom(const std::string& label, double zoom) override {
        webkit_web_view_set_zoom_level(WEFT_TRY(find(label)).view, zoom);
        return {};
    }

    Result<void> set_background_color(const std::string& label, std::optional<Color> color) override {
        WebKitWebView* view = WEFT_TRY(find(label)).view;
        // Without a colour, the engine's own: opaque white.
        GdkRGBA rgba{1, 1, 1, 1};
        if (color) {
            rgba = GdkRGBA{color->red / 255.0f, color->green / 255.0f, color->blue / 255.0f,
                           color->alpha / 255.0f};
        }
        webkit_web_view_set_background_color(view, &rgba);
        return {};
    }

    Result<void> act(const std::string& label, WebviewAction action) override {
        GtkWidget* view = GTK_WIDGET(WEFT_TRY(find(label)).view);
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

    Result<void> reparent(const std::string& label, const std::string&) override {
        WEFT_TRY(find(label));
        return unsupported_command("reparent", one_webview_reason);
    }

    void clear_browsing_data(const std::string& label, std::function<void(Result<void>)> done) override {
        auto found = find(label);
        if (!found) {
            done(found.error());
            return;
        }
        WebKitNetworkSession* session = webkit_web_view_get_network_session(found->view);
        WebKitWebsiteDataManager* manager =
            session != nullptr ? webkit_network_session_get_website_data_manager(session) : nullptr;
        if (manager == nullptr) {
            done(make_error("the web view has no website data store"));
            return;
        }
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, finish_clear,
                                          new PendingClear{std::move(done)});
    }

    void print(const std::string& label, std::function<void(Result<PrintOutcome>)> done) override {
        auto found = find(label);
        if (!found) {
            done(found.error());
            return;
        }
        // The print dialog runs a loop of its own until it closes: it is started from the main loop, not
        // from inside the request that asked for it.
        auto* pending = new PendingPrint{GObjectPtr<WebKitWebView>::retain(found->view), std::move(done)};
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* pending = static_cast<PendingPrint*>(data);
                auto operation =
                    GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(pending->view.get()));
                GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(pending->view.get()));
                WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(
                    operation.get(), GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
                pending->done(response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL ? PrintOutcome::Cancelled
                                                                                 : PrintOutcome::Printed);
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<PendingPrint*>(data); });
    }

    Result<void> create_webview(const std::string& window_label, const json::object&) override {
        if (m_access.find_window && m_access.find_window(window_label) == nullptr) {
            return window_not_found(window_label);
        }
        return unsupported_command("create_webview", one_webview_reason);
    }

    Result<void> create_window(const WindowDefinition& definition) override {
        return m_access.create_window(definition);
    }

private:
    struct Found {
        WebKitWebView* view;
        std::string window_label;
    };

    Result<Found> find(const std::string& label) {
        WebKitWebView* view = m_access.find_webview ? m_access.find_webview(label) : nullptr;
        if (view == nullptr) {
            return webview_not_found(label);
        }
        std::string window_label;
        for (const WebviewEntry& entry : m_access.webviews()) {
            if (entry.label == label) {
                window_label = entry.window_label;
            }
        }
        return Found{view, window_label};
    }

    static int scale_of(GtkWidget* widget) {
        GtkRoot* root = gtk_widget_get_root(widget);
        return GTK_IS_WINDOW(root) ? window_scale(GTK_WINDOW(root))
                                   : std::max(1, gtk_widget_get_scale_factor(widget));
    }

    const ShellAccess& m_access;
};

} // namespace

std::unique_ptr<WebviewPlatform> make_gtk_webview_platform(const ShellAccess& access) {
    return std::make_unique<GtkWebviewPlatform>(access);
}

} // namespace weft::gtk
