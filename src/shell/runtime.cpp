#include "shell/runtime.h"

#include <algorithm>

namespace weft {

AsyncRuntime::AsyncRuntime(std::size_t threads) {
    if (threads == 0) {
        threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { worker(); });
    }
}

AsyncRuntime::~AsyncRuntime() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void AsyncRuntime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void AsyncRuntime::worker() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

} // namespace weft
