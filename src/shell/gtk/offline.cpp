// The offline page of a web view: what the engine, the network monitor and the reachability probes report
// goes to the web view's OfflineRecovery, and its answers are carried out here.

#include "shell/gtk/backend.h"

#include <string_view>
#include <utility>

namespace weft::gtk {

namespace {

// Only what is deliberate, or what no retry can help, is told apart from the rest: every other failure of
// the page's load, codes the shell does not know included, is the offline page's.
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
        return LoadFailure::HostNotFound;
    }
    if (error->domain == G_TLS_ERROR) {
        return LoadFailure::SecureConnectionFailed;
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
        case G_IO_ERROR_PARTIAL_INPUT: // the response ended before its announced length
            return LoadFailure::ConnectionLost;
        case G_IO_ERROR_PROXY_FAILED:
        case G_IO_ERROR_PROXY_AUTH_FAILED:
        case G_IO_ERROR_PROXY_NEED_AUTH:
        case G_IO_ERROR_PROXY_NOT_ALLOWED:
            return LoadFailure::ProxyFailed;
        default:
            return LoadFailure::Other; // the HTTP/2 layer's errors among them
        }
    }
    return LoadFailure::Other;
}

} // namespace

gboolean ShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    if (self->m_current_load == LoadKind::OfflinePage) {
        return TRUE; // the offline page's own load, stopped by a newer one: nothing to show in its place
    }
    FailureAnswer answer = self->m_recovery.load_failed(read_load_failure(error));
    self->arm_offline_timers();
    switch (answer) {
    case FailureAnswer::ShowOfflinePage:
        self->show_offline_page(uri, error != nullptr ? error->message : "");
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

void ShellWebView::show_offline_page(const char* failing_uri, std::string_view engine_message) {
    m_failing_uri = failing_uri != nullptr ? failing_uri : m_address;
    const AppDefinition& definition = m_backend.definition();
    std::string html = offline_page_html(definition.config.product_name.value_or(definition.package.name),
                                         m_recovery.failure_detail(engine_message));
    // Shown in place of the failing page, at its address (also the document's own): the web view's address
    // stays the page's, and a reload loads the page.
    m_offline_page_pending = true;
    webkit_web_view_load_alternate_html(m_view.get(), html.c_str(), m_failing_uri.c_str(),
                                        m_failing_uri.c_str());
}

void ShellWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->m_current_load =
            std::exchange(self->m_offline_page_pending, false) ? LoadKind::OfflinePage : LoadKind::Page;
        if (self->m_current_load == LoadKind::Page) {
            self->m_recovery.load_started();
        }
        break;
    case WEBKIT_LOAD_REDIRECTED:
        if (self->m_current_load == LoadKind::Page) {
            self->m_recovery.load_redirected();
        }
        break;
    case WEBKIT_LOAD_COMMITTED:
        // Every committed document, the offline page included, gets its own token from the bridge.
        self->m_backend.client().document_committed(self->m_label, self->committed_document());
        if (self->m_current_load == LoadKind::OfflinePage) {
            self->m_recovery.offline_page_shown();
        } else {
            self->m_recovery.page_committed();
        }
        break;
    case WEBKIT_LOAD_FINISHED:
        if (self->m_current_load == LoadKind::Page) {
            self->m_recovery.load_finished();
        }
        break;
    }
    self->arm_offline_timers();
}

gboolean ShellWebView::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    self->m_recovery.load_answered();
    self->arm_offline_timers();
    return FALSE; // the engine asks the user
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
    if (self->take_full_screen_key(keyval) == KeyUse::Taken ||
        self->take_reload_key_while_unresponsive(keyval, state) == KeyUse::Taken) {
        return TRUE;
    }
    if (!self->m_recovery.offline() || !is_reload_key(keyval, state)) {
        return FALSE;
    }
    self->load_again(self->m_recovery.reload_requested());
    return TRUE;
}

void ShellWebView::on_retry_timer(void* data) {
    auto* self = static_cast<ShellWebView*>(data);
    self->load_again(self->m_recovery.retry_timer_fired());
}

void ShellWebView::on_response_timer(void* data) {
    auto* self = static_cast<ShellWebView*>(data);
    if (self->m_recovery.response_timer_fired() == StallAnswer::StopLoad) {
        // The load ends as cancelled, which the recovery reads as no response.
        webkit_web_view_stop_loading(self->m_view.get());
    }
    self->arm_offline_timers();
}

void ShellWebView::on_probe_timer(void* data) {
    auto* self = static_cast<ShellWebView*>(data);
    if (self->m_recovery.probe_timer_fired() == ProbeAnswer::Probe) {
        self->m_probe.start(self->m_failing_uri, self->m_proxy, probe_timeout, [self](Reachability found) {
            self->load_again(self->m_recovery.probe_finished(found));
        });
    }
    self->arm_offline_timers();
}

void ShellWebView::load_again(RetryAnswer answer) {
    if (answer == RetryAnswer::LoadAgain) {
        webkit_web_view_load_uri(m_view.get(), m_failing_uri.c_str());
    }
    arm_offline_timers();
}

void ShellWebView::arm_offline_timers() {
    const auto now = m_backend.recovery_clock().now();
    auto arm = [now](OneShotTimer& timer, std::optional<OfflineRecovery::TimePoint> due,
                     OneShotTimer::Callback callback, void* data) {
        if (!due) {
            timer.stop();
            return;
        }
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(*due - now), callback, data);
    };
    arm(m_retry_timer, m_recovery.next_retry(), &ShellWebView::on_retry_timer, this);
    arm(m_response_timer, m_recovery.response_due(), &ShellWebView::on_response_timer, this);
    arm(m_probe_timer, m_recovery.next_probe(), &ShellWebView::on_probe_timer, this);
    if (!m_recovery.probing()) {
        m_probe.stop();
    }
}

} // namespace weft::gtk
