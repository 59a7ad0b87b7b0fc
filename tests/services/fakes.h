/*
 * Drives a service's commands in memory and turns what happened into values a test can compare.
 * ServiceRunner builds an Invocation, hands it to the service and returns an Outcome, which
 * receives the claim when the handler returns and the reply whenever the service answers. The
 * codec and the window platform take the place of real ones: a test fills their public fields
 * first, runs a command, then reads the reply or the recorded calls. Window setters add a line to
 * one shared list, in call order, while window queries return fixed or preset values, or a preset
 * error.
 */
#pragma once

// Stand-ins for the platforms behind the services, recording what they were asked to do, and a way to run
// one command of a service and read its answer.

#include "../bridge/fakes.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/service.h"
#include "shell/services/image_service.h"
#include "shell/services/menu_service.h"
#include "shell/services/webview_service.h"
#include "shell/services/window_service.h"
#include "unsupported_natives.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weft::testing {

// A main loop that can pretend to be called from another thread: tasks then wait until run.
class SwitchableLoop final : public MainLoop {
public:
    // Queues the task even when on_main is true; nothing runs until run_pending is called.
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    bool on_main_thread() const override { return on_main; }
    void run_pending() {
        while (!tasks.empty()) {
            // The task is moved out and removed before it runs, so it may post further tasks.
            // Those go to the back of the queue and run in this same call.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // Changes only what on_main_thread reports, not how post behaves.
    bool on_main = true;
    std::deque<std::function<void()>> tasks;
};

// The claim and the reply are separate: a service can claim a command and answer it later, and
// until then reply is empty.
struct Outcome {
    std::optional<BridgeReply> reply;
    Claim claim = Claim::NotClaimed;

    bool answered() const { return reply.has_value(); }
    // Gives the failure text, or a marker if there is no reply, the reply is a success or the
    // failure is not a string. A test can thus compare the result directly and see a readable
    // mismatch.
    std::string failure() const {
        if (!reply || reply->kind != BridgeReply::Kind::Failure || !reply->failure.is_string()) {
            return "<no failure>";
        }
        return std::string(reply->failure.get_string());
    }
    json::value success() const {
        if (!reply || reply->kind != BridgeReply::Kind::Success) {
            // The failure text is put into the marker to show why there was no success: "<no
            // success: not an image>", for example, or "<no success: <no failure>>" when no reply
            // came.
            return json::value("<no success: " + failure() + ">");
        }
        // Raw bytes are wrapped in an object to tell them from a JSON answer: the bytes 1 and 2
        // become {"raw":[1,2]}.
        if (const auto* raw = std::get_if<Bytes>(&reply->success)) {
            json::array bytes;
            for (std::uint8_t byte : *raw) {
                bytes.push_back(byte);
            }
            return json::object{{"raw", bytes}};
        }
        // A success that is not raw must hold JSON text; std::get throws for any other
        // alternative.
        return json::parse(std::get<std::string>(reply->success));
    }
};

// Runs commands of a service as the page of the web view "main" in the window "main" sends them.
class ServiceRunner {
public:
    // Registers the pair of labels that start uses by default.
    ServiceRunner() { directory.add("main", "main"); }

    // Returns a shared Outcome because the answer callback may run after this call. The callback
    // holds its own reference, so a late reply still has a place to go and the test sees it
    // through the returned pointer.
    std::shared_ptr<Outcome> start(Service& service, std::string command, Body body,
                                   std::string webview = "main", std::string window = "main") {
        auto outcome = std::make_shared<Outcome>();
        // The invocation carries no headers, no grants and a null runtime, so a command run this
        // way can't depend on them.
        Invocation invocation{
            .command = std::move(command),
            .body = std::move(body),
            .headers = {},
            .webview_label = webview,
            .window_label = window,
            .grants = {},
            .answer = Answer([outcome](BridgeReply reply) { outcome->reply = std::move(reply); }),
            .page =
                std::make_shared<const PageLink>(page_loop, directory, store, webview, "weft://localhost"),
            .runtime = nullptr,
        };
        // Stored once the handler returns; a service that answers at once has already filled in
        // reply by then.
        outcome->claim = service.handle(invocation);
        return outcome;
    }
    // Copies the Outcome as soon as the handler returns, so a later reply does not reach the copy.
    // Use start for commands that answer later.
    Outcome run(Service& service, std::string command, std::string_view json_body) {
        return *start(service, std::move(command), Body(json::parse(json_body)));
    }
    // Like run, but takes the body as it is, for input that is not JSON text.
    Outcome run_body(Service& service, std::string command, Body body) {
        return *start(service, std::move(command), std::move(body));
    }

    FakeMainLoop page_loop; // where channel scripts go
    FakeDirectory directory;
    ChannelDataStore store;
};

// A codec that knows one "encoded" form: the bytes "IMG" followed by width, height (one byte each) and the
// pixels. Files are looked up in a map.
class FakeCodec final : public ImageCodec {
public:
    Result<std::shared_ptr<ImageResource>> decode(std::span<const std::uint8_t> bytes) override {
        // Five bytes are the three letters plus width and height. The size is tested first, so the
        // indexing stays in range.
        if (bytes.size() < 5 || bytes[0] != 'I' || bytes[1] != 'M' || bytes[2] != 'G') {
            return make_error("not an image");
        }
        // The bytes 'I', 'M', 'G', 2, 1 and eight more describe an image 2 wide and 1 high, at
        // four bytes a pixel. The pixel count is not compared with the size here.
        return image_from_rgba(std::vector<std::uint8_t>(bytes.begin() + 5, bytes.end()), bytes[3], bytes[4]);
    }
    Result<std::shared_ptr<ImageResource>> decode_file(const std::string& path) override {
        auto found = files.find(path);
        if (found == files.end()) {
            return make_error("no such file: " + path);
        }
        // File contents take the same path as bytes, so a known path with bad contents fails with
        // "not an image", and an unknown one with "no such file".
        return decode(found->second);
    }
    std::map<std::string, std::vector<std::uint8_t>> files;
};

// The windows and the screen of the window service: one window, "main", that records every call as one
// line of text; queries answer with the values set here.
class FakeWindowPlatform final : public WindowDirectory, public Screen {
public:
    std::vector<std::string> calls;
    // Feeds window_labels only; find_window knows "main" whatever is listed here.
    std::vector<std::string> labels{"main"};
    // A state that is not set here reads as false.
    std::map<WindowState, bool> states;
    // The first entry is the window's current monitor and the last is the primary one, so a test
    // with two entries can tell the two queries apart. With none, both succeed with an empty
    // optional.
    std::vector<MonitorInfo> monitors;
    // While set, window queries that go through check return this error. Setters still succeed,
    // and so do the directory and screen queries.
    std::optional<Error> fail_with;
    std::optional<WindowDefinition> created;
    std::shared_ptr<const ImageResource> icon;

    std::vector<std::string> window_labels() override { return labels; }
    // The pointer is to a member of this object, so it must not be used after the platform is
    // destroyed.
    NativeWindow* find_window(const std::string& label) override {
        return label == "main" ? &m_window : nullptr;
    }
    std::vector<NativeWebView*> native_webviews() override { return {}; }
    NativeWebView* find_native_webview(const std::string&) override { return nullptr; }
    // Keeps the latest definition and a line of text, but adds no window: labels and find_window
    // stay as they were.
    Result<void> create_window(const WindowDefinition& definition) override {
        created = definition;
        calls.push_back("create " + definition.label);
        return {};
    }

    Result<std::optional<MonitorInfo>> primary_monitor() override {
        return monitors.empty() ? std::optional<MonitorInfo>() : std::optional<MonitorInfo>(monitors.back());
    }
    Result<std::vector<MonitorInfo>> available_monitors() override { return monitors; }
    // The negative x shows whether a sign survives the way to the answer.
    Result<PixelPoint> cursor_position() override { return PixelPoint{-5, 7}; }

private:
    // Calls that are not overridden here fall through to UnsupportedNativeWindow.
    class Window final : public UnsupportedNativeWindow {
    public:
        explicit Window(FakeWindowPlatform& platform) : m_platform(platform) {}

        const std::string& label() const override { return m_label; }
        NativeWebView& webview() override { return m_webview; }
        void present() override {}
        void close() override {}
        void show_notice(const std::string&) override {}

        Result<std::string> text(WindowText which) override {
            if (which != WindowText::Title) {
                return UnsupportedNativeWindow::text(which);
            }
            // The explicit std::string makes check deduce that type; a bare literal would make it
            // a Result of a character pointer.
            return check(std::string("Tarnwell"));
        }
        Result<double> scale_factor() override { return check(2.0); }
        // The two frames differ in y, as they do in height below, so an answer for the wrong frame
        // is noticed.
        Result<PixelPoint> position(Frame frame) override {
            return check(frame == Frame::Content ? PixelPoint{10, 40} : PixelPoint{10, 20});
        }
        Result<PixelSize> size(Frame frame) override {
            // At the fixed scale factor of 2, the content size of 2560x1720 is 1280x860 in logical
            // pixels.
            return check(frame == Frame::Content ? PixelSize{2560, 1720} : PixelSize{2560, 1760});
        }
        Result<bool> state(WindowState which) override { return check(m_platform.states[which]); }
        Result<std::optional<MonitorInfo>> current_monitor() override {
            return check(m_platform.monitors.empty() ? std::optional<MonitorInfo>()
                                                     : m_platform.monitors.front());
        }
        Result<Theme> theme() override { return check(Theme::Dark); }

        Result<void> act(WindowAction action) override {
            // Enumerators are recorded by number, here and in the other setters that cast to int,
            // so expected lines depend on the enum's values.
            return record("act " + std::to_string(static_cast<int>(action)));
        }
        Result<void> set_switch(WindowSwitch which, bool on) override {
            return record("switch " + std::to_string(static_cast<int>(which)) + (on ? " on" : " off"));
        }
        Result<void> set_title(const std::string& title) override { return record("title " + title); }
        Result<void> set_size(SizeValue size) override { return record("size " + text(size)); }
        // One pair as "min" or "max" with the size (or "none"), all four as "constraints".
        Result<void> set_size_limits(SizeLimits which, const SizeConstraints& c) override {
            // A pair with one side missing shows it as -1: a logical minimum width of 300 alone
            // gives "min logical 300x-1". Only when both are missing is it "min none".
            auto pair = [&c](std::string name, std::optional<double> width, std::optional<double> height) {
                if (!width && !height) {
                    return name + " none";
                }
                return name + " " + text(SizeValue{c.unit, width.value_or(-1), height.value_or(-1)});
            };
            // Here a missing value is "-" and fractions are cut off, so 300.7 is recorded as 300.
            auto n = [](std::optional<double> v) {
                return v ? std::to_string(static_cast<int>(*v)) : std::string("-");
            };
            switch (which) {
            case SizeLimits::Minimum:
                return record(pair("min", c.min_width, c.min_height));
            case SizeLimits::Maximum:
                return record(pair("max", c.max_width, c.max_height));
            case SizeLimits::All:
                break;
            }
            // Logical pixels are left unmarked: a minimum width of 300 alone gives "constraints
            // 300 - - -", and physical units add " physical" at the end.
            return record("constraints " + n(c.min_width) + " " + n(c.min_height) + " " + n(c.max_width) +
                          " " + n(c.max_height) + (c.unit == PixelUnit::Logical ? "" : " physical"));
        }
        Result<void> set_position(PositionValue p) override { return record("position " + text(p)); }
        Result<void> set_cursor_position(PositionValue p) override { return record("cursor " + text(p)); }
        Result<void> set_cursor_icon(std::string_view css) override {
            return record("cursor icon " + std::string(css));
        }
        Result<void> set_icon(const ImageResource& image) override {
            // Only the dimensions are recorded, not the pixels.
            return record("icon " + std::to_string(image.width) + "x" + std::to_string(image.height));
        }
        Result<void> set_theme(std::optional<Theme> theme) override {
            return record(std::string("theme ") + (!theme                  ? "system"
                                                   : *theme == Theme::Dark ? "dark"
                                                                           : "light"));
        }
        Result<void> set_background_color(std::optional<Color> c) override {
            return record("background " + (c ? std::to_string(c->red) + "," + std::to_string(c->green) + "," +
                                                   std::to_string(c->blue) + "," + std::to_string(c->alpha)
                                             : std::string("none")));
        }
        Result<void> set_title_bar_style(TitleBarStyle style) override {
            return record("title bar " + std::to_string(static_cast<int>(style)));
        }
        Result<void> set_effects(const std::vector<std::string>& effects) override {
            std::string list;
            for (const auto& e : effects) {
                // Each name brings its own leading space, so an empty list gives just "effects".
                list += " " + e;
            }
            return record("effects" + list);
        }
        Result<void> request_user_attention(std::optional<AttentionType> type) override {
            return record("attention " +
                          (type ? std::to_string(static_cast<int>(*type)) : std::string("none")));
        }
        Result<void> start_resize_dragging(ResizeDirection direction) override {
            return record("resize drag " + std::to_string(static_cast<int>(direction)));
        }
        Result<void> set_badge_count(std::optional<std::int64_t> count) override {
            // A count of zero is recorded as "badge 0", distinct from "badge none" for no count.
            return record("badge " + (count ? std::to_string(*count) : std::string("none")));
        }
        Result<void> set_badge_label(std::optional<std::string> text) override {
            return record("badge label " + text.value_or("none"));
        }
        Result<void> set_overlay_icon(const ImageResource* image) override {
            return record(std::string("overlay ") + (image ? "image" : "none"));
        }
        Result<void> set_progress_bar(const ProgressBarState& state) override {
            // A part that is not given is recorded as "-", so an empty state gives "progress - -".
            return record(
                "progress " +
                (state.status ? std::to_string(static_cast<int>(*state.status)) : std::string("-")) + " " +
                (state.progress ? std::to_string(*state.progress) : std::string("-")));
        }

    private:
        // Scripts sent to this view are dropped, and the callback of evaluate_script is never
        // called.
        class WebView final : public UnsupportedNativeWebView {
        public:
            const std::string& label() const override { return m_label; }
            const std::string& window_label() const override { return m_label; }
            void evaluate_script(const std::string&, std::function<void(Result<void>)>) override {}
            void evaluate_in_world(std::string_view, const std::string&) override {}
            void ask_to_leave() override {}

        private:
            std::string m_label = "main";
        };

        // std::to_string writes six decimals, so trailing zeros are cut and then a bare point:
        // 1280 goes from "1280.000000" through "1280." to "1280", and 0.5 stays "0.5". The zeros
        // of a whole number are kept because the cut stops at the point.
        static std::string number(double v) {
            std::string s = std::to_string(v);
            s.erase(s.find_last_not_of('0') + 1);
            if (!s.empty() && s.back() == '.') {
                s.pop_back();
            }
            return s;
        }
        static std::string unit(PixelUnit u) { return u == PixelUnit::Logical ? "logical " : "physical "; }
        static std::string text(SizeValue s) {
            return unit(s.unit) + number(s.width) + "x" + number(s.height);
        }
        static std::string text(PositionValue p) { return unit(p.unit) + number(p.x) + "," + number(p.y); }

        // Returns the given value, or a copy of the preset error. The error is not used up, so
        // queries keep failing until the test clears fail_with.
        template <typename T>
        Result<T> check(T value) {
            if (m_platform.fail_with) {
                return *m_platform.fail_with;
            }
            return value;
        }
        // Adds the line and reports success without looking at fail_with.
        Result<void> record(std::string call) {
            m_platform.calls.push_back(std::move(call));
            return {};
        }

        FakeWindowPlatform& m_platform;
        std::string m_label = "main";
        WebView m_webview;
    };

    // Declared last, so the fields it reaches through its reference are built before it and
    // destroyed after it.
    Window m_window{*this};
};

} // namespace weft::testing
