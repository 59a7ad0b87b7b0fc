/*
 * Answers native calls with a refusal that carries a command name, so a test double needs code
 * only for the calls its test makes. The window and the web view hand themselves out as their own
 * operations object, so an override in a derived fake takes effect whichever way the caller
 * reaches it. Operations that return a Result fail through it, while the two that take a callback
 * pass the failure to the callback before they return. Nothing here keeps state, so calls may come
 * in any order and repeat with the same outcome.
 */
#pragma once

// Native objects, a screen, menus and a codec that support none of the page services' operations: every
// operation fails with unsupported_command. Fakes derive from them and override what their tests use.

#include "shell/backend.h"
#include "shell/services/image_service.h"
#include "shell/services/menu_service.h"
#include "shell/services/webview_service.h"
#include "shell/services/window_service.h"

#include <string>

namespace weft::testing {

// One object stands in for three interfaces, so a derived fake overrides single operations in
// place and the rest keep refusing. Identity such as the label, and the link to a web view, are
// left to the derived class.
class UnsupportedNativeWindow : public NativeWindow, public WindowOperations, public WindowMenus {
public:
    // The reference is to this same object and is good only as long as the window lives.
    WindowOperations& operations() override { return *this; }
    WindowMenus& menus() override { return *this; }

    // The refused name depends on which text is asked for, so a failure tells the window's texts
    // apart.
    Result<std::string> text(WindowText which) override {
        return unsupported_command(window_text_command(which));
    }
    Result<double> scale_factor() override { return unsupported_command("scale_factor"); }
    // Position and size each serve two commands: Content maps to the inner name and any other
    // frame to the outer one, so position(Frame::Content) is refused as inner_position.
    Result<PixelPoint> position(Frame frame) override {
        return unsupported_command(frame == Frame::Content ? "inner_position" : "outer_position");
    }
    Result<PixelSize> size(Frame frame) override {
        return unsupported_command(frame == Frame::Content ? "inner_size" : "outer_size");
    }
    // The state asked for is ignored, as are the action in act() and the switch in set_switch():
    // the refusal text is the same for all their values.
    Result<bool> state(WindowState) override { return unsupported_command("state"); }
    // The refusal is the Result's failure and not an empty optional, which would be a successful
    // answer that there is no monitor.
    Result<std::optional<MonitorInfo>> current_monitor() override {
        return unsupported_command("current_monitor");
    }
    Result<Theme> theme() override { return unsupported_command("theme"); }
    Result<void> act(WindowAction) override { return unsupported_command("act"); }
    Result<void> set_switch(WindowSwitch, bool) override { return unsupported_command("set_switch"); }
    Result<void> set_title(const std::string&) override { return unsupported_command("set_title"); }
    Result<void> set_size(SizeValue) override { return unsupported_command("set_size"); }
    // Three commands share this method. Minimum and Maximum have their own names, and the
    // remaining value falls through to set_size_constraints.
    Result<void> set_size_limits(SizeLimits which, const SizeConstraints&) override {
        return unsupported_command(which == SizeLimits::Minimum   ? "set_min_size"
                                   : which == SizeLimits::Maximum ? "set_max_size"
                                                                  : "set_size_constraints");
    }
    Result<void> set_position(PositionValue) override { return unsupported_command("set_position"); }
    Result<void> set_cursor_position(PositionValue) override {
        return unsupported_command("set_cursor_position");
    }
    Result<void> set_cursor_icon(std::string_view) override { return unsupported_command("set_cursor_icon"); }
    Result<void> set_icon(const ImageResource&) override { return unsupported_command("set_icon"); }
    Result<void> set_theme(std::optional<Theme>) override { return unsupported_command("set_theme"); }
    Result<void> set_background_color(std::optional<Color>) override {
        return unsupported_command("set_background_color");
    }
    Result<void> set_title_bar_style(TitleBarStyle) override {
        return unsupported_command("set_title_bar_style");
    }
    Result<void> set_effects(const std::vector<std::string>&) override {
        return unsupported_command("set_effects");
    }
    Result<void> request_user_attention(std::optional<AttentionType>) override {
        return unsupported_command("request_user_attention");
    }
    Result<void> start_resize_dragging(ResizeDirection) override {
        return unsupported_command("start_resize_dragging");
    }
    Result<void> set_badge_count(std::optional<std::int64_t>) override {
        return unsupported_command("set_badge_count");
    }
    Result<void> set_badge_label(std::optional<std::string>) override {
        return unsupported_command("set_badge_label");
    }
    // Takes a pointer where set_icon() takes a reference, so null can be passed; it is not read
    // here.
    Result<void> set_overlay_icon(const ImageResource*) override {
        return unsupported_command("set_overlay_icon");
    }
    Result<void> set_progress_bar(const ProgressBarState&) override {
        return unsupported_command("set_progress_bar");
    }
    Result<void> create_webview(const json::object&) override {
        return unsupported_command("create_webview");
    }
    // The refusal carries the command's name, which differs from the method's: set_menu() reports
    // set_as_window_menu and popup_menu() reports popup. Tests that match the text need the
    // command's name.
    Result<std::shared_ptr<MenuNode>> set_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_window_menu");
    }
    Result<void> popup_menu(std::shared_ptr<MenuNode>, std::optional<PositionValue>) override {
        return unsupported_command("popup");
    }
};

// Built like the window: operations() returns the object itself, and a derived fake supplies the
// labels and the script calls.
class UnsupportedNativeWebView : public NativeWebView, public WebviewOperations {
public:
    WebviewOperations& operations() override { return *this; }

    // One rectangle serves both the size and the position query, so a fake that overrides this
    // answers webview_size and webview_position together.
    Result<PixelRect> bounds() override { return unsupported_command("webview_bounds"); }
    // The names contain "webview" because the window refuses set_size, set_position and
    // set_background_color under the plain names; sharing them would hide which object was asked.
    Result<void> set_size(SizeValue) override { return unsupported_command("set_webview_size"); }
    Result<void> set_position(PositionValue) override { return unsupported_command("set_webview_position"); }
    Result<void> set_auto_resize(bool) override { return unsupported_command("set_webview_auto_resize"); }
    Result<void> set_zoom(double) override { return unsupported_command("set_webview_zoom"); }
    Result<void> set_background_color(std::optional<Color>) override {
        return unsupported_command("set_webview_background_color");
    }
    Result<void> act(WebviewAction) override { return unsupported_command("webview_act"); }
    Result<void> reparent(NativeWindow&) override { return unsupported_command("reparent"); }
    // The callback runs inside this call, so the caller has its answer before the method returns.
    // A fake that must answer later overrides this and keeps the callback. An empty function would
    // throw when called.
    void clear_browsing_data(std::function<void(Result<void>)> done) override {
        done(unsupported_command("clear_all_browsing_data"));
    }
    // Answers at once like clear_browsing_data(). The failure takes the place of a PrintOutcome,
    // so it is distinct from a cancelled print.
    void print(std::function<void(Result<PrintOutcome>)> done) override {
        done(unsupported_command("print"));
    }
};

// Final, unlike the window and the web view: a test that needs real monitors or a cursor
// implements Screen itself.
class UnsupportedScreen final : public Screen {
public:
    Result<std::optional<MonitorInfo>> primary_monitor() override {
        return unsupported_command("primary_monitor");
    }
    Result<std::vector<MonitorInfo>> available_monitors() override {
        return unsupported_command("available_monitors");
    }
    Result<PixelPoint> cursor_position() override { return unsupported_command("cursor_position"); }
};

// Only the methods that return a Result can refuse. The name, refresh() and clear() have no way to
// report failure, so they give an empty name or do nothing.
class UnsupportedMenus final : public MenuPlatform {
public:
    std::string application_name() override { return {}; }
    Result<std::shared_ptr<MenuNode>> set_app_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_app_menu");
    }
    void refresh() override {}
    void clear() override {}
    Result<void> set_windows_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_windows_menu_for_nsapp");
    }
    Result<void> set_help_menu(std::shared_ptr<MenuNode>) override {
        return unsupported_command("set_as_help_menu_for_nsapp");
    }
};

// Neither the bytes nor the path is looked at, so even empty input or a file that does not exist
// gets the same refusal.
class UnsupportedCodec final : public ImageCodec {
public:
    Result<std::shared_ptr<ImageResource>> decode(std::span<const std::uint8_t>) override {
        return unsupported_command("decode");
    }
    Result<std::shared_ptr<ImageResource>> decode_file(const std::string&) override {
        return unsupported_command("decode_file");
    }
};

} // namespace weft::testing
