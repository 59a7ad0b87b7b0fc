#include "shell/bridge/placeholder_service.h"

#include "shell/bridge/page_scripts.h"

namespace weft {

namespace {

class PlaceholderService final : public Service {
public:
    PlaceholderService(std::string name, std::optional<std::string> page_script)
        : m_name(std::move(name)), m_page_script(std::move(page_script)) {}

    std::string_view name() const override { return m_name; }
    std::optional<std::string> page_script() const override { return m_page_script; }
    Claim handle(Invocation&) override { return Claim::NotClaimed; }

private:
    std::string m_name;
    std::optional<std::string> m_page_script;
};

} // namespace

std::unique_ptr<Service> make_placeholder_service(std::string name, std::optional<std::string> page_script) {
    return std::make_unique<PlaceholderService>(std::move(name), std::move(page_script));
}

std::unique_ptr<Service> make_window_placeholder_service() {
    return make_placeholder_service("window", std::string(drag_region_script()));
}

std::unique_ptr<Service> make_webview_placeholder_service() {
    return make_placeholder_service("webview", std::string(print_script()));
}

} // namespace weft
