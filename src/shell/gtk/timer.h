#pragma once

// A one-shot timer on the main loop, owned by its holder: starting it again replaces the pending one, and it
// never fires after stop() or after its holder is gone.

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace weft::gtk {

class OneShotTimer {
public:
    using Callback = void (*)(void* data);

    OneShotTimer() = default;
    ~OneShotTimer() { stop(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Calls callback(data) once, after delay (at once for a delay of zero or less).
    void start(std::chrono::milliseconds delay, Callback callback, void* data) {
        stop();
        m_callback = callback;
        m_data = data;
        auto milliseconds = static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXUINT));
        m_source = g_timeout_add(milliseconds, &OneShotTimer::fire, this);
    }

    void stop() {
        if (m_source != 0) {
            g_source_remove(m_source);
            m_source = 0;
        }
    }

    bool pending() const { return m_source != 0; }

private:
    static gboolean fire(gpointer self) {
        auto* timer = static_cast<OneShotTimer*>(self);
        timer->m_source = 0;
        timer->m_callback(timer->m_data);
        return G_SOURCE_REMOVE;
    }

    guint m_source = 0;
    Callback m_callback = nullptr;
    void* m_data = nullptr;
};

} // namespace weft::gtk
