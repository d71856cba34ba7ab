// A notification service for tests: owns org.freedesktop.Notifications on the session bus named by
// DBUS_SESSION_BUS_ADDRESS and appends every notification it receives to a file, one JSON object a
// line: {"app_name","replaces_id","app_icon","summary","body","actions","hints","expire_timeout"}
// (hints: the names only). Prints "ready" on standard output once it owns the name; exits with 1
// when it cannot get the name, with 0 on SIGTERM or SIGINT.
//
//   notification-recorder LOG_FILE
#include <gio/gio.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// on_bus registers interfaces[0] of this XML, so the Notifications interface must stay the first
// one.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
</node>)";

// Shared by every callback as user data; it lives on main's stack for the whole run of the loop.
struct Recorder {
    std::string log_path;
    GMainLoop* loop = nullptr;
    GDBusNodeInfo* node = nullptr;
    // Counts Notify calls, so ids go 1, 2, 3… and replaces_id never changes the id returned.
    guint32 last_id = 0;
    // Stays 0 on SIGTERM or SIGINT; set to 1 when the object cannot be registered or the name is
    // lost.
    int exit_code = 0;
};

void record(Recorder& recorder, GVariant* parameters) {
    const gchar *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces_id = 0;
    gint32 expire_timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The &s strings borrow from `parameters` without copying; the two arrays come back as new
    // iterators that must be freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, &actions,
                  &hints, &expire_timeout);
    // nlohmann::json's default object sorts its keys, so each line lists them alphabetically
    // whatever the order here.
    nlohmann::json entry{{"app_name", app_name},
                         {"replaces_id", replaces_id},
                         {"app_icon", app_icon},
                         {"summary", summary},
                         {"body", body},
                         {"actions", nlohmann::json::array()},
                         {"hints", nlohmann::json::array()},
                         {"expire_timeout", expire_timeout}};
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) entry["actions"].push_back(action);
    const gchar* hint = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(hints, "{&sv}", &hint, &value)) entry["hints"].push_back(hint);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    // One write per line: a reader polling the file sees whole records or nothing new.
    std::ofstream out(recorder.log_path, std::ios::app | std::ios::binary);
    // dump(-1) writes compact JSON on one line; the replace handler puts U+FFFD for invalid UTF-8
    // instead of throwing. The stream closes, and flushes, when the function returns.
    out << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
    auto& recorder = *static_cast<Recorder*>(data);
    std::string name = method;
    if (name == "Notify") {
        record(recorder, parameters);
        // Pre-increment makes the first notification's id 1.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++recorder.last_id));
    } else if (name == "CloseNotification") {
        // Accepted and ignored: nothing is removed and no NotificationClosed is sent.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        // Null-terminated, as the ^as format needs; only "body" is advertised.
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "notification-recorder", "tests", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// Method calls only: no property getter or setter.
const GDBusInterfaceVTable kVTable = {on_method, nullptr, nullptr, {}};

// Runs once the bus connection exists, before the name is requested, so the object is exported by
// the time a client sees the name.
void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
    auto& recorder = *static_cast<Recorder*>(data);
    GError* error = nullptr;
    if (!g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", recorder.node->interfaces[0],
                                           &kVTable, &recorder, nullptr, &error)) {
        std::fprintf(stderr, "notification-recorder: %s\n", error->message);
        g_error_free(error);
        recorder.exit_code = 1;
        g_main_loop_quit(recorder.loop);
    }
}

// Flushed at once so a test reading stdout through a pipe sees it without waiting for more output.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

// With DO_NOT_QUEUE an owner already holding the name makes this run instead of waiting in line;
// it also runs when the bus cannot be reached.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto& recorder = *static_cast<Recorder*>(data);
    std::fprintf(stderr, "notification-recorder: cannot own %s\n", name);
    recorder.exit_code = 1;
    g_main_loop_quit(recorder.loop);
}

gboolean on_signal(gpointer data) {
    g_main_loop_quit(static_cast<Recorder*>(data)->loop);
    // Keeping the source means a second signal only quits the loop again.
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOG_FILE\n", argv[0]);
        return 2;
    }
    Recorder recorder;
    recorder.log_path = argv[1];
    recorder.loop = g_main_loop_new(nullptr, FALSE);
    recorder.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Signals are handled on the loop, so main's cleanup and exit code still happen.
    g_unix_signal_add(SIGTERM, on_signal, &recorder);
    g_unix_signal_add(SIGINT, on_signal, &recorder);
    guint owner =
        g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus,
                       on_name_acquired, on_name_lost, &recorder, nullptr);
    g_main_loop_run(recorder.loop);
    // Given up only after the loop ends, so the name is held for the whole run.
    g_bus_unown_name(owner);
    g_dbus_node_info_unref(recorder.node);
    g_main_loop_unref(recorder.loop);
    return recorder.exit_code;
}
