// The GTK platforms behind the services, in a real window under an X server (run by xvfb-run): what each
// change does to the window, what the queries read back, the image codec, and page menus on a menu bar.

#include <gtest/gtest.h>

#include "../bridge/fakes.h"
#include "shell/gtk/services/native_window.h"
#include "shell/gtk/services/platforms.h"
#include "shell/gtk/x11.h"

#include <glib/gstdio.h>

#include <chrono>
#include <functional>
#include <thread>

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace weft::gtk {
namespace {

// Runs the main loop until done() holds, for at most a few seconds; returns done().
bool pump_until(const std::function<bool()>& done) {
    for (int round = 0; round < 500 && !done(); ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Lets pending layout and window-system traffic settle.
void settle() {
    for (int round = 0; round < 30; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A native web view and window over the fixture's own widgets.
class TestWebView final : public GtkNativeWebView {
public:
    explicit TestWebView(WebKitWebView* view) { attach_view(view); }
    ~TestWebView() override { detach_view(); }
    const std::string& label() const override { return m_label; }

private:
    std::string m_label = "main";
};

class TestWindow final : public GtkNativeWindow {
public:
    TestWindow(GtkMenus& menus, GtkWindow* window, GtkWidget* content, WebKitWebView* view)
        : GtkNativeWindow(menus, record()), m_webview(view) {
        attach(window, content, view);
    }
    ~TestWindow() override { detach(); }
    const std::string& label() const override { return m_label; }
    TestWebView& webview() { return m_webview; }

private:
    static WindowDefinition record() {
        WindowDefinition definition;
        definition.label = "main";
        return definition;
    }
    std::string m_label = "main";
    TestWebView m_webview;
};

// One window like the shell's: a menu bar above a content area that the web view fills.
class GtkPlatformsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "needs an X display (xvfb-run)"; }

    GtkPlatformsTest() {
        window = GTK_WINDOW(gtk_window_new());
        g_object_ref_sink(window);
        gtk_window_set_title(window, "Platforms");
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GMenu* empty = g_menu_new();
        GMenu* first = g_menu_new();
        g_menu_append(first, "Quit", "app.quit");
        g_menu_append_submenu(empty, "Shell", G_MENU_MODEL(first));
        bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(empty));
        g_object_unref(first);
        g_object_unref(empty);
        content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_hexpand(content, TRUE);
        gtk_widget_set_vexpand(content, TRUE);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
        gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
        gtk_box_append(GTK_BOX(content), GTK_WIDGET(view));
        gtk_box_append(GTK_BOX(column), bar);
        gtk_box_append(GTK_BOX(column), content);
        gtk_window_set_child(window, column);
        gtk_window_set_default_size(window, 800, 600);
        gtk_window_present(window);

        native = std::make_unique<TestWindow>(menus, window, content, view);
        EXPECT_TRUE(pump_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
        settle();
    }

    ~GtkPlatformsTest() override {
        native.reset();
        gtk_window_destroy(window);
        g_object_unref(window);
        settle();
    }

    GtkNativeWindow& windows() { return *native; }
    GtkNativeWebView& webview() { return native->webview(); }

    // The X window's position and size, as the X server has them.
    std::pair<PixelPoint, PixelSize> x_geometry() {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
        ::Window xid = gdk_x11_surface_get_xid(surface);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, xid, &attributes);
        int x = 0;
        int y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {PixelPoint{x, y}, PixelSize{attributes.width, attributes.height}};
    }

    GtkMenus menus{[] {}};
    std::unique_ptr<Screen> screen = make_gtk_screen();
    GtkWindow* window = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* content = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<TestWindow> native;
};

TEST_F(GtkPlatformsTest, SizesAndPositionsFollowTheXWindow) {
    ASSERT_TRUE(windows().set_size(SizeValue{PixelUnit::Logical, 640, 400}));
    ASSERT_TRUE(windows().set_position(PositionValue{PixelUnit::Physical, 100, 50}));
    ASSERT_TRUE(pump_until([&] {
        return windows().size(Frame::Content).value() == PixelSize{640, 400};
    })) << windows().size(Frame::Content)->width
        << "x" << windows().size(Frame::Content)->height;
    ASSERT_TRUE(pump_until([&] { return x_geometry().first == PixelPoint{100, 50}; }));

    auto [origin, size] = x_geometry();
    EXPECT_EQ(windows().size(Frame::Outer).value(), size);
    EXPECT_EQ(windows().position(Frame::Outer).value(), origin);
    const std::int64_t bar_height = size.height - 400;
    EXPECT_GT(bar_height, 0);
    EXPECT_EQ(windows().position(Frame::Content).value(), (PixelPoint{100, 50 + bar_height}));
    EXPECT_EQ(windows().scale_factor().value(), 1.0);
    EXPECT_EQ(webview().bounds().value(), (PixelRect{{0, 0}, {640, 400}}));

    // The pointer goes where it is put, relative to the content area.
    ASSERT_TRUE(windows().set_cursor_position(PositionValue{PixelUnit::Logical, 10, 20}));
    ASSERT_TRUE(pump_until([&] {
        return screen->cursor_position().value() == PixelPoint{110, 70 + bar_height};
    }));

    // Centring puts the window in the middle of the screen's work area.
    ASSERT_TRUE(windows().act(WindowAction::Center));
    auto monitor = windows().current_monitor().value();
    ASSERT_TRUE(monitor);
    PixelPoint centred{monitor->work_area.position.x + (monitor->work_area.size.width - size.width) / 2,
                       monitor->work_area.position.y + (monitor->work_area.size.height - size.height) / 2};
    EXPECT_TRUE(pump_until([&] { return x_geometry().first == centred; }));
    EXPECT_EQ(screen->available_monitors().value().size(), 1u);
    EXPECT_EQ(screen->primary_monitor().value(), monitor);
}

TEST_F(GtkPlatformsTest, SizeLimitsHold) {
    ASSERT_TRUE(windows().set_size_limits(SizeLimits::Minimum,
                                          SizeConstraints{500, 300, std::nullopt, std::nullopt}));
    ASSERT_TRUE(windows().set_size(SizeValue{PixelUnit::Logical, 100, 100}));
    settle();
    PixelSize small = windows().size(Frame::Content).value();
    EXPECT_GE(small.width, 500);
    EXPECT_GE(small.height, 300);

    ASSERT_TRUE(
        windows().set_size_limits(SizeLimits::All, SizeConstraints{std::nullopt, std::nullopt, 700, 450}));
    ASSERT_TRUE(windows().set_size(SizeValue{PixelUnit::Logical, 1000, 1000}));
    settle();
    PixelSize large = windows().size(Frame::Content).value();
    EXPECT_LE(large.width, 700);
    EXPECT_LE(large.height, 450);
    // The window manager is told the largest size too.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                                  gdk_x11_surface_get_xid(surface), &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMaxSize);
    EXPECT_EQ(hints.max_width, 700);
}

TEST_F(GtkPlatformsTest, StatesAndSwitches) {
    EXPECT_EQ(windows().text(WindowText::Title).value(), "Platforms");
    ASSERT_TRUE(windows().set_title("Renamed"));
    EXPECT_STREQ(gtk_window_get_title(window), "Renamed");
    EXPECT_TRUE(windows().state(WindowState::Visible).value());
    EXPECT_TRUE(windows().state(WindowState::Resizable).value());

    const std::pair<WindowSwitch, WindowState> pairs[] = {
        {WindowSwitch::Resizable, WindowState::Resizable},
        {WindowSwitch::Decorations, WindowState::Decorated},
        {WindowSwitch::Closable, WindowState::Closable},
        {WindowSwitch::Enabled, WindowState::Enabled},
        {WindowSwitch::Maximizable, WindowState::Maximizable},
        {WindowSwitch::Minimizable, WindowState::Minimizable},
        {WindowSwitch::AlwaysOnTop, WindowState::AlwaysOnTop},
    };
    for (const auto& [which, state] : pairs) {
        ASSERT_TRUE(windows().set_switch(which, false)) << static_cast<int>(which);
        EXPECT_FALSE(windows().state(state).value()) << static_cast<int>(which);
        ASSERT_TRUE(windows().set_switch(which, true)) << static_cast<int>(which);
        EXPECT_TRUE(windows().state(state).value()) << static_cast<int>(which);
    }
    ASSERT_TRUE(windows().act(WindowAction::Hide));
    EXPECT_FALSE(windows().state(WindowState::Visible).value());
    ASSERT_TRUE(windows().act(WindowAction::Show));
    EXPECT_TRUE(windows().state(WindowState::Visible).value());

    // What X11 cannot do is said so.
    EXPECT_EQ(
        windows().set_switch(WindowSwitch::ContentProtected, true).error().message,
        "set_content_protected is not supported on this platform: the X11 window system cannot keep a window "
        "out of screen captures");
    EXPECT_EQ(windows().set_badge_count(3).error().message,
              "set_badge_count is not supported on this platform: the X11 desktop has no application badges");

    ASSERT_TRUE(webview().set_zoom(1.5));
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.5);
    ASSERT_TRUE(webview().set_background_color(Color{0, 0, 255, 255}));
    GdkRGBA background{};
    webkit_web_view_get_background_color(view, &background);
    EXPECT_FLOAT_EQ(background.blue, 1.0f);
    EXPECT_EQ(webview().act(WebviewAction::ToggleDevtools).error().message,
              "internal_toggle_devtools is not available: this build has no developer tools");
}

TEST_F(GtkPlatformsTest, IconsReachTheWindowManager) {
    auto icon = image_from_rgba(std::vector<std::uint8_t>(600 * 300 * 4, 200), 600, 300);
    ASSERT_TRUE(icon);
    ASSERT_TRUE(windows().set_icon(**icon));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, gdk_x11_surface_get_xid(surface),
                                 XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False, AnyPropertyType,
                                 &type, &format, &count, &remaining, &data),
              Success);
    ASSERT_EQ(count, 2u);
    auto* values = reinterpret_cast<long*>(data);
    // Scaled down to fit 256 pixels, proportions kept.
    EXPECT_EQ(values[0], 256);
    EXPECT_EQ(values[1], 128);
    XFree(data);
}

// Each Xlib request waits for a realized window on an X11 display: before that it does nothing and answers
// "not on X11"; on the fixture's shown window it reaches the server.
TEST_F(GtkPlatformsTest, XlibRequestsNeedARealizedX11Window) {
    GtkWindow* unrealized = GTK_WINDOW(gtk_window_new());
    g_object_ref_sink(unrealized);
    const std::vector<std::uint8_t> pixel(4, 255);
    const std::vector<std::pair<const char*, std::function<bool(GtkWindow*)>>> requests = {
        {"is_x11_window", [](GtkWindow* w) { return is_x11_window(w); }},
        {"x11_server_time", [](GtkWindow* w) { return x11_server_time(w) != GDK_CURRENT_TIME; }},
        {"x11_surface_origin", [](GtkWindow* w) { return x11_surface_origin(w).has_value(); }},
        {"x11_request_wm_state",
         [](GtkWindow* w) { return x11_request_wm_state(w, "_NET_WM_STATE_STICKY", false); }},
        {"x11_move",
         [this](GtkWindow* w) { return x11_move(w, x_geometry().first.x, x_geometry().first.y); }},
        {"x11_set_input_hint", [](GtkWindow* w) { return x11_set_input_hint(w, true); }},
        {"x11_set_motif_functions",
         [](GtkWindow* w) { return x11_set_motif_functions(w, true, true, true, true); }},
        {"x11_set_max_size", [](GtkWindow* w) { return x11_set_max_size(w, std::nullopt); }},
        {"x11_set_icon", [&pixel](GtkWindow* w) { return x11_set_icon(w, pixel, 1, 1); }},
        {"x11_grab_pointer (release)", [](GtkWindow* w) { return x11_grab_pointer(w, false); }},
        {"X11WindowWatcher::watch",
         [](GtkWindow* w) {
             return X11WindowWatcher::watch(
                        w, {[] { return std::nullopt; }, [](std::int64_t, std::int64_t) {}, {}}) != nullptr;
         }},
    };
    for (const auto& [name, request] : requests) {
        EXPECT_FALSE(request(unrealized)) << name;
        EXPECT_TRUE(request(window)) << name;
    }
    EXPECT_EQ(x11_frame_extents(unrealized), (std::array<long, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(x11_allowed_action(unrealized, "_NET_WM_ACTION_CLOSE").has_value());
    EXPECT_FALSE(x11_warp_pointer(unrealized, 0, 0));
    EXPECT_FALSE(x11_has_wm_state(unrealized, "_NET_WM_STATE_STICKY"));
    EXPECT_FALSE(x11_window_manager_running(unrealized));
    // The icon's pixels must make the image it names.
    EXPECT_FALSE(x11_set_icon(window, pixel, 2, 1));
    EXPECT_TRUE(x11_pointer_position(gdk_display_get_default()).has_value());
    EXPECT_FALSE(x11_pointer_position(nullptr).has_value());
    gtk_window_destroy(unrealized);
    g_object_unref(unrealized);
    settle();
}

// CRC-32 as PNG chunks carry it (ISO 3309).
std::uint32_t png_crc(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xffffffffu;
}

TEST_F(GtkPlatformsTest, CodecDecodesAndRefuses) {
    std::unique_ptr<ImageCodec> made = make_gdk_image_codec();
    ImageCodec& codec = *made;
    std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8, nullptr, nullptr);
    gchar* png = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &length, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    std::vector<std::uint8_t> bytes(png, png + length);
    g_free(png);

    auto decoded = codec.decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ((*decoded)->width, 2u);
    EXPECT_EQ((*decoded)->height, 1u);
    EXPECT_EQ((*decoded)->rgba, pixels);

    std::string path = std::string(g_get_tmp_dir()) + "/weft-services-test.png";
    ASSERT_TRUE(g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<gssize>(bytes.size()), nullptr));
    auto from_file = codec.decode_file(path);
    ASSERT_TRUE(from_file) << from_file.error().message;
    EXPECT_EQ((*from_file)->rgba, pixels);
    g_remove(path.c_str());

    // A header that announces 100000 x 100000 pixels is refused before anything is decoded.
    std::vector<std::uint8_t> huge = bytes;
    const std::uint8_t dimension[] = {0x00, 0x01, 0x86, 0xa0};
    std::copy(std::begin(dimension), std::end(dimension), huge.begin() + 16);
    std::copy(std::begin(dimension), std::end(dimension), huge.begin() + 20);
    std::uint32_t crc = png_crc(huge.data() + 12, 17); // the IHDR chunk's type and data
    for (int i = 0; i < 4; ++i) {
        huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    auto refused = codec.decode(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the image is larger than 268435456 pixels");

    std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_FALSE(codec.decode(garbage));
    auto missing = codec.decode_file("/nonexistent/weft.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("cannot read the image file /nonexistent/weft.png: "));
}

std::string item_label(GMenuModel* model, int index) {
    char* text = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &text)) {
        return {};
    }
    std::string label(text);
    g_free(text);
    return label;
}

TEST_F(GtkPlatformsTest, PageMenusShowOnTheMenuBarAndAct) {
    auto bar_menu = std::make_shared<MenuNode>(MenuKind::Menu, 1);
    auto file = std::make_shared<MenuNode>(MenuKind::Submenu, 2);
    file->text = "&File";
    auto save = std::make_shared<MenuNode>(MenuKind::MenuItem, 3);
    save->text = "Save_as";
    save->accelerator = Accelerator{.primary = true, .shift = true, .key = "S"};
    auto wrap = std::make_shared<MenuNode>(MenuKind::Check, 4);
    wrap->text = "Wrap";
    auto separator = std::make_shared<MenuNode>(MenuKind::Predefined, 5);
    separator->predefined = StandardItemKind::Separator;
    auto services_item = std::make_shared<MenuNode>(MenuKind::Predefined, 6);
    services_item->predefined = StandardItemKind::Services;
    auto off = std::make_shared<MenuNode>(MenuKind::Check, 7);
    off->text = "Off";
    off->enabled = false;
    file->items = {save, wrap, separator, services_item, off};
    bar_menu->items = {file};

    // The application's menu shows on every bar until a window is given its own.
    auto app_menu = std::make_shared<MenuNode>(MenuKind::Menu, 8);
    auto app_submenu = std::make_shared<MenuNode>(MenuKind::Submenu, 9);
    app_submenu->text = "Application";
    app_menu->items = {app_submenu};
    ASSERT_EQ(menus.set_app_menu(app_menu).value(), nullptr);
    EXPECT_EQ(item_label(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)), 0), "Application");
    ASSERT_EQ(windows().set_menu(bar_menu).value(), nullptr);
    EXPECT_EQ(windows().set_menu(bar_menu).value(), bar_menu);
    GMenuModel* model = gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar));
    ASSERT_EQ(g_menu_model_get_n_items(model), 1);
    EXPECT_EQ(item_label(model, 0), "File");
    GMenuModel* submenu = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SUBMENU);
    ASSERT_NE(submenu, nullptr);
    // Two sections: the separator splits them; Services has no counterpart here.
    ASSERT_EQ(g_menu_model_get_n_items(submenu), 2);
    GMenuModel* first = g_menu_model_get_item_link(submenu, 0, G_MENU_LINK_SECTION);
    GMenuModel* second = g_menu_model_get_item_link(submenu, 1, G_MENU_LINK_SECTION);
    ASSERT_EQ(g_menu_model_get_n_items(first), 2);
    EXPECT_EQ(item_label(first, 0), "Save__as");
    ASSERT_EQ(g_menu_model_get_n_items(second), 1);
    EXPECT_EQ(item_label(second, 0), "Off");
    char* accel = nullptr;
    ASSERT_TRUE(g_menu_model_get_item_attribute(first, 0, "accel", "s", &accel));
    EXPECT_STREQ(accel, "<Shift><Control>s");
    g_free(accel);

    // The window's actions: choosing the check item flips it; a disabled item does nothing.
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window), "pagemenu.i4", nullptr));
    EXPECT_TRUE(wrap->checked);
    settle();
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window), "pagemenu.i4", nullptr));
    EXPECT_FALSE(wrap->checked);
    gtk_widget_activate_action(GTK_WIDGET(window), "pagemenu.i7", nullptr);
    EXPECT_FALSE(off->checked);

    g_object_unref(first);
    g_object_unref(second);
    g_object_unref(submenu);

    // A change shows at once.
    save->text = "Save";
    menus.refresh();
    submenu = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SUBMENU);
    first = g_menu_model_get_item_link(submenu, 0, G_MENU_LINK_SECTION);
    EXPECT_EQ(item_label(first, 0), "Save");
    g_object_unref(first);
    g_object_unref(submenu);

    // A context menu opens over the content and goes when closed.
    ASSERT_TRUE(windows().popup_menu(file, PositionValue{PixelUnit::Logical, 30, 40}));
    auto has_popover = [this] {
        for (GtkWidget* child = gtk_widget_get_first_child(content); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_POPOVER_MENU(child)) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(pump_until(has_popover));
    menus.clear();
    EXPECT_FALSE(has_popover());
    EXPECT_EQ(menus.set_help_menu(file).error().message,
              "set_as_help_menu_for_nsapp is not supported on this platform: it names a menu of macOS "
              "applications");
}

} // namespace
} // namespace weft::gtk
