// What the engine and the network monitor report of a web view's loads and keys, read into the terms of its
// WebViewCore (webview_core.h), which decides.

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
    // Codes have meaning only within their domain and the numbers overlap between domains, so the
    // domain is tested before each switch.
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
    // This takes the whole policy domain. The MIME type case belongs to it too and is told apart
    // only because on_load_failed tests for it before calling here.
    if (error->domain == WEBKIT_POLICY_ERROR) {
        return LoadFailure::PolicyInterrupted;
    }
    // Every resolver error counts as host not found, temporary lookup failures included.
    if (error->domain == G_RESOLVER_ERROR) {
        return LoadFailure::HostNotFound;
    }
    if (error->domain == G_TLS_ERROR) {
        return LoadFailure::SecureConnectionFailed;
    }
    // GIO can report the same outcome as other domains do, so cancellation and an unknown host
    // appear here a second time.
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
        // G_IO_ERROR_BROKEN_PIPE has the same value, so a case of its own would not compile.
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
    // g_error_matches accepts a null error and returns false, which leaves null to
    // read_load_failure.
    LoadFailure failure =
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE)
            ? LoadFailure::UnshowableResponse
            : read_load_failure(error);
    // A missing address or message is passed to the core as empty text.
    FailureHandling handling =
        self->m_core->load_failed(failure, uri != nullptr ? uri : "", error != nullptr ? error->message : "");
    // TRUE stops the signal, which keeps WebKit from showing its own error page; FALSE lets it do
    // so.
    return handling == FailureHandling::Handled ? TRUE : FALSE;
}

void ShellWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        self->m_core->load_event(LoadEvent::Started);
        break;
    case WEBKIT_LOAD_REDIRECTED:
        self->m_core->load_event(LoadEvent::Redirected);
        break;
    case WEBKIT_LOAD_COMMITTED:
        // Only the commit carries a document, as that is when the new page replaces the old one in
        // the view.
        self->m_core->load_event(LoadEvent::Committed, self->committed_document());
        break;
    case WEBKIT_LOAD_FINISHED:
        // WebKit also sends this after a failed load, so the core can get Finished following
        // load_failed.
        self->m_core->load_event(LoadEvent::Finished);
        break;
    }
}

gboolean ShellWebView::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer data) {
    // The core is only told of the request; the request object itself is left untouched.
    static_cast<ShellWebView*>(data)->m_core->authentication_requested();
    return FALSE; // the engine asks the user
}

void ShellWebView::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    // The monitor signals configuration changes, so the same availability can arrive twice in a
    // row, and each report is passed on. Being available does not prove that a given host can be
    // reached.
    static_cast<ShellWebView*>(data)->m_core->network_changed(available ? NetworkState::Available
                                                                        : NetworkState::Unavailable);
}

namespace {

PageKey page_key(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Escape:
        return PageKey::Escape;
    case GDK_KEY_F5:
        return PageKey::F5;
    case GDK_KEY_F11:
        return PageKey::F11;
    // The key value already reflects Shift and Caps Lock, so both letters are needed for one
    // physical key.
    case GDK_KEY_r:
    case GDK_KEY_R:
        return PageKey::R;
    default:
        // Unlisted keys still go to the core, merged into one value.
        return PageKey::Other;
    }
}

} // namespace

gboolean ShellWebView::on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                                      gpointer data) {
    auto* self = static_cast<ShellWebView*>(data);
    // Other modifiers are dropped: Ctrl+Shift+R reaches the core exactly as Ctrl+R does.
    ControlKey control = (state & GDK_CONTROL_MASK) != 0 ? ControlKey::Down : ControlKey::Up;
    // TRUE ends the key's propagation, so a taken key goes no further.
    return self->m_core->key_pressed(page_key(keyval), control) == KeyUse::Taken ? TRUE : FALSE;
}

} // namespace weft::gtk
