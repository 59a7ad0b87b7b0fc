/*
 * Does for GTK windows on X11 what needs Xlib or the window manager directly: positions, window
 * states, hints, the icon and control of the pointer. Work on a window goes through an X11Target,
 * which exists only for a realized window on an X11 display; without one the functions return a
 * neutral answer such as false or an empty value. The target holds GDK's error trap while it
 * lives, so a true result from a request means that it was sent, not that it was carried out.
 * X11WindowWatcher works in the other direction and turns raw X events into calls for the first
 * mapping and for changes of position.
 */
#include "shell/gtk/x11.h"

#include <gdk/x11/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace weft::gtk {

namespace {

// The window's surface when it is realized on an X11 display, else null.
GdkSurface* x11_surface(GtkWindow* window) {
    // An unrealized window has no surface to ask for, so this is tested first. The type check
    // below gives null under Wayland, where the X11 macros must not be used.
    if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window))) {
        return nullptr;
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface != nullptr && GDK_IS_X11_SURFACE(surface) ? surface : nullptr;
}

// An X11 window (a realized window's surface, or a display's root window), with GDK's error trap held while
// it is used.
struct X11Target {
    GdkDisplay* gdk_display;
    Display* display;
    ::Window xid;
    GdkSurface* surface; // null for a root window

    // A window can disappear on the server between two requests, and Xlib's default error handler
    // ends the process. The trap is pushed here so that the requests that follow are covered.
    X11Target(GdkDisplay* gdk, ::Window window, GdkSurface* x11_surface)
        : gdk_display(gdk), display(gdk_x11_display_get_xdisplay(gdk)), xid(window), surface(x11_surface) {
        gdk_x11_display_error_trap_push(gdk_display);
    }
    // This form of pop discards the errors without waiting for the server, so callers never learn
    // of a request that failed.
    ~X11Target() { gdk_x11_display_error_trap_pop_ignored(gdk_display); }
    // A copy would pop the trap a second time for a single push.
    X11Target(const X11Target&) = delete;
    X11Target& operator=(const X11Target&) = delete;
};

std::optional<X11Target> target(GtkWindow* window) {
    GdkSurface* surface = x11_surface(window);
    if (surface == nullptr) {
        return std::nullopt;
    }
    // Built in place, since an X11Target can be neither copied nor moved.
    return std::optional<X11Target>(std::in_place, gdk_surface_get_display(surface),
                                    gdk_x11_surface_get_xid(surface), surface);
}

// For queries that concern the whole screen and need no window of the application.
std::optional<X11Target> root_target(GdkDisplay* display) {
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::nullopt;
    }
    return std::optional<X11Target>(std::in_place, display,
                                    DefaultRootWindow(gdk_x11_display_get_xdisplay(display)), nullptr);
}

Atom atom(Display* display, const char* name) {
    // False means that a name unknown to the server is registered, not answered with None.
    return XInternAtom(display, name, False);
}

// The items of a 32-bit property (Xlib hands them over as longs); nothing when the window has no such
// property of that type.
std::optional<std::vector<long>> property_list(Display* display, ::Window window, Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<long>> items;
    // Reads at most 1024 items from the start of the property; a longer list is cut off there.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &actual_format,
                           &count, &remaining, &data) == Success &&
        data != nullptr) {
        // On a type mismatch the call still succeeds but returns no items, so the type is checked
        // as well. A long is 64 bits wide on 64-bit Linux, which is why the data must not be read
        // as 32-bit integers.
        if (actual_format == 32 && actual_type == type) {
            auto* values = reinterpret_cast<long*>(data);
            items.emplace(values, values + count);
        }
        // Xlib allocates the buffer even when it is not used here, so it is freed on both paths.
        XFree(data);
    }
    return items;
}

// Treats a missing property as an empty list. x11_allowed_action() has to tell the two apart and
// so calls property_list() itself.
std::vector<long> property_items(Display* display, ::Window window, Atom property, Atom type) {
    return property_list(display, window, property, type).value_or(std::vector<long>());
}

} // namespace

bool is_x11_window(GtkWindow* window) {
    return x11_surface(window) != nullptr;
}

std::uint32_t x11_server_time(GtkWindow* window) {
    auto x = target(window);
    if (!x) {
        return GDK_CURRENT_TIME;
    }
    // Waits for an answer from the server, so it costs a round trip.
    return gdk_x11_get_server_time(GDK_X11_SURFACE(x->surface));
}

void set_x11_skip_taskbar(GtkWindow* window) {
    if (auto x = target(window)) {
        gdk_x11_surface_set_skip_taskbar_hint(GDK_X11_SURFACE(x->surface), TRUE);
    }
}

std::optional<std::pair<int, int>> x11_surface_origin(GtkWindow* window) {
    auto x = target(window);
    if (!x) {
        return std::nullopt;
    }
    int left = 0;
    int top = 0;
    ::Window child = 0;
    // Maps the surface's own corner, 0,0, to root coordinates in device pixels. The call fails
    // when the two windows are on different screens.
    if (!XTranslateCoordinates(x->display, x->xid, DefaultRootWindow(x->display), 0, 0, &left, &top,
                               &child)) {
        return std::nullopt;
    }
    return std::pair{left, top};
}

// The order is left, right, top, bottom: 1-pixel borders and a 30-pixel title bar give 1, 1, 30,
// 1. All zeros mean that there is no frame or that it is not known yet.
std::array<long, 4> x11_frame_extents(GtkWindow* window) {
    std::array<long, 4> extents{0, 0, 0, 0};
    if (auto x = target(window)) {
        auto items = property_items(x->display, x->xid, atom(x->display, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
        if (items.size() == 4) {
            for (std::size_t i = 0; i < 4; ++i) {
                extents[i] = items[i] < 0 ? 0 : items[i];
            }
        }
    }
    return extents;
}

bool x11_window_manager_running(GtkWindow* window) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    // A window manager that follows the EWMH standard names its check window in this property of
    // the root window; only its presence is tested here.
    auto items = property_items(x->display, DefaultRootWindow(x->display),
                                atom(x->display, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    return !items.empty() && items[0] != 0;
}

bool x11_has_wm_state(GtkWindow* window, const char* state) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    Atom wanted = atom(x->display, state);
    // The window manager maintains this list, so a state just asked for with
    // x11_request_wm_state() may not be in it yet.
    for (long item : property_items(x->display, x->xid, atom(x->display, "_NET_WM_STATE"), XA_ATOM)) {
        if (static_cast<Atom>(item) == wanted) {
            return true;
        }
    }
    return false;
}

// Has three answers: empty when nothing is known, because there is no X11 window or no published
// list, and otherwise whether the list contains the action.
std::optional<bool> x11_allowed_action(GtkWindow* window, const char* action) {
    auto x = target(window);
    if (!x) {
        return std::nullopt;
    }
    auto actions = property_list(x->display, x->xid, atom(x->display, "_NET_WM_ALLOWED_ACTIONS"), XA_ATOM);
    if (!actions) {
        return std::nullopt;
    }
    Atom wanted = atom(x->display, action);
    return std::find(actions->begin(), actions->end(), static_cast<long>(wanted)) != actions->end();
}

// A mapped window may not change its own state property; it asks the window manager with this
// message, which may refuse. Hence create() shows the window before it calls this.
bool x11_request_wm_state(GtkWindow* window, const char* state, bool on) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = x->xid;
    event.xclient.message_type = atom(x->display, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = static_cast<long>(atom(x->display, state));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1; // source: an application
    // The mask brings the message to the window manager, which is the client that selects these
    // events on the root window.
    XSendEvent(x->display, DefaultRootWindow(x->display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Xlib buffers requests; without a flush this one could wait until something else is sent.
    XFlush(x->display);
    return true;
}

// With a window manager running, the move reaches it as a request that it may adjust, so read the
// position back instead of assuming left and top.
bool x11_move(GtkWindow* window, int left, int top) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    XMoveWindow(x->display, x->xid, left, top);
    XFlush(x->display);
    return true;
}

bool x11_warp_pointer(GtkWindow* window, int left, int top) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    // The position is relative to the window. With None as the source window the pointer moves
    // wherever it is at the moment.
    XWarpPointer(x->display, None, x->xid, 0, 0, 0, 0, left, top);
    XFlush(x->display);
    return true;
}

std::optional<std::pair<int, int>> x11_pointer_position(GdkDisplay* display) {
    auto x = root_target(display);
    if (!x) {
        return std::nullopt;
    }
    ::Window root = 0;
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // Fails when the pointer is on another screen. Xlib requires all the output arguments, though
    // only the root coordinates are used.
    if (!XQueryPointer(x->display, x->xid, &root, &child, &root_x, &root_y, &window_x, &window_y, &mask)) {
        return std::nullopt;
    }
    return std::pair{root_x, root_y};
}

bool x11_grab_pointer(GtkWindow* window, bool grab) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    if (!grab) {
        XUngrabPointer(x->display, CurrentTime);
        XFlush(x->display);
        return true;
    }
    // The second x->xid confines the pointer to the window while the grab lasts. The grab can be
    // refused, for instance when the window is not viewable or another client holds the pointer,
    // so the status is the result.
    int status =
        XGrabPointer(x->display, x->xid, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, x->xid, None, CurrentTime);
    XFlush(x->display);
    return status == GrabSuccess;
}

bool x11_set_input_hint(GtkWindow* window, bool accepts_focus) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    // The existing hints are changed instead of replaced, so that others already set on the window
    // survive. Null means there are none, and the zeroed local structure is used.
    XWMHints* hints = XGetWMHints(x->display, x->xid);
    XWMHints fresh{};
    XWMHints* used = hints != nullptr ? hints : &fresh;
    used->flags |= InputHint;
    used->input = accepts_focus ? True : False;
    XSetWMHints(x->display, x->xid, used);
    // Only the structure that Xlib allocated may be freed, not the local one.
    if (hints != nullptr) {
        XFree(hints);
    }
    XFlush(x->display);
    return true;
}

bool x11_set_motif_functions(GtkWindow* window, bool resize, bool minimize, bool maximize, bool close) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    // flags, functions, decorations, input mode, status
    constexpr long functions_flag = 1L << 0;
    constexpr long decorations_flag = 1L << 1;
    constexpr long function_resize = 1L << 1;
    constexpr long function_move = 1L << 2;
    constexpr long function_minimize = 1L << 3;
    constexpr long function_maximize = 1L << 4;
    constexpr long function_close = 1L << 5;
    Atom motif = atom(x->display, "_MOTIF_WM_HINTS");
    // This property uses its own atom as its type. If it is missing, the resize below yields five
    // zeros to start from.
    std::vector<long> hints = property_items(x->display, x->xid, motif, motif);
    hints.resize(5, 0);
    // Keeps a decorations setting already in force and drops the other flags, whose fields are
    // then ignored.
    hints[0] = (hints[0] & decorations_flag) | functions_flag;
    // Moving is always allowed. Resize and close alone give 2 + 4 + 32 = 38.
    hints[1] = function_move | (resize ? function_resize : 0) | (minimize ? function_minimize : 0) |
               (maximize ? function_maximize : 0) | (close ? function_close : 0);
    XChangeProperty(x->display, x->xid, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints.data()), static_cast<int>(hints.size()));
    XFlush(x->display);
    return true;
}

bool x11_set_max_size(GtkWindow* window, std::optional<std::pair<int, int>> size) {
    auto x = target(window);
    if (!x) {
        return false;
    }
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) {
        return false;
    }
    long supplied = 0;
    // The current hints are read first so that a minimum size or other limits are kept; if there
    // are none, the flags start empty.
    if (!XGetWMNormalHints(x->display, x->xid, hints, &supplied)) {
        hints->flags = 0;
    }
    if (size) {
        hints->flags |= PMaxSize;
        hints->max_width = size->first;
        hints->max_height = size->second;
    } else {
        // Without the flag the maximum fields are ignored, which lifts an earlier limit.
        hints->flags &= ~PMaxSize;
    }
    XSetWMNormalHints(x->display, x->xid, hints);
    XFree(hints);
    XFlush(x->display);
    return true;
}

bool x11_set_icon(GtkWindow* window, std::span<const std::uint8_t> rgba, std::uint32_t width,
                  std::uint32_t height) {
    auto x = target(window);
    std::size_t pixels = std::size_t{width} * height;
    // The length must match exactly, or the loop below could read past the end: a 32 by 32 icon
    // needs 4096 bytes.
    if (!x || pixels == 0 || rgba.size() != pixels * 4) {
        return false;
    }
    // Width, height, then ARGB pixels, each item a CARDINAL that Xlib takes as a long.
    std::vector<unsigned long> data;
    data.reserve(2 + pixels);
    data.push_back(width);
    data.push_back(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        // Reorders RGBA bytes into one ARGB number: opaque red, 255, 0, 0, 255, becomes
        // 0xFFFF0000.
        data.push_back((static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                       (static_cast<unsigned long>(p[1]) << 8) | static_cast<unsigned long>(p[2]));
    }
    XChangeProperty(x->display, x->xid, atom(x->display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(x->display);
    return true;
}

// The position and moved handlers must be set, as they are called without a test; mapped may be
// empty. The result is null when the window has no X11 surface.
std::unique_ptr<X11WindowWatcher> X11WindowWatcher::watch(GtkWindow* window, Handlers handlers) {
    std::unique_ptr<X11WindowWatcher> watcher(new X11WindowWatcher());
    {
        auto x = target(window);
        if (!x) {
            return nullptr;
        }
        watcher->m_xid = x->xid;
        // Looked up once, so that on_xevent() can compare atoms without asking the server for each
        // event.
        watcher->m_frame_extents_atom = atom(x->display, "_NET_FRAME_EXTENTS");
        watcher->m_signals.connect(x->gdk_display, "xevent", G_CALLBACK(&X11WindowWatcher::on_xevent),
                                   watcher.get());
    }
    watcher->m_handlers = std::move(handlers);
    // The starting position is recorded, so that the first event reports a move only if the window
    // has really moved.
    watcher->m_last = watcher->m_handlers.position();
    return watcher;
}

X11WindowWatcher::~X11WindowWatcher() = default;

gboolean X11WindowWatcher::on_xevent(GObject*, gpointer xevent, gpointer data) {
    auto* self = static_cast<X11WindowWatcher*>(data);
    auto* event = static_cast<XEvent*>(xevent);
    // The signal delivers the events of the whole display connection, so those of other windows
    // are passed over.
    if (event->xany.window != self->m_xid) {
        return FALSE;
    }
    bool may_have_moved = false;
    switch (event->type) {
    case MapNotify:
        // Only the first mapping is reported; hiding and showing the window again does not repeat
        // it.
        if (!self->m_mapped) {
            self->m_mapped = true;
            if (self->m_handlers.mapped) {
                self->m_handlers.mapped();
            }
        }
        may_have_moved = true;
        break;
    case ConfigureNotify:
    case ReparentNotify:
        may_have_moved = true;
        break;
    case PropertyNotify:
        // A changed frame can shift the outer corner although the window itself stays where it is.
        may_have_moved = event->xproperty.atom == self->m_frame_extents_atom;
        break;
    default:
        break;
    }
    if (may_have_moved) {
        // A synthetic ConfigureNotify from the window manager carries root coordinates, a real one
        // coordinates in the frame; asking the server gives the same answer for both.
        auto position = self->m_handlers.position();
        // Resizes and repeated events often leave the corner in place, and these end here. An
        // unknown position keeps the last known one for the next comparison.
        if (position && position != self->m_last) {
            self->m_last = position;
            self->m_handlers.moved(position->first, position->second);
        }
    }
    return FALSE; // GDK handles the event as usual
}

} // namespace weft::gtk
