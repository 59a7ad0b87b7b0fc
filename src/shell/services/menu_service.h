#pragma once

// The service "menu": menus that pages build and show (MenuNode objects of shell/menu/menu.h, held as page
// resources, owned by the requesting web view and released by "plugin:resources|close", with the web view,
// or at exit).
//
// An object is described to the page as {"rid", "kind", "id"}: its resource id, its kind name and its id.
// Items are given as a resource id, as {"rid": id}, or inline as an object of options with a "kind"
// (created with the handler of the command that holds them).
//
// Options of `new` by kind (all members optional unless said otherwise):
//   every kind   id (string; a unique one is made when absent)
//   Menu         items (array of items)
//   Submenu      text, enabled, items
//   MenuItem     text, enabled, accelerator (string, shell/menu/menu.h)
//   Check        text, enabled, checked, accelerator
//   Icon         text, enabled, accelerator, icon (an image, image_service.h)
//   Predefined   item (required: a kind name of the standard items such as "Copy", "Quit", "Separator",
//                or {"About": null or the About details {"name", "version", "shortVersion", "authors",
//                "comments", "copyright", "license", "website", "websiteLabel", "credits", "icon"}}),
//                text (in place of the item's own), accelerator
//
// Commands and their arguments (members of the JSON payload) and answers:
//   new                kind, options (object), handler (channel, told the id of each chosen item)
//                      -> {"rid", "id"}
//   append, prepend    rid, items (array of items, or one item) -> null
//   insert             rid, items, position (unsigned) -> null
//   remove             rid, item -> null
//   remove_at          rid, position -> the item removed, or null
//   items              rid -> array of objects
//   get                rid, id (string) -> object, or null
//   text / set_text    rid / rid, text (string) -> string / null
//   is_enabled / set_enabled    rid / rid, enabled (boolean) -> boolean / null
//   is_checked / set_checked    rid / rid, checked (boolean); check items only -> boolean / null
//   set_accelerator    rid, accelerator (string or null) -> null
//   set_icon           rid, icon (image or null); icon items only -> null
//   popup              rid, window (label; the requesting window when absent), at (position in the window's
//                      content area; the pointer's position when absent) -> null
//   create_default     (the shell's default application menu as page objects) -> {"rid", "id"}
//   set_as_app_menu    rid (a Menu) -> the menu shown before, if a page's, or null
//   set_as_window_menu rid (a Menu), window (label) -> the window's menu shown before, if a page's, or null
//   set_as_windows_menu_for_nsapp, set_as_help_menu_for_nsapp    rid -> null
//
// Menus are worked on on the main thread; a request that arrives elsewhere is carried out there.

#include "base/result.h"
#include "definition/app_definition.h"
#include "shell/bridge/arguments.h"
#include "shell/bridge/resources.h"
#include "shell/bridge/service.h"
#include "shell/host.h"
#include "shell/menu/menu.h"
#include "shell/services/platform_command.h"

#include <memory>
#include <optional>
#include <string>

namespace weft {

class ImageCodec;

// What a native window does for the menu service (shell/backend.h's NativeWindow::menus()). Called
// on the main thread.
class WindowMenus {
public:
    virtual ~WindowMenus() = default;
    // Shows menu as the window's menu bar, in place of the application's. Answers the page menu that the
    // window showed as its own before, if any.
    virtual Result<std::shared_ptr<MenuNode>> set_menu(std::shared_ptr<MenuNode> menu) = 0;
    // Opens menu as a context menu in the window, at a position in its content area or at the pointer.
    virtual Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PositionValue> at) = 0;
};

// What the backend does for the menu service beyond a window's own menus. Every method is called on the
// main thread.
class MenuPlatform {
public:
    virtual ~MenuPlatform() = default;

    // The running application's name, as the default menu's Hide, Quit and About items show it.
    virtual std::string application_name() = 0;
    // Shows menu as every window's menu bar (and that of windows made later). Answers the page menu shown
    // as the application's menu before, if any.
    virtual Result<std::shared_ptr<MenuNode>> set_app_menu(std::shared_ptr<MenuNode> menu) = 0;
    // Some object changed: what is shown is brought up to date.
    virtual void refresh() = 0;
    // Lets go of every page menu it shows (at exit).
    virtual void clear() = 0;
    // macOS's Windows and Help menus.
    virtual Result<void> set_windows_menu(std::shared_ptr<MenuNode> submenu) = 0;
    virtual Result<void> set_help_menu(std::shared_ptr<MenuNode> submenu) = 0;
};

// definition, windows, platform, codec, resources and main_loop must outlive the service.
std::unique_ptr<Service> make_menu_service(const AppDefinition& definition, WindowDirectory& windows,
                                           MenuPlatform& platform, ImageCodec& codec,
                                           ResourceTable& resources, MainLoop& main_loop);

} // namespace weft
