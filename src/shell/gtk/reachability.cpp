/*
 * Each probe is one asynchronous GIO connection whose heap-allocated Pending is freed in
 * on_connected, which runs even after a cancel. The deadline and stop() both cancel the attempt,
 * but stop() first clears the owner, and that is what silences done.
 */
#include "shell/gtk/reachability.h"

#include "base/url.h"
#include "shell/gtk/glib_ptr.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace weft::gtk {

struct ReachabilityProbe::Pending {
    ReachabilityProbe* owner; // null once nobody waits for the answer
    GObjectPtr<GCancellable> cancellable;
    Done done;
};

void ReachabilityProbe::start(const std::string& address, const std::optional<std::string>& proxy,
                              std::chrono::milliseconds timeout, Done done) {
    stop();
    auto url = Url::parse(address);
    std::optional<std::uint16_t> port = url ? url->port_or_default() : std::nullopt;
    if (!url || !port || url->host().empty()) {
        // An unusable address is answered inside start itself, before it returns and with no probe
        // running.
        done(Reachability::NotAccepting);
        return;
    }
    auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
    if (proxy) {
        auto resolver =
            GObjectPtr<GProxyResolver>::adopt(g_simple_proxy_resolver_new(proxy->c_str(), nullptr));
        g_socket_client_set_proxy_resolver(client.get(), resolver.get());
    }
    auto* pending = new Pending{this, GObjectPtr<GCancellable>::adopt(g_cancellable_new()), std::move(done)};
    m_pending = pending;
    m_deadline.start(timeout, &ReachabilityProbe::on_deadline, this);
    // The address itself, so that the client picks the proxy for its scheme, as the engine does.
    g_socket_client_connect_to_uri_async(client.get(), address.c_str(), *port, pending->cancellable.get(),
                                         &ReachabilityProbe::on_connected, pending);
}

void ReachabilityProbe::stop() {
    m_deadline.stop();
    // The owner is cleared before the cancel, and running() is false at once although the attempt
    // ends later.
    if (Pending* pending = std::exchange(m_pending, nullptr)) {
        pending->owner = nullptr;
        g_cancellable_cancel(pending->cancellable.get());
    }
}

void ReachabilityProbe::on_deadline(void* data) {
    auto* self = static_cast<ReachabilityProbe*>(data);
    // The attempt ends as cancelled, which reports NotAccepting.
    if (self->m_pending != nullptr) {
        g_cancellable_cancel(self->m_pending->cancellable.get());
    }
}

void ReachabilityProbe::on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership, so every return below frees the record.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GErrorHolder error;
    // Finishing comes before the owner check, because a connection made just before a stop must
    // still be collected and closed.
    auto connection = GObjectPtr<GSocketConnection>::adopt(
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, error.out()));
    if (connection) {
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
    ReachabilityProbe* owner = pending->owner;
    if (owner == nullptr) {
        return;
    }
    // The probe's state is settled before done runs, since done may start another probe or destroy
    // this one. Nothing touches owner afterwards.
    owner->m_pending = nullptr;
    owner->m_deadline.stop();
    pending->done(connection ? Reachability::Accepting : Reachability::NotAccepting);
}

} // namespace weft::gtk
