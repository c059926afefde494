#pragma once
// A listening socket on 127.0.0.1 (an ephemeral port) with one thread per accepted
// connection: the part every scripted test server shares. Connections are shut down and
// their threads joined by stop() or the destructor; sockets are closed only then, so a
// number is never reused while a test still looks at it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace veyra::testing_support {

using Connection = boost::asio::ip::tcp::socket;

// A child process the test starts must not hold the server's sockets open after it stops.
template <class Socket>
void keep_from_children(Socket& s) {
#ifdef _WIN32
    ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s.native_handle())), HANDLE_FLAG_INHERIT, 0);
#else
    ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
}

class LoopbackServer {
public:
    // `serve` runs on a thread of its own for each connection, with blocking calls on it.
    explicit LoopbackServer(std::function<void(Connection&)> serve) : serve_(std::move(serve)) {
        const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
        acceptor_.open(loopback.protocol());
        keep_from_children(acceptor_);
        acceptor_.bind(loopback);
        acceptor_.listen(16);
        port_ = acceptor_.local_endpoint().port();
        accept_next();
        accepting_ = std::thread([this] { io_.run(); });
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    void stop() {
        if (stopping_.exchange(true)) return;
        boost::asio::post(io_, [this] {
            boost::system::error_code ec;
            acceptor_.close(ec);
        });
        accepting_.join();
        {
            std::lock_guard lk(m_);
            for (auto& c : connections_) {
                boost::system::error_code ec;
                c.shutdown(Connection::shutdown_both, ec);
            }
        }
        for (auto& t : workers_) t.join();
    }

    std::uint16_t port() const { return port_; }
    std::size_t connections() const { return accepted_.load(); }
    bool stopping() const { return stopping_.load(); }

private:
    // Accepting runs on the one thread that runs io_; a failed accept ends it, as a closed
    // listener does.
    void accept_next() {
        acceptor_.async_accept([this](boost::system::error_code ec, Connection c) {
            if (ec || stopping_) return;
            keep_from_children(c);
            ++accepted_;
            {
                std::lock_guard lk(m_);
                Connection& kept = connections_.emplace_back(std::move(c));
                workers_.emplace_back([this, &kept] { serve_(kept); });
            }
            accept_next();
        });
    }

    std::function<void(Connection&)> serve_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::thread accepting_;
    std::mutex m_;
    std::list<Connection> connections_;  // a list: a serving thread's reference stays valid
    std::vector<std::thread> workers_;
};

}  // namespace veyra::testing_support
