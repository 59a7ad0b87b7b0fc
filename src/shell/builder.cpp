#include "shell/builder.h"

#include "shell/invoke_key.h"

namespace weft {

Result<Builder> Builder::create_default() {
    auto key = make_invoke_key();
    if (!key) {
        return std::move(key).error();
    }
    return Builder(std::move(key).value());
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::on_event(EventCallback callback) {
    m_on_event = std::move(callback);
    return *this;
}

} // namespace weft
