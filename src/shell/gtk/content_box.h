#pragma once

// The window's content area: a box with one child that fills it, reporting each new allocated size.

#include <gtk/gtk.h>

namespace weft::gtk {

using ContentResized = void (*)(int width, int height, void* data);

// A new content box holding child; resized(width, height, data) runs after each allocation that changes
// its size (in logical pixels).
GtkWidget* content_box_new(GtkWidget* child, ContentResized resized, void* data);

// The size the box asks for beside its child's (logical pixels): the window opens at it, with whatever GTK
// places around the box (a menu bar, a client-side title bar) added.
void content_box_set_natural_size(GtkWidget* box, int width, int height);

// Stops the reports (the receiver is going away).
void content_box_clear_callback(GtkWidget* box);

} // namespace weft::gtk
