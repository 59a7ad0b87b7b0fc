/*
 * Answers the page's menu commands: it builds trees of MenuNode objects, edits and queries them,
 * and hands them to the platform or a window to show. The page names a node by its resource id,
 * which the argument methods of State turn back into a MenuNode of the right kind before a handler
 * touches it. New nodes come from create, which recurses through items_from and item_from, gather
 * in a Made list and enter the resource table in register_made, after the arguments have been
 * read. Commands that edit a node or a list of items then call platform.refresh, so that shown
 * menus follow the change.
 */
#include "shell/services/menu_service.h"

#include "shell/backend.h"
#include "shell/bridge/command_table.h"
#include "shell/services/image_service.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace weft {

namespace {

// Copies by pointer and length, so a zero character inside the JSON string does not cut the text
// short.
std::string text_of(const json::string& text) {
    return std::string(text.data(), text.size());
}

// False for the two containers, Menu and Submenu. Both create and lacks ask here, so options given
// to new and the later set_accelerator command accept the same kinds.
bool has_accelerator(MenuKind kind) {
    return kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon ||
           kind == MenuKind::Predefined;
}

// What a command that reads or changes one property of an object works on.
enum class Property { Text, Enabled, Checked, Accelerator, Icon };

// Why an object of that kind has no such property; nothing when it has.
std::optional<std::string> lacks(Property property, MenuKind kind) {
    // Built as a std::string because the cases below join it to literals with +.
    const std::string name(menu_kind_name(kind));
    switch (property) {
    case Property::Text:
        return kind == MenuKind::Menu ? std::optional<std::string>("a Menu has no text") : std::nullopt;
    case Property::Enabled:
        return kind == MenuKind::Menu ? std::optional<std::string>("a Menu is neither enabled nor disabled")
                                      : std::nullopt;
    case Property::Checked:
        return kind == MenuKind::Check
                   ? std::nullopt
                   : std::optional("a " + name + " has no checked state; only Check items have one");
    case Property::Accelerator:
        return has_accelerator(kind) ? std::nullopt : std::optional("a " + name + " has no accelerator");
    case Property::Icon:
        return kind == MenuKind::Icon ? std::nullopt
                                      : std::optional("a " + name + " has no icon; only Icon items have one");
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return std::nullopt;
}

// Reads the members of one object of options; a fault names the command and the argument they came in.
class Options {
public:
    // With no options given, m_options refers to the shared empty object, so each member reads as
    // absent and callers need no null check. Nothing is copied: the invocation, the text behind
    // key and the JSON object must outlive this reader, which is why it is passed down a call and
    // not stored.
    Options(const Invocation& invocation, std::string_view key, const json::object* options)
        : m_invocation(invocation), m_key(key), m_options(options != nullptr ? *options : none()) {}

    // The key is the top-level argument even for a fault deep inside nested items, because create
    // hands options.key() on to items_from.
    Error invalid(std::string_view reason) const {
        return make_error(invalid_args_text(m_invocation.command, m_key, reason));
    }

    const json::object& object() const { return m_options; }
    std::string_view key() const { return m_key; }

    // The member, or nullptr when it is absent or null.
    const json::value* find(std::string_view name) const { return find_in(m_options, name); }

    // Static so that read_about can apply the same rule, null counts as absent, to the nested
    // About object as well as to the options themselves.
    static const json::value* find_in(const json::object& object, std::string_view name) {
        const json::value* value = object.if_contains(name);
        return value != nullptr && !value->is_null() ? value : nullptr;
    }

    // A string member of object (these options or a part of them); what names it in the fault.
    Result<std::optional<std::string>> text(const json::object& object, std::string_view name,
                                            std::string_view what) const {
        // There are three outcomes: an empty optional when the member is absent or null, a fault
        // when it has another type, and otherwise the text. An empty string is a given value, not
        // an absent one.
        const json::value* value = find_in(object, name);
        if (value == nullptr) {
            return std::optional<std::string>();
        }
        if (!value->is_string()) {
            return invalid("expected " + std::string(what) + " as a string");
        }
        return std::optional(text_of(value->get_string()));
    }

    Result<std::optional<std::string>> text(std::string_view name) const {
        return text(m_options, name, "`" + std::string(name) + "`");
    }

    // Has the same three outcomes as text. Numbers and strings are refused, not converted, so 1 or
    // "true" is a fault.
    Result<std::optional<bool>> flag(std::string_view name) const {
        const json::value* value = find(name);
        if (value == nullptr) {
            return std::optional<bool>();
        }
        if (!value->is_bool()) {
            return invalid("expected `" + std::string(name) + "` as a boolean");
        }
        return std::optional(value->get_bool());
    }

private:
    // A function-local static lives until the program ends, so the reference kept in m_options
    // cannot outlast it.
    static const json::object& none() {
        static const json::object empty;
        return empty;
    }

    const Invocation& m_invocation;
    std::string_view m_key;
    const json::object& m_options;
};

// The menu service's state, which its commands share, and its commands.
class MenuService {
public:
    // Declared ahead of its definition so that Command, a pointer to a member function of State,
    // can be named here. Each handler must have exactly that signature to fit in the command
    // table.
    struct State;
    using Command = Result<json::value> (State::*)(const Invocation&);
    static CommandHandlers commands(const std::shared_ptr<State>& state, MainLoop& main_loop);

    struct State {
        // Keeps references only, apart from the uid counter. The objects passed in must outlive
        // the state, which lives as long as any handler or closure that shares it.
        State(const AppDefinition& definition, WindowDirectory& windows, MenuPlatform& platform,
              ImageCodec& codec, ResourceTable& resources)
            : definition(definition), windows(windows), platform(platform), codec(codec),
              resources(resources) {}

        const AppDefinition& definition;
        WindowDirectory& windows;
        MenuPlatform& platform;
        ImageCodec& codec;
        ResourceTable& resources;
        // Starts at 1, so 0 is not handed out.
        std::atomic<std::uint64_t> next_uid{1};

        // The atomic increment alone makes each uid distinct. Relaxed order is enough because no
        // other data is published through the counter. A uid taken by a command that then fails is
        // not given back, so gaps are normal.
        std::uint64_t take_uid() { return next_uid.fetch_add(1, std::memory_order_relaxed); }

        // Objects made by one command, registered with the resource table only once the command succeeds.
        using Made = std::vector<std::shared_ptr<MenuNode>>;

        // The commands, one handler each.
        Result<json::value> make(const Invocation& invocation);
        Result<json::value> create_default(const Invocation& invocation);
        Result<json::value> append(const Invocation& invocation);
        Result<json::value> prepend(const Invocation& invocation);
        Result<json::value> insert_at(const Invocation& invocation);
        Result<json::value> remove(const Invocation& invocation);
        Result<json::value> remove_at(const Invocation& invocation);
        Result<json::value> items(const Invocation& invocation);
        Result<json::value> get(const Invocation& invocation);
        Result<json::value> popup(const Invocation& invocation);
        Result<json::value> set_as_app_menu(const Invocation& invocation);
        Result<json::value> set_as_window_menu(const Invocation& invocation);
        Result<json::value> set_as_windows_menu(const Invocation& invocation);
        Result<json::value> set_as_help_menu(const Invocation& invocation);
        Result<json::value> text(const Invocation& invocation);
        Result<json::value> set_text(const Invocation& invocation);
        Result<json::value> is_enabled(const Invocation& invocation);
        Result<json::value> set_enabled(const Invocation& invocation);
        Result<json::value> is_checked(const Invocation& invocation);
        Result<json::value> set_checked(const Invocation& invocation);
        Result<json::value> set_accelerator(const Invocation& invocation);
        Result<json::value> set_icon(const Invocation& invocation);

        // The argument methods build on each other: lookup resolves an id, node_argument reads it
        // from "rid", and the three after it narrow the result by kind or property. A handler that
        // starts with one of them can rely on a node that is not null.
        Result<std::shared_ptr<MenuNode>> lookup(const Invocation& invocation, ResourceId rid);
        Result<std::shared_ptr<MenuNode>> node_argument(const Invocation& invocation);
        Result<std::shared_ptr<MenuNode>> container_argument(const Invocation& invocation);
        Result<std::shared_ptr<MenuNode>> bar_argument(const Invocation& invocation);
        Result<std::shared_ptr<MenuNode>> object_argument(const Invocation& invocation, Property property);
        Result<std::shared_ptr<MenuNode>> create(const Invocation& invocation, MenuKind kind,
                                                 const Options& options,
                                                 const std::optional<Channel>& handler, Made& made);
        Result<void> read_predefined(const Invocation& invocation, MenuNode& node, const Options& options);
        Result<AboutDetails> read_about(const Invocation& invocation, const json::object& fields,
                                        const Options& options);
        Result<std::vector<std::shared_ptr<MenuNode>>>
        items_from(const Invocation& invocation, const json::value& value, std::string_view key,
                   const std::optional<Channel>& handler, Made& made);
        Result<std::shared_ptr<MenuNode>> item_from(const Invocation& invocation, const json::value& value,
                                                    std::string_view key,
                                                    const std::optional<Channel>& handler, Made& made);
        Result<void> register_made(const Invocation& invocation, const Made& made);
        json::value describe(const Invocation& invocation, const std::shared_ptr<MenuNode>& node);
        // Where append, prepend and insert put the items.
        enum class Placement { End, Start, Given };
        // Shared by append, prepend and the "insert" command. The handler of that command is
        // called insert_at because this method has the name.
        Result<json::value> insert(const Invocation& invocation, Placement placement);
        // Takes the whole Result of a platform or window call, so that a failure of the call is
        // passed on in one place.
        Result<json::value> previous_menu(const Invocation& invocation,
                                          Result<std::shared_ptr<MenuNode>> previous);
        // The member pointer picks which MenuPlatform setter receives the Submenu, and name only
        // fills in the fault message.
        Result<json::value> set_system_menu(const Invocation& invocation, std::string_view name,
                                            Result<void> (MenuPlatform::*set)(std::shared_ptr<MenuNode>));
        // The boolean properties (enabled, checked): read, and set from the argument key.
        Result<json::value> read_flag(const Invocation& invocation, Property property, bool MenuNode::*flag);
        // A member pointer to the field lets one method serve both flags. The property must match
        // it, since it decides which kinds are refused: Checked goes with MenuNode::checked,
        // Enabled with MenuNode::enabled.
        Result<json::value> write_flag(const Invocation& invocation, Property property, bool MenuNode::*flag,
                                       std::string_view key);
        // What a command that changed an object answers, once what is shown has caught up.
        json::value changed() {
            platform.refresh();
            return json::value();
        }
    };
};

// Every command works on the main thread, reading its arguments there too.
CommandHandlers MenuService::commands(const std::shared_ptr<State>& state, MainLoop& main_loop) {
    // Maps the name the page uses to a handler. A new command needs both a State method with the
    // Command signature and a row here.
    const CommandTable<Command> table = {
        {"new", &State::make},
        {"create_default", &State::create_default},
        {"append", &State::append},
        {"prepend", &State::prepend},
        {"insert", &State::insert_at},
        {"remove", &State::remove},
        {"remove_at", &State::remove_at},
        {"items", &State::items},
        {"get", &State::get},
        {"popup", &State::popup},
        {"set_as_app_menu", &State::set_as_app_menu},
        {"set_as_window_menu", &State::set_as_window_menu},
        {"set_as_windows_menu_for_nsapp", &State::set_as_windows_menu},
        {"set_as_help_menu_for_nsapp", &State::set_as_help_menu},
        {"text", &State::text},
        {"set_text", &State::set_text},
        {"is_enabled", &State::is_enabled},
        {"set_enabled", &State::set_enabled},
        {"is_checked", &State::is_checked},
        {"set_checked", &State::set_checked},
        {"set_accelerator", &State::set_accelerator},
        {"set_icon", &State::set_icon},
    };
    // Turns a member pointer into a handler that calls it on the shared state. The inner closure
    // copies the shared_ptr, so the state stays alive while a handler exists; main_loop is held by
    // reference and must outlive the handlers.
    return CommandHandlers(table, [state, &main_loop](Command command) {
        return on_main_thread(main_loop, answering([state, command](const Invocation& invocation) {
                                  return ((*state).*command)(invocation);
                              }));
    });
}

Result<std::shared_ptr<MenuNode>> MenuService::State::lookup(const Invocation& invocation, ResourceId rid) {
    // The caller's webview and window labels go into the search, so an id is resolved for the page
    // that sent it and not by its number alone.
    std::shared_ptr<Resource> resource =
        resources.find(rid, invocation.webview_label, invocation.window_label);
    if (!resource) {
        return make_error("resource id " + std::to_string(rid) + " not found");
    }
    // The table stores the base type Resource, so a valid id may belong to an object that is no
    // menu node. The cast tells the two apart and gives each case its own message.
    auto node = std::dynamic_pointer_cast<MenuNode>(resource);
    if (!node) {
        return make_error("resource id " + std::to_string(rid) + " is not a menu object");
    }
    return node;
}

Result<std::shared_ptr<MenuNode>> MenuService::State::node_argument(const Invocation& invocation) {
    return lookup(invocation, WEFT_TRY(u32_argument(invocation, "rid")));
}

Result<std::shared_ptr<MenuNode>> MenuService::State::container_argument(const Invocation& invocation) {
    auto node = WEFT_TRY(node_argument(invocation));
    // Every command that edits or lists items comes through this check, so those handlers may use
    // node->items without looking at the kind.
    if (!node->is_container()) {
        return make_error("resource id " + std::to_string(node->rid) + " is a " +
                          std::string(menu_kind_name(node->kind())) + ", not a Menu or Submenu");
    }
    return node;
}

Result<std::shared_ptr<MenuNode>> MenuService::State::bar_argument(const Invocation& invocation) {
    auto node = WEFT_TRY(node_argument(invocation));
    if (node->kind() != MenuKind::Menu) {
        return make_error("only a Menu can be set as a menu bar");
    }
    // Checked before the menu reaches the platform or a window, so a menu over the limits is
    // refused while the current bar is still in place.
    WEFT_TRY(check_menu_limits(*node));
    return node;
}

Result<std::shared_ptr<MenuNode>> MenuService::State::object_argument(const Invocation& invocation,
                                                                      Property property) {
    auto node = WEFT_TRY(node_argument(invocation));
    // Looks at the kind only after the id has been resolved, so an unknown id is reported as such
    // and not as a missing property.
    if (auto why = lacks(property, node->kind())) {
        return make_error(std::move(*why));
    }
    return node;
}

// Accepts three forms: a number, an object with "rid", or an object with "kind" that describes a
// new item. The first two return a node that already exists and leave made alone; only the last
// adds to it.
Result<std::shared_ptr<MenuNode>>
MenuService::State::item_from(const Invocation& invocation, const json::value& value, std::string_view key,
                              const std::optional<Channel>& handler, Made& made) {
    auto existing = [&](const json::value& id_value) -> Result<std::shared_ptr<MenuNode>> {
        auto id = parse_integer(id_value);
        // The range is tested on the wide integer before the cast narrows it. 4294967295 passes,
        // while 4294967296 would otherwise wrap to 0 and -1 to 4294967295, and so name some other
        // object.
        if (!id || *id < 0 || *id > 0xffffffffLL) {
            return make_error(invalid_args_text(invocation.command, key, "expected an item's resource id"));
        }
        return lookup(invocation, static_cast<ResourceId>(*id));
    };
    if (value.is_number()) {
        return existing(value);
    }
    const json::object* object = value.if_object();
    if (object == nullptr) {
        return make_error(
            invalid_args_text(invocation.command, key,
                              "expected an item: a resource id, {\"rid\"} or options with a \"kind\""));
    }
    // Tested before "kind", so an object with both refers to the existing node and its other
    // members are ignored.
    if (const json::value* rid = object->if_contains("rid")) {
        return existing(*rid);
    }
    const json::value* kind_value = object->if_contains("kind");
    // Stays empty when "kind" is absent, is not a string or is an unknown name, so that one
    // message covers all three.
    std::optional<MenuKind> kind;
    if (kind_value != nullptr && kind_value->is_string()) {
        kind = menu_kind_from_name(kind_value->get_string());
    }
    if (!kind) {
        return make_error(invalid_args_text(invocation.command, key,
                                            "expected an item's \"kind\": \"Submenu\", \"MenuItem\", "
                                            "\"Predefined\", \"Check\" or \"Icon\""));
    }
    // The temporary Options lives until create returns, which is as long as create and its
    // recursion need it.
    return create(invocation, *kind, Options(invocation, key, object), handler, made);
}

Result<std::vector<std::shared_ptr<MenuNode>>>
MenuService::State::items_from(const Invocation& invocation, const json::value& value, std::string_view key,
                               const std::optional<Channel>& handler, Made& made) {
    // The result keeps the order of the input and may mix existing and new nodes. The first bad
    // item ends the call; nodes made before it stay in the caller's list, unregistered, and go
    // when the caller returns the fault.
    std::vector<std::shared_ptr<MenuNode>> items;
    auto add = [&](const json::value& item) -> Result<void> {
        auto node = WEFT_TRY(item_from(invocation, item, key, handler, made));
        // Applies to existing and newly described nodes alike, so a Menu can only be the root of a
        // tree.
        if (node->kind() == MenuKind::Menu) {
            return make_error("a Menu cannot be an item of another menu; use a Submenu");
        }
        items.push_back(std::move(node));
        return {};
    };
    if (const json::array* list = value.if_array()) {
        for (const json::value& item : *list) {
            WEFT_TRY(add(item));
        }
    } else {
        // A value that is not an array is taken as a single item, so the page may send one item
        // without brackets.
        WEFT_TRY(add(value));
    }
    return items;
}

Result<AboutDetails> MenuService::State::read_about(const Invocation& invocation, const json::object& fields,
                                                    const Options& options) {
    AboutDetails parsed;
    // Pairs each member name on the page's side with the field it fills. A further text detail
    // needs only another row.
    std::pair<const char*, std::optional<std::string> AboutDetails::*> texts[] = {
        {"name", &AboutDetails::name},
        {"version", &AboutDetails::version},
        {"shortVersion", &AboutDetails::short_version},
        {"comments", &AboutDetails::comments},
        {"copyright", &AboutDetails::copyright},
        {"license", &AboutDetails::license},
        {"website", &AboutDetails::website},
        {"websiteLabel", &AboutDetails::website_label},
        {"credits", &AboutDetails::credits},
    };
    // Goes through the table in order and returns at the first member of the wrong type. An absent
    // or null member leaves its field empty.
    for (auto [name, field] : texts) {
        parsed.*field = WEFT_TRY(options.text(fields, name, "the About detail `" + std::string(name) + "`"));
    }
    if (const json::value* authors = Options::find_in(fields, "authors")) {
        const json::array* list = authors->if_array();
        std::vector<std::string> names;
        // A null list stands for any fault: it is null from the start when authors is no array,
        // and set to null at the first entry that is not a string. With ["A", 3] the loop stops at
        // i = 1 and the check below reports it. An empty array passes and stores an empty list.
        for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
            if (!(*list)[i].is_string()) {
                list = nullptr;
                break;
            }
            names.push_back(text_of((*list)[i].get_string()));
        }
        if (list == nullptr) {
            return options.invalid("expected the About detail `authors` as an array of strings");
        }
        parsed.authors = std::move(names);
    }
    if (const json::value* icon = Options::find_in(fields, "icon")) {
        auto image =
            image_from_value(*icon, codec, resources, invocation.webview_label, invocation.window_label);
        // The image error is wrapped so that the message names both the argument and the About
        // icon.
        if (!image) {
            return options.invalid("the About icon: " + image.error().message);
        }
        parsed.icon = AboutIcon{(*image)->rgba, (*image)->width, (*image)->height};
    }
    return parsed;
}

Result<void> MenuService::State::read_predefined(const Invocation& invocation, MenuNode& node,
                                                 const Options& options) {
    // Uses if_contains and not find, so a null item gets past this check and ends in the last
    // branch, with the message about the expected form.
    const json::value* item = options.object().if_contains("item");
    if (item == nullptr) {
        return options.invalid("a Predefined item needs `item`");
    }
    if (item->is_string()) {
        auto standard = standard_item_kind_from_name(item->get_string());
        if (!standard) {
            return options.invalid("unknown predefined item \"" + text_of(item->get_string()) + "\"");
        }
        node.predefined = *standard;
    } else if (const json::object* about = item->if_object();
               about != nullptr && about->size() == 1 && about->contains("About")) {
        node.predefined = StandardItemKind::About;
        const json::value& details = about->at("About");
        if (!details.is_null()) {
            const json::object* fields = details.if_object();
            if (fields == nullptr) {
                return options.invalid("expected the About details as an object");
            }
            node.about = WEFT_TRY(read_about(invocation, *fields, options));
        }
    } else {
        return options.invalid("expected `item` as a predefined item's name or {\"About\": ...}");
    }
    // Both branches above have set node.predefined by now, so it can be dereferenced. The standard
    // text is used only when the options have no text member, and is stored as it shows, without
    // mnemonic markers.
    if (!options.object().contains("text")) {
        node.text = strip_mnemonic_markers(default_item_text(*node.predefined, platform.application_name()));
    }
    // Sets the standard shortcut without looking at the options, because create reads
    // "accelerator" after this call and replaces it when one is given.
    node.accelerator = default_accelerator(*node.predefined);
    return {};
}

Result<std::shared_ptr<MenuNode>> MenuService::State::create(const Invocation& invocation, MenuKind kind,
                                                             const Options& options,
                                                             const std::optional<Channel>& handler,
                                                             Made& made) {
    // The node belongs to this call until it is pushed to made, so each early return below simply
    // drops it, along with what has been read so far.
    auto node = std::make_shared<MenuNode>(kind, take_uid());
    // The same handler goes to nested items through items_from, so one channel given to new serves
    // the whole tree described in that command.
    node->handler = handler;
    // The id is the page's own name for the item, which get searches by, while rid is set later by
    // register_made. Without one given, it is generated from the uid.
    node->id = WEFT_TRY(options.text("id")).value_or(generated_menu_id(node->uid()));
    node->text = WEFT_TRY(options.text("text")).value_or(std::string());
    node->enabled = WEFT_TRY(options.flag("enabled")).value_or(true);
    node->checked = WEFT_TRY(options.flag("checked")).value_or(false);

    // Must come after the text is set and before the accelerator is read: it may replace the empty
    // text, and its standard accelerator must give way to one in the options.
    if (kind == MenuKind::Predefined) {
        WEFT_TRY(read_predefined(invocation, *node, options));
    }

    if (options.find("accelerator") != nullptr) {
        if (!has_accelerator(kind)) {
            return options.invalid("a " + std::string(menu_kind_name(kind)) + " has no accelerator");
        }
        // The find above has shown the member to be present and not null, so text returns either a
        // fault or a value, and the dereference below needs no check.
        auto text = WEFT_TRY(options.text("accelerator"));
        auto parsed = parse_accelerator(*text);
        if (!parsed) {
            return options.invalid(parsed.error().message);
        }
        node->accelerator = std::move(parsed).value();
    }

    // The kind is checked before the image is read, so no decoding is done for an item that cannot
    // show an icon.
    if (const json::value* icon = options.find("icon")) {
        if (kind != MenuKind::Icon) {
            return options.invalid("only Icon items have an icon");
        }
        auto image =
            image_from_value(*icon, codec, resources, invocation.webview_label, invocation.window_label);
        if (!image) {
            return options.invalid("the icon: " + image.error().message);
        }
        node->icon = std::move(image).value();
    }

    // Even an empty array is refused for a kind that holds no items. A null counts as absent.
    if (const json::value* items = options.find("items")) {
        if (!node->is_container()) {
            return options.invalid("only a Menu or a Submenu holds items");
        }
        node->items = WEFT_TRY(items_from(invocation, *items, options.key(), handler, made));
    }
    // Pushed after its items, so made lists children before their parent: a Submenu described with
    // two new items adds the two items, then the Submenu.
    made.push_back(node);
    return node;
}

// Makes the new nodes reachable by the calling webview, which becomes their owner. Each rid is
// valid only from here on, so callers must register before they put node->rid in an answer.
// Existing nodes named by id are not in made and keep the rid they have.
Result<void> MenuService::State::register_made(const Invocation& invocation, const Made& made) {
    for (const auto& node : made) {
        node->rid = WEFT_TRY(resources.add(ResourceOwner::webview(invocation.webview_label), node));
    }
    return {};
}

json::value MenuService::State::describe(const Invocation& invocation,
                                         const std::shared_ptr<MenuNode>& node) {
    // An object that the page has closed since it was given out is given a new id, so that the page can
    // reach it again.
    if (resources.find(node->rid, invocation.webview_label, invocation.window_label) != node) {
        if (auto rid = resources.add(ResourceOwner::webview(invocation.webview_label), node)) {
            node->rid = *rid;
        }
    }
    return json::object{{"rid", node->rid}, {"kind", menu_kind_name(node->kind())}, {"id", node->id}};
}

// Everything that can be refused in the arguments is checked before register_made, and the
// container is changed last, so a failed command leaves the menu as it was.
Result<json::value> MenuService::State::insert(const Invocation& invocation, Placement placement) {
    auto container = WEFT_TRY(container_argument(invocation));
    // Stays empty for End, which is turned into the container's size further down.
    std::optional<std::size_t> position;
    if (placement == Placement::Start) {
        position = 0;
    } else if (placement == Placement::Given) {
        position = WEFT_TRY(u32_argument(invocation, "position"));
    }
    const json::value* value = WEFT_TRY(argument(invocation, "items"));
    Made made;
    // No handler is passed, so an item described inline in append, prepend or insert gets none; an
    // item made earlier by new keeps its own.
    auto items = WEFT_TRY(items_from(invocation, *value, "items", std::nullopt, made));
    for (const auto& item : items) {
        // Keeps the menus free of cycles, which any walk down the items relies on to end. New
        // items need the check too, since a Submenu described inline can hold an existing menu by
        // its rid.
        if (menu_contains(*item, *container)) {
            return make_error("a menu cannot hold itself or a menu that holds it");
        }
    }
    // A position equal to the size is allowed and means the end. In a menu of 3 items, 3 appends
    // and 4 is refused.
    if (position && *position > container->items.size()) {
        return make_error("position " + std::to_string(*position) + " is past the end of the menu (" +
                          std::to_string(container->items.size()) + " items)");
    }
    WEFT_TRY(register_made(invocation, made));
    std::size_t at = position.value_or(container->items.size());
    // Puts all the items in as one block, in the order given: prepending [a, b] to [c] gives [a,
    // b, c].
    container->items.insert(container->items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(),
                            items.end());
    return changed();
}

Result<json::value> MenuService::State::make(const Invocation& invocation) {
    auto kind = menu_kind_from_name(WEFT_TRY(string_argument(invocation, "kind")));
    if (!kind) {
        return make_error(invalid_args_text(invocation.command, "kind",
                                            "expected \"Menu\", \"Submenu\", \"MenuItem\", \"Predefined\", "
                                            "\"Check\" or \"Icon\""));
    }
    // The options may be left out for any kind here, but a Predefined item then fails in
    // read_predefined, which needs "item".
    const json::value* options = WEFT_TRY(optional_argument(invocation, "options"));
    if (options != nullptr && !options->is_object()) {
        return make_error(invalid_args_text(invocation.command, "options", "expected an object"));
    }
    std::optional<Channel> handler;
    // Looks first whether a handler was sent at all, since channel_argument is for one that is
    // there. Without it, the nodes made here have no handler.
    if (WEFT_TRY(optional_argument(invocation, "handler")) != nullptr) {
        handler = WEFT_TRY(channel_argument(invocation, "handler"));
    }
    Made made;
    auto node = WEFT_TRY(create(
        invocation, *kind,
        Options(invocation, "options", options != nullptr ? options->if_object() : nullptr), handler, made));
    // Must come before the answer is built, as this is what fills in node->rid.
    WEFT_TRY(register_made(invocation, made));
    return json::value(json::object{{"rid", node->rid}, {"id", node->id}});
}

Result<json::value> MenuService::State::create_default(const Invocation& invocation) {
    // The builder draws its uids from the same counter as create, so default items and the page's
    // own items do not share one.
    std::shared_ptr<MenuNode> menu =
        build_default_menu(definition.package, definition.config.bundle, platform.application_name(),
                           [this] { return take_uid(); });
    // The page sees the texts as they show, without mnemonic markers.
    Made made = menu_nodes(menu);
    for (const auto& node : made) {
        node->text = strip_mnemonic_markers(node->text);
    }
    WEFT_TRY(register_made(invocation, made));
    return json::value(json::object{{"rid", menu->rid}, {"id", menu->id}});
}

Result<json::value> MenuService::State::append(const Invocation& invocation) {
    return insert(invocation, Placement::End);
}

Result<json::value> MenuService::State::prepend(const Invocation& invocation) {
    return insert(invocation, Placement::Start);
}

Result<json::value> MenuService::State::insert_at(const Invocation& invocation) {
    return insert(invocation, Placement::Given);
}

Result<json::value> MenuService::State::remove(const Invocation& invocation) {
    auto container = WEFT_TRY(container_argument(invocation));
    const json::value& item_value = *WEFT_TRY(argument(invocation, "item"));
    // Without this check, item_from would take an object with "kind" as a description and create a
    // new item, which could not be in the menu. It also means nothing is ever added to unused.
    if (item_value.is_object() && !item_value.get_object().contains("rid")) {
        return make_error(
            invalid_args_text(invocation.command, "item", "expected an item's resource id or {\"rid\"}"));
    }
    Made unused;
    auto item = WEFT_TRY(item_from(invocation, item_value, "item", std::nullopt, unused));
    auto& items = container->items;
    // Compares pointers, so it finds this very node and not one with an equal id or text. Only
    // direct items are searched, and only the first match is erased.
    auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end()) {
        return make_error("the item is not in the menu");
    }
    items.erase(found);
    return changed();
}

Result<json::value> MenuService::State::remove_at(const Invocation& invocation) {
    auto container = WEFT_TRY(container_argument(invocation));
    auto position = WEFT_TRY(u32_argument(invocation, "position"));
    auto& items = container->items;
    // A position past the end is answered with null and is no fault, unlike in insert. With 3
    // items, 2 removes the last and 3 answers null.
    if (position >= items.size()) {
        return json::value();
    }
    // Holds the node across the erase, which drops the menu's own reference. Otherwise it could be
    // destroyed before describe reads it.
    std::shared_ptr<MenuNode> removed = items[position];
    items.erase(items.begin() + position);
    // Called directly and not through changed, because the answer here is the removed item and not
    // null.
    platform.refresh();
    return describe(invocation, removed);
}

Result<json::value> MenuService::State::items(const Invocation& invocation) {
    auto container = WEFT_TRY(container_argument(invocation));
    json::array list;
    // Lists direct items only; the page asks again with the rid of a Submenu to go deeper. Since
    // describe may register an item anew, this reading command can add to the resource table.
    for (const auto& item : container->items) {
        list.push_back(describe(invocation, item));
    }
    return json::value(std::move(list));
}

Result<json::value> MenuService::State::get(const Invocation& invocation) {
    auto container = WEFT_TRY(container_argument(invocation));
    auto id = WEFT_TRY(string_argument(invocation, "id"));
    auto found = find_menu_item(*container, id);
    // An id that matches nothing is answered with null and not with a fault.
    return found ? describe(invocation, found) : json::value();
}

Result<json::value> MenuService::State::popup(const Invocation& invocation) {
    auto node = WEFT_TRY(node_argument(invocation));
    // Has its own check in place of container_argument, so that the message speaks of popping up.
    if (!node->is_container()) {
        return make_error("only a Menu or a Submenu can pop up");
    }
    // Without a "window" argument, the menu pops up over the window that sent the command.
    auto label = WEFT_TRY(label_argument(invocation, "window", invocation.window_label));
    auto at = WEFT_TRY(optional_position_argument(invocation, "at"));
    WEFT_TRY(check_menu_limits(*node));
    NativeWindow* window = WEFT_TRY(window_named(windows, label));
    WEFT_TRY(window->menus().popup_menu(node, at));
    return json::value();
}

Result<json::value> MenuService::State::previous_menu(const Invocation& invocation,
                                                      Result<std::shared_ptr<MenuNode>> previous) {
    // A failed call returns its error here. A null pointer means no menu was replaced, and the
    // page gets null.
    auto menu = WEFT_TRY(std::move(previous));
    return menu ? describe(invocation, menu) : json::value();
}

Result<json::value> MenuService::State::set_as_app_menu(const Invocation& invocation) {
    auto node = WEFT_TRY(bar_argument(invocation));
    return previous_menu(invocation, platform.set_app_menu(node));
}

Result<json::value> MenuService::State::set_as_window_menu(const Invocation& invocation) {
    auto node = WEFT_TRY(bar_argument(invocation));
    // The menu has been checked by this point, so a bad menu is reported before a bad window
    // label.
    auto label = WEFT_TRY(label_argument(invocation, "window", invocation.window_label));
    NativeWindow* window = WEFT_TRY(window_named(windows, label));
    return previous_menu(invocation, window->menus().set_menu(node));
}

Result<json::value>
MenuService::State::set_system_menu(const Invocation& invocation, std::string_view name,
                                    Result<void> (MenuPlatform::*set)(std::shared_ptr<MenuNode>)) {
    auto node = WEFT_TRY(node_argument(invocation));
    // These two roles take a Submenu, where the app and window bars take a Menu.
    if (node->kind() != MenuKind::Submenu) {
        return make_error("only a Submenu can be set as the " + std::string(name) + " menu");
    }
    // The parentheses are needed, since a call binds more tightly than the member pointer
    // operator.
    WEFT_TRY((platform.*set)(node));
    return json::value();
}

Result<json::value> MenuService::State::set_as_windows_menu(const Invocation& invocation) {
    return set_system_menu(invocation, "Windows", &MenuPlatform::set_windows_menu);
}

Result<json::value> MenuService::State::set_as_help_menu(const Invocation& invocation) {
    return set_system_menu(invocation, "Help", &MenuPlatform::set_help_menu);
}

Result<json::value> MenuService::State::text(const Invocation& invocation) {
    auto node = WEFT_TRY(object_argument(invocation, Property::Text));
    return json::value(json::string(node->text));
}

Result<json::value> MenuService::State::set_text(const Invocation& invocation) {
    auto node = WEFT_TRY(object_argument(invocation, Property::Text));
    // Stored as sent: mnemonic markers are stripped only from the standard texts, in
    // create_default and read_predefined.
    node->text = WEFT_TRY(string_argument(invocation, "text"));
    return changed();
}

Result<json::value> MenuService::State::read_flag(const Invocation& invocation, Property property,
                                                  bool MenuNode::*flag) {
    auto node = WEFT_TRY(object_argument(invocation, property));
    return json::value((*node).*flag);
}

Result<json::value> MenuService::State::write_flag(const Invocation& invocation, Property property,
                                                   bool MenuNode::*flag, std::string_view key) {
    auto node = WEFT_TRY(object_argument(invocation, property));
    (*node).*flag = WEFT_TRY(bool_argument(invocation, key));
    return changed();
}

Result<json::value> MenuService::State::is_enabled(const Invocation& invocation) {
    return read_flag(invocation, Property::Enabled, &MenuNode::enabled);
}

Result<json::value> MenuService::State::set_enabled(const Invocation& invocation) {
    return write_flag(invocation, Property::Enabled, &MenuNode::enabled, "enabled");
}

Result<json::value> MenuService::State::is_checked(const Invocation& invocation) {
    return read_flag(invocation, Property::Checked, &MenuNode::checked);
}

Result<json::value> MenuService::State::set_checked(const Invocation& invocation) {
    return write_flag(invocation, Property::Checked, &MenuNode::checked, "checked");
}

Result<json::value> MenuService::State::set_accelerator(const Invocation& invocation) {
    auto node = WEFT_TRY(object_argument(invocation, Property::Accelerator));
    auto text = WEFT_TRY(optional_string_argument(invocation, "accelerator"));
    // Leaving the accelerator out removes it, also on a Predefined item, whose standard shortcut
    // does not come back.
    if (!text) {
        node->accelerator.reset();
        return changed();
    }
    auto accelerator = parse_accelerator(*text);
    // Returns before the node is touched, so a text that does not parse leaves the old accelerator
    // in force.
    if (!accelerator) {
        return make_error(invalid_args_text(invocation.command, "accelerator", accelerator.error().message));
    }
    node->accelerator = std::move(accelerator).value();
    return changed();
}

Result<json::value> MenuService::State::set_icon(const Invocation& invocation) {
    auto node = WEFT_TRY(object_argument(invocation, Property::Icon));
    // The node is changed only once the argument has been read, so an image that fails to load
    // leaves the old icon in place.
    node->icon = WEFT_TRY(optional_image_argument(invocation, "icon", codec, resources));
    return changed();
}

} // namespace

std::unique_ptr<Service> make_menu_service(const AppDefinition& definition, WindowDirectory& windows,
                                           MenuPlatform& platform, ImageCodec& codec,
                                           ResourceTable& resources, MainLoop& main_loop) {
    // One state serves all the handlers and the closure below, which share its ownership. The
    // arguments are kept by reference, so they must outlive the returned service.
    auto state = std::make_shared<MenuService::State>(definition, windows, platform, codec, resources);
    return make_command_service("menu", std::nullopt, MenuService::commands(state, main_loop),
                                [state] { state->platform.clear(); });
}

} // namespace weft
