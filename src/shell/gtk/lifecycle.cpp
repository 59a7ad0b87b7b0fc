// The GLib side of the application's lifecycle: the session bus, the instance lock, termination signals.

#include "shell/gtk/backend.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace weft::gtk {

namespace {

// How long a start waits for the running instance to take its hand-over (or to finish ending).
constexpr std::chrono::milliseconds hand_over_patience{10000};

struct SignalWatch {
    GtkBackend* backend;
    int signal_number;
};

void set_termination_signals_blocked(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : termination_signals()) {
        sigaddset(&set, signal_number);
    }
    pthread_sigmask(how, &set, nullptr);
}

// From the process's start (its static initialisation, before main) the termination signals wait, blocked,
// until the backend watches them: one sent while the program is still starting is answered by the Quit path
// like any other, never by the signal's default action.
[[maybe_unused]] const bool termination_signals_held = [] {
    set_termination_signals_blocked(SIG_BLOCK);
    return true;
}();

} // namespace

SessionBus find_session_bus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return SessionBus::Available;
    }
    GCharPtr socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
    if (g_file_test(socket.get(), G_FILE_TEST_EXISTS)) {
        return SessionBus::Available;
    }
    // "disabled:" names no transport: a connection attempt fails at once and nothing is auto-launched.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    return SessionBus::Absent;
}

InstanceOutcome GtkBackend::claim_instance_lock() {
    const std::string& identifier = m_definition->config.identifier;
    if (!g_application_id_is_valid(identifier.c_str())) {
        return InstanceOutcome::Running;
    }
    auto claim = claim_instance(g_get_user_runtime_dir(), identifier, hand_over_patience);
    if (!claim) {
        return InstanceOutcome::Running;
    }
    if (std::holds_alternative<HandedOver>(claim.value())) {
        return InstanceOutcome::HandedOver;
    }
    if (std::holds_alternative<NoAnswer>(claim.value())) {
        // The running instance holds its data store but does not answer: a second instance on the same
        // store would lose data, so this start ends all the same.
        std::string name = m_definition->config.product_name.value_or(m_definition->package.name);
        std::fprintf(stderr, "%s is already running but did not answer\n", name.c_str());
        return InstanceOutcome::HandedOver;
    }
    m_instance.emplace(std::move(std::get<InstanceLock>(claim.value())));
    m_hand_over_watch =
        g_unix_fd_add(m_instance->listening_socket(), G_IO_IN, &GtkBackend::on_hand_over, this);
    return InstanceOutcome::Running;
}

gboolean GtkBackend::on_hand_over(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->m_instance && self->m_instance->accept_hand_overs() > 0) {
        self->present_windows();
    }
    return G_SOURCE_CONTINUE;
}

void GtkBackend::present_windows() {
    // A hand-over comes from a start the user just made: present with the server's time now, so that the
    // window manager's focus-stealing prevention does not keep the window in the background.
    for (ShellWindow* window : windows()) {
        window->present();
    }
}

void GtkBackend::watch_termination_signals() {
    for (int signal_number : termination_signals()) {
        g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal_number, &GtkBackend::on_termination_signal,
            new SignalWatch{this, signal_number},
            +[](gpointer data) { delete static_cast<SignalWatch*>(data); });
    }
    // Watched now: a signal that waited is delivered to GLib's handler, and answered once the loop runs.
    set_termination_signals_blocked(SIG_UNBLOCK);
}

gboolean GtkBackend::on_termination_signal(gpointer data) {
    auto* watch = static_cast<SignalWatch*>(data);
    GtkBackend& self = *watch->backend;
    if (self.m_client == nullptr) {
        // Before the loop runs (the sources dispatch only once it does, so this is a safeguard): answered
        // when it starts.
        self.m_signal_waiting = true;
        return G_SOURCE_CONTINUE;
    }
    switch (self.m_termination.on_signal(watch->signal_number, self.m_client->quit_stage())) {
    case SignalAnswer::Quit:
        self.m_client->quit_requested();
        break;
    case SignalAnswer::EndNow:
        _exit(self.m_termination.end_now_status());
    }
    return G_SOURCE_CONTINUE;
}

} // namespace weft::gtk
