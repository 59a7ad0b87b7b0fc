#include "shell/services/menu_service.h"

#include "shell/services/image_service.h"

#include <atomic>
#include <utility>

namespace weft {

namespace {

constexpr std::string_view menu_commands[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

bool is_menu_command(std::string_view command) {
    for (std::string_view name : menu_commands) {
        if (name == command) {
            return true;
        }
    }
    return false;
}

std::string generated_id(std::uint64_t uid) {
    return "__weft_menu_item_" + std::to_string(uid);
}

std::string text_of(const json::string& text) {
    return std::string(text.data(), text.size());
}

bool has_text(MenuKind kind) {
    return kind != MenuKind::Menu;
}

bool has_accelerator(MenuKind kind) {
    return kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon ||
           kind == MenuKind::Predefined;
}

} // namespace

std::shared_ptr<MenuNode> default_menu_nodes(const MenuBar& bar,
                                             const std::function<std::uint64_t()>& next_uid) {
    auto menu = std::make_shared<MenuNode>(MenuKind::Menu, next_uid());
    menu->id = generated_id(menu->uid());
    for (const Submenu& submenu : bar.submenus) {
        auto node = std::make_shared<MenuNode>(MenuKind::Submenu, next_uid());
        node->id = submenu.id ? *submenu.id : generated_id(node->uid());
        node->text = strip_mnemonic_markers(submenu.title);
        node->enabled = submenu.enabled;
        for (const StandardItem& item : submenu.items) {
            auto entry = std::make_shared<MenuNode>(MenuKind::Predefined, next_uid());
            entry->id = generated_id(entry->uid());
            entry->predefined = item.kind;
            entry->text = item.display_text();
            entry->enabled = item.enabled;
            if (item.key_equivalent) {
                entry->accelerator = accelerator_from_key_equivalent(*item.key_equivalent);
            }
            entry->about = item.about;
            node->items.push_back(std::move(entry));
        }
        menu->items.push_back(std::move(node));
    }
    return menu;
}

namespace {

class MenuService final : public Service {
public:
    MenuService(const AppDefinition& definition, MenuPlatform& platform, ImageCodec& codec,
                ResourceTable& resources, MainLoop& main_loop)
        : m_state(std::make_shared<State>(definition, platform, codec, resources)), m_main_loop(main_loop) {}

    std::string_view name() const override { return "menu"; }

    Claim handle(Invocation& invocation) override {
        if (!is_menu_command(invocation.command)) {
            return Claim::NotClaimed;
        }
        run_on_main(m_main_loop, [state = m_state, invocation] {
            Result<json::value> result = state->run(invocation);
            invocation.answer(result ? BridgeReply::ok_json(*result)
                                     : BridgeReply::fail_text(result.error().message));
        });
        return Claim::Claimed;
    }

    void cleanup() override {
        std::shared_ptr<State> state = m_state;
        state->platform.clear();
    }

private:
    struct State {
        State(const AppDefinition& definition, MenuPlatform& platform, ImageCodec& codec,
              ResourceTable& resources)
            : definition(definition), platform(platform), codec(codec), resources(resources) {}

        const AppDefinition& definition;
        MenuPlatform& platform;
        ImageCodec& codec;
        ResourceTable& resources;
        std::atomic<std::uint64_t> next_uid{1};

        std::uint64_t take_uid() { return next_uid.fetch_add(1, std::memory_order_relaxed); }

        Result<json::value> run(const Invocation& invocation);

        // Objects made by one command, registered with the resource table only once the command succeeds.
        struct Made {
            std::vector<std::shared_ptr<MenuNode>> nodes;
        };

        Result<std::shared_ptr<MenuNode>> node_argument(const Invocation& invocation, std::string_view key);
        Result<std::shared_ptr<MenuNode>> container_argument(const Invocation& invocation);
        Result<std::shared_ptr<MenuNode>> create(const Invocation& invocation, MenuKind kind,
                                                 const json::object* options,
                                                 const std::optional<Channel>& handler, Made& made,
                                                 std::string_view key);
        Result<std::vector<std::shared_ptr<MenuNode>>>
        items_from(const Invocation& invocation, const json::value& value, std::string_view key,
                   const std::optional<Channel>& handler, Made& made);
        Result<std::shared_ptr<MenuNode>> item_from(const Invocation& invocation, const json::value& value,
                                                    std::string_view key,
                                                    const std::optional<Channel>& handler, Made& made);
        Result<void> register_made(const Invocation& invocation, Made& made);
        json::value describe(const Invocation& invocation, const std::shared_ptr<MenuNode>& node);
        Result<json::value> insert(const Invocation& invocation, const std::shared_ptr<MenuNode>& container,
                                   std::optional<std::size_t> position);
    };

    std::shared_ptr<State> m_state;
    MainLoop& m_main_loop;
};

Result<std::shared_ptr<MenuNode>> MenuService::State::node_argument(const Invocation& invocation,
                                                                    std::string_view key) {
    auto rid = u32_argument(invocation, key);
    if (!rid) {
        return std::move(rid).error();
    }
    std::shared_ptr<Resource> resource =
        resources.find(*rid, invocation.webview_label, invocation.window_label);
    if (!resource) {
        return make_error("resource id " + std::to_string(*rid) + " not found");
    }
    auto node = std::dynamic_pointer_cast<MenuNode>(resource);
    if (!node) {
        return make_error("resource id " + std::to_string(*rid) + " is not a menu object");
    }
    return node;
}

Result<std::shared_ptr<MenuNode>> MenuService::State::container_argument(const Invocation& invocation) {
    auto node = node_argument(invocation, "rid");
    if (!node) {
        return node;
    }
    if (!(*node)->is_container()) {
        return make_error("resource id " + std::to_string((*node)->rid) + " is a " +
                          std::string(menu_kind_name((*node)->kind())) + ", not a Menu or Submenu");
    }
    return node;
}

Result<std::shared_ptr<MenuNode>>
MenuService::State::item_from(const Invocation& invocation, const json::value& value, std::string_view key,
                              const std::optional<Channel>& handler, Made& made) {
    auto existing = [&](const json::value& id_value) -> Result<std::shared_ptr<MenuNode>> {
        auto id = parse_integer(id_value);
        if (!id || *id < 0 || *id > 0xffffffffLL) {
            return make_error(invalid_args_text(invocation.command, key, "expected an item's resource id"));
        }
        auto rid = static_cast<ResourceId>(*id);
        std::shared_ptr<Resource> resource =
            resources.find(rid, invocation.webview_label, invocation.window_label);
        if (!resource) {
            return make_error("resource id " + std::to_string(rid) + " not found");
        }
        auto node = std::dynamic_pointer_cast<MenuNode>(resource);
        if (!node) {
            return make_error("resource id " + std::to_string(rid) + " is not a menu object");
        }
        return node;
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
    if (const json::value* rid = object->if_contains("rid")) {
        return existing(*rid);
    }
    const json::value* kind_value = object->if_contains("kind");
    std::optional<MenuKind> kind;
    if (kind_value != nullptr && kind_value->is_string()) {
        kind = menu_kind_from_name(kind_value->get_string());
    }
    if (!kind) {
        return make_error(invalid_args_text(invocation.command, key,
                                            "expected an item's \"kind\": \"Submenu\", \"MenuItem\", "
                                            "\"Predefined\", \"Check\" or \"Icon\""));
    }
    return create(invocation, *kind, object, handler, made, key);
}

Result<std::vector<std::shared_ptr<MenuNode>>>
MenuService::State::items_from(const Invocation& invocation, const json::value& value, std::string_view key,
                               const std::optional<Channel>& handler, Made& made) {
    std::vector<std::shared_ptr<MenuNode>> items;
    auto add = [&](const json::value& item) -> Result<void> {
        auto node = item_from(invocation, item, key, handler, made);
        if (!node) {
            return std::move(node).error();
        }
        if ((*node)->kind() == MenuKind::Menu) {
            return make_error("a Menu cannot be an item of another menu; use a Submenu");
        }
        items.push_back(std::move(node).value());
        return {};
    };
    if (const json::array* list = value.if_array()) {
        for (const json::value& item : *list) {
            if (auto added = add(item); !added) {
                return added.error();
            }
        }
    } else if (auto added = add(value); !added) {
        return added.error();
    }
    return items;
}

Result<std::shared_ptr<MenuNode>> MenuService::State::create(const Invocation& invocation, MenuKind kind,
                                                             const json::object* options,
                                                             const std::optional<Channel>& handler,
                                                             Made& made, std::string_view key) {
    static const json::object no_options;
    const json::object& o = options != nullptr ? *options : no_options;
    auto invalid = [&](std::string_view reason) {
        return make_error(invalid_args_text(invocation.command, key, reason));
    };
    auto node = std::make_shared<MenuNode>(kind, take_uid());
    node->handler = handler;

    if (const json::value* id = o.if_contains("id"); id != nullptr && !id->is_null()) {
        if (!id->is_string()) {
            return invalid("expected `id` as a string");
        }
        node->id = text_of(id->get_string());
    } else {
        node->id = generated_id(node->uid());
    }
    if (const json::value* text = o.if_contains("text"); text != nullptr && !text->is_null()) {
        if (!text->is_string()) {
            return invalid("expected `text` as a string");
        }
        node->text = text_of(text->get_string());
    }
    if (const json::value* enabled = o.if_contains("enabled"); enabled != nullptr && !enabled->is_null()) {
        if (!enabled->is_bool()) {
            return invalid("expected `enabled` as a boolean");
        }
        node->enabled = enabled->get_bool();
    }
    if (const json::value* checked = o.if_contains("checked"); checked != nullptr && !checked->is_null()) {
        if (!checked->is_bool()) {
            return invalid("expected `checked` as a boolean");
        }
        node->checked = checked->get_bool();
    }

    if (kind == MenuKind::Predefined) {
        const json::value* item = o.if_contains("item");
        if (item == nullptr) {
            return invalid("a Predefined item needs `item`");
        }
        if (item->is_string()) {
            auto standard = standard_item_kind_from_name(item->get_string());
            if (!standard) {
                return invalid("unknown predefined item \"" + text_of(item->get_string()) + "\"");
            }
            node->predefined = *standard;
        } else if (const json::object* about = item->if_object();
                   about != nullptr && about->size() == 1 && about->contains("About")) {
            node->predefined = StandardItemKind::About;
            const json::value& details = about->at("About");
            if (!details.is_null()) {
                const json::object* fields = details.if_object();
                if (fields == nullptr) {
                    return invalid("expected the About details as an object");
                }
                AboutDetails parsed;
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
                for (auto [name, field] : texts) {
                    const json::value* member = fields->if_contains(name);
                    if (member == nullptr || member->is_null()) {
                        continue;
                    }
                    if (!member->is_string()) {
                        return invalid("expected the About detail `" + std::string(name) + "` as a string");
                    }
                    parsed.*field = text_of(member->get_string());
                }
                if (const json::value* authors = fields->if_contains("authors");
                    authors != nullptr && !authors->is_null()) {
                    const json::array* list = authors->if_array();
                    std::vector<std::string> names;
                    for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
                        if (!(*list)[i].is_string()) {
                            list = nullptr;
                            break;
                        }
                        names.push_back(text_of((*list)[i].get_string()));
                    }
                    if (list == nullptr) {
                        return invalid("expected the About detail `authors` as an array of strings");
                    }
                    parsed.authors = std::move(names);
                }
                if (const json::value* icon = fields->if_contains("icon");
                    icon != nullptr && !icon->is_null()) {
                    auto image = image_from_value(*icon, codec, resources, invocation.webview_label,
                                                  invocation.window_label);
                    if (!image) {
                        return invalid("the About icon: " + image.error().message);
                    }
                    parsed.icon = AboutIcon{(*image)->rgba, (*image)->width, (*image)->height};
                }
                node->about = std::move(parsed);
            }
        } else {
            return invalid("expected `item` as a predefined item's name or {\"About\": ...}");
        }
        if (!o.contains("text")) {
            node->text =
                strip_mnemonic_markers(default_item_text(*node->predefined, platform.application_name()));
        }
        if (auto key_equivalent = default_key_equivalent(*node->predefined)) {
            node->accelerator = accelerator_from_key_equivalent(*key_equivalent);
        }
    }

    if (const json::value* accelerator = o.if_contains("accelerator");
        accelerator != nullptr && !accelerator->is_null()) {
        if (!has_accelerator(kind)) {
            return invalid("a " + std::string(menu_kind_name(kind)) + " has no accelerator");
        }
        if (!accelerator->is_string()) {
            return invalid("expected `accelerator` as a string");
        }
        auto parsed = parse_accelerator(std::string_view(accelerator->get_string()));
        if (!parsed) {
            return invalid(parsed.error().message);
        }
        node->accelerator = std::move(parsed).value();
    }

    if (const json::value* icon = o.if_contains("icon"); icon != nullptr && !icon->is_null()) {
        if (kind != MenuKind::Icon) {
            return invalid("only Icon items have an icon");
        }
        auto image =
            image_from_value(*icon, codec, resources, invocation.webview_label, invocation.window_label);
        if (!image) {
            return invalid("the icon: " + image.error().message);
        }
        node->icon = std::move(image).value();
    }

    if (const json::value* items = o.if_contains("items"); items != nullptr && !items->is_null()) {
        if (!node->is_container()) {
            return invalid("only a Menu or a Submenu holds items");
        }
        auto children = items_from(invocation, *items, key, handler, made);
        if (!children) {
            return std::move(children).error();
        }
        node->items = std::move(children).value();
    }
    made.nodes.push_back(node);
    return node;
}

Result<void> MenuService::State::register_made(const Invocation& invocation, Made& made) {
    for (const auto& node : made.nodes) {
        auto rid = resources.add(ResourceOwner::webview(invocation.webview_label), node);
        if (!rid) {
            return rid.error();
        }
        node->rid = *rid;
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

Result<json::value> MenuService::State::insert(const Invocation& invocation,
                                               const std::shared_ptr<MenuNode>& container,
                                               std::optional<std::size_t> position) {
    auto value = argument(invocation, "items");
    if (!value) {
        return std::move(value).error();
    }
    Made made;
    auto items = items_from(invocation, **value, "items", std::nullopt, made);
    if (!items) {
        return std::move(items).error();
    }
    for (const auto& item : *items) {
        if (menu_contains(*item, *container)) {
            return make_error("a menu cannot hold itself or a menu that holds it");
        }
    }
    if (position && *position > container->items.size()) {
        return make_error("position " + std::to_string(*position) + " is past the end of the menu (" +
                          std::to_string(container->items.size()) + " items)");
    }
    if (auto registered = register_made(invocation, made); !registered) {
        return registered.error();
    }
    std::size_t at = position.value_or(container->items.size());
    container->items.insert(container->items.begin() + static_cast<std::ptrdiff_t>(at), items->begin(),
                            items->end());
    platform.refresh();
    return json::value();
}

Result<json::value> MenuService::State::run(const Invocation& invocation) {
    const std::string& command = invocation.command;

    if (command == "new") {
        auto kind_name = string_argument(invocation, "kind");
        if (!kind_name) {
            return std::move(kind_name).error();
        }
        auto kind = menu_kind_from_name(*kind_name);
        if (!kind) {
            return make_error(
                invalid_args_text(command, "kind",
                                  "expected \"Menu\", \"Submenu\", \"MenuItem\", \"Predefined\", "
                                  "\"Check\" or \"Icon\""));
        }
        auto options = optional_argument(invocation, "options");
        if (!options) {
            return std::move(options).error();
        }
        if (*options != nullptr && !(*options)->is_object()) {
            return make_error(invalid_args_text(command, "options", "expected an object"));
        }
        std::optional<Channel> handler;
        auto handler_value = optional_argument(invocation, "handler");
        if (!handler_value) {
            return std::move(handler_value).error();
        }
        if (*handler_value != nullptr) {
            auto channel = channel_argument(invocation, "handler");
            if (!channel) {
                return std::move(channel).error();
            }
            handler = std::move(channel).value();
        }
        Made made;
        auto node = create(invocation, *kind, *options != nullptr ? &(*options)->get_object() : nullptr,
                           handler, made, "options");
        if (!node) {
            return std::move(node).error();
        }
        if (auto registered = register_made(invocation, made); !registered) {
            return registered.error();
        }
        return json::value(json::object{{"rid", (*node)->rid}, {"id", (*node)->id}});
    }

    if (command == "create_default") {
        MenuBar bar =
            build_default_menu(definition.package, definition.config.bundle, platform.application_name());
        std::shared_ptr<MenuNode> menu = default_menu_nodes(bar, [this] { return take_uid(); });
        Made made;
        std::vector<std::shared_ptr<MenuNode>> pending{menu};
        while (!pending.empty()) {
            auto node = pending.back();
            pending.pop_back();
            made.nodes.push_back(node);
            pending.insert(pending.end(), node->items.begin(), node->items.end());
        }
        if (auto registered = register_made(invocation, made); !registered) {
            return registered.error();
        }
        return json::value(json::object{{"rid", menu->rid}, {"id", menu->id}});
    }

    if (command == "append" || command == "prepend" || command == "insert") {
        auto container = container_argument(invocation);
        if (!container) {
            return std::move(container).error();
        }
        std::optional<std::size_t> position;
        if (command == "prepend") {
            position = 0;
        } else if (command == "insert") {
            auto at = u32_argument(invocation, "position");
            if (!at) {
                return std::move(at).error();
            }
            position = *at;
        }
        return insert(invocation, *container, position);
    }

    if (command == "remove") {
        auto container = container_argument(invocation);
        if (!container) {
            return std::move(container).error();
        }
        auto value = argument(invocation, "item");
        if (!value) {
            return std::move(value).error();
        }
        Made unused;
        const json::value& item_value = **value;
        if (item_value.is_object() && !item_value.get_object().contains("rid")) {
            return make_error(
                invalid_args_text(command, "item", "expected an item's resource id or {\"rid\"}"));
        }
        auto item = item_from(invocation, item_value, "item", std::nullopt, unused);
        if (!item) {
            return std::move(item).error();
        }
        auto& items = (*container)->items;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (*it == *item) {
                items.erase(it);
                platform.refresh();
                return json::value();
            }
        }
        return make_error("the item is not in the menu");
    }

    if (command == "remove_at") {
        auto container = container_argument(invocation);
        if (!container) {
            return std::move(container).error();
        }
        auto position = u32_argument(invocation, "position");
        if (!position) {
            return std::move(position).error();
        }
        auto& items = (*container)->items;
        if (*position >= items.size()) {
            return json::value();
        }
        std::shared_ptr<MenuNode> removed = items[*position];
        items.erase(items.begin() + *position);
        platform.refresh();
        return describe(invocation, removed);
    }

    if (command == "items") {
        auto container = container_argument(invocation);
        if (!container) {
            return std::move(container).error();
        }
        json::array list;
        for (const auto& item : (*container)->items) {
            list.push_back(describe(invocation, item));
        }
        return json::value(std::move(list));
    }

    if (command == "get") {
        auto container = container_argument(invocation);
        if (!container) {
            return std::move(container).error();
        }
        auto id = string_argument(invocation, "id");
        if (!id) {
            return std::move(id).error();
        }
        auto found = find_menu_item(**container, *id);
        return found ? describe(invocation, found) : json::value();
    }

    if (command == "popup") {
        auto node = node_argument(invocation, "rid");
        if (!node) {
            return std::move(node).error();
        }
        if (!(*node)->is_container()) {
            return make_error("only a Menu or a Submenu can pop up");
        }
        auto window = label_argument(invocation, "window", invocation.window_label);
        if (!window) {
            return std::move(window).error();
        }
        auto at = optional_position_argument(invocation, "at");
        if (!at) {
            return std::move(at).error();
        }
        if (auto fits = check_menu_limits(**node); !fits) {
            return fits.error();
        }
        if (auto shown = platform.popup(*node, *window, *at); !shown) {
            return shown.error();
        }
        return json::value();
    }

    if (command == "set_as_app_menu" || command == "set_as_window_menu") {
        auto node = node_argument(invocation, "rid");
        if (!node) {
            return std::move(node).error();
        }
        if ((*node)->kind() != MenuKind::Menu) {
            return make_error("only a Menu can be set as a menu bar");
        }
        if (auto fits = check_menu_limits(**node); !fits) {
            return fits.error();
        }
        Result<std::shared_ptr<MenuNode>> previous = std::shared_ptr<MenuNode>();
        if (command == "set_as_app_menu") {
            previous = platform.set_app_menu(*node);
        } else {
            auto window = label_argument(invocation, "window", invocation.window_label);
            if (!window) {
                return std::move(window).error();
            }
            previous = platform.set_window_menu(*window, *node);
        }
        if (!previous) {
            return std::move(previous).error();
        }
        return *previous ? describe(invocation, *previous) : json::value();
    }

    if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") {
        auto node = node_argument(invocation, "rid");
        if (!node) {
            return std::move(node).error();
        }
        if ((*node)->kind() != MenuKind::Submenu) {
            return make_error("only a Submenu can be set as the " +
                              std::string(command == "set_as_help_menu_for_nsapp" ? "Help" : "Windows") +
                              " menu");
        }
        auto set = command == "set_as_help_menu_for_nsapp" ? platform.set_help_menu(*node)
                                                           : platform.set_windows_menu(*node);
        if (!set) {
            return set.error();
        }
        return json::value();
    }

    // The rest read or change one object.
    auto node_result = node_argument(invocation, "rid");
    if (!node_result) {
        return std::move(node_result).error();
    }
    std::shared_ptr<MenuNode> node = std::move(node_result).value();
    const std::string kind_text(menu_kind_name(node->kind()));

    if (command == "text" || command == "set_text") {
        if (!has_text(node->kind())) {
            return make_error("a Menu has no text");
        }
        if (command == "text") {
            return json::value(json::string(node->text));
        }
        auto text = string_argument(invocation, "text");
        if (!text) {
            return std::move(text).error();
        }
        node->text = std::move(text).value();
        platform.refresh();
        return json::value();
    }
    if (command == "is_enabled" || command == "set_enabled") {
        if (node->kind() == MenuKind::Menu) {
            return make_error("a Menu is neither enabled nor disabled");
        }
        if (command == "is_enabled") {
            return json::value(node->enabled);
        }
        auto enabled = bool_argument(invocation, "enabled");
        if (!enabled) {
            return std::move(enabled).error();
        }
        node->enabled = *enabled;
        platform.refresh();
        return json::value();
    }
    if (command == "is_checked" || command == "set_checked") {
        if (node->kind() != MenuKind::Check) {
            return make_error("a " + kind_text + " has no checked state; only Check items have one");
        }
        if (command == "is_checked") {
            return json::value(node->checked);
        }
        auto checked = bool_argument(invocation, "checked");
        if (!checked) {
            return std::move(checked).error();
        }
        node->checked = *checked;
        platform.refresh();
        return json::value();
    }
    if (command == "set_accelerator") {
        if (!has_accelerator(node->kind())) {
            return make_error("a " + kind_text + " has no accelerator");
        }
        auto text = optional_string_argument(invocation, "accelerator");
        if (!text) {
            return std::move(text).error();
        }
        if (!*text) {
            node->accelerator.reset();
        } else {
            auto accelerator = parse_accelerator(**text);
            if (!accelerator) {
                return make_error(invalid_args_text(command, "accelerator", accelerator.error().message));
            }
            node->accelerator = std::move(accelerator).value();
        }
        platform.refresh();
        return json::value();
    }
    if (command == "set_icon") {
        if (node->kind() != MenuKind::Icon) {
            return make_error("a " + kind_text + " has no icon; only Icon items have one");
        }
        auto icon = optional_image_argument(invocation, "icon", codec, resources);
        if (!icon) {
            return std::move(icon).error();
        }
        node->icon = std::move(icon).value();
        platform.refresh();
        return json::value();
    }
    return make_error("Command " + command + " not found");
}

} // namespace

std::unique_ptr<Service> make_menu_service(const AppDefinition& definition, MenuPlatform& platform,
                                           ImageCodec& codec, ResourceTable& resources, MainLoop& main_loop) {
    return std::make_unique<MenuService>(definition, platform, codec, resources, main_loop);
}

} // namespace weft
