/*
 * Turns closures into one-shot GLib sources on the default main context. A closure is boxed on the
 * heap, run_posted_task calls it once, and free_posted_task deletes it when GLib drops the source,
 * even if it never ran. The constructor stores the calling thread in the object and in a global,
 * so assert_main_thread needs no loop object.
 */
#include "shell/gtk/main_loop.h"

#include "shell/gtk/glib_ptr.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace weft::gtk {

namespace {

// Until a GtkMainLoop is constructed this matches no running thread, so assert_main_thread aborts
// wherever it is called.
std::thread::id g_main_thread_id;

gboolean run_posted_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_posted_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

GtkMainLoop::GtkMainLoop() : m_main_thread(std::this_thread::get_id()) {
    g_main_thread_id = m_main_thread;
}

void GtkMainLoop::post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    // Always queue, even on the main thread: the caller may hold state the task touches.
    GHandle<GSource, g_source_unref> source(g_idle_source_new());
    // An idle source starts at the lower idle priority; at the default priority a posted task
    // takes its turn with ordinary events.
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), run_posted_task, boxed, free_posted_task);
    g_source_attach(source.get(), g_main_context_default());
}

void GtkMainLoop::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    // A negative delay becomes 0 and one too large for guint becomes G_MAXUINT. A plain cast would
    // wrap, and -1 would wait about 49 days.
    auto milliseconds = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXUINT));
    g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, run_posted_task, boxed, free_posted_task);
}

void GtkMainLoop::post_when_idle(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_posted_task, boxed, free_posted_task);
}

bool GtkMainLoop::on_main_thread() const {
    return std::this_thread::get_id() == m_main_thread;
}

void assert_main_thread() {
    if (std::this_thread::get_id() != g_main_thread_id) {
        std::fputs("weft: a window, web view or menu was touched off the main thread\n", stderr);
        std::abort();
    }
}

} // namespace weft::gtk
