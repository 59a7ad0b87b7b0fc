#pragma once

// Signal connections that end with their owner: each entry keeps its instance alive and is disconnected
// when the owner goes, so no handler outlives the object its data points to.

#include "shell/gtk/glib_ptr.h"

#include <vector>

namespace weft::gtk {

class SignalConnections {
public:
    SignalConnections() = default;
    ~SignalConnections() { disconnect_all(); }
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;

    void connect(gpointer instance, const char* signal, GCallback callback, gpointer data) {
        gulong id = g_signal_connect(instance, signal, callback, data);
        m_entries.push_back({GObjectPtr<GObject>::retain(G_OBJECT(instance)), id});
    }

    void disconnect_all() {
        for (auto& entry : m_entries) {
            if (g_signal_handler_is_connected(entry.instance.get(), entry.id)) {
                g_signal_handler_disconnect(entry.instance.get(), entry.id);
            }
        }
        m_entries.clear();
    }

private:
    struct Entry {
        GObjectPtr<GObject> instance;
        gulong id;
    };
    std::vector<Entry> m_entries;
};

} // namespace weft::gtk
