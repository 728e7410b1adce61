// Simulated devices for the test lab. Runs in the device namespace.
//
//   devsim udp [options]       play devices answering the discovery on UDP port 31780
//     --addrs "A B ..."          device addresses (default: $LAB_DEV_ADDRS)
//     --count N                  only the first N of them
//     --product TEXT             product name; %d becomes the device number (default VNT-%d)
//     --serial TEXT              serial number; %d as above (default SN%d)
//     --crlf                     end replies with CR LF
//     --extra                    add ",more,fields" to replies
//     --silent A,B               these addresses never answer
//     --no-serial A,B            these addresses answer UID but not SER
//     --delay-ms N               wait N ms before answering a broadcast
//     --spread-ms N              spread the answers to one broadcast over N ms
//     --http A,B                 these addresses accept TCP connections on port 80
//     --http-page                answer a request there with a small web page
//     --record FILE              append a line per datagram or connection received
//   devsim send --from A --to B [--port P] [--repeat N] TEXT...
//                              send each TEXT (C escapes \r \n \xHH) as one datagram
//   devsim frames --listen A:P
//                              a framed-protocol device: accepts one connection at a time;
//                              prints "connected", "recv HEX", "eof", "reset" on stdout and
//                              takes "send HEX", "flood N LEN", "close" on stdin
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Appends errno's reason, so it belongs right after the failing call. It exits with status 1,
// while usage and address errors exit with 2.
[[noreturn]] void Die(const std::string &what)
{
    std::fprintf(stderr, "devsim: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::vector<std::string> Split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // Empty pieces are dropped, so "a,,b" gives a and b, and a run of spaces in the address list
    // separates just two addresses.
    while (std::getline(in, part, sep))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string Pattern(const std::string &pattern, int n)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Each "%d" becomes n and a lone '%' stays: "VNT-%d" with n 3 gives "VNT-3", while "5%"
        // stays "5%".
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            out += std::to_string(n);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r') out += '\r';
        else if (c == 'n') out += '\n';
        else if (c == 'x' && i + 2 < text.size() + 0) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

std::string Hex(const char *data, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Two uppercase digits per byte, high nibble first, so byte 0xAB gives "AB". This is the
        // form of the "recv" lines and the record entries.
        out += digits[(unsigned char)data[i] >> 4];
        out += digits[(unsigned char)data[i] & 15];
    }
    return out;
}

std::string FromHex(const std::string &hex)
{
    std::string out;
    // Reads digit pairs. A final odd digit is ignored, so "ABC" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

sockaddr_in Address(const std::string &ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // An unparsable address ends the program with status 2 rather than binding anywhere.
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
        std::fprintf(stderr, "devsim: bad address %s\n", ip.c_str());
        std::exit(2);
    }
    return a;
}

std::string Ip(in_addr a)
{
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// One simulated device. Its flags come from the --silent, --no-serial and --http sets.
struct Device {
    std::string address;
    std::string product;
    std::string serial;
    bool silent = false;
    bool noSerial = false;
    bool http = false;
};

void SendFrom(int fd, const std::string &from, const sockaddr_in &to, const std::string &payload)
{
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec iov{const_cast<char *>(payload.data()), payload.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in *>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    auto *info = reinterpret_cast<in_pktinfo *>(CMSG_DATA(c));
    inet_pton(AF_INET, from.c_str(), &info->ipi_spec_dst);
    // A full send buffer is waited out in 50 µs steps. Any other error drops just this reply with
    // a message.
    while (sendmsg(fd, &msg, 0) < 0) {
        if (errno == ENOBUFS || errno == EAGAIN) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        std::fprintf(stderr, "devsim: send from %s: %s\n", from.c_str(), std::strerror(errno));
        return;
    }
}

int RunUdp(int argc, char **argv)
{
    // Default addresses come from LAB_DEV_ADDRS, and an unset variable gives no devices.
    std::string addrs = std::getenv("LAB_DEV_ADDRS") ? std::getenv("LAB_DEV_ADDRS") : "";
    std::string product = "VNT-%d", serial = "SN%d", record;
    std::set<std::string> silent, noSerial, http;
    int count = -1, delayMs = 0, spreadMs = 0;
    bool crlf = false, extra = false, httpPage = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // An option missing its value ends the program with status 2. A number that does not parse
        // makes std::stoi throw.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) { std::fprintf(stderr, "devsim: %s needs a value\n", a.c_str()); std::exit(2); }
            return argv[++i];
        };
        if (a == "--addrs") addrs = next();
        else if (a == "--count") count = std::stoi(next());
        else if (a == "--product") product = next();
        else if (a == "--serial") serial = next();
        else if (a == "--crlf") crlf = true;
        else if (a == "--extra") extra = true;
        else if (a == "--silent") for (auto &s : Split(next(), ',')) silent.insert(s);
        else if (a == "--no-serial") for (auto &s : Split(next(), ',')) noSerial.insert(s);
        else if (a == "--http") for (auto &s : Split(next(), ',')) http.insert(s);
        else if (a == "--http-page") httpPage = true;
        else if (a == "--delay-ms") delayMs = std::stoi(next());
        else if (a == "--spread-ms") spreadMs = std::stoi(next());
        else if (a == "--record") record = next();
        else { std::fprintf(stderr, "devsim: unknown option %s\n", a.c_str()); return 2; }
    }
    std::vector<Device> devices;
    std::map<std::string, size_t> byAddress;
    for (const std::string &address : Split(addrs, ' ')) {
        // Devices are numbered from 1 in the order of the address list. --count N stops after N
        // devices, and the default of -1 keeps them all.
        if (count >= 0 && int(devices.size()) == count)
            break;
        const int n = int(devices.size()) + 1;
        Device d{address, Pattern(product, n), Pattern(serial, n), silent.count(address) > 0,
                 noSerial.count(address) > 0, http.count(address) > 0};
        // Maps a destination address back to its device. A repeated address points at the last
        // device made for it.
        byAddress[address] = devices.size();
        devices.push_back(d);
    }
    // The file is appended to and flushed per line, so a test can read the record while the
    // simulator still runs.
    FILE *rec = record.empty() ? nullptr : std::fopen(record.c_str(), "a");
    auto note = [&](const std::string &line) {
        if (rec) { std::fprintf(rec, "%s\n", line.c_str()); std::fflush(rec); }
    };

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // IP_PKTINFO makes recvmsg report each datagram's destination address, which tells a broadcast
    // from a query sent to one device.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int big = 8 << 20;
    // 8 MiB buffers keep bursts of queries and answers from being dropped. The FORCE variants go
    // past the system limit and need privilege.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    // One socket on the wildcard address receives broadcasts and the unicasts to every device
    // address.
    sockaddr_in any = Address("0.0.0.0", 31780);
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
        Die("bind 31780");

    // fds[0] is always the UDP socket, and each further entry is a port-80 listener.
    // listenerAddress at the same index names that listener's device, with an empty placeholder at
    // 0.
    std::vector<pollfd> fds{{fd, POLLIN, 0}};
    std::vector<std::string> listenerAddress{""};
    for (const Device &d : devices) {
        if (!d.http)
            continue;
        const int l = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = Address(d.address, 80);
        if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 64) != 0)
            Die("listen on " + d.address + ":80");
        fds.push_back({l, POLLIN, 0});
        listenerAddress.push_back(d.address);
    }
    // Printed only once every socket is bound, with the device count. This is the "ready" line the
    // test harness waits for.
    std::printf("ready %zu\n", devices.size());
    std::fflush(stdout);

    char buf[65536];
    for (;;) {
        // Waits without a timeout, and an interruption by a signal just retries.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            Die("poll");
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            // One connection is accepted per readiness report, and it is recorded before anything
            // is read.
            const int c = accept(fds[i].fd, reinterpret_cast<sockaddr *>(&peer), &len);
            if (c >= 0) {
                note("http " + listenerAddress[i] + " from " + Ip(peer.sin_addr));
                pollfd request{c, POLLIN, 0};
                // With --http-page the device waits up to 300 ms for a request, reads one block of
                // it whatever it contains, and answers with a page naming its product, serial and
                // address. Without that option, or with no request in time, the connection is just
                // closed.
                if (httpPage && poll(&request, 1, 300) == 1 && recv(c, buf, sizeof buf, 0) > 0) {
                    const Device &d = devices[byAddress[listenerAddress[i]]];
                    const std::string body = "<html><body><h1>" + d.product + "</h1><p>Serial " + d.serial +
                                             ", address " + d.address + "</p></body></html>\n";
                    const std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n" + body;
                    send(c, response.data(), response.size(), MSG_NOSIGNAL);
                }
                close(c);
            }
        }
        // Listener activity alone goes straight back to poll.
        if (!(fds[0].revents & POLLIN))
            continue;
        // Reads without blocking until the socket is empty, so several datagrams that arrived
        // together are all answered before the next poll.
        for (;;) {
            sockaddr_in from{};
            char control[256];
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
            if (n < 0)
                break;
            std::string dst;
            // dst stays empty if no IP_PKTINFO message came.
            for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    dst = Ip(reinterpret_cast<in_pktinfo *>(CMSG_DATA(c))->ipi_addr);
            const std::string payload(buf, size_t(n));
            note("udp " + dst + " from " + Ip(from.sin_addr) + ":" + std::to_string(ntohs(from.sin_port)) + " " + Hex(buf, size_t(n)));
            const std::string end = crlf ? "\r\n" : "";
            const std::string more = extra ? ",more,fields" : "";
            // Queries must match exactly: "UID:" with nothing after it. Any other payload is only
            // recorded.
            if (payload == "UID:") {
                std::vector<const Device *> answering;
                // A query sent to one device's address gets only that device's answer. Any other
                // destination, such as a broadcast address, matches no entry, and then every
                // device answers.
                const auto one = byAddress.find(dst);
                if (one != byAddress.end())
                    answering.push_back(&devices[one->second]);
                else
                    for (const Device &d : devices) answering.push_back(&d);
                if (delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                const auto start = std::chrono::steady_clock::now();
                size_t k = 0;
                for (const Device *d : answering) {
                    // Silent devices are skipped, but they still count in the spread's divisor.
                    if (d->silent) continue;
                    if (spreadMs > 0) {
                        // The k-th answer is due at start + spreadMs·k / (number answering), so
                        // 100 ms over 4 devices gives 0, 25, 50 and 75 ms.
                        const auto due = start + std::chrono::microseconds(int64_t(spreadMs) * 1000 * int64_t(k) / int64_t(answering.size()));
                        std::this_thread::sleep_until(due);
                    }
                    ++k;
                    // The reply goes from the device's own address to the asker, for example
                    // "UID:VNT-1,more,fields\r\n" with both --extra and --crlf.
                    SendFrom(fd, d->address, from, "UID:" + d->product + more + end);
                }
            } else if (payload == "SER:") {
                // A serial number is given only for a query sent straight to a known device that
                // is neither silent nor marked --no-serial, and it is sent from that address.
                const auto one = byAddress.find(dst);
                if (one != byAddress.end() && !devices[one->second].silent && !devices[one->second].noSerial)
                    SendFrom(fd, dst, from, "SER:" + devices[one->second].serial + more + end);
            }
        }
    }
}

int RunSend(int argc, char **argv)
{
    std::string from, to;
    int port = 31780, repeat = 1;
    std::vector<std::string> texts;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Any argument that is not an option followed by its value, including an option given last
        // without one, becomes a text to send.
        if (a == "--from" && i + 1 < argc) from = argv[++i];
        else if (a == "--to" && i + 1 < argc) to = argv[++i];
        else if (a == "--port" && i + 1 < argc) port = std::stoi(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc) repeat = std::stoi(argv[++i]);
        else texts.push_back(Unescape(a));
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Binding to the sender's address on port 31780 makes the datagrams look as if a device sent
    // them from its protocol port. SO_REUSEADDR is set so the bind can share the port with a
    // running udp simulator, which sets it too.
    sockaddr_in local = Address(from, 31780);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        Die("bind " + from);
    const sockaddr_in dest = Address(to, uint16_t(port));
    // All texts are sent in order, and the whole sequence is repeated --repeat times. The first
    // failing send ends the program.
    for (int r = 0; r < repeat; ++r)
        for (const std::string &t : texts)
            if (sendto(fd, t.data(), t.size(), 0, reinterpret_cast<const sockaddr *>(&dest), sizeof dest) < 0)
                Die("sendto");
    return 0;
}

int RunFrames(int argc, char **argv)
{
    std::string listenOn;
    for (int i = 2; i < argc; ++i)
        if (std::string(argv[i]) == "--listen" && i + 1 < argc)
            listenOn = argv[++i];
    const size_t colon = listenOn.find(':');
    // Without "A:P" the mode prints its usage and returns 2.
    if (colon == std::string::npos) { std::fprintf(stderr, "devsim frames --listen A:P\n"); return 2; }
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Address(listenOn.substr(0, colon), uint16_t(std::stoi(listenOn.substr(colon + 1))));
    // A backlog of 4 holds further connections while one is being served.
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 4) != 0)
        Die("listen");
    std::printf("ready\n");
    std::fflush(stdout);
    int conn = -1;
    std::string input;
    char buf[65536];
    for (;;) {
        // Rebuilt on each pass. It always watches stdin, plus either the listener or, while a
        // connection is open, only that connection, so a second client waits in the backlog until
        // the first is gone.
        std::vector<pollfd> fds{{0, POLLIN, 0}, {conn >= 0 ? conn : l, POLLIN, 0}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            Die("poll");
        }
        if (fds[1].revents) {
            if (conn < 0) {
                conn = accept(l, nullptr, nullptr);
                const int one = 1;
                // Small frames go out at once instead of being held back by Nagle's algorithm.
                setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::printf("connected\n");
            } else {
                const ssize_t n = recv(conn, buf, sizeof buf, 0);
                if (n > 0) {
                    std::printf("recv %s\n", Hex(buf, size_t(n)).c_str());
                } else {
                    // A zero read means the peer closed cleanly, and ECONNRESET means it reset the
                    // connection. Either way the simulator closes its side and accepts again.
                    std::printf(n == 0 ? "eof\n" : (errno == ECONNRESET ? "reset\n" : "error\n"));
                    close(conn);
                    conn = -1;
                }
            }
            std::fflush(stdout);
        }
        if (fds[0].revents) {
            const ssize_t n = read(0, buf, sizeof buf);
            // End of stdin, or a read error, ends the program.
            if (n <= 0)
                return 0;
            // Commands may arrive in pieces. Only complete lines are run, and the rest waits in
            // input.
            input.append(buf, size_t(n));
            size_t nl;
            while ((nl = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                std::istringstream words(line);
                std::string verb;
                words >> verb;
                // Each command needs an open connection. Without one it is ignored silently, like
                // an unknown verb.
                if (verb == "send" && conn >= 0) {
                    std::string hex;
                    words >> hex;
                    const std::string bytes = FromHex(hex);
                    // A failed send prints send-error, and "sent" still follows after the pause.
                    if (send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
                        std::printf("send-error\n");
                    // Each block goes out on its own, as a device writes one frame at a time.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    std::printf("sent\n");
                } else if (verb == "flood" && conn >= 0) {
                    long frames = 0, len = 16;
                    words >> frames >> len;
                    // Flood frames use command 0x0004, type 2, LEN zero payload bytes and a valid
                    // checksum, so LEN 16 gives the header 00 04 00 10 02 E9.
                    std::string frame(size_t(6 + len), '\0');
                    frame[0] = 0; frame[1] = 4; frame[2] = char(len >> 8); frame[3] = char(len & 255); frame[4] = 2;
                    unsigned s = 0;
                    for (int k = 0; k < 5; ++k) s += (unsigned char)frame[size_t(k)];
                    frame[5] = char(~s & 255);
                    const auto t0 = std::chrono::steady_clock::now();
                    // Frames go back to back with no pause, stopping at the first failure. The
                    // time printed covers the whole loop in milliseconds, and the count printed is
                    // the one requested.
                    for (long k = 0; k < frames; ++k)
                        if (send(conn, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
                    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                    std::printf("flooded %ld %.1f\n", frames, ms);
                } else if (verb == "burst" && conn >= 0) {
                    // N frames, CMD counting from 0, one block each, GAP ms apart.
                    long frames = 0, gapMs = 3;
                    // Missing numbers leave 0 frames and 3 ms gaps.
                    words >> frames >> gapMs;
                    for (long k = 0; k < frames; ++k) {
                        std::string frame(6, '\0');
                        // Burst frames carry command k, length 0 and type 2 with no payload. For k
                        // = 1 the header sum is 3, which gives checksum FC.
                        frame[0] = char(k >> 8); frame[1] = char(k & 255); frame[4] = 2;
                        unsigned sum = 0;
                        for (int b = 0; b < 5; ++b) sum += (unsigned char)frame[size_t(b)];
                        frame[5] = char(~sum & 255);
                        if (send(conn, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
                        // The pause after each frame lets it arrive as a block of its own.
                        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                    }
                    std::printf("burst done\n");
                } else if (verb == "close" && conn >= 0) {
                    close(conn);
                    conn = -1;
                    std::printf("closed\n");
                }
                // Flushed after each command, so the harness reads the answers at once.
                std::fflush(stdout);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The first argument picks the mode. Anything else prints the usage and exits with 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "udp") return RunUdp(argc, argv);
    if (mode == "send") return RunSend(argc, argv);
    if (mode == "frames") return RunFrames(argc, argv);
    std::fprintf(stderr, "usage: devsim udp|send|frames ...\n");
    return 2;
}
