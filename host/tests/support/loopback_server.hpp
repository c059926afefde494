#pragma once
// A listening socket on 127.0.0.1 (an ephemeral port) with one thread per accepted
// connection: the part every scripted test server shares. Connections are shut down and
// their threads joined by stop() or the destructor; descriptors are closed only then, so a
// number is never reused while a test still looks at it.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veyra::testing_support {

// A socket as each system names it, and the calls that differ between them.
#ifdef _WIN32
using Socket = SOCKET;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
inline void close_socket(Socket s) { ::closesocket(s); }
inline Socket accept_connection(Socket listener) {
    const Socket s = ::accept(listener, nullptr, nullptr);
    return s == INVALID_SOCKET ? Socket(-1) : s;
}
inline Socket tcp_socket() {
    // Winsock must be started in this process before the first socket.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    return ::socket(AF_INET, SOCK_STREAM, 0);
}
#else
using Socket = int;
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline void close_socket(Socket s) { ::close(s); }
inline Socket accept_connection(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline Socket tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
#endif
inline bool is_socket(Socket s) { return s != Socket(-1); }

// A listening TCP socket on 127.0.0.1; `port` receives the port the system chose.
inline Socket listen_on_loopback(int backlog, std::uint16_t& port) {
    const Socket fd = tcp_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

class LoopbackServer {
public:
    // `serve` runs on a thread of its own for each connection.
    explicit LoopbackServer(std::function<void(Socket fd)> serve) : serve_(std::move(serve)) {
        listen_fd_ = listen_on_loopback(16, port_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    void stop() {
        if (stopping_.exchange(true)) return;
        ::shutdown(listen_fd_, kShutBoth);
        close_socket(listen_fd_);
        acceptor_.join();
        {
            std::lock_guard lk(m_);
            for (Socket fd : fds_) ::shutdown(fd, kShutBoth);
        }
        for (auto& t : workers_) t.join();
        for (Socket fd : fds_) close_socket(fd);
    }

    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return connections_.load(); }
    bool stopping() const { return stopping_.load(); }

private:
    void accept_loop() {
        for (;;) {
            const Socket fd = accept_connection(listen_fd_);
            if (!is_socket(fd) || stopping_) {
                if (is_socket(fd)) close_socket(fd);
                return;
            }
            ++connections_;
            std::lock_guard lk(m_);
            fds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve_(fd); });
        }
    }

    std::function<void(Socket)> serve_;
    Socket listen_fd_ = Socket(-1);
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<Socket> fds_;
    std::vector<std::thread> workers_;
};

}  // namespace veyra::testing_support
