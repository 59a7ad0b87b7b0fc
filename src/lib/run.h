#pragma once

// Tarnwell's start-up sequence.

#include "definition/app_definition.h"
#include "shell/builder.h"
#include "shell/options.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarnwell {

// What a program other than the product (the end-to-end test and benchmark programs) changes about the
// start-up. The product runs with none of it.
struct RunOptions {
    // The remote web host (host[:port]); the one Tarnwell is built against when empty.
    std::string remote_host;
    // Changes the application definition once it is built (on the definition's worker thread); an error
    // stops the start-up as a failed definition does.
    std::function<weft::Result<void>(weft::AppDefinition&)> adjust_definition;
    // Given to the application builder.
    weft::ShellOptions shell;
    std::function<void(weft::Builder&)> configure_builder;
};

// The remote web host Tarnwell is built against.
std::string built_remote_host();

// Starts Tarnwell. Returns only through the end of the process.
[[noreturn]] void run(RunOptions options = {});

// Writes a fatal report for the named thread to standard error.
void report_fatal(std::string_view thread_name, std::string_view message);

} // namespace tarnwell
