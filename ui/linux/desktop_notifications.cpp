#include "ui/linux/desktop_notifications.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "resources/product.h"

namespace tovik {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr unsigned char kNormal = 1;
constexpr unsigned char kCritical = 2;
// The service's own time for a notice that may go by itself.
constexpr gint32 kServiceTimeout = -1;

// What the waiting process keeps: each notification's folder, by its id.
struct Waiting {
    GMainLoop* loop = nullptr;
    std::string program;
    std::map<guint32, std::string> folders;
};

// The body as the service shows it: escaped where it reads markup, which
// a path with '&' or '<' would otherwise break.
std::string body_for(GDBusConnection* bus, const std::string& body) {
    GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  nullptr);
    bool markup = false;
    if (reply != nullptr) {
        GVariantIter* caps = nullptr;
        const gchar* cap = nullptr;
        g_variant_get(reply, "(as)", &caps);
        while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || std::strcmp(cap, "body-markup") == 0;
        g_variant_iter_free(caps);
        g_variant_unref(reply);
    }
    if (!markup) return body;
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    std::string text = escaped;
    g_free(escaped);
    return text;
}

// Sends one notice; its id, or 0 with `why` set.
guint32 send_notice(GDBusConnection* bus, const Notice& notice, std::string& why) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The default action is the click on the notification itself.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Show");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(is_urgent(notice.kind) ? kCritical : kNormal));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tovik-backup"));
    const std::string body = body_for(bus, notice.body);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", TOVIK_PRODUCT_NAME, 0u, "tovik-backup", notice.title.c_str(), body.c_str(),
                      &actions, &hints, is_urgent(notice.kind) ? 0 : kServiceTimeout),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 25000, nullptr, &error);
    if (reply == nullptr) {
        why = std::string("the notification service did not take the notification: ") + error->message;
        g_error_free(error);
        return 0;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return id;
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer data) {
    auto* waiting = static_cast<Waiting*>(data);
    guint32 id = 0;
    if (std::strcmp(signal, "ActionInvoked") == 0) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = waiting->folders.find(id);
        if (found == waiting->folders.end()) return;
        // The main window, in a process of its own that outlives this one.
        const gchar* argv[] = {waiting->program.c_str(), "--show", found->second.c_str(), nullptr};
        g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
        // Services differ on whether a click closes the notification: it
        // has done its work either way.
        waiting->folders.erase(found);
    } else if (std::strcmp(signal, "NotificationClosed") == 0) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        waiting->folders.erase(id);
    }
    if (waiting->folders.empty()) g_main_loop_quit(waiting->loop);
}

// In the waiting process: connects, sends, says how it went on `report`
// (nothing but "ok", or why not), and waits for the clicks.
[[noreturn]] void notify_and_wait(const std::vector<Notice>& notices, const std::string& program, int report) {
    const auto answer = [report](const std::string& text) {
        if (::write(report, text.data(), text.size()) < 0) {
        }
        ::close(report);
    };
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        answer(std::string("no session bus: ") + error->message);
        g_error_free(error);
        ::_exit(1);
    }
    Waiting waiting;
    waiting.program = program;
    waiting.loop = g_main_loop_new(nullptr, FALSE);
    // Subscribed before sending, so that no answer comes before it is listened for.
    g_dbus_connection_signal_subscribe(bus, kService, kService, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_signal, &waiting, nullptr);
    for (const Notice& notice : notices) {
        std::string why;
        const guint32 id = send_notice(bus, notice, why);
        if (id == 0) {
            answer(why);
            ::_exit(1);
        }
        waiting.folders[id] = notice.folder;
    }
    answer("ok");
    g_main_loop_run(waiting.loop);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    ::_exit(0);
}

}  // namespace

std::string show_desktop_notices(const std::vector<Notice>& notices, const std::string& program) {
    if (notices.empty()) return {};
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((address == nullptr || address[0] == '\0') && (runtime == nullptr || runtime[0] == '\0')) {
        return "no session bus to reach the desktop's notifications";
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::strerror(error);
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Waiting for a click may take days: nothing of whoever started the
        // run (its terminal, the pipes a caller reads to their end) is held.
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
        notify_and_wait(notices, program, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (said == "ok") return {};
    return said.empty() ? "the notifications could not be sent" : said;
}

}  // namespace tovik
