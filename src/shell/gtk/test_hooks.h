#pragma once

// Switches that only the end-to-end test program sets, before the application runs. The product never
// installs them: it trusts only certificates the system trusts and has no mock capture devices.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft {
class Service;
}

namespace weft::gtk {

struct TestHooks {
    struct TrustedCertificate {
        std::string host;
        std::string pem_path;
    };
    // A self-signed certificate that every network session accepts for this host.
    std::optional<TrustedCertificate> trusted_certificate;
    // The engine's fake camera and microphone, for capture tests on machines without devices.
    bool mock_capture_devices = false;
    // Scripts added to every web view's pages (top frame, at document start), after the shell's own.
    std::vector<std::string> page_scripts;
    // Test-only page services, registered after the shell's own (in this order).
    std::vector<std::function<std::unique_ptr<Service>()>> extra_services;
};

void install_test_hooks(TestHooks hooks);
const TestHooks* installed_test_hooks();

} // namespace weft::gtk
