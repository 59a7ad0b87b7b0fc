#pragma once

// A probe of whether a page's host accepts connections: a TCP connection to its host and port (through the
// proxy the page's network session uses), dropped as soon as it is made. Nothing is sent on it.

#include "shell/gtk/timer.h"
#include "shell/lifecycle/offline.h"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace weft::gtk {

class ReachabilityProbe {
public:
    using Done = std::function<void(Reachability)>;

    ReachabilityProbe() = default;
    ~ReachabilityProbe() { stop(); }
    ReachabilityProbe(const ReachabilityProbe&) = delete;
    ReachabilityProbe& operator=(const ReachabilityProbe&) = delete;

    // Probes the host of address (an http or https address), through proxy (a proxy address) when there
    // is one, else the system's proxy settings. done is called once on the main loop, with NotAccepting for
    // a connection not made within timeout, unless stop() comes first. A probe under way is stopped.
    void start(const std::string& address, const std::optional<std::string>& proxy,
               std::chrono::milliseconds timeout, Done done);
    // Drops the probe under way, if any, without calling its done.
    void stop();
    bool running() const { return m_pending != nullptr; }

private:
    struct Pending;
    static void on_connected(GObject* source, GAsyncResult* result, gpointer data);
    static void on_deadline(void* data);

    Pending* m_pending = nullptr; // owned by the connection attempt, which outlives a stop()
    OneShotTimer m_deadline;
};

} // namespace weft::gtk
