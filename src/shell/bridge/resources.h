#pragma once

// Resources that pages hold by id (images, menus and the like), owned by the application, a window or a
// web view, and released by the page ("plugin:resources|close") or at exit.

#include "base/result.h"
#include "shell/bridge/service.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// A page-held resource; destroying the last reference releases it.
class Resource {
public:
    virtual ~Resource() = default;
};

// An image held by a page: 8-bit straight-alpha RGBA pixels, rows top to bottom.
struct ImageResource final : Resource {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using ResourceId = std::uint32_t;

struct ResourceOwner {
    enum class Kind { App, Window, Webview };
    Kind kind = Kind::App;
    std::string label; // the window or web view label; empty for the application

    static ResourceOwner app() { return {Kind::App, {}}; }
    static ResourceOwner window(std::string label) { return {Kind::Window, std::move(label)}; }
    static ResourceOwner webview(std::string label) { return {Kind::Webview, std::move(label)}; }
};

// Thread-safe. Ids come from one counter and are never reused. Resources are released outside the lock.
class ResourceTable {
public:
    // Adds a resource; fails with "no resource id is left" once all 2^32 ids have been used.
    Result<ResourceId> add(const ResourceOwner& owner, std::shared_ptr<Resource> resource);

    // The resource with this id as the requesting page sees it: its web view's resources first, then its
    // window's, then the application's.
    std::shared_ptr<Resource> find(ResourceId id, std::string_view webview_label,
                                   std::string_view window_label) const;

    // Removes the resource found as find() finds it; "resource id <id> not found" when there is none.
    Result<void> close(ResourceId id, std::string_view webview_label, std::string_view window_label);

    // Releases what one window or one web view holds (when it is destroyed).
    void release_window(std::string_view label);
    void release_webview(std::string_view label);

    // Releases everything: the application's resources first, then each window's, then each web view's.
    void release_all();

    std::size_t size() const;

private:
    using Entries = std::map<ResourceId, std::shared_ptr<Resource>>;

    mutable std::mutex m_mutex;
    Entries m_app;
    std::map<std::string, Entries, std::less<>> m_windows;
    std::map<std::string, Entries, std::less<>> m_webviews;
    std::atomic<std::uint64_t> m_next_id{1};
};

// The service "resources" with its command "close" (argument `rid`, the resource id; answers null).
std::unique_ptr<Service> make_resources_service(ResourceTable& table);

} // namespace weft
