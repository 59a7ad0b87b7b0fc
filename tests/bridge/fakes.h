#pragma once

// Stand-ins for the platform backend: a main loop that runs posted tasks when asked, and web views that
// record the scripts evaluated in them.

#include "definition/app_definition.h"
#include "shell/bridge/path_service.h"
#include "shell/host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace weft::testing {

// Base directories with fixed answers; the others are unknown. The working directory is /work/here.
class FixedDirectories final : public DirectoryResolver {
public:
    FixedDirectories() = default;
    explicit FixedDirectories(std::map<BaseDirectory, std::string> known) : m_known(std::move(known)) {}
    Result<std::string> resolve(BaseDirectory directory) const override {
        auto found = m_known.find(directory);
        if (found == m_known.end()) {
            return make_error("the " + std::string(base_directory_name(directory)) + " directory is unknown");
        }
        return found->second;
    }
    Result<std::string> current_directory() const override { return std::string("/work/here"); }

private:
    std::map<BaseDirectory, std::string> m_known;
};

class FakeMainLoop final : public MainLoop {
public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_posted.notify_all();
    }

    // Delayed tasks wait until run_delayed(), or until advance() moves the loop's clock past their time.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(m_mutex);
        m_delayed.push_back({m_now + delay, std::move(task)});
    }
    std::chrono::steady_clock::time_point now() const override { return m_now; }
    // Runs the delayed tasks posted so far, as if their time had come; returns how many ran.
    std::size_t run_delayed() {
        std::deque<Delayed> due;
        {
            std::lock_guard lock(m_mutex);
            due.swap(m_delayed);
        }
        for (auto& task : due) {
            task.task();
        }
        return due.size();
    }
    // Moves the clock on by step, running each delayed task when its time comes (in the order of their
    // times) and the tasks posted meanwhile.
    void advance(std::chrono::milliseconds step) {
        const auto until = m_now + step;
        for (;;) {
            run_pending();
            std::optional<Delayed> next;
            {
                std::lock_guard lock(m_mutex);
                auto first =
                    std::min_element(m_delayed.begin(), m_delayed.end(),
                                     [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
                if (first == m_delayed.end() || first->due > until) {
                    break;
                }
                next = std::move(*first);
                m_delayed.erase(first);
            }
            m_now = std::max(m_now, next->due);
            next->task();
        }
        m_now = until;
    }

    // Blocks until a task has been posted (from another thread).
    void wait_for_task() {
        std::unique_lock lock(m_mutex);
        m_posted.wait(lock, [this] { return !m_tasks.empty(); });
    }
    bool on_main_thread() const override { return true; }

    // Runs posted tasks (and the tasks they post) until none is left; returns how many ran.
    std::size_t run_pending() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(m_mutex);
                if (m_tasks.empty()) {
                    return ran;
                }
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
            ++ran;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::function<void()> task;
    };
    std::deque<Delayed> m_delayed;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
};

class FakeWebView final : public WebViewHost {
public:
    FakeWebView(std::string label, std::string window_label)
        : m_label(std::move(label)), m_window_label(std::move(window_label)) {}

    const std::string& label() const override { return m_label; }
    const std::string& window_label() const override { return m_window_label; }
    void evaluate_script(const std::string& script, std::function<void(Result<void>)> done) override {
        scripts.push_back(script);
        if (done) {
            done(Result<void>());
        }
    }

    std::vector<std::string> scripts;

private:
    std::string m_label;
    std::string m_window_label;
};

class FakeDirectory final : public WebViewDirectory {
public:
    FakeWebView& add(std::string label, std::string window_label) {
        auto webview = std::make_unique<FakeWebView>(label, std::move(window_label));
        FakeWebView& added = *webview;
        m_webviews[std::move(label)] = std::move(webview);
        return added;
    }
    void remove(const std::string& label) { m_webviews.erase(label); }

    WebViewHost* find_webview(const std::string& label) override {
        auto found = m_webviews.find(label);
        return found == m_webviews.end() ? nullptr : found->second.get();
    }
    std::vector<WebViewHost*> all_webviews() override {
        std::vector<WebViewHost*> all;
        for (auto& [label, webview] : m_webviews) {
            all.push_back(webview.get());
        }
        return all;
    }

private:
    std::map<std::string, std::unique_ptr<FakeWebView>> m_webviews;
};

// The application definition as this program builds it, as far as the bridge reads it: the default
// configuration (base address "weft://localhost"), version 0.1.0 and the program's access-control list.
inline AppDefinition test_definition() {
    Configuration config;
    config.product_name = "Tarnwell";
    config.version = "0.1.0";
    config.identifier = "co.mossgate.tarnwell";
    return AppDefinition{
        .config = std::move(config),
        .package = PackageDescription{.name = "tarnwell",
                                      .version = SemanticVersion{0, 1, 0, {}, {}},
                                      .authors = "",
                                      .description = "",
                                      .package_name = "tarnwell"},
        .default_window_icon = std::nullopt,
        .app_icon = std::nullopt,
        .assets = AssetTable({}),
        .acl = build_access_control_list(),
    };
}

} // namespace weft::testing
