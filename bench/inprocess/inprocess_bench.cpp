// In-process benchmarks of the pieces every bridge request or asset request goes through: the asset lookup,
// the "ipc" scheme request reader and the fast road's call reader, the access decision, reply building and
// URL parsing.

#include "base/url.h"
#include "definition/acl/acl.h"
#include "definition/assets/assets.h"
#include "definition/assets/tarnwell_assets.h"
#include "definition/tarnwell_definition.h"
#include "shell/bridge/fast_call.h"
#include "shell/bridge/service.h"
#include "shell/bridge/wire.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace wjson = weft::json;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * 1024;

const weft::Configuration& configuration() {
    static const weft::Configuration config = [] {
        auto built = tarnwell::build_configuration("app.tarnwell.mossgate.co");
        if (!built) {
            std::fprintf(stderr, "configuration: %s\n", built.error().message.c_str());
            std::abort();
        }
        return std::move(built).value();
    }();
    return config;
}

const weft::AccessControlList& access_list() {
    static const weft::AccessControlList acl = weft::build_access_control_list();
    return acl;
}

// {"d":"xxx…"}: JSON text of exactly size bytes.
std::string json_text(std::size_t size) {
    return "{\"d\":\"" + std::string(size - 8, 'x') + "\"}";
}

std::string raw_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 31 + 7);
    }
    return bytes;
}

std::vector<std::uint8_t> raw_vector(std::size_t size) {
    std::string bytes = raw_bytes(size);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

weft::SchemeRequest scheme_request(std::string content_type, std::string body) {
    weft::SchemeRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/plugin%3Awindow%7Cset_title";
    request.headers = {
        {"Content-Type", std::move(content_type)},
        {"Weft-Callback", "3735928559"},
        {"Weft-Error", "4023233417"},
        {"Weft-Invoke-Key", "rGx?7!aQ0w.5/Zm8=D2k"},
        {"Origin", "weft://localhost"},
        {"Accept", "*/*"},
        {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)"},
    };
    request.body = std::move(body);
    return request;
}

void lookup_asset(benchmark::State& state, const char* path) {
    weft::AssetTable table = tarnwell::embedded_assets();
    const weft::Configuration& config = configuration();
    for (auto _ : state) {
        auto asset = weft::lookup_asset(table, config, path);
        if (!asset) {
            state.SkipWithError("the lookup failed");
            return;
        }
        benchmark::DoNotOptimize(asset);
    }
}
BENCHMARK_CAPTURE(lookup_asset, index_html, "/index.html");
BENCHMARK_CAPTURE(lookup_asset, empty_path, "");
BENCHMARK_CAPTURE(lookup_asset, fallback_chain, "/a/b/c");
BENCHMARK_CAPTURE(lookup_asset, escaped_slash, "%2Findex.html");

// The reader takes its request by value and the bridge moves the request in (the scheme handler reads the
// body straight into it), so each timed call gets a request of its own, made while the clock is stopped,
// and what it returns is kept until the clock stops again: a row times the reader alone, neither a copy of
// the body nor its freeing. A byte body the reader moved out is moved back into a new request (copying
// 1 MiB per call, even untimed, would make the run take minutes).
constexpr std::size_t requests_per_pause = 32;

void refill_requests(const weft::SchemeRequest& model, std::vector<weft::SchemeRequest>& waiting,
                     std::vector<weft::BridgeRequest>& read_requests) {
    for (std::size_t i = 0; i < requests_per_pause; ++i) {
        weft::SchemeRequest request{model.method, model.uri, model.headers, {}};
        auto* moved_out =
            i < read_requests.size() ? std::get_if<weft::Bytes>(&read_requests[i].body) : nullptr;
        if (moved_out != nullptr && !moved_out->empty()) {
            request.body = moved_out->take_string();
        } else {
            request.body = model.body;
        }
        waiting.push_back(std::move(request));
    }
    read_requests.clear();
}

void read_scheme_request(benchmark::State& state, const char* type, bool json, std::size_t size) {
    const weft::SchemeRequest request = scheme_request(type, json ? json_text(size) : raw_bytes(size));
    std::vector<weft::SchemeRequest> waiting;
    std::vector<weft::BridgeRequest> read_requests;
    read_requests.reserve(requests_per_pause);
    for (auto _ : state) {
        if (waiting.empty()) {
            state.PauseTiming();
            refill_requests(request, waiting, read_requests);
            state.ResumeTiming();
        }
        auto read = weft::read_scheme_request(std::move(waiting.back()));
        waiting.pop_back();
        if (!read) {
            state.SkipWithError(read.error().message.c_str());
            return;
        }
        read_requests.push_back(std::move(read).value());
    }
    if (json) { // a byte body is moved, not read: its size is no rate
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    }
}
BENCHMARK_CAPTURE(read_scheme_request, json_64B, "application/json", true, 64);
BENCHMARK_CAPTURE(read_scheme_request, json_1KiB, "application/json", true, kib);
BENCHMARK_CAPTURE(read_scheme_request, json_1MiB, "application/json", true, mib);
BENCHMARK_CAPTURE(read_scheme_request, raw_1KiB, "application/octet-stream", false, kib);
BENCHMARK_CAPTURE(read_scheme_request, raw_1MiB, "application/octet-stream", false, mib);

// The fast road's reading of one call, as the bridge does it: the call's text (its header line, then a JSON
// body inline) and block (a byte body) read into its envelope, then straight into the bridge's request with
// the scheme reader's field checks. The block here is a plain buffer: mapping the memory file the call came
// with is not timed.
void read_fast_call(benchmark::State& state, bool json, std::size_t size) {
    std::string text =
        "{\"cmd\":\"plugin:window|set_title\",\"callback\":\"3735928559\",\"error\":\"4023233417\","
        "\"contentType\":\"";
    text += json ? "application/json" : "application/octet-stream";
    text += "\",\"headers\":[],\"key\":\"rGx?7!aQ0w.5/Zm8=D2k\",\"address\":\"weft://localhost\","
            "\"token\":\"9f86d081884c7d65\"}\n";
    if (json) {
        text += json_text(size);
    }
    const weft::Bytes block = json ? weft::Bytes() : weft::Bytes(raw_vector(size));
    std::vector<weft::BridgeRequest> read_requests;
    read_requests.reserve(requests_per_pause);
    for (auto _ : state) {
        if (read_requests.size() == requests_per_pause) {
            state.PauseTiming();
            read_requests.clear();
            state.ResumeTiming();
        }
        auto envelope = weft::read_fast_envelope(text, block.span());
        if (!envelope) {
            state.SkipWithError(envelope.error().message.c_str());
            return;
        }
        auto read = weft::read_fast_request(std::move(envelope).value(), block);
        if (!read) {
            state.SkipWithError(read.error().message.c_str());
            return;
        }
        read_requests.push_back(std::move(read).value());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(read_fast_call, json_64B, true, 64);
BENCHMARK_CAPTURE(read_fast_call, json_1KiB, true, kib);
BENCHMARK_CAPTURE(read_fast_call, raw_1KiB, false, kib);
BENCHMARK_CAPTURE(read_fast_call, raw_1MiB, false, mib);

weft::RequestOrigin local_origin() {
    return weft::RequestOrigin{weft::RequestOrigin::Local{}};
}

weft::RequestOrigin remote_origin() {
    auto url = weft::Url::parse("https://app.tarnwell.mossgate.co/?v=2");
    return weft::RequestOrigin{weft::RequestOrigin::Remote{std::move(url).value()}};
}

void resolve_grants(benchmark::State& state, const char* command, bool local) {
    const weft::AccessControlList& acl = access_list();
    weft::RequestOrigin origin = local ? local_origin() : remote_origin();
    for (auto _ : state) {
        auto grants = weft::resolve_grants(acl, command, "main", "main", origin);
        benchmark::DoNotOptimize(grants);
    }
}
BENCHMARK_CAPTURE(resolve_grants, local_granted, "plugin:window|set_title", true);
BENCHMARK_CAPTURE(resolve_grants, local_unknown_command, "plugin:window|no_such_command", true);
BENCHMARK_CAPTURE(resolve_grants, remote_refused, "plugin:window|set_title", false);

void decide_request(benchmark::State& state, const char* command, bool local) {
    const weft::AccessControlList& acl = access_list();
    weft::RequestOrigin origin = local ? local_origin() : remote_origin();
    for (auto _ : state) {
        auto decision = weft::decide_request(acl, command, "main", "main", origin);
        benchmark::DoNotOptimize(decision);
    }
}
BENCHMARK_CAPTURE(decide_request, local_granted, "plugin:window|set_title", true);
BENCHMARK_CAPTURE(decide_request, local_app_command, "bench_echo", true);
BENCHMARK_CAPTURE(decide_request, remote_refused, "plugin:window|set_title", false);
BENCHMARK_CAPTURE(decide_request, channel_fetch, "plugin:__WEFT_CHANNEL__|fetch", false);

void classify_origin(benchmark::State& state, const char* address) {
    const weft::Configuration& config = configuration();
    const std::set<std::string> schemes;
    auto url = weft::Url::parse(address);
    for (auto _ : state) {
        auto origin = weft::classify_origin(url.value(), config, schemes);
        benchmark::DoNotOptimize(origin);
    }
}
BENCHMARK_CAPTURE(classify_origin, local, "weft://localhost");
BENCHMARK_CAPTURE(classify_origin, remote, "https://app.tarnwell.mossgate.co");

// A reply as a service makes it: JSON from the service's value, serialized and checked (finite numbers,
// valid UTF-8) on every call; raw bytes handed over in a buffer of their own.
weft::BridgeReply make_reply(bool json, const wjson::value& value, const std::vector<std::uint8_t>& bytes) {
    return json ? weft::BridgeReply::ok_json(value) : weft::BridgeReply::ok_raw(bytes);
}

wjson::value json_value(std::size_t size) {
    wjson::object object;
    object["d"] = std::string(size - 8, 'x');
    return wjson::value(std::move(object));
}

void reply_response(benchmark::State& state, bool json, std::size_t size) {
    const wjson::value value = json ? json_value(size) : wjson::value();
    const std::vector<std::uint8_t> bytes = json ? std::vector<std::uint8_t>() : raw_vector(size);
    for (auto _ : state) {
        auto response = weft::reply_response(make_reply(json, value, bytes));
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(reply_response, json_1KiB, true, kib);
BENCHMARK_CAPTURE(reply_response, json_1MiB, true, mib);
BENCHMARK_CAPTURE(reply_response, raw_1KiB, false, kib);
BENCHMARK_CAPTURE(reply_response, raw_1MiB, false, mib);

// The script road: the answer to a script message, JSON as script source below the JSON.parse threshold
// and as a JSON.parse string literal above it; raw bytes as a JSON array of numbers.
void reply_script(benchmark::State& state, bool json, std::size_t size) {
    const wjson::value value = json ? json_value(size) : wjson::value();
    const std::vector<std::uint8_t> bytes =
        json ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(size, 0xAB);
    for (auto _ : state) {
        auto script = weft::reply_script(17, 18, make_reply(json, value, bytes));
        benchmark::DoNotOptimize(script);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(reply_script, json_1KiB, true, kib);
BENCHMARK_CAPTURE(reply_script, json_1MiB, true, mib);
BENCHMARK_CAPTURE(reply_script, raw_1KiB, false, kib);
BENCHMARK_CAPTURE(reply_script, raw_1MiB, false, mib);

void url_parse(benchmark::State& state, const char* input) {
    for (auto _ : state) {
        auto url = weft::Url::parse(input);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK_CAPTURE(url_parse, remote_page, "https://app.tarnwell.mossgate.co/?v=2");
BENCHMARK_CAPTURE(url_parse, ipc_command, "ipc://localhost/plugin%3Awindow%7Cset_title");
BENCHMARK_CAPTURE(url_parse, local_origin, "weft://localhost");
BENCHMARK_CAPTURE(url_parse, long_query, "https://example.com:8443/a/b/../c/./d?q=1&r=%41%42&s=t#frag");
BENCHMARK_CAPTURE(url_parse, idna_host, "https://xn--bcher-kva.example/b%C3%BCcher?q=\xC3\xA4");
BENCHMARK_CAPTURE(url_parse, ipv6_host, "http://[2001:db8::1]:8080/path");

} // namespace

BENCHMARK_MAIN();
