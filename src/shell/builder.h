#pragma once

// The shell's application builder: what a program hands its application definition to, with the platform
// backend to run it on.

#include "base/result.h"
#include "definition/app_definition.h"
#include "shell/options.h"

#include <functional>
#include <string>

namespace weft {

class App; // the running application, as the setup hook sees it
class Backend;

// Why the run step returned. It returns only when it fails; otherwise the process ends inside it.
struct RunFailure {
    enum class Stage {
        Initialise, // the shell could not be initialised: "error while running weft application"
        Setup,      // the setup step failed inside the event loop: "Failed to setup app:"
    };
    Stage stage;
    std::string message; // the shell error's text, e.g. "runtime error: failed to create window"
};

// What the application event callback is told. It cannot prevent an exit.
enum class AppEvent {
    Ready,         // the setup step has run
    ExitRequested, // the last window went, Quit was chosen or a termination signal came
    Exit,          // the event loop has ended; the clean-up and the end of the process follow
};

class Builder {
public:
    using SetupHook = std::function<Result<void>(App&)>;
    using EventCallback = std::function<void(App&, AppEvent)>;

    // A builder with the shell's defaults. Makes the process's invoke key from the operating system's
    // entropy source; fails when the entropy source fails.
    static Result<Builder> create_default();

    // Replaces the setup hook, which runs once after the configured windows are created.
    Builder& setup(SetupHook hook);

    // Replaces the application event callback, which ignores every event unless replaced.
    Builder& on_event(EventCallback callback);

    // Replaces the options (the product gives none; see shell/options.h).
    Builder& options(ShellOptions options);

    // Runs the application on backend: registers the page services, enters the event loop, builds the menu
    // and, on the ready signal, creates the configured windows and runs the setup hook. Does not return
    // unless it fails: when the last window is gone or Quit is chosen, the process ends with status 0.
    RunFailure run(Backend& backend, AppDefinition definition);

    const std::string& invoke_key() const { return m_invoke_key; }

private:
    explicit Builder(std::string invoke_key) : m_invoke_key(std::move(invoke_key)) {}

    std::string m_invoke_key;
    ShellOptions m_options;
    SetupHook m_setup = [](App&) { return Result<void>(); };
    EventCallback m_on_event = [](App&, AppEvent) {};
};

} // namespace weft
