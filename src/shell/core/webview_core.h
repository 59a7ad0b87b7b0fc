#pragma once

// The neutral half of one web view: what happens between the engine's signals and the engine's primitives,
// for every backend alike. A backend's web view makes one WebViewCore, reports the engine's signals to it
// (the load events, the keys it takes before the page, the history buttons, the web process's
// responsiveness, element full screen) and supplies the primitives it needs (WebViewEngine). The core
// decides: it batches the scripts nobody waits on, shows the offline page and loads the page again
// (OfflineRecovery), offers the not-responding choice, turns the history buttons into page events and
// history steps, leaves element full screen on Esc and F11, and tells the application of every committed
// document (whose token the bridge binds to it).

#include "base/result.h"
#include "shell/backend.h"
#include "shell/core/history_buttons.h"
#include "shell/core/script_batch.h"
#include "shell/host.h"
#include "shell/lifecycle/offline.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace weft {

// The web view's own bar over the page while its web process does not answer, and the answer chosen there.
enum class UnresponsiveAnswer { Wait, Reload };
enum class MenuBar { Shown, Hidden };
enum class Responsiveness { Responsive, Unresponsive };
enum class NetworkState { Available, Unavailable };
// Whether a key event was taken by the shell (the page does not see it) or goes on to the page.
enum class KeyUse { Taken, PassedOn };
// The keys the web view takes before its page when the shell needs them.
enum class PageKey { Escape, F5, F11, R, Other };
enum class ControlKey { Up, Down };
// Whether a failed load was dealt with by the shell (the engine shows no error page of its own) or is left
// to the engine.
enum class FailureHandling { Handled, LeftToEngine };
enum class LoadEvent { Started, Redirected, Committed, Finished };

// What a backend's web view does for its core. Every method is called on the main thread.
class WebViewEngine {
public:
    virtual ~WebViewEngine() = default;

    // Evaluates a script in the page's main frame, in the page's world. done (optional) gets whether the
    // script's completion value is the boolean true, or the engine's error text ("SyntaxError: ..." for a
    // script that does not parse).
    virtual void evaluate(const std::string& script, std::function<void(Result<bool>)> done) = 0;
    // Evaluates a script in an isolated world; nothing is reported back.
    virtual void run_in_world(const std::string& world, const std::string& script) = 0;
    // Loads an address (a plain request for it exactly as written).
    virtual void load(const std::string& address) = 0;
    // Shows html in place of the page at address, which stays the web view's address: a reload loads it.
    virtual void load_alternate_html(const std::string& html, const std::string& address) = 0;
    virtual void stop_loading() = 0;
    virtual void reload() = 0;
    virtual void go(HistoryButton direction) = 0;
    // Ends the page's web process (reported back as terminated, which reloads the page in a new one).
    virtual void end_web_process() = 0;
    // Probes whether the host of address accepts connections, through the web view's proxy; done is called
    // once on the main loop, unless stop_probe() comes first. A probe under way is replaced.
    virtual void probe_host(const std::string& address, std::chrono::milliseconds timeout,
                            std::function<void(Reachability)> done) = 0;
    virtual void stop_probe() = 0;

    // The window's side of the web view.
    // Shows the choice over the page; the answer comes as WebViewCore::unresponsive_answered.
    virtual void show_unresponsive(const UnresponsiveChoice& choice) = 0;
    virtual void hide_unresponsive() = 0;
    virtual void show_menu_bar(MenuBar shown) = 0;
    // Ends the window's full screen (the engine then ends the page's).
    virtual void leave_window_full_screen() = 0;
    virtual void hide_notice() = 0;
};

// How long Wait waits before the not-responding choice is offered again.
inline constexpr std::chrono::milliseconds unresponsive_wait{10000};

// A one-shot timer on a main loop: starting it again replaces the pending one; it never fires after stop()
// or once its holder is gone.
class LoopTimer {
public:
    explicit LoopTimer(MainLoop& loop) : m_loop(loop) {}
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    // Runs task at due (at the loop's next turn when due has passed). A timer already due then is kept.
    void start_at(std::chrono::steady_clock::time_point due, std::function<void()> task);
    void stop();

private:
    MainLoop& m_loop;
    std::optional<std::chrono::steady_clock::time_point> m_due;
    std::shared_ptr<std::uint64_t> m_generation = std::make_shared<std::uint64_t>(0);
};

class WebViewCore {
public:
    struct Settings {
        std::string label;        // the web view's
        std::string product_name; // as the offline page names it
        std::string address;      // the address the web view was told to load
        std::string bridge_world; // the shell's isolated world
        std::chrono::milliseconds response_timeout = default_response_timeout;
    };

    // engine, client and loop must outlive the core.
    WebViewCore(WebViewEngine& engine, BackendClient& client, MainLoop& loop, Settings settings);
    ~WebViewCore();
    WebViewCore(const WebViewCore&) = delete;
    WebViewCore& operator=(const WebViewCore&) = delete;

    // Scripts for the page's world, in order; those nobody waits on are batched (script_batch.h) and run
    // when the loop is idle, or before the next script that is waited on.
    void evaluate_script(const std::string& script, std::function<void(Result<void>)> done);
    // Runs a script in an isolated world, after every page-world script asked for before it.
    void evaluate_in_world(const std::string& world, const std::string& script);

    // The engine's load events for the main frame; document: the address committed and its process.
    void load_event(LoadEvent event, const CommittedDocument& document = {});
    FailureHandling load_failed(LoadFailure failure, const std::string& failing_address,
                                const std::string& engine_message);
    // The server asked for credentials (the engine asks the user).
    void authentication_requested();
    void network_changed(NetworkState state);
    void web_process_terminated();

    KeyUse key_pressed(PageKey key, ControlKey control);
    // The back or forward button as the backend saw it; event.buttons holds only the primary (1), secondary
    // (2) and middle (4) buttons: the core keeps the back (8) and forward (16) bits itself.
    void history_button(HistoryButtonEvent event);

    void responsiveness_changed(Responsiveness responsiveness);
    void unresponsive_answered(UnresponsiveAnswer answer);
    // A question of the shell's (paste, leave) is open for the page: it is not hung while the user decides.
    void question_opened();
    void question_closed();

    // The page asked for element full screen; window_full_screen: the window was full screen before.
    FullScreenDecision full_screen_entered(bool window_full_screen);
    void full_screen_left();

    bool offline() const { return m_recovery.offline(); }

private:
    enum class LoadKind { Page, OfflinePage };

    void run_batch();
    void show_offline_page(const std::string& failing_address, const std::string& engine_message);
    void load_again(RetryAnswer answer);
    void arm_timers();
    void offer_unresponsive_choice();

    class LoopClock final : public RecoveryClock {
    public:
        explicit LoopClock(const MainLoop& loop) : m_loop(loop) {}
        TimePoint now() const override { return m_loop.now(); }

    private:
        const MainLoop& m_loop;
    };

    WebViewEngine& m_engine;
    BackendClient& m_client;
    MainLoop& m_loop;
    Settings m_settings;
    LoopClock m_clock;

    ScriptBatch m_batch;
    std::uint64_t m_batch_turn = 0; // the batch's scheduled run; an older one finds nothing to do

    OfflineRecovery m_recovery;
    std::string m_failing_address;       // the page the offline page stands in for
    bool m_offline_page_pending = false; // the offline page's own load is asked for, not yet started
    LoadKind m_current_load = LoadKind::Page;
    LoopTimer m_retry_timer;
    LoopTimer m_response_timer;
    LoopTimer m_probe_timer;

    unsigned m_pressed_extra_buttons = 0; // DOM "buttons" bits of the back (8) and forward (16) buttons
    bool m_element_full_screen = false;
    bool m_window_was_full_screen = false;
    bool m_unresponsive = false;
    int m_questions_open = 0;

    // Lets go of delayed work when the core goes.
    std::shared_ptr<WebViewCore*> m_alive = std::make_shared<WebViewCore*>(this);
};

} // namespace weft
