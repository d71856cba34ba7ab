/*
 * Takes script messages from app pages, checks their origin and key, parses them into a command
 * with arguments, and routes them to the built-in event, window and app plug-ins, to registered
 * plug-ins, or to the app's command handler. Each call carries a Responder whose shared State
 * holds the engine's reply and JS context until one envelope is sent back on the main thread.
 * Envelopes are a JSON object with ok and value, a JSON object with ok false and an error, or raw
 * text led by a single quote. attach_bridge runs once per window: it connects on_message and
 * injects the page scripts with the key, label and handler names filled in.
 */
#include "bridge.hpp"

#include "app_impl.hpp"
#include "text.hpp"

#include <shell/input_limits.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace shell {

namespace scripts {
extern const std::string_view internals;
extern const std::string_view global_api;
}  // namespace scripts

namespace bridge {

namespace {

// Every byte pair is combined whatever the first difference, so the time spent depends only on the
// length; only a length mismatch returns early.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

using shell::text::decode_padded_base64;

// The page sends raw bytes as the message's last field, {"key":…,"cmd":…,"bytes":"<base64>"}: the shell
// fetch's request bodies, whose large parts cross in pieces of 1 MiB (1.4 MB of base64 each). The JSON
// reader takes about 8 ms a megabyte (bench/native/json_depth_benchmark), so the base64 text is cut out
// here and only the small head goes through the reader. A raw `,"bytes":"` cannot occur inside a JSON
// string (its quotes would be escaped), and the tail must be nothing but base64 and the closing `"}`;
// any other message takes the general reader. The field is looked for from the front (searching
// backwards through megabytes of base64 costs milliseconds per message): when the first one is not the
// last field, the text after it is not base64 alone, and the general reader takes the message.
struct BytesSplit {
    std::string head;  // the message without its bytes field, still a JSON object
    std::vector<std::uint8_t> bytes;
};

// Example: for {"key":"k","cmd":"c","bytes":"AAEC"} the field is found after "c", the four base64
// characters decode to three bytes, and the head becomes {"key":"k","cmd":"c"}.
std::optional<BytesSplit> split_bytes_field(std::string_view text) {
    constexpr std::string_view field = ",\"bytes\":\"";
    constexpr std::string_view close = "\"}";
    if (!text.ends_with(close)) return std::nullopt;
    auto at = text.find(field);
    if (at == std::string_view::npos) return std::nullopt;
    auto begin = at + field.size();
    // If the field's own closing quote is the quote of the final `"}`, begin passes size minus
    // two; the length given to substr below would then wrap around.
    if (begin > text.size() - close.size()) return std::nullopt;
    auto bytes = decode_padded_base64(text.substr(begin, text.size() - close.size() - begin));
    // A tail that is not pure base64, including one that still holds further fields, gives nullopt
    // so the general reader handles the message.
    if (!bytes) return std::nullopt;
    BytesSplit split;
    // at + 1 leaves room for the brace that closes the head where the removed field was.
    split.head.reserve(at + 1);
    split.head.append(text.substr(0, at)).append(1, '}');
    split.bytes = std::move(*bytes);
    return split;
}

}  // namespace

// The depth check runs before Json::parse so deeply nested text is refused before the reader walks
// it; parse is called without exceptions, so bad text yields a discarded value. Arguments are
// chosen in this order: split bytes, a bytes field decoded here, an args member, or an empty
// object.
std::expected<Message, std::string> parse_message(std::string_view text, std::string_view expected_key) {
    auto split = split_bytes_field(text);
    // json_text points into split's head, so split must outlive the parse below.
    const std::string_view json_text = split ? std::string_view(split->head) : text;
    if (auto depth = check_json_depth(json_text); !depth)
        return std::unexpected("malformed IPC message: " + depth.error());
    auto parsed = Json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(std::string("malformed IPC message"));
    auto key = parsed.find("key");
    if (key == parsed.end() || !key->is_string() ||
        !constant_time_equal(key->get_ref<const std::string&>(), expected_key))
        return std::unexpected(std::string("IPC message refused: not from an app page"));
    auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string() || command->get_ref<const std::string&>().empty())
        return std::unexpected(std::string("malformed IPC message: no command"));
    Message message;
    message.command = command->get<std::string>();
    if (split) {
        message.bytes_payload = true;
        message.args = Json::binary(std::move(split->bytes));
    } else if (auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
        auto decoded = bytes->is_string() ? decode_padded_base64(bytes->get_ref<const std::string&>()) : std::nullopt;
        if (!decoded) return std::unexpected(std::string("malformed IPC message: the bytes are not base64"));
        message.bytes_payload = true;
        message.args = Json::binary(std::move(*decoded));
    } else if (auto args = parsed.find("args"); args != parsed.end()) {
        message.args = std::move(*args);
    } else {
        message.args = Json::object();
    }
    return message;
}

// origin_prefix ends in a slash after localhost, so a host that merely begins with localhost does
// not match.
bool is_app_page(std::string_view uri, std::string_view origin_prefix) { return uri.starts_with(origin_prefix); }

// Examples: "plugin:window|show" gives window and show, "plugin:app" gives app with an empty
// operation, and a command without the prefix gives nullopt. The views point into command, which
// must outlive the result.
std::optional<PluginCall> split_plugin_command(std::string_view command) {
    constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return std::nullopt;
    auto rest = command.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return PluginCall{rest, {}};
    return PluginCall{rest.substr(0, bar), rest.substr(bar + 1)};
}

namespace {

// True when every byte is printable ASCII other than the quote and the backslash: such a text needs no
// escape in JSON. Blocks of a fixed size let the compiler test many bytes at once.
bool is_plain_json_text(std::string_view text) {
    // Bitwise | instead of || keeps the test free of branches so each block is checked as one
    // unit.
    auto needs_escape = [](unsigned char c) { return (c < 0x20) | (c > 0x7E) | (c == '"') | (c == '\\'); };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    constexpr std::size_t kBlock = 32;
    std::size_t at = 0;
    // A 70-byte text is checked as two 32-byte blocks, then six bytes in the tail loop below.
    for (; at + kBlock <= text.size(); at += kBlock) {
        unsigned found = 0;
        for (std::size_t k = 0; k < kBlock; ++k) found |= needs_escape(bytes[at + k]);
        if (found) return false;
    }
    unsigned found = 0;
    for (; at < text.size(); ++at) found |= needs_escape(bytes[at]);
    return !found;
}

}  // namespace

namespace {

// Strings this long are worth the check for a plain text.
constexpr std::size_t kLargeString = 4096;

// Returns a pointer into value rather than a copy; strings under 4096 bytes or needing escapes
// give null and are written by dump_json.
const std::string* large_plain_string(const Json& value) {
    if (!value.is_string()) return nullptr;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() >= kLargeString && is_plain_json_text(text) ? &text : nullptr;
}

}  // namespace

// Written around the value's own text: large answers are not copied into a second JSON tree.
std::string ok_envelope(const Json& value) {
    constexpr std::string_view head = "{\"ok\":true,\"value\":";
    // A string of printable ASCII without quote or backslash is its own JSON text between quotes. Large
    // string answers (base64 body chunks of the shell's fetch, a megabyte each) are of this kind, and the
    // general writer takes over ten times longer over them; so are the large members of an object answer.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // A plain string is written as head, quote, text and `"}`; the reserve's extra 3 covers
        // those three characters.
        if (is_plain_json_text(text)) {
            std::string envelope;
            envelope.reserve(head.size() + text.size() + 3);
            envelope.append(head).append(1, '"').append(text).append("\"}");
            return envelope;
        }
    }
    if (value.is_object()) {
        // This first pass both decides whether the fast writer is worth using and sizes the
        // buffer; the extra 256 bytes are room for keys and small members.
        std::size_t large = 0;
        for (const auto& [key, member] : value.items())
            if (auto* text = large_plain_string(member)) large += text->size();
        if (large > 0) {
            std::string envelope;
            envelope.reserve(head.size() + large + 256);
            envelope.append(head).append(1, '{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) envelope.append(1, ',');
                first = false;
                // Keys still go through dump_json because only the large member values were
                // checked for plainness.
                envelope.append(dump_json(Json(key))).append(1, ':');
                if (auto* text = large_plain_string(member))
                    envelope.append(1, '"').append(*text).append(1, '"');
                else
                    envelope.append(dump_json(member));
            }
            envelope.append("}}");
            return envelope;
        }
    }
    // Any value without a large plain string, including arrays and numbers, is written whole by
    // the general writer.
    return std::string(head) + dump_json(value) + "}";
}

// Moves the string's own buffer into the envelope and inserts the head in front of it, so a
// megabyte answer is not copied into a second string; everything else falls back to the const
// overload.
std::string ok_envelope(Json&& value) {
    if (!value.is_string() || !is_plain_json_text(value.get_ref<const std::string&>())) return ok_envelope(value);
    constexpr std::string_view head = "{\"ok\":true,\"value\":\"";
    std::string envelope = std::move(value.get_ref<std::string&>());
    envelope.reserve(head.size() + envelope.size() + 2);
    envelope.insert(0, head);
    envelope.append("\"}");
    return envelope;
}

// The leading single quote sets a raw text answer apart from the JSON envelopes, which start with
// a brace.
std::string text_envelope(std::string&& text) {
    text.insert(0, 1, '\'');
    return std::move(text);
}

// The error text goes through dump_json so quotes and control characters are escaped and invalid
// UTF-8 is replaced.
std::string error_envelope(std::string_view text) { return "{\"ok\":false,\"error\":" + dump_json(Json(text)) + "}"; }

}  // namespace bridge

// ---- Responder ---------------------------------------------------------------------------------------

struct Responder::State {
    // Held weakly so a pending answer does not keep the app alive; once the app is gone, send
    // returns without delivering.
    std::weak_ptr<App::Impl> app;
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js_context = nullptr;
    // Each resolve and reject calls exchange(true), so only the first answer from any thread is
    // sent.
    std::atomic<bool> answered{false};

    // The fields are cleared before deliver runs; deliver then drops the reply and context
    // references taken in on_message. It runs at once on the main thread or is posted there
    // otherwise.
    void send(std::string envelope) {
        auto owner = app.lock();
        if (!owner) return;
        auto* reply_ref = reply;
        auto* context_ref = js_context;
        reply = nullptr;
        js_context = nullptr;
        auto deliver = [reply_ref, context_ref, envelope = std::move(envelope)]() mutable {
            // From bytes, the engine takes an ASCII text in one pass; from a C string it is over twice as
            // slow (a response body's chunk is answered as up to 1.4 MB of base64).
            auto* owned = new std::string(std::move(envelope));
            // The GBytes owns the heap string and deletes it in its free function, so the engine
            // reads the envelope's buffer without another copy.
            GBytes* bytes = g_bytes_new_with_free_func(
                owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
            auto* value = jsc_value_new_string_from_bytes(context_ref, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(reply_ref, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply_ref);
            g_object_unref(context_ref);
        };
        App handle = owner->handle();
        if (handle.on_main_thread())
            deliver();
        else
            handle.post_to_main(std::move(deliver));
    }
};

Responder::Responder(std::shared_ptr<State> state) : m_state(std::move(state)) {}
Responder::Responder(Responder&&) noexcept = default;
// The call held before the assignment is rejected first, so replacing a Responder never leaves
// that call unanswered.
Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (m_state && !m_state->answered) reject("the command ended without an answer");
        m_state = std::move(other.m_state);
    }
    return *this;
}
// A moved-from Responder has no state and sends nothing; any other dropped without an answer sends
// a rejection.
Responder::~Responder() {
    if (m_state && !m_state->answered) reject("the command ended without an answer");
}

void Responder::resolve(const Json& value) {
    if (!m_state || m_state->answered.exchange(true)) return;
    m_state->send(bridge::ok_envelope(value));
}

void Responder::resolve(Json&& value) {
    if (!m_state || m_state->answered.exchange(true)) return;
    m_state->send(bridge::ok_envelope(std::move(value)));
}

void Responder::resolve_text(std::string text) {
    if (!m_state || m_state->answered.exchange(true)) return;
    m_state->send(bridge::text_envelope(std::move(text)));
}

void Responder::reject(std::string_view text) {
    if (!m_state || m_state->answered.exchange(true)) return;
    m_state->send(bridge::error_envelope(text));
}

// A moved-from Responder reports true, since it can no longer answer.
bool Responder::answered() const { return !m_state || m_state->answered; }

// ---- built-in plug-ins: events, windows, app information ---------------------------------------------

namespace {

// Gives nullopt when args is not an object, the key is missing, or its value is not a string.
std::optional<std::string> string_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Example: "app:ready" and "my-app/event_1" pass; an empty name or one with a space or dot fails.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The event name is checked first, which also proves args is an object before value is called on
// it below. listen only echoes an integer id back, or null.
void handle_event_plugin(App::Impl& impl, std::string_view operation, Invocation& call) {
    App app = impl.handle();
    auto event = string_arg(call.args, "event");
    if (!event || !valid_event_name(*event)) {
        call.responder.reject("invalid event name");
        return;
    }
    if (operation == "listen") {
        auto id = call.args.is_object() ? call.args.value("id", Json()) : Json();
        call.responder.resolve(id.is_number_integer() ? id : Json(nullptr));
    } else if (operation == "unlisten") {
        call.responder.resolve(nullptr);
    } else if (operation == "emit") {
        app.emit(*event, call.args.value("payload", Json()));
        call.responder.resolve(nullptr);
    } else if (operation == "emit_to") {
        auto target = string_arg(call.args, "target");
        if (!target) {
            call.responder.reject("missing target window");
            return;
        }
        if (auto sent = app.emit_to(*target, *event, call.args.value("payload", Json())); !sent)
            call.responder.reject(sent.error());
        else
            call.responder.resolve(nullptr);
    } else {
        call.responder.reject("unknown operation event|" + quote_input(operation));
    }
}

void handle_window_plugin(App::Impl& impl, std::string_view operation, Invocation& call) {
    // Without a label argument the operation applies to the window that sent the call.
    auto label = string_arg(call.args, "label").value_or(call.window);
    auto* target = impl.find_window(label);
    if (!target) {
        call.responder.reject("window not found: " + quote_input(label));
        return;
    }
    Window window(target);
    auto& r = call.responder;
    auto position = [](Position p) { return Json{{"x", p.x}, {"y", p.y}}; };
    auto size = [](Size s) { return Json{{"width", s.width}, {"height", s.height}}; };
    // The comma operator performs the action, then resolves with null.
    if (operation == "show")
        window.show(), r.resolve(nullptr);
    else if (operation == "hide")
        window.hide(), r.resolve(nullptr);
    else if (operation == "set_focus")
        window.set_focus(), r.resolve(nullptr);
    else if (operation == "center")
        window.center(), r.resolve(nullptr);
    else if (operation == "start_dragging")
        window.start_dragging(), r.resolve(nullptr);
    else if (operation == "inner_position")
        r.resolve(position(window.inner_position()));
    else if (operation == "outer_position")
        r.resolve(position(window.outer_position()));
    else if (operation == "inner_size")
        r.resolve(size(window.inner_size()));
    else if (operation == "outer_size")
        r.resolve(size(window.outer_size()));
    else if (operation == "scale_factor")
        r.resolve(window.scale_factor());
    else if (operation == "is_visible")
        r.resolve(window.is_visible());
    else if (operation == "is_focused")
        r.resolve(window.is_focused());
    else if (operation == "is_decorated")
        r.resolve(window.is_decorated());
    else if (operation == "is_resizable")
        r.resolve(window.is_resizable());
    else if (operation == "is_maximized")
        r.resolve(window.is_maximized());
    else if (operation == "is_minimized")
        r.resolve(window.is_minimized());
    else if (operation == "title")
        r.resolve(window.title());
    else
        r.reject("unknown operation window|" + quote_input(operation));
}

void handle_app_plugin(App::Impl& impl, std::string_view operation, Invocation& call) {
    const auto& info = impl.context.info;
    if (operation == "version")
        call.responder.resolve(info.version);
    else if (operation == "name")
        call.responder.resolve(info.name);
    else if (operation == "identifier")
        call.responder.resolve(info.identifier);
    else
        call.responder.reject("unknown operation app|" + quote_input(operation));
}

// The capability check comes before any dispatch, built-ins included. Built-in names win over
// registered plug-ins of the same name, and the first registered plug-in whose name matches takes
// the call. on_command returns true when it has taken the call; otherwise the command is rejected.
void route(App::Impl& impl, Invocation call) {
    if (auto plugin_call = bridge::split_plugin_command(call.command)) {
        auto [plugin, operation] = *plugin_call;
        if (!impl.context.capability.allows(call.window, plugin, operation)) {
            // Plug-in and operation come from the page and are quoted; the window label is the
            // shell's own.
            call.responder.reject(quote_input(plugin) + "." + quote_input(operation) + " not allowed on window " +
                                  call.window);
            return;
        }
        if (plugin == "event") return handle_event_plugin(impl, operation, call);
        if (plugin == "window") return handle_window_plugin(impl, operation, call);
        if (plugin == "app") return handle_app_plugin(impl, operation, call);
        for (auto& registered : impl.plugins) {
            if (registered->name() == plugin) {
                App app = impl.handle();
                registered->handle(app, operation, std::move(call));
                return;
            }
        }
        call.responder.reject("plugin " + quote_input(plugin) + " not found");
        return;
    }
    App app = impl.handle();
    if (impl.on_command && impl.on_command(app, call)) return;
    call.responder.reject("Command " + quote_input(call.command) + " not found");
}

// Heap-allocated per window and deleted by the signal's destroy notify in attach_bridge; both
// pointers must stay valid while the handler is connected.
struct BridgeBinding {
    App::Impl* app;
    Window::Impl* window;
};

// The Responder is built first, so every early return still answers the page; returning TRUE tells
// WebKit the reply will be given.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<BridgeBinding*>(data);
    auto& impl = *binding->app;
    auto& window = *binding->window;

    auto state = std::make_shared<Responder::State>();
    state->app = impl.weak_from_this();
    state->reply = webkit_script_message_reply_ref(reply);
    state->js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Responder responder(state);

    // The view's current URI is read for each message, so a view that has navigated away from the
    // app origin is refused.
    const char* uri = window.view ? webkit_web_view_get_uri(window.view) : nullptr;
    if (!uri || !bridge::is_app_page(uri, impl.origin_prefix) || !jsc_value_is_string(value)) {
        responder.reject("IPC message refused: not from an app page");
        return TRUE;
    }
    // As bytes rather than a C string: faster for the large messages (a recording's upload), and no
    // length to count.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    // The string view reads the GBytes data, so bytes is released only after parse_message, whose
    // Message keeps its own copies.
    gsize size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string_view text(chars ? chars : "", size);
    auto message = bridge::parse_message(text, impl.ipc_key);
    g_bytes_unref(bytes);
    if (!message) {
        responder.reject(message.error());
        return TRUE;
    }
    route(impl, Invocation{std::move(message->command), std::move(message->args), message->bytes_payload, window.label,
                           std::move(responder)});
    return TRUE;
}

// The search resumes past the inserted value, so a value that contains the token is not rescanned
// or replaced again.
std::string replace_token(std::string text, std::string_view token, std::string_view value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// Scripts go into the top frame only, at document start, and only on URLs matching allow; the
// content manager keeps its own reference, so the local one is released.
void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* const* allow) {
    auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

// The handler signal is detailed by the message handler's name; the same name is then registered
// for replies.
void attach_bridge(App::Impl& impl, Window::Impl& window) {
    auto* binding = new BridgeBinding{&impl, &window};
    const auto& names = page_names();
    const auto signal = "script-message-with-reply-received::" + std::string(names.message_handler);
    g_signal_connect_data(
        window.content, signal.c_str(), G_CALLBACK(on_message), binding,
        +[](gpointer data, GClosure*) { delete static_cast<BridgeBinding*>(data); }, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(
        window.content, std::string(names.message_handler).c_str(), nullptr);

    // The scripts run only in top-level app pages; the guard repeats the allow-list in case a future
    // engine version matches custom schemes differently.
    const std::string pattern = impl.origin_prefix + "*";
    const char* allow[] = {pattern.c_str(), nullptr};
    // The guard checks scheme, host and top-level frame before any script body runs; dump_json
    // quotes the scheme as a JS string.
    const std::string guard = "if(location.protocol===" + dump_json(impl.context.scheme + ":") +
                              "&&location.host===\"localhost\"&&window.top===window)";
    // Each token includes its quotes, so the placeholder is a valid JS string in the source and is
    // replaced by a full JSON literal.
    auto internals = replace_token(std::string(scripts::internals), "\"@@KEY@@\"", dump_json(impl.ipc_key));
    internals = replace_token(std::move(internals), "\"@@LABEL@@\"", dump_json(window.label));
    internals = replace_token(std::move(internals), "\"@@HANDLER@@\"", dump_json(names.message_handler));
    internals = replace_token(std::move(internals), "\"@@GLOBAL@@\"", dump_json(names.internals_global));
    // The internals script is added before the global API and the plug-in scripts, each wrapped in
    // its own function inside the guard block.
    add_user_script(window.content, guard + "{(function(){\n" + internals + "\n})();}", allow);
    add_user_script(window.content, guard + "{(function(){\n" + std::string(scripts::global_api) + "\n})();}", allow);
    for (auto& plugin : impl.plugins) {
        auto source = plugin->page_script();
        // Plug-ins with an empty page script add nothing.
        if (!source.empty()) add_user_script(window.content, guard + "{(function(){\n" + source + "\n})();}", allow);
    }
}

}  // namespace shell
