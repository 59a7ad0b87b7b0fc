/*
 * Creates a builder around a fresh invoke key; its chainable setters replace defaults that run
 * hands to the Application.
 */
#include "shell/builder.h"

#include "shell/invoke_key.h"

namespace weft {

Result<Builder> Builder::create_default() {
    return Builder(WEFT_TRY(make_invoke_key()));
}

Builder& Builder::setup(SetupHook hook) {
    // The hook must not be empty: setup_step calls it unchecked.
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::options(ShellOptions options) {
    m_options = std::move(options);
    return *this;
}

Builder& Builder::on_event(EventCallback callback) {
    m_on_event = std::move(callback);
    return *this;
}

} // namespace weft
