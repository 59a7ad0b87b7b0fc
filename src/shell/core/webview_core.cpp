#include "shell/core/webview_core.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace weft {

void LoopTimer::start_at(std::chrono::steady_clock::time_point due, std::function<void()> task) {
    if (m_due == due) {
        return;
    }
    stop();
    m_due = due;
    auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - m_loop.now());
    m_loop.post_after(std::max(delay, std::chrono::milliseconds(0)),
                      [this, generation = std::weak_ptr<std::uint64_t>(m_generation), armed = *m_generation,
                       task = std::move(task)] {
                          auto current = generation.lock();
                          if (!current || *current != armed) {
                              return; // stopped, replaced, or its holder is gone
                          }
                          m_due.reset();
                          ++*current;
                          task();
                      });
}

void LoopTimer::stop() {
    m_due.reset();
    ++*m_generation;
}

WebViewCore::WebViewCore(WebViewEngine& engine, BackendClient& client, MainLoop& loop, Settings settings)
    : m_engine(engine), m_client(client), m_loop(loop), m_settings(std::move(settings)), m_clock(loop),
      m_recovery(m_clock, m_settings.response_timeout), m_retry_timer(loop), m_response_timer(loop),
      m_probe_timer(loop) {}

WebViewCore::~WebViewCore() = default;

// Scripts

void WebViewCore::evaluate_script(const std::string& script, std::function<void(Result<void>)> done) {
    if (!done) {
        // Nobody waits on it: it joins the batch, which runs once the main loop has nothing more urgent.
        if (m_batch.room_for(script) == ScriptBatch::Room::Full) {
            run_batch();
        }
        if (m_batch.add(script) == ScriptBatch::Added::First) {
            m_loop.post_when_idle([alive = std::weak_ptr<WebViewCore*>(m_alive), turn = ++m_batch_turn] {
                auto self = alive.lock();
                if (self && (*self)->m_batch_turn == turn) {
                    (*self)->run_batch();
                }
            });
        }
        return;
    }
    // Scripts run in the order they were asked for.
    run_batch();
    m_engine.evaluate(script, [done = std::move(done)](Result<bool> outcome) {
        done(outcome ? Result<void>() : Result<void>(outcome.error()));
    });
}

void WebViewCore::evaluate_in_world(const std::string& world, const std::string& script) {
    run_batch();
    m_engine.run_in_world(world, script);
}

void WebViewCore::run_batch() {
    ++m_batch_turn; // a run already scheduled finds nothing to do
    if (m_batch.empty()) {
        return;
    }
    ScriptBatch::Taken taken = m_batch.take();
    if (taken.scripts.size() == 1) {
        m_engine.evaluate(taken.scripts.front(), nullptr);
        return;
    }
    // A batch that cannot run as a whole (only a script that does not parse does that: each one's own
    // failure is caught inside the batch) runs script by script, as it would have without the batch.
    auto scripts = std::make_shared<std::vector<std::string>>(std::move(taken.scripts));
    m_engine.evaluate(taken.joined,
                      [alive = std::weak_ptr<WebViewCore*>(m_alive), scripts](Result<bool> outcome) {
                          if (outcome || outcome.error().message.find("SyntaxError") == std::string::npos) {
                              return;
                          }
                          auto self = alive.lock();
                          if (!self) {
                              return;
                          }
                          for (const std::string& script : *scripts) {
                              (*self)->m_engine.evaluate(script, nullptr);
                          }
                      });
}

// The offline page

FailureHandling WebViewCore::load_failed(LoadFailure failure, const std::string& failing_address,
                                         const std::string& engine_message) {
    if (m_current_load == LoadKind::OfflinePage) {
        // The offline page's own load, stopped by a newer one: nothing to show in its place.
        return FailureHandling::Handled;
    }
    FailureAnswer answer = m_recovery.load_failed(failure);
    arm_timers();
    switch (answer) {
    case FailureAnswer::ShowOfflinePage:
        show_offline_page(failing_address, engine_message);
        return FailureHandling::Handled;
    case FailureAnswer::KeepOfflinePage:
        return FailureHandling::Handled; // the failed load never replaced the offline page
    case FailureAnswer::LeaveToEngine:
        break;
    }
    // A response the engine cannot show ends its load without an error page: the page that was shown stays.
    return failure == LoadFailure::UnshowableResponse ? FailureHandling::Handled
                                                      : FailureHandling::LeftToEngine;
}

void WebViewCore::show_offline_page(const std::string& failing_address, const std::string& engine_message) {
    m_failing_address = failing_address.empty() ? m_settings.address : failing_address;
    std::string html = offline_page_html(m_settings.product_name, m_recovery.failure_detail(engine_message));
    // Shown in place of the failing page, at its address (also the document's own): the web view's address
    // stays the page's, and a reload loads the page.
    m_offline_page_pending = true;
    m_engine.load_alternate_html(html, m_failing_address);
}

void WebViewCore::load_event(LoadEvent event, const CommittedDocument& document) {
    switch (event) {
    case LoadEvent::Started:
        m_current_load =
            std::exchange(m_offline_page_pending, false) ? LoadKind::OfflinePage : LoadKind::Page;
        if (m_current_load == LoadKind::Page) {
            m_recovery.load_started();
        }
        break;
    case LoadEvent::Redirected:
        if (m_current_load == LoadKind::Page) {
            m_recovery.load_redirected();
        }
        break;
    case LoadEvent::Committed:
        // Every committed document, the offline page included, gets its own token from the bridge.
        m_client.document_committed(m_settings.label, document);
        if (m_current_load == LoadKind::OfflinePage) {
            m_recovery.offline_page_shown();
        } else {
            m_recovery.page_committed();
        }
        break;
    case LoadEvent::Finished:
        if (m_current_load == LoadKind::Page) {
            m_recovery.load_finished();
        }
        break;
    }
    arm_timers();
}

void WebViewCore::authentication_requested() {
    m_recovery.load_answered();
    arm_timers();
}

void WebViewCore::network_changed(NetworkState state) {
    if (state == NetworkState::Available) {
        load_again(m_recovery.network_available());
    }
}

void WebViewCore::load_again(RetryAnswer answer) {
    if (answer == RetryAnswer::LoadAgain) {
        m_engine.load(m_failing_address);
    }
    arm_timers();
}

void WebViewCore::arm_timers() {
    if (auto due = m_recovery.next_retry()) {
        m_retry_timer.start_at(*due, [this] { load_again(m_recovery.retry_timer_fired()); });
    } else {
        m_retry_timer.stop();
    }
    if (auto due = m_recovery.response_due()) {
        m_response_timer.start_at(*due, [this] {
            if (m_recovery.response_timer_fired() == StallAnswer::StopLoad) {
                // The load ends as cancelled, which the recovery reads as no response.
                m_engine.stop_loading();
            }
            arm_timers();
        });
    } else {
        m_response_timer.stop();
    }
    if (auto due = m_recovery.next_probe()) {
        m_probe_timer.start_at(*due, [this] {
            if (m_recovery.probe_timer_fired() == ProbeAnswer::Probe) {
                m_engine.probe_host(m_failing_address, probe_timeout,
                                    [alive = std::weak_ptr<WebViewCore*>(m_alive)](Reachability found) {
                                        if (auto self = alive.lock()) {
                                            (*self)->load_again((*self)->m_recovery.probe_finished(found));
                                        }
                                    });
            }
            arm_timers();
        });
    } else {
        m_probe_timer.stop();
    }
    if (!m_recovery.probing()) {
        m_engine.stop_probe();
    }
}

void WebViewCore::web_process_terminated() {
    switch (m_client.web_process_crashed(m_settings.label)) {
    case CrashAction::Reload:
        m_engine.reload();
        break;
    }
}

// Keys and buttons taken before the page

KeyUse WebViewCore::key_pressed(PageKey key, ControlKey control) {
    if (m_element_full_screen && (key == PageKey::Escape || key == PageKey::F11)) {
        if (m_window_was_full_screen) {
            // The page's document leaves its full screen, from the shell's own world (the page's cannot stop
            // it); the window keeps the full screen the user gave it.
            evaluate_in_world(m_settings.bridge_world, "document.exitFullscreen().catch(() => {});");
        } else {
            // The engine leaves the page's full screen when its window leaves full screen.
            m_engine.leave_window_full_screen();
        }
        return KeyUse::Taken;
    }
    const bool reload_key = key == PageKey::F5 || (key == PageKey::R && control == ControlKey::Down);
    if (!reload_key) {
        return KeyUse::PassedOn;
    }
    if (m_unresponsive) {
        // The page cannot see the key: the shell restarts it, as its Reload button does.
        m_engine.end_web_process();
        return KeyUse::Taken;
    }
    if (m_recovery.offline()) {
        load_again(m_recovery.reload_requested());
        return KeyUse::Taken;
    }
    return KeyUse::PassedOn;
}

void WebViewCore::history_button(HistoryButtonEvent event) {
    unsigned bit = history_button_bit(event.button);
    m_pressed_extra_buttons =
        event.pressed ? (m_pressed_extra_buttons | bit) : (m_pressed_extra_buttons & ~bit);
    event.buttons = m_pressed_extra_buttons | (event.buttons & 7u);

    std::string script = history_button_script(event);
    // At once, after what the page was sent before (the batch), never batched itself.
    run_batch();
    if (event.pressed) {
        m_engine.evaluate(script, nullptr);
        return;
    }
    // After a "mouseup" the page did not cancel, the web view goes back or forward.
    m_engine.evaluate(script, [alive = std::weak_ptr<WebViewCore*>(m_alive),
                               button = event.button](Result<bool> not_cancelled) {
        auto self = alive.lock();
        if (self && not_cancelled && *not_cancelled) {
            (*self)->m_engine.go(button);
        }
    });
}

// A page that does not answer

void WebViewCore::responsiveness_changed(Responsiveness responsiveness) {
    m_unresponsive = responsiveness == Responsiveness::Unresponsive;
    offer_unresponsive_choice();
}

void WebViewCore::offer_unresponsive_choice() {
    if (!m_unresponsive) {
        m_engine.hide_unresponsive();
        return;
    }
    // A page waiting for the user's answer to one of the shell's questions (paste, leave) is not hung.
    if (m_questions_open > 0) {
        return;
    }
    m_engine.show_unresponsive(m_client.web_process_unresponsive(m_settings.label));
}

void WebViewCore::unresponsive_answered(UnresponsiveAnswer answer) {
    switch (answer) {
    case UnresponsiveAnswer::Reload:
        // Ending the web process reports it terminated, which reloads the page in a new one.
        m_engine.end_web_process();
        break;
    case UnresponsiveAnswer::Wait:
        // Asked again after a while if the page still does not answer.
        m_loop.post_after(unresponsive_wait, [alive = std::weak_ptr<WebViewCore*>(m_alive)] {
            if (auto self = alive.lock(); self && (*self)->m_unresponsive) {
                (*self)->offer_unresponsive_choice();
            }
        });
        break;
    }
}

void WebViewCore::question_opened() {
    ++m_questions_open;
}

void WebViewCore::question_closed() {
    m_questions_open = std::max(0, m_questions_open - 1);
    if (m_questions_open == 0 && m_unresponsive) {
        offer_unresponsive_choice();
    }
}

// Element full screen

FullScreenDecision WebViewCore::full_screen_entered(bool window_full_screen) {
    FullScreenDecision decision = m_client.fullscreen_requested(m_settings.label);
    switch (decision) {
    case FullScreenDecision::Allow:
        m_element_full_screen = true;
        // A window the user made full screen stays so when the page leaves its own.
        m_window_was_full_screen = window_full_screen;
        m_engine.show_menu_bar(MenuBar::Hidden);
        break;
    }
    return decision;
}

void WebViewCore::full_screen_left() {
    m_element_full_screen = false;
    m_engine.show_menu_bar(MenuBar::Shown);
    m_engine.hide_notice(); // "Press Esc to leave full screen" has done its work
}

} // namespace weft
