/*
 * Implements a GTK widget that gives its child the whole of its own allocation and calls a plain
 * function when the allocated size changes. Measuring passes on the child's request with the
 * natural size raised to one that can be set, so the box asks for an opening size without forcing
 * it as a minimum. The callback and its data pointer are borrowed, so the receiver has to clear
 * them before it goes away.
 */
#include "shell/gtk/content_box.h"

#include <algorithm>

G_BEGIN_DECLS
#define WEFT_TYPE_CONTENT_BOX (weft_content_box_get_type())
G_DECLARE_FINAL_TYPE(WeftContentBox, weft_content_box, WEFT, CONTENT_BOX, GtkWidget)
G_END_DECLS

struct _WeftContentBox {
    GtkWidget parent_instance;
    weft::gtk::ContentResized resized;
    void* data;
    int width;
    int height;
    int natural_width;
    int natural_height;
};

G_DEFINE_FINAL_TYPE(WeftContentBox, weft_content_box, GTK_TYPE_WIDGET)

static void weft_content_box_measure(GtkWidget* widget, GtkOrientation orientation, int for_size,
                                     int* minimum, int* natural, int* minimum_baseline,
                                     int* natural_baseline) {
    GtkWidget* child = gtk_widget_get_first_child(widget);
    if (child == nullptr) {
        *minimum = 0;
        *natural = 0;
    } else {
        gtk_widget_measure(child, orientation, for_size, minimum, natural, minimum_baseline,
                           natural_baseline);
    }
    // Only the natural size is raised, so the window can still shrink to the child's minimum. For
    // a child asking 0 and 200, with a natural width of 800 set, the horizontal answer is 0 and
    // 800.
    WeftContentBox* self = WEFT_CONTENT_BOX(widget);
    *natural =
        std::max({*natural, *minimum,
                  orientation == GTK_ORIENTATION_HORIZONTAL ? self->natural_width : self->natural_height});
}

static void weft_content_box_size_allocate(GtkWidget* widget, int width, int height, int baseline) {
    if (GtkWidget* child = gtk_widget_get_first_child(widget)) {
        gtk_widget_allocate(child, width, height, baseline, nullptr);
    }
    WeftContentBox* self = WEFT_CONTENT_BOX(widget);
    // The stored size starts at -1 by -1, which no allocation matches, so the first one is
    // reported even at 0 by 0.
    if (width != self->width || height != self->height) {
        self->width = width;
        self->height = height;
        if (self->resized != nullptr) {
            self->resized(width, height, self->data);
        }
    }
}

static void weft_content_box_dispose(GObject* object) {
    GtkWidget* child = nullptr;
    // GTK 4 requires a widget to unparent its children before it is finalized. Dispose can run
    // twice; the second run finds none.
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(object))) != nullptr) {
        gtk_widget_unparent(child);
    }
    G_OBJECT_CLASS(weft_content_box_parent_class)->dispose(object);
}

static void weft_content_box_class_init(WeftContentBoxClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = weft_content_box_dispose;
    GTK_WIDGET_CLASS(klass)->measure = weft_content_box_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = weft_content_box_size_allocate;
}

static void weft_content_box_init(WeftContentBox* self) {
    self->resized = nullptr;
    self->data = nullptr;
    self->width = -1;
    self->height = -1;
    self->natural_width = 0;
    self->natural_height = 0;
}

namespace weft::gtk {

GtkWidget* content_box_new(GtkWidget* child, ContentResized resized, void* data) {
    auto* box = WEFT_CONTENT_BOX(g_object_new(WEFT_TYPE_CONTENT_BOX, nullptr));
    box->resized = resized;
    box->data = data;
    gtk_widget_set_hexpand(GTK_WIDGET(box), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(box), TRUE);
    gtk_widget_set_parent(child, GTK_WIDGET(box));
    return GTK_WIDGET(box);
}

void content_box_set_natural_size(GtkWidget* box, int width, int height) {
    auto* self = WEFT_CONTENT_BOX(box);
    // A negative size counts as 0, which leaves the request to the child alone.
    self->natural_width = std::max(0, width);
    self->natural_height = std::max(0, height);
    gtk_widget_queue_resize(box);
}

void content_box_clear_callback(GtkWidget* box) {
    auto* self = WEFT_CONTENT_BOX(box);
    self->resized = nullptr;
    self->data = nullptr;
}

} // namespace weft::gtk
