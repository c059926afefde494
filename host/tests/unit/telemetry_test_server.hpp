#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for the pollers'
// tests: keeps connections alive, records every request, answers through a handler.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veyra::testing_support {

struct ScriptedResponse {
    int status = 200;
    std::string body;
    bool close_without_answer = false;  // drop the connection instead of answering
    bool close_after_answer = false;    // answer (keep-alive in the head), then drop the connection
    std::size_t cut_body_at = std::string::npos;  // send only this much of the body, then drop
    std::chrono::milliseconds delay{0};
};

struct RecordedRequest {
    std::string target;
    std::string authorization;
};

class ScriptedHttpServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    explicit ScriptedHttpServer(Handler h) : handler_(std::move(h)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptedHttpServer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        acceptor_.join();
        {
            std::lock_guard lk(m_);
            for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        for (int fd : client_fds_) ::close(fd);
    }

    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return connections_.load(); }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lk(m_);
        return requests_;
    }
    std::size_t request_count() const {
        std::lock_guard lk(m_);
        return requests_.size();
    }

private:
    void accept_loop() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            if (stopping_) {
                ::close(fd);
                return;
            }
            ++connections_;
            std::lock_guard lk(m_);
            client_fds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string in;
        char buf[4096];
        for (;;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                const auto n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return finish(fd);
                in.append(buf, static_cast<std::size_t>(n));
            }
            const std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            RecordedRequest req;
            const auto sp1 = head.find(' ');
            req.target = head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
            const auto auth = head.find("\r\nAuthorization: ");
            if (auth != std::string::npos) {
                const auto from = auth + 17;
                req.authorization = head.substr(from, head.find("\r\n", from) - from);
            }
            {
                std::lock_guard lk(m_);
                requests_.push_back(req);
            }
            const auto r = handler_(req);
            if (r.delay.count()) std::this_thread::sleep_for(r.delay);
            if (r.close_without_answer) return finish(fd);
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" +
                              r.body.substr(0, r.cut_body_at);
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return finish(fd);
            if (r.close_after_answer || r.cut_body_at != std::string::npos) return finish(fd);
        }
    }
    void finish(int fd) {
        std::lock_guard lk(m_);
        ::shutdown(fd, SHUT_RDWR);
        (void)fd;  // closed when the server ends, so the descriptor number is not reused meanwhile
    }

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread acceptor_;
    mutable std::mutex m_;
    std::vector<int> client_fds_;
    std::vector<std::thread> workers_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace veyra::testing_support
