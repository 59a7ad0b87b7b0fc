#pragma once

// The application core: owns the definition, the run time, the page events, the page bridge and its
// services (registered in a fixed order), the window and web-view registries and their label rule, the
// order in which windows are made and torn down, the close hold and the exit. It drives a platform backend
// (shell/backend.h), which only makes native objects and reports what happens to them.

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/builder.h"
#include "shell/core/leaving.h"
#include "shell/core/notices.h"
#include "shell/options.h"
#include "shell/runtime.h"
#include "shell/services/platform_command.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace weft {

class Bridge;

// Letters and digits of any script, "-", "/", ":" and "_" (the rule of event names); the empty label
// passes.
bool is_valid_label(std::string_view label);

class Application final : public App, public WebViewDirectory, public BackendClient, public WindowDirectory {
public:
    // backend must outlive the application.
    Application(Backend& backend, AppDefinition definition, std::string invoke_key, ShellOptions options,
                Builder::SetupHook setup, Builder::EventCallback on_event);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the application until it ends. Nothing when it ended as it should (the process then exits with
    // status 0: the last window went, Quit was chosen, or another instance took over); otherwise why it
    // failed.
    std::optional<RunFailure> run();

    // Leaves the event loop; the exit event and the clean-up follow. Once.
    void request_exit();

    // App
    const AppDefinition& definition() const override { return m_definition; }
    MainLoop& main_loop() override { return m_backend.main_loop(); }
    WebViewDirectory& webviews() override { return *this; }

    // WebViewDirectory
    WebViewHost* find_webview(const std::string& label) override;
    std::vector<WebViewHost*> all_webviews() override;

    // BackendClient
    void started() override;
    void activated() override;
    void quit_requested() override;
    QuitStage quit_stage() const override;
    CloseDecision close_requested(const std::string& window_label) override;
    void page_agreed_to_leave(const std::string& webview_label) override;
    LeaveQuestion leave_question_shown(const std::string& webview_label) override;
    void page_stays(const std::string& webview_label) override;
    void window_destroyed(const std::string& window_label) override;
    void document_committed(const std::string& webview_label, CommittedDocument document) override;
    void data_not_kept(const std::string& webview_label, DataFolderProblem problem,
                       const std::string& folder) override;
    void scheme_request(std::string_view scheme, const std::string& webview_label,
                        IncomingSchemeRequest request) override;
    void script_message(const std::string& webview_label, DocumentProcess process,
                        std::string document_address, std::string document_token,
                        std::vector<std::string> texts) override;
    void fast_call(const std::string& webview_label, DocumentProcess process, std::string_view text,
                   Bytes block, FastRoadResponder answer) override;
    NavigationDecision navigation_requested(const std::string& webview_label) override;
    NewWindowDecision new_window_requested(const std::string& webview_label) override;
    ResponseDecision response_received(const std::string& webview_label, ResponseKind kind) override;
    DownloadDecision download_started(const std::string& webview_label) override;
    PermissionDecision permission_requested(const std::string& webview_label,
                                            const std::vector<PermissionKind>& kinds) override;
    PermissionState permission_queried(std::string_view name) override;
    PermissionQuestion permission_question(const std::vector<PermissionKind>& kinds) override;
    CrashAction web_process_crashed(const std::string& webview_label) override;
    PrintDecision print_requested(const std::string& webview_label) override;
    ContextMenuDecision context_menu_entry(ContextMenuEntry entry) override;
    UnresponsiveChoice web_process_unresponsive(const std::string& webview_label) override;
    FullScreenDecision fullscreen_requested(const std::string& webview_label) override;
    EventHub& events() override;

    // WindowDirectory
    std::vector<std::string> window_labels() override;
    NativeWindow* find_window(const std::string& label) override;
    std::vector<NativeWebView*> native_webviews() override;
    NativeWebView* find_native_webview(const std::string& label) override;
    // The one way a window is made: the setup step, and the window and webview services' "create".
    Result<void> create_window(const WindowDefinition& definition) override;

private:
    struct WebViewEntry {
        NativeWebView* view;
        std::string window_origin; // the origin of the address it was told to load ("null" for none)
    };

    void register_services(const PlatformFacts& facts);
    // Asks the window's page whether it may go, or closes it when asked a second time: the step taken.
    LeaveStep leave(const std::string& window_label);
    // The window's page may go: a Quit under way ends once every page may, a close closes the window.
    void let_go(const std::string& window_label);
    // The label of the window that holds the web view with this label (empty when none does).
    std::string window_of(const std::string& webview_label);
    // Shows the notice in the window of the web view with this label, unless the throttle holds it back;
    // folder is the folder a data-folder notice names.
    void notify(const std::string& webview_label, NoticeKind kind, std::string_view folder = {});
    void setup_step();
    void fail(RunFailure::Stage stage, std::string message);

    Backend& m_backend;
    AppDefinition m_definition;
    std::string m_invoke_key;
    ShellOptions m_options;
    Builder::SetupHook m_setup;
    Builder::EventCallback m_on_event;
    AsyncRuntime m_runtime;
    // The hub before the bridge: the event service the bridge holds shares the hub's registry.
    std::unique_ptr<EventHub> m_events;
    std::unique_ptr<Bridge> m_bridge;
    std::map<std::string, std::unique_ptr<NativeWindow>> m_windows;
    std::map<std::string, WebViewEntry> m_webviews;
    std::optional<RunFailure> m_failure;
    NoticeThrottle m_notices{std::chrono::steady_clock::now};
    // Data-folder notices waiting for their web view's first page: the kind and the folder, by web view.
    std::map<std::string, std::pair<NoticeKind, std::string>> m_data_notices;
    PageLeaving m_leaving;
    QuitStage m_quit = QuitStage::Running;
    std::set<std::string> m_may_go; // the windows whose pages agreed to the Quit under way
    bool m_ready = false;
    bool m_exiting = false;
};

} // namespace weft
