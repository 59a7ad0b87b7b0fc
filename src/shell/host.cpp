#include "shell/host.h"

#include <algorithm>
#include <cctype>

namespace weft {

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
