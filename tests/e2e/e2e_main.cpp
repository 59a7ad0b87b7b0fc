// tarnwell-e2e: Tarnwell's own start-up, with the seams the end-to-end tests need. Only this test program
// reads them, from the environment:
//   TARNWELL_E2E_REMOTE_HOST   host[:port] of the remote page (the tests' loopback server)
//   TARNWELL_E2E_TRUST_CERT    PEM file of the test server's self-signed certificate, trusted for that host
//   TARNWELL_E2E_FAIL_DEFINITION  when set, building the application definition fails
//   TARNWELL_E2E_LOCAL_PAGE    when set, the main window loads weft://localhost/<page> from the tests' own
//                              asset table instead of the remote page
//   TARNWELL_E2E_MOCK_CAPTURE  when set, the engine's fake camera and microphone stand in for devices
//   TARNWELL_E2E_WINDOW_LABEL  the main window's label (to make window creation fail)
//   TARNWELL_E2E_SECOND_WINDOW when set, a copy of the main window's record follows it

#include "lib/run.h"
#include "shell/gtk/test_hooks.h"

#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace tarnwell_e2e {
extern const std::span<const weft::AssetTable::Entry> local_asset_entries;
}

namespace {

std::optional<std::string> seam(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string host_without_port(const std::string& host) {
    auto colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

} // namespace

int main() {
    tarnwell::StartupSeams seams = tarnwell::default_startup();
    if (auto host = seam("TARNWELL_E2E_REMOTE_HOST")) {
        seams.remote_host = *host;
    }

    weft::gtk::TestHooks hooks;
    if (auto certificate = seam("TARNWELL_E2E_TRUST_CERT")) {
        hooks.trusted_certificate =
            weft::gtk::TestHooks::TrustedCertificate{host_without_port(seams.remote_host), *certificate};
    }
    hooks.mock_capture_devices = seam("TARNWELL_E2E_MOCK_CAPTURE").has_value();
    weft::gtk::install_test_hooks(std::move(hooks));

    bool fail = seam("TARNWELL_E2E_FAIL_DEFINITION").has_value();
    std::optional<std::string> local_page = seam("TARNWELL_E2E_LOCAL_PAGE");
    std::optional<std::string> window_label = seam("TARNWELL_E2E_WINDOW_LABEL");
    bool second_window = seam("TARNWELL_E2E_SECOND_WINDOW").has_value();
    seams.build_definition = [fail, local_page, window_label, second_window,
                              build = std::move(seams.build_definition)](
                                 std::string_view remote_host) -> weft::Result<weft::AppDefinition> {
        if (fail) {
            return weft::make_error("the end-to-end test made the definition build fail");
        }
        auto definition = build(remote_host);
        if (definition && local_page) {
            auto address = weft::Url::parse("weft://localhost/" + *local_page);
            if (!address) {
                return address.error();
            }
            definition->config.app.windows.front().url =
                weft::PageLocation::external(std::move(address).value());
            definition->assets = weft::AssetTable(tarnwell_e2e::local_asset_entries);
        }
        if (definition && window_label) {
            definition->config.app.windows.front().label = *window_label;
        }
        if (definition && second_window) {
            definition->config.app.windows.push_back(definition->config.app.windows.front());
        }
        return definition;
    };
    tarnwell::run_with(std::move(seams));
}
