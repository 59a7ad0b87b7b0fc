// tarnwell-bench: Tarnwell's own start-up (tarnwell::run) with what the benchmarks need. Only this
// program reads these variables:
//   TARNWELL_BENCH_REMOTE_HOST  host[:port] of the remote page (the runner's loopback server)
//   TARNWELL_BENCH_TRUST_CERT   PEM file of that server's self-signed certificate, trusted for its host
//   TARNWELL_BENCH_LOCAL_PAGE   when set, the main window loads weft://localhost/<page> from the bench
//                               pages (bench/pages) instead of the remote page
// and, each to measure one engine setting against the shell's own (docs/performance.md, "Engine settings"):
//   TARNWELL_BENCH_ACCELERATION       always | never: the hardware-acceleration policy
//   TARNWELL_BENCH_CACHE_MODEL        viewer | document-browser | web-browser
//   TARNWELL_BENCH_WEB_MEMORY_MB      the web processes' memory-pressure limit, in MB
//   TARNWELL_BENCH_NETWORK_MEMORY_MB  the network process's memory-pressure limit, in MB
//   TARNWELL_BENCH_MEMORY_POLL_S      how often those limits are checked, in seconds
//   TARNWELL_BENCH_PREFETCH_DNS       on: resolve the page's host while the window is built
//   TARNWELL_BENCH_CANVAS_ACCELERATION, TARNWELL_BENCH_PAGE_CACHE, TARNWELL_BENCH_SMOOTH_SCROLLING   on | off
// and it adds the "bench" service (echo and channel commands, granted to local pages in "main").

#include "bench_service.h"
#include "lib/run.h"
#include "shell/options.h"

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

std::optional<weft::EngineSettings::Switch> switch_seam(const char* name) {
    auto value = seam(name);
    if (!value) {
        return std::nullopt;
    }
    return *value == "on" ? weft::EngineSettings::Switch::On : weft::EngineSettings::Switch::Off;
}

std::optional<unsigned> number_seam(const char* name) {
    auto value = seam(name);
    return value ? std::optional<unsigned>(static_cast<unsigned>(std::stoul(*value))) : std::nullopt;
}

weft::EngineSettings engine_seams() {
    using weft::EngineSettings;
    EngineSettings engine;
    if (auto value = seam("TARNWELL_BENCH_ACCELERATION")) {
        engine.hardware_acceleration =
            *value == "never" ? EngineSettings::Acceleration::Never : EngineSettings::Acceleration::Always;
    }
    if (auto value = seam("TARNWELL_BENCH_CACHE_MODEL")) {
        engine.cache_model = *value == "viewer"             ? EngineSettings::CacheModel::DocumentViewer
                             : *value == "document-browser" ? EngineSettings::CacheModel::DocumentBrowser
                                                            : EngineSettings::CacheModel::WebBrowser;
    }
    engine.web_memory_limit_mb = number_seam("TARNWELL_BENCH_WEB_MEMORY_MB");
    engine.network_memory_limit_mb = number_seam("TARNWELL_BENCH_NETWORK_MEMORY_MB");
    if (auto value = seam("TARNWELL_BENCH_MEMORY_POLL_S")) {
        engine.memory_poll_seconds = std::stod(*value);
    }
    engine.prefetch_dns = switch_seam("TARNWELL_BENCH_PREFETCH_DNS");
    engine.canvas_acceleration = switch_seam("TARNWELL_BENCH_CANVAS_ACCELERATION");
    engine.page_cache = switch_seam("TARNWELL_BENCH_PAGE_CACHE");
    engine.smooth_scrolling = switch_seam("TARNWELL_BENCH_SMOOTH_SCROLLING");
    return engine;
}

} // namespace

int main() {
    tarnwell::RunOptions options;
    if (auto host = seam("TARNWELL_BENCH_REMOTE_HOST")) {
        options.remote_host = *host;
    }
    if (auto certificate = seam("TARNWELL_BENCH_TRUST_CERT")) {
        std::string host = options.remote_host.empty() ? tarnwell::built_remote_host() : options.remote_host;
        options.shell.trusted_certificate =
            weft::ShellOptions::TrustedCertificate{{host_without_port(host)}, *certificate};
    }
    options.shell.engine = engine_seams();
    options.shell.extra_services.push_back(&tarnwell_bench::make_bench_service);

    std::optional<std::string> local_page = seam("TARNWELL_BENCH_LOCAL_PAGE");
    options.adjust_definition = [local_page](weft::AppDefinition& definition) -> weft::Result<void> {
        tarnwell_bench::grant_bench_commands(definition.acl);
        if (local_page) {
            auto address = WEFT_TRY(weft::Url::parse("weft://localhost/" + *local_page));
            definition.config.app.windows.front().url = weft::PageLocation::external(std::move(address));
            definition.assets = weft::AssetTable(tarnwell_bench::page_entries);
        }
        return {};
    };
    tarnwell::run(std::move(options));
}
