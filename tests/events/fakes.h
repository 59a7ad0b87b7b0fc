#pragma once

// Test doubles for the platform side of page events: a main loop that runs posted tasks on demand and web
// views that record (or run) the scripts evaluated in them.

#include "shell/bridge/service.h"
#include "shell/host.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace weft::testing {

class FakeMainLoop final : public MainLoop {
public:
    void post(std::function<void()> task) override { m_tasks.push_back(std::move(task)); }
    bool on_main_thread() const override { return true; }

    void run_all() {
        while (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            task();
        }
    }
    std::size_t pending() const { return m_tasks.size(); }

private:
    std::deque<std::function<void()>> m_tasks;
};

enum class Evaluation { Succeeds, Fails };

class FakeWebView : public WebViewHost {
public:
    FakeWebView(std::string label, std::string window_label)
        : m_label(std::move(label)), m_window_label(std::move(window_label)) {}

    const std::string& label() const override { return m_label; }
    const std::string& window_label() const override { return m_window_label; }

    void evaluate_script(const std::string& script, std::function<void(Result<void>)> done) override {
        scripts.push_back(script);
        Result<void> outcome = run(script);
        if (done) {
            done(std::move(outcome));
        }
    }

    std::vector<std::string> scripts;
    Evaluation evaluation = Evaluation::Succeeds;

protected:
    virtual Result<void> run(const std::string&) {
        if (evaluation == Evaluation::Fails) {
            return make_error("ReferenceError: the page is gone");
        }
        return {};
    }

private:
    std::string m_label;
    std::string m_window_label;
};

class FakeDirectory final : public WebViewDirectory {
public:
    template <typename View = FakeWebView, typename... Args>
    View& add(Args&&... args) {
        auto view = std::make_unique<View>(std::forward<Args>(args)...);
        View& ref = *view;
        m_views[ref.label()] = std::move(view);
        return ref;
    }
    void remove(const std::string& label) { m_views.erase(label); }

    WebViewHost* find_webview(const std::string& label) override {
        auto found = m_views.find(label);
        return found == m_views.end() ? nullptr : found->second.get();
    }
    std::vector<WebViewHost*> all_webviews() override {
        std::vector<WebViewHost*> out;
        for (auto& [label, view] : m_views) {
            out.push_back(view.get());
        }
        return out;
    }

private:
    std::map<std::string, std::unique_ptr<FakeWebView>> m_views;
};

// Sends one command to a service as the bridge would and keeps the answer.
struct Call {
    std::shared_ptr<std::optional<BridgeReply>> reply = std::make_shared<std::optional<BridgeReply>>();
    Claim claim = Claim::NotClaimed;
};

inline Call invoke(Service& service, const std::string& command, Body body, const std::string& webview_label,
                   const std::string& window_label) {
    Call call;
    Invocation invocation{.command = command,
                          .body = std::move(body),
                          .headers = {},
                          .webview_label = webview_label,
                          .window_label = window_label,
                          .grants = {},
                          .answer =
                              Answer([slot = call.reply](BridgeReply reply) { *slot = std::move(reply); }),
                          .page = nullptr};
    call.claim = service.handle(invocation);
    return call;
}

} // namespace weft::testing
