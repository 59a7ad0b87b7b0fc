// The offline page of a web view: what the engine and the network monitor report goes to the web view's
// OfflineRecovery, and its answers are carried out here.

#include "shell/gtk/backend.h"

#include <algorithm>

namespace weft::gtk {

namespace {

LoadFailure read_load_failure(const GError* error) {
    if (error == nullptr) {
        return LoadFailure::Other;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED:
            return LoadFailure::Cancelled;
        case WEBKIT_NETWORK_ERROR_FAILED:
        case WEBKIT_NETWORK_ERROR_TRANSPORT:
            return LoadFailure::NetworkFailed;
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
            return LoadFailure::UnsupportedAddress;
        default:
            return LoadFailure::Other;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        return LoadFailure::PolicyInterrupted;
    }
    if (error->domain == G_RESOLVER_ERROR) {
        return error->code == G_RESOLVER_ERROR_INTERNAL ? LoadFailure::Other : LoadFailure::HostNotFound;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED:
            return LoadFailure::Cancelled;
        case G_IO_ERROR_CONNECTION_REFUSED:
            return LoadFailure::ConnectionRefused;
        case G_IO_ERROR_HOST_NOT_FOUND:
            return LoadFailure::HostNotFound;
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            return LoadFailure::HostUnreachable;
        case G_IO_ERROR_TIMED_OUT:
            return LoadFailure::TimedOut;
        case G_IO_ERROR_CONNECTION_CLOSED: // also "broken pipe"
        case G_IO_ERROR_NOT_CONNECTED:
            return LoadFailure::ConnectionLost;
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED:
            return LoadFailure::ProxyFailed;
        default:
            return LoadFailure::Other;
        }
    }
    return LoadFailure::Other;
}

} // namespace

gboolean ShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    // Whatever failed, the offline page's own load is no longer under way (a newer load cancelled it).
    self->m_offline_page_loading = false;
    FailureAnswer answer = self->m_recovery.load_failed(read_load_failure(error));
    self->arm_retry_timer();
    switch (answer) {
    case FailureAnswer::ShowOfflinePage:
        self->show_offline_page(uri);
        return TRUE;
    case FailureAnswer::KeepOfflinePage:
        return TRUE; // the failed load never replaced the offline page
    case FailureAnswer::LeaveToEngine:
        break;
    }
    // A response the engine cannot show ends its load without replacing the page by an error page: the
    // page that was shown stays.
    return g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE) ? TRUE
                                                                                                  : FALSE;
}

void ShellWebView::show_offline_page(const char* failing_uri) {
    m_failing_uri = failing_uri != nullptr ? failing_uri : m_address;
    const AppDefinition& definition = m_backend.definition();
    std::string html = offline_page_html(definition.config.product_name.value_or(definition.package.name));
    // Shown in place of the failing page, at its address (also the document's own): the web view's address
    // stays the page's, and a reload loads the page.
    m_offline_page_loading = true;
    webkit_web_view_load_alternate_html(m_view.get(), html.c_str(), m_failing_uri.c_str(),
                                        m_failing_uri.c_str());
}

void ShellWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        if (!self->m_offline_page_loading) {
            self->m_recovery.load_started();
        }
        break;
    case WEBKIT_LOAD_COMMITTED:
        // Every committed document, the offline page included, gets its own token from the bridge.
        self->m_backend.client().document_committed(self->m_label, self->committed_document());
        if (self->m_offline_page_loading) {
            self->m_offline_page_loading = false;
            self->m_recovery.offline_page_shown();
        } else {
            self->m_recovery.page_committed();
        }
        break;
    default:
        return;
    }
    self->arm_retry_timer();
}

void ShellWebView::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    if (available) {
        self->load_again(self->m_recovery.network_available());
    }
}

gboolean ShellWebView::on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                                      gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    if (self->take_full_screen_key(keyval) == KeyUse::Taken) {
        return TRUE;
    }
    if (!self->m_recovery.offline()) {
        return FALSE;
    }
    bool control = (state & GDK_CONTROL_MASK) != 0;
    bool reload_key = keyval == GDK_KEY_F5 || (control && (keyval == GDK_KEY_r || keyval == GDK_KEY_R));
    if (!reload_key) {
        return FALSE;
    }
    self->load_again(self->m_recovery.reload_requested());
    return TRUE;
}

gboolean ShellWebView::on_retry_timer(gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    self->m_retry_timer = 0;
    self->load_again(self->m_recovery.retry_timer_fired());
    return G_SOURCE_REMOVE;
}

void ShellWebView::load_again(RetryAnswer answer) {
    if (answer == RetryAnswer::LoadAgain) {
        webkit_web_view_load_uri(m_view.get(), m_failing_uri.c_str());
    }
    arm_retry_timer();
}

void ShellWebView::arm_retry_timer() {
    if (m_retry_timer != 0) {
        g_source_remove(m_retry_timer);
        m_retry_timer = 0;
    }
    auto due = m_recovery.next_retry();
    if (!due) {
        return;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - m_backend.recovery_clock().now());
    auto milliseconds = static_cast<guint>(std::max<long long>(0, wait.count()));
    m_retry_timer = g_timeout_add(milliseconds, &ShellWebView::on_retry_timer, this);
}

} // namespace weft::gtk
