#pragma once

// What a program other than the product (the end-to-end test program, the benchmark program) may give the
// application builder. The product gives none of it: it trusts only the certificates the system trusts, uses
// real capture devices, injects only the shell's own page scripts and registers only the shell's services.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft {

class Service;

// Whether bridge calls may take the platform's fast road (the product: yes), or the "ipc" scheme alone (a
// test of that road).
enum class BridgeRoads {
    FastRoadFirst,
    SchemeOnly,
};

enum class CaptureDevices {
    System, // the machine's own cameras and microphones
    Mock,   // the engine's fake camera and microphone (for machines without devices)
};

// Engine settings the benchmark program changes one at a time to measure them (docs/performance.md, "Engine
// settings"). Each one left unset keeps the shell's own choice, which is what the product runs.
struct EngineSettings {
    enum class Acceleration { Always, Never };
    enum class CacheModel { DocumentViewer, DocumentBrowser, WebBrowser };
    enum class Switch { Off, On };
    std::optional<Acceleration> hardware_acceleration;
    std::optional<CacheModel> cache_model;
    // The memory-pressure watch of the web processes and of the network process: the limit in MB and how
    // often it is checked, in seconds.
    std::optional<unsigned> web_memory_limit_mb;
    std::optional<unsigned> network_memory_limit_mb;
    std::optional<double> memory_poll_seconds;
    // Resolves the first page's host while the window is being built.
    std::optional<Switch> prefetch_dns;
    std::optional<Switch> canvas_acceleration;
    std::optional<Switch> page_cache;
    std::optional<Switch> smooth_scrolling;
};

struct ShellOptions {
    struct TrustedCertificate {
        std::vector<std::string> hosts;
        std::string pem_path;
    };
    // A self-signed certificate that every network session accepts for these hosts.
    std::optional<TrustedCertificate> trusted_certificate;
    CaptureDevices capture_devices = CaptureDevices::System;
    BridgeRoads bridge_roads = BridgeRoads::FastRoadFirst;
    // Scripts added to every web view's pages (top frame, at document start), after the shell's own.
    std::vector<std::string> page_scripts;
    // The folder the web processes load their extensions from, instead of the one that holds the shell's own
    // (a test puts a hostile extension beside the shell's there).
    std::optional<std::string> web_extensions_dir;
    // Told the text of every notice the shell shows in a window (notices.h), after the window has it.
    std::function<void(const std::string& text)> notice_shown;
    // How long a main-frame load waits for its response before the shell stops it and shows its offline page,
    // instead of the product's default_response_timeout (shell/lifecycle/offline.h).
    std::optional<std::chrono::milliseconds> response_timeout;
    // Page services registered after the shell's own, in this order.
    std::vector<std::function<std::unique_ptr<Service>()>> extra_services;
    EngineSettings engine;
};

} // namespace weft
