#pragma once

// Tarnwell's start-up sequence.

#include "definition/app_definition.h"
#include "shell/builder.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarnwell {

// Starts Tarnwell. Returns only through the end of the process.
[[noreturn]] void run();

// What run() uses, replaceable by test programs (the product never changes them).
struct StartupSeams {
    std::string remote_host;
    std::function<weft::Result<weft::AppDefinition>(std::string_view remote_host)> build_definition;
    std::function<void(weft::Builder&)> configure_builder;
};

StartupSeams default_startup();
[[noreturn]] void run_with(StartupSeams seams);

// Writes a fatal report for the named thread to standard error.
void report_fatal(std::string_view thread_name, std::string_view message);

} // namespace tarnwell
