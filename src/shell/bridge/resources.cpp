#include "shell/bridge/resources.h"

#include <limits>

namespace weft {

Result<ResourceId> ResourceTable::add(const ResourceOwner& owner, std::shared_ptr<Resource> resource) {
    std::uint64_t next = m_next_id.fetch_add(1, std::memory_order_relaxed);
    if (next > std::numeric_limits<ResourceId>::max()) {
        return make_error("no resource id is left");
    }
    auto id = static_cast<ResourceId>(next);
    std::lock_guard lock(m_mutex);
    switch (owner.kind) {
    case ResourceOwner::Kind::App:
        m_app.emplace(id, std::move(resource));
        break;
    case ResourceOwner::Kind::Window:
        m_windows[owner.label].emplace(id, std::move(resource));
        break;
    case ResourceOwner::Kind::Webview:
        m_webviews[owner.label].emplace(id, std::move(resource));
        break;
    }
    return id;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id, std::string_view webview_label,
                                              std::string_view window_label) const {
    std::lock_guard lock(m_mutex);
    auto in = [id](const Entries& entries) -> std::shared_ptr<Resource> {
        auto found = entries.find(id);
        return found == entries.end() ? nullptr : found->second;
    };
    if (auto webview = m_webviews.find(webview_label); webview != m_webviews.end()) {
        if (auto resource = in(webview->second)) {
            return resource;
        }
    }
    if (auto window = m_windows.find(window_label); window != m_windows.end()) {
        if (auto resource = in(window->second)) {
            return resource;
        }
    }
    return in(m_app);
}

Result<void> ResourceTable::close(ResourceId id, std::string_view webview_label,
                                  std::string_view window_label) {
    std::shared_ptr<Resource> released;
    {
        std::lock_guard lock(m_mutex);
        auto take = [&](Entries& entries) {
            auto found = entries.find(id);
            if (found == entries.end()) {
                return false;
            }
            released = std::move(found->second);
            entries.erase(found);
            return true;
        };
        bool taken = false;
        if (auto webview = m_webviews.find(webview_label); webview != m_webviews.end()) {
            taken = take(webview->second);
        }
        if (!taken) {
            if (auto window = m_windows.find(window_label); window != m_windows.end()) {
                taken = take(window->second);
            }
        }
        if (!taken) {
            taken = take(m_app);
        }
        if (!taken) {
            return make_error("resource id " + std::to_string(id) + " not found");
        }
    }
    released.reset(); // released outside the lock
    return {};
}

void ResourceTable::release_window(std::string_view label) {
    Entries released;
    {
        std::lock_guard lock(m_mutex);
        if (auto window = m_windows.find(label); window != m_windows.end()) {
            released = std::move(window->second);
            m_windows.erase(window);
        }
    }
}

void ResourceTable::release_webview(std::string_view label) {
    Entries released;
    {
        std::lock_guard lock(m_mutex);
        if (auto webview = m_webviews.find(label); webview != m_webviews.end()) {
            released = std::move(webview->second);
            m_webviews.erase(webview);
        }
    }
}

void ResourceTable::release_all() {
    Entries app;
    std::map<std::string, Entries, std::less<>> windows;
    std::map<std::string, Entries, std::less<>> webviews;
    {
        std::lock_guard lock(m_mutex);
        app = std::move(m_app);
        windows = std::move(m_windows);
        webviews = std::move(m_webviews);
        m_app.clear();
        m_windows.clear();
        m_webviews.clear();
    }
    app.clear();
    windows.clear();
    webviews.clear();
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(m_mutex);
    std::size_t count = m_app.size();
    for (const auto& [label, entries] : m_windows) {
        count += entries.size();
    }
    for (const auto& [label, entries] : m_webviews) {
        count += entries.size();
    }
    return count;
}

namespace {

class ResourcesService final : public Service {
public:
    explicit ResourcesService(ResourceTable& table) : m_table(table) {}

    std::string_view name() const override { return "resources"; }

    Claim handle(Invocation& invocation) override { return dispatch(m_commands, invocation); }

    void cleanup() override { m_table.release_all(); }

private:
    Result<json::value> close(const Invocation& invocation) {
        ResourceId rid = WEFT_TRY(u32_argument(invocation, "rid"));
        return null_result(m_table.close(rid, invocation.webview_label, invocation.window_label));
    }

    ResourceTable& m_table;
    const CommandHandlers m_commands{
        {"close", answering([this](const Invocation& invocation) { return close(invocation); })},
    };
};

} // namespace

std::unique_ptr<Service> make_resources_service(ResourceTable& table) {
    return std::make_unique<ResourcesService>(table);
}

} // namespace weft
