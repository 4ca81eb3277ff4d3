// dbus_listen: the test receiver of canbridge's event signal (or of any other gateway signal).
//
//   dbus_listen [--own NAME] [--path P] [--interface I] [--member M] [--out FILE]
//
// Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS picks the test bus), adds the match rule
// "type='signal',interface='I',path='P'" and only then requests NAME (do-not-queue), so whoever
// sees the name owned knows the match is in place. Prints "READY" (and the unique name) on
// standard error, then writes every string argument of every signal P / I.M as one line to FILE
// (default: standard output), flushed at once; a backslash is written as "\\", a line feed as "\n",
// a carriage return as "\r". Defaults: /iotproxy, org.korvex.IoTProxy, iotproxy.
// Exit: 0 on SIGTERM/SIGINT, 1 connection or match failure, 2 usage, 3 name refused, 4 bus gone.
#include <dbus/dbus.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onStop(int) { stopRequested = 1; }

struct ConnectionDeleter {
    void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
struct MessageDeleter {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

struct Error {
    DBusError e;
    Error() { dbus_error_init(&e); }
    ~Error() { dbus_error_free(&e); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    const char* text() const { return e.message ? e.message : "(no message)"; }
};

std::string escapeLine(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool writeStrings(DBusMessage* m, FILE* out)
{
    DBusMessageIter it;
    if (!dbus_message_iter_init(m, &it))
        return true;
    do {
        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
            const char* s = nullptr;
            dbus_message_iter_get_basic(&it, &s);
            std::string line = escapeLine(s ? s : "");
            line += '\n';
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0)
                return false;
        }
    } while (dbus_message_iter_next(&it));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* own = nullptr;
    const char* path = "/iotproxy";
    const char* iface = "org.korvex.IoTProxy";
    const char* member = "iotproxy";
    const char* outPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: dbus_listen [--own NAME] [--path P] [--interface I] [--member M] [--out FILE]\n");
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--own")
            own = v;
        else if (a == "--path")
            path = v;
        else if (a == "--interface")
            iface = v;
        else if (a == "--member")
            member = v;
        else if (a == "--out")
            outPath = v;
        else {
            std::fprintf(stderr, "dbus_listen: unknown option %s\n", argv[i - 1]);
            return 2;
        }
    }
    std::unique_ptr<FILE, FileCloser> file;
    FILE* out = stdout;
    if (outPath) {
        file.reset(std::fopen(outPath, "a"));
        if (!file) {
            std::perror(outPath);
            return 1;
        }
        out = file.get();
    }
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Error err;
    // A private connection: nothing else in this process shares it, and it is closed on exit.
    std::unique_ptr<DBusConnection, ConnectionDeleter> conn(dbus_bus_get_private(DBUS_BUS_SYSTEM, &err.e));
    if (!conn) {
        std::fprintf(stderr, "dbus_listen: connect: %s\n", err.text());
        return 1;
    }
    dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);
    std::string rule = std::string("type='signal',interface='") + iface + "',path='" + path + "'";
    dbus_bus_add_match(conn.get(), rule.c_str(), &err.e);
    if (dbus_error_is_set(&err.e)) {
        std::fprintf(stderr, "dbus_listen: add_match: %s\n", err.text());
        dbus_connection_close(conn.get());
        return 1;
    }
    if (own) {
        int r = dbus_bus_request_name(conn.get(), own, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err.e);
        if (r != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            std::fprintf(stderr, "dbus_listen: request_name %s refused (%d): %s\n", own, r, err.text());
            dbus_connection_close(conn.get());
            return 3;
        }
    }
    std::fprintf(stderr, "READY %s %s\n", own ? own : "-", dbus_bus_get_unique_name(conn.get()));
    std::fflush(stderr);

    int status = 0;
    while (!stopRequested && status == 0) {
        if (!dbus_connection_read_write(conn.get(), 200)) {
            std::fprintf(stderr, "dbus_listen: bus connection lost\n");
            status = 4;
            break;
        }
        while (DBusMessage* raw = dbus_connection_pop_message(conn.get())) {
            std::unique_ptr<DBusMessage, MessageDeleter> m(raw);
            if (dbus_message_is_signal(m.get(), DBUS_INTERFACE_LOCAL, "Disconnected")) {
                status = 4;
                break;
            }
            if (dbus_message_is_signal(m.get(), iface, member) && dbus_message_has_path(m.get(), path) &&
                !writeStrings(m.get(), out)) {
                std::perror("dbus_listen: write");
                status = 1;
                break;
            }
        }
    }
    dbus_connection_close(conn.get());
    return status;
}
