/*
 * Owns the image codec and the GTK platforms for windows, web views and menus, and builds the
 * bridge's services on top of them. The services receive references to these objects, not
 * ownership, so they all work on the same platforms and depend on GtkServices staying alive.
 */
#include "shell/gtk/services/gtk_services.h"

#include "shell/gtk/services/platforms.h"

namespace weft::gtk {

struct GtkServices::State {
    State(ShellAccess shell, const AppDefinition& app, ResourceTable& table, MainLoop& loop)
        : access(std::move(shell)), definition(app), resources(table), main_loop(loop) {}

    // Members are built in order of declaration: access and definition must stay above the
    // platforms, whose initialisers read them.
    ShellAccess access;
    const AppDefinition& definition;
    ResourceTable& resources;
    MainLoop& main_loop;
    std::unique_ptr<ImageCodec> codec = make_gdk_image_codec();
    // Held by its concrete type, because prepare_window and place_window are called on it as well
    // as the WindowPlatform interface.
    std::unique_ptr<GtkWindowPlatform> windows = make_gtk_window_platform(access, definition);
    std::unique_ptr<WebviewPlatform> webviews = make_gtk_webview_platform(access);
    std::unique_ptr<MenuPlatform> menus = make_gtk_menu_platform(access);
};

GtkServices::GtkServices(ShellAccess access, const AppDefinition& definition, ResourceTable& resources,
                         MainLoop& main_loop)
    : m_state(std::make_unique<State>(std::move(access), definition, resources, main_loop)) {}

// Defined here, where State is complete, since unique_ptr cannot delete an incomplete type.
GtkServices::~GtkServices() = default;

std::unique_ptr<Service> GtkServices::make_window_service() {
    // The weft:: prefix is needed: without it the name would find this member function, which
    // takes no arguments.
    return weft::make_window_service(*m_state->windows, *m_state->codec, m_state->resources,
                                     m_state->main_loop);
}

std::unique_ptr<Service> GtkServices::make_webview_service() {
    return weft::make_webview_service(*m_state->webviews, m_state->main_loop);
}

std::unique_ptr<Service> GtkServices::make_image_service() {
    return weft::make_image_service(*m_state->codec, m_state->resources);
}

std::unique_ptr<Service> GtkServices::make_menu_service() {
    return weft::make_menu_service(m_state->definition, *m_state->menus, *m_state->codec, m_state->resources,
                                   m_state->main_loop);
}

WindowPlatform& GtkServices::window_platform() {
    return *m_state->windows;
}

void GtkServices::prepare_window(GtkWindow* window, const WindowDefinition& definition) {
    m_state->windows->prepare_window(window, definition);
}

void GtkServices::place_window(const std::string& label, const WindowDefinition& definition) {
    m_state->windows->place_window(label, definition);
}

WebviewPlatform& GtkServices::webview_platform() {
    return *m_state->webviews;
}

MenuPlatform& GtkServices::menu_platform() {
    return *m_state->menus;
}

ImageCodec& GtkServices::image_codec() {
    return *m_state->codec;
}

} // namespace weft::gtk
