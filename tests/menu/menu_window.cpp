// A small window with a web view and the application menu, for driving the menu under Xvfb.
//
//   menu_window <page>
//
// page: "plain" (two text fields) or "cancel-quit" (a keydown listener that cancels Ctrl+Q). The program
// reports on standard output, one line each: "title <text>" when the page's title changes, "about <fields>"
// when the About dialog is shown, "quit" when the menu's quit path runs, "closed" when the window is
// destroyed. It ends with status 0 once it has no window left or quit has run.

#include "shell/gtk/menu/app_menu.h"
#include "shell/menu/menu.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The script adds its listeners and focuses the first field before it sets the title to "ready",
// so a "title ready" line means that keys can be sent. The copy count keeps titles distinct:
// copying "hello" twice gives "copied:1:hello" and then "copied:2:hello", where an unchanged title
// would give no second report.
const char* const plain_page = R"(<!doctype html>
<html><head><title>loading</title></head>
<body>
<input id="source" value="hello menu">
<input id="target">
<script>
const source = document.getElementById('source');
const target = document.getElementById('target');
let copies = 0;
target.addEventListener('input', () => { document.title = 'pasted:' + target.value; });
document.addEventListener('copy', () => {
  const field = document.activeElement;
  copies += 1;
  document.title = 'copied:' + copies + ':' + field.value.substring(field.selectionStart, field.selectionEnd);
});
source.focus();
document.title = 'ready';
</script>
</body></html>)";

// Both keys share one counter, so each cancelled press gives a new title: Ctrl+Q and then F10 give
// "cancelled:q:1" and "cancelled:F10:2".
const char* const cancel_quit_page = R"(<!doctype html>
<html><head><title>loading</title></head>
<body>
<p>This page keeps Ctrl+Q and F10 for itself.</p>
<script>
let cancelled = 0;
document.addEventListener('keydown', (event) => {
  if ((event.ctrlKey && event.key === 'q') || event.key === 'F10') {
    event.preventDefault();
    cancelled += 1;
    document.title = 'cancelled:' + event.key + ':' + cancelled;
  }
});
document.title = 'ready';
</script>
</body></html>)";

// Passed as user data to the startup and activate handlers. It lives in main's frame, so it
// outlasts the run of the application. The menu stays null until on_startup has installed it.
struct Program {
    std::string page;
    GtkApplication* application = nullptr;
    std::unique_ptr<weft::gtk::AppMenu> menu;
    bool window_created = false;
};

void report(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not see
    // the line until much later.
    std::fflush(stdout);
}

// A page without a title is reported as "title " with nothing after it.
void on_title(GObject* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    report(std::string("title ") + (title != nullptr ? title : ""));
}

void on_about_mapped(GtkWidget* widget, gpointer) {
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(widget);
    auto text = [](const char* value) {
        return value != nullptr ? std::string(value) : std::string("(none)");
    };
    // The authors are a null-terminated array, which may itself be null. Only the first entry is
    // reported.
    const char* const* authors = gtk_about_dialog_get_authors(about);
    report("about name=" + text(gtk_about_dialog_get_program_name(about)) +
           " version=" + text(gtk_about_dialog_get_version(about)) +
           " copyright=" + text(gtk_about_dialog_get_copyright(about)) +
           " authors=" + (authors != nullptr && authors[0] != nullptr ? std::string(authors[0]) : "(none)") +
           " title=" + text(gtk_window_get_title(GTK_WINDOW(widget))));
}

// Reports every About dialog that appears.
void on_toplevels_changed(GListModel* toplevels, guint position, guint, guint added, gpointer) {
    // Only the added range is looked at, so a pure removal, with added at 0, does nothing. With
    // position 1 and added 1, just index 1 is checked.
    for (guint i = position; i < position + added; ++i) {
        GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
        if (GTK_IS_ABOUT_DIALOG(window)) {
            // The report waits for "map", when the dialog is really shown, rather than for its
            // entry in the list.
            g_signal_connect(window, "map", G_CALLBACK(on_about_mapped), nullptr);
        }
        // g_list_model_get_item returns a reference that the caller owns; keeping it would hold
        // the window alive after it closes.
        g_object_unref(window);
    }
}

void on_activate(GApplication* application, gpointer data) {
    auto* program = static_cast<Program*>(data);
    // An application can be activated more than once; the flag keeps it to one window.
    if (program->window_created) {
        return;
    }
    program->window_created = true;

    GtkWidget* window = gtk_window_new();
    // A GtkApplication keeps running while it has windows, so this link is what lets the program
    // end when the window goes.
    gtk_window_set_application(GTK_WINDOW(window), GTK_APPLICATION(application));
    gtk_window_set_title(GTK_WINDOW(window), "menu-window");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { report("closed"); }), nullptr);

    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_vexpand(view, TRUE);
    // Connected before the page is loaded, so that its first titles are not missed.
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* bar = program->menu->attach_window(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));
    gtk_box_append(GTK_BOX(box), bar);
    gtk_box_append(GTK_BOX(box), view);
    gtk_window_set_child(GTK_WINDOW(window), box);

    const char* html = program->page == "cancel-quit" ? cancel_quit_page : plain_page;
    // The HTML is handed over directly; the address only gives the document its base URI.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "http://127.0.0.1/");
    gtk_window_present(GTK_WINDOW(window));
    // Puts the keyboard in the web view; the page's own script chooses the field inside it.
    gtk_widget_grab_focus(view);
}

void on_startup(GApplication* application, gpointer data) {
    auto* program = static_cast<Program*>(data);
    // The shell names the application after its product before it builds the menu.
    g_set_application_name("Tarnwell");
    weft::PackageDescription package{"Tarnwell", weft::SemanticVersion::parse("0.1.0").value(), "you",
                                     "A Weft App", "app"};
    std::shared_ptr<weft::MenuNode> bar =
        weft::build_default_menu(package, weft::PackagingSettings{}, weft::gtk::running_application_name());
    // The callback keeps a plain pointer to the application, which stays valid because main drops
    // its reference only after the menu is gone.
    auto installed = weft::gtk::install_app_menu(std::move(bar), [application] {
        report("quit");
        g_application_quit(application);
    });
    if (!installed) {
        // Errors go to standard error, which keeps standard output to the report lines.
        std::fprintf(stderr, "menu_window: %s\n", installed.error().message.c_str());
        g_application_quit(application);
        return;
    }
    program->menu = std::move(installed).value();
    // The menu creates the About dialog itself, so the list of all toplevel windows is how this
    // program gets hold of it.
    g_signal_connect(gtk_window_get_toplevels(), "items-changed", G_CALLBACK(on_toplevels_changed), nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "cancel-quit") != 0)) {
        std::fprintf(stderr, "usage: menu_window plain|cancel-quit\n");
        return 2;
    }
    Program program;
    program.page = argv[1];
    // With no ID and NON_UNIQUE, each process is its own instance and never passes its activation
    // to one already running.
    program.application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(program.application, "startup", G_CALLBACK(on_startup), &program);
    g_signal_connect(program.application, "activate", G_CALLBACK(on_activate), &program);
    // The page name is held back, because GApplication would take a leftover argument as a file to
    // open instead of activating.
    char* args[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(program.application), 1, args);
    // Destroys the menu while the application still exists; left to the end of main, it would go
    // after the unref below.
    program.menu.reset();
    g_object_unref(program.application);
    return status;
}
