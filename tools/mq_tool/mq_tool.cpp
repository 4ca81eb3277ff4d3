// mq_tool: test peer for canbridge's local frame queues ("/sendlocal", "/receivelocal").
//
//   mq_tool send QUEUE [--create] [--prio N] FRAME...
//       puts one 72-byte message per FRAME (a can_frame in bytes 0-15, zeros after), priority 10.
//       FRAME is ID#HEX as cansend writes it (e.g. 530#43414E4F4C41); ID#HEX/DLC forces the length
//       byte (bad-frame tests); @HEX gives all message bytes raw (shorter texts are zero-filled).
//   mq_tool recv QUEUE [--create] [--count N] [--timeout SEC] [--stamp] [--raw]
//       prints one line per message, flushed: "ID#HEX prio=P" (ID %03X, the first length bytes),
//       plus " size=N" when the message is not 72 bytes, " dlc=N" when the length is above 8 and
//       " junk" when a byte outside identifier, length and data[0..length) is not zero.
//       --raw prints the whole message in hex instead; --stamp prefixes CLOCK_MONOTONIC seconds.
//       Stops after N messages (0 = no limit) or when nothing came for SEC seconds (default 5).
//       Exit 0 when N messages were read (or N = 0), 1 on time-out, 2 on errors.
//   mq_tool info QUEUE     prints "maxmsg=M msgsize=S curmsgs=C"; exit 1 when it does not exist
//   mq_tool unlink QUEUE   removes the queue; exit 1 when it did not exist
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kMessageSize = 72;
constexpr long kQueueDepth = 100;

struct Queue {
    mqd_t fd = static_cast<mqd_t>(-1);
    explicit Queue(mqd_t d) : fd(d) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    ~Queue()
    {
        if (fd != static_cast<mqd_t>(-1))
            mq_close(fd);
    }
    bool ok() const { return fd != static_cast<mqd_t>(-1); }
};

int usage()
{
    std::fprintf(stderr, "usage: mq_tool send QUEUE [--create] [--prio N] FRAME...\n"
                         "       mq_tool recv QUEUE [--create] [--count N] [--timeout SEC] [--stamp] [--raw]\n"
                         "       mq_tool info QUEUE | unlink QUEUE\n");
    return 2;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parseHexBytes(std::string_view text, std::vector<uint8_t>& out)
{
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

void putU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); } // host order, as can_frame

// ID#HEX, ID#HEX/DLC or @HEX into one queue message.
bool parseFrame(std::string_view text, uint8_t (&msg)[kMessageSize])
{
    std::memset(msg, 0, sizeof msg);
    std::vector<uint8_t> bytes;
    if (!text.empty() && text[0] == '@') {
        if (!parseHexBytes(text.substr(1), bytes) || bytes.size() > kMessageSize)
            return false;
        std::copy(bytes.begin(), bytes.end(), msg);
        return true;
    }
    size_t hash = text.find('#');
    if (hash == std::string_view::npos || hash == 0 || hash > 8)
        return false;
    uint32_t id = 0;
    for (char c : text.substr(0, hash)) {
        int d = hexDigit(c);
        if (d < 0)
            return false;
        id = id * 16 + static_cast<uint32_t>(d);
    }
    std::string_view rest = text.substr(hash + 1);
    long dlc = -1;
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
        char* end = nullptr;
        std::string dlcText(rest.substr(slash + 1));
        dlc = std::strtol(dlcText.c_str(), &end, 10);
        if (dlcText.empty() || *end != '\0' || dlc < 0 || dlc > 255)
            return false;
        rest = rest.substr(0, slash);
    }
    if (!parseHexBytes(rest, bytes) || bytes.size() > 8)
        return false;
    putU32(msg, id);
    msg[4] = static_cast<uint8_t>(dlc >= 0 ? dlc : static_cast<long>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), msg + 8);
    return true;
}

std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string describe(const uint8_t* msg, ssize_t size, unsigned prio)
{
    uint32_t id = 0;
    std::memcpy(&id, msg, sizeof id);
    unsigned dlc = msg[4];
    unsigned shown = dlc > 8 ? 8 : dlc;
    char head[32];
    std::snprintf(head, sizeof head, "%03X#", id);
    std::string line = head + hex(msg + 8, shown) + " prio=" + std::to_string(prio);
    if (size != static_cast<ssize_t>(kMessageSize))
        line += " size=" + std::to_string(size);
    if (dlc > 8)
        line += " dlc=" + std::to_string(dlc);
    bool junk = msg[5] || msg[6] || msg[7];
    for (size_t i = 8 + shown; i < kMessageSize && !junk; ++i)
        junk = msg[i] != 0;
    if (junk)
        line += " junk";
    return line;
}

mqd_t openQueue(const char* name, int mode, bool create)
{
    if (!create)
        return mq_open(name, mode);
    mq_attr attr{};
    attr.mq_maxmsg = kQueueDepth;
    attr.mq_msgsize = kMessageSize;
    return mq_open(name, mode | O_CREAT, 0644, &attr);
}

double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int cmdSend(const char* name, int argc, char** argv)
{
    bool create = false;
    unsigned prio = 10;
    std::vector<std::string_view> frames;
    for (int i = 0; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--create")
            create = true;
        else if (a == "--prio" && i + 1 < argc)
            prio = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else
            frames.push_back(a);
    }
    if (frames.empty())
        return usage();
    Queue q(openQueue(name, O_WRONLY, create));
    if (!q.ok()) {
        std::fprintf(stderr, "mq_tool: %s: %s\n", name, std::strerror(errno));
        return 2;
    }
    for (std::string_view f : frames) {
        uint8_t msg[kMessageSize];
        if (!parseFrame(f, msg)) {
            std::fprintf(stderr, "mq_tool: bad frame '%.*s'\n", static_cast<int>(f.size()), f.data());
            return 2;
        }
        if (mq_send(q.fd, reinterpret_cast<const char*>(msg), sizeof msg, prio) != 0) {
            std::fprintf(stderr, "mq_tool: mq_send %s: %s\n", name, std::strerror(errno));
            return 2;
        }
    }
    return 0;
}

int cmdRecv(const char* name, int argc, char** argv)
{
    bool create = false, stamp = false, raw = false;
    long count = 0;
    double timeout = 5;
    for (int i = 0; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--create")
            create = true;
        else if (a == "--stamp")
            stamp = true;
        else if (a == "--raw")
            raw = true;
        else if (a == "--count" && i + 1 < argc)
            count = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--timeout" && i + 1 < argc)
            timeout = std::strtod(argv[++i], nullptr);
        else
            return usage();
    }
    Queue q(openQueue(name, O_RDONLY, create));
    if (!q.ok()) {
        std::fprintf(stderr, "mq_tool: %s: %s\n", name, std::strerror(errno));
        return 2;
    }
    mq_attr attr{};
    mq_getattr(q.fd, &attr);
    std::vector<char> buf(static_cast<size_t>(attr.mq_msgsize > 0 ? attr.mq_msgsize : kMessageSize));
    for (long got = 0; count == 0 || got < count; ++got) {
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        auto whole = static_cast<time_t>(timeout);
        deadline.tv_sec += whole;
        deadline.tv_nsec += static_cast<long>((timeout - static_cast<double>(whole)) * 1e9);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        unsigned prio = 0;
        ssize_t n = mq_timedreceive(q.fd, buf.data(), buf.size(), &prio, &deadline);
        if (n < 0) {
            if (errno == ETIMEDOUT)
                return count == 0 ? 0 : 1;
            std::fprintf(stderr, "mq_tool: mq_receive %s: %s\n", name, std::strerror(errno));
            return 2;
        }
        uint8_t msg[kMessageSize] = {};
        std::memcpy(msg, buf.data(), static_cast<size_t>(n) < kMessageSize ? static_cast<size_t>(n) : kMessageSize);
        if (stamp)
            std::printf("%.3f ", monotonicSeconds());
        std::string line = raw ? hex(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n))
                               : describe(msg, n, prio);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string_view cmd = argv[1];
    const char* name = argv[2];
    if (cmd == "send")
        return cmdSend(name, argc - 3, argv + 3);
    if (cmd == "recv")
        return cmdRecv(name, argc - 3, argv + 3);
    if (cmd == "info" && argc == 3) {
        Queue q(mq_open(name, O_RDONLY));
        mq_attr attr{};
        if (!q.ok() || mq_getattr(q.fd, &attr) != 0) {
            std::fprintf(stderr, "mq_tool: %s: %s\n", name, std::strerror(errno));
            return 1;
        }
        std::printf("maxmsg=%ld msgsize=%ld curmsgs=%ld\n", attr.mq_maxmsg, attr.mq_msgsize, attr.mq_curmsgs);
        return 0;
    }
    if (cmd == "unlink" && argc == 3) {
        if (mq_unlink(name) != 0) {
            std::fprintf(stderr, "mq_tool: %s: %s\n", name, std::strerror(errno));
            return 1;
        }
        return 0;
    }
    return usage();
}
