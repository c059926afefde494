#pragma once
// A listening socket on 127.0.0.1 (an ephemeral port) with one thread per accepted
// connection: the part every scripted test server shares. Connections are shut down and
// their threads joined by stop() or the destructor; descriptors are closed only then, so a
// number is never reused while a test still looks at it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veyra::testing_support {

// A listening TCP socket on 127.0.0.1; `port` receives the port the system chose.
inline int listen_on_loopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    explicit LoopbackServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
        listen_fd_ = listen_on_loopback(16, port_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    void stop() {
        if (stopping_.exchange(true)) return;
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        acceptor_.join();
        {
            std::lock_guard lk(m_);
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        for (int fd : fds_) ::close(fd);
    }

    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return connections_.load(); }
    bool stopping() const { return stopping_.load(); }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            ++connections_;
            std::lock_guard lk(m_);
            fds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve_(fd); });
        }
    }

    std::function<void(int)> serve_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<int> fds_;
    std::vector<std::thread> workers_;
};

}  // namespace veyra::testing_support
