#include "lib/run.h"

#include "definition/tarnwell_definition.h"
#include "shell/platform_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <unistd.h>

#ifndef TARNWELL_REMOTE_HOST
#error "TARNWELL_REMOTE_HOST must name the remote web host"
#endif

namespace tarnwell {

namespace {

constexpr std::string_view worker_name = "generated weft context creation";
constexpr std::size_t worker_stack_size = std::size_t{8} * 1024 * 1024;
constexpr int fatal_status = 101;

[[noreturn]] void fatal_stop(std::string_view message) {
    report_fatal("main", message);
    std::fflush(stderr);
    std::exit(fatal_status);
}

struct WorkerJob {
    const RunOptions* options = nullptr;
    std::optional<weft::AppDefinition> definition;
};

weft::Result<weft::AppDefinition> build_adjusted_definition(const RunOptions& options) {
    weft::AppDefinition definition = WEFT_TRY(build_definition(options.remote_host));
    if (options.adjust_definition) {
        WEFT_TRY(options.adjust_definition(definition));
    }
    return definition;
}

void* build_definition_on_worker(void* argument) {
    auto* job = static_cast<WorkerJob*>(argument);
    // Linux keeps 15 bytes of a thread name; fatal reports use the full name.
    std::string short_name(worker_name.substr(0, 15));
    pthread_setname_np(pthread_self(), short_name.c_str());
    auto definition = build_adjusted_definition(*job->options);
    if (!definition) {
        report_fatal(worker_name, definition.error().message);
        return nullptr;
    }
    job->definition.emplace(std::move(definition).value());
    return nullptr;
}

} // namespace

void report_fatal(std::string_view thread_name, std::string_view message) {
    std::fprintf(stderr, "thread '%.*s' stopped with a fatal error:\n%.*s\n",
                 static_cast<int>(thread_name.size()), thread_name.data(), static_cast<int>(message.size()),
                 message.data());
}

std::string built_remote_host() {
    return TARNWELL_REMOTE_HOST;
}

void run(RunOptions options) {
    if (options.remote_host.empty()) {
        options.remote_host = built_remote_host();
    }
    // The backend first: from now on a termination signal takes the Quit path (answered once the event loop
    // runs), not the signal's default action.
    std::unique_ptr<weft::Backend> backend = weft::make_platform_backend();
    auto created = weft::Builder::create_default();
    if (!created) {
        fatal_stop("called `Result::unwrap()` on an `Err` value: " + created.error().message);
    }
    weft::Builder builder = std::move(created).value();
    builder.setup([](weft::App&) { return weft::Result<void>(); });
    builder.options(std::move(options.shell));
    if (options.configure_builder) {
        options.configure_builder(builder);
    }

    WorkerJob job{&options, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, worker_stack_size);
    pthread_t worker;
    int created_thread = pthread_create(&worker, &attributes, build_definition_on_worker, &job);
    pthread_attr_destroy(&attributes);
    if (created_thread != 0) {
        fatal_stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created_thread));
    }
    pthread_join(worker, nullptr);
    if (!job.definition) {
        std::fputs("the generated Weft `Context` panicked during creation\n", stderr);
        std::fflush(stderr);
        _exit(fatal_status);
    }

    weft::RunFailure failure = builder.run(*backend, std::move(*job.definition));
    switch (failure.stage) {
    case weft::RunFailure::Stage::Initialise:
        fatal_stop("error while running weft application: " + failure.message);
    case weft::RunFailure::Stage::Setup:
        fatal_stop("Failed to setup app: " + failure.message);
    }
    fatal_stop("error while running weft application: " + failure.message);
}

} // namespace tarnwell
