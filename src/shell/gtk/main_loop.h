#pragma once

// The main thread's event loop: GLib's default main context, which GTK runs.

#include "shell/host.h"

#include <thread>

namespace weft::gtk {

class GtkMainLoop final : public MainLoop {
public:
    // Must be constructed on the main thread, which it remembers.
    GtkMainLoop();

    // Runs task on the main thread's default main context; callable from any thread.
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void post_when_idle(std::function<void()> task) override;
    bool on_main_thread() const override;

private:
    std::thread::id m_main_thread;
};

// Aborts when called off the main thread: windows, web views and menus live on it only.
void assert_main_thread();

} // namespace weft::gtk
