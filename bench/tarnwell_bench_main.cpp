// tarnwell-bench: Tarnwell's own start-up (tarnwell::run_with) with what the benchmarks need. Only this
// program reads these variables:
//   TARNWELL_BENCH_REMOTE_HOST  host[:port] of the remote page (the runner's loopback server)
//   TARNWELL_BENCH_TRUST_CERT   PEM file of that server's self-signed certificate, trusted for its host
//   TARNWELL_BENCH_LOCAL_PAGE   when set, the main window loads weft://localhost/<page> from the bench
//                               pages (bench/pages) instead of the remote page
// and it adds the "bench" service (echo and channel commands, granted to local pages in "main").

#include "bench_service.h"
#include "lib/run.h"
#include "shell/gtk/test_hooks.h"

#include <cstdlib>
#include <optional>
#include <span>
#include <string>

namespace tarnwell_bench {
extern const std::span<const weft::AssetTable::Entry> page_entries;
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
    if (auto host = seam("TARNWELL_BENCH_REMOTE_HOST")) {
        seams.remote_host = *host;
    }

    weft::gtk::TestHooks hooks;
    if (auto certificate = seam("TARNWELL_BENCH_TRUST_CERT")) {
        hooks.trusted_certificate =
            weft::gtk::TestHooks::TrustedCertificate{host_without_port(seams.remote_host), *certificate};
    }
    hooks.extra_services.push_back(&tarnwell_bench::make_bench_service);
    weft::gtk::install_test_hooks(std::move(hooks));

    std::optional<std::string> local_page = seam("TARNWELL_BENCH_LOCAL_PAGE");
    seams.build_definition = [local_page, build = std::move(seams.build_definition)](
                                 std::string_view remote_host) -> weft::Result<weft::AppDefinition> {
        auto definition = build(remote_host);
        if (!definition) {
            return definition;
        }
        tarnwell_bench::grant_bench_commands(definition->acl);
        if (local_page) {
            auto address = weft::Url::parse("weft://localhost/" + *local_page);
            if (!address) {
                return address.error();
            }
            definition->config.app.windows.front().url =
                weft::PageLocation::external(std::move(address).value());
            definition->assets = weft::AssetTable(tarnwell_bench::page_entries);
        }
        return definition;
    };
    tarnwell::run_with(std::move(seams));
}
