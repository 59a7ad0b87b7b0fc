#include "shell/host.h"

#include <algorithm>
#include <cctype>

namespace weft {

// Out of line: inlined into its callers, the moved-from container's destructor made GCC 12 warn of a
// free of non-heap memory that cannot happen.
template <typename Owned>
void Bytes::own(Owned owned) {
    if (owned.empty()) {
        return;
    }
    auto kept = std::make_shared<Owned>(std::move(owned));
    m_data = reinterpret_cast<const std::uint8_t*>(kept->data());
    m_size = kept->size();
    if constexpr (std::is_same_v<Owned, std::string>) {
        m_string = kept.get();
    }
    m_keeper = std::move(kept);
}

Bytes::Bytes(std::string owned) {
    own(std::move(owned));
}

Bytes::Bytes(std::vector<std::uint8_t> owned) {
    own(std::move(owned));
}

const std::string* SchemeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &value;
        }
    }
    return nullptr;
}

void run_on_main(MainLoop& main_loop, std::function<void()> task) {
    if (main_loop.on_main_thread()) {
        task();
    } else {
        main_loop.post(std::move(task));
    }
}

} // namespace weft
