/*
 * Plays the HTTP peer for client code under test. LoopbackServer passes each connection to serve,
 * which loops over reading a request head, recording it, asking the handler and writing or
 * dropping. Recording comes before the handler, so a listed request may still be unanswered. The
 * mutex covers only the record, so state shared with a handler needs its own synchronisation.
 */
#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for the pollers'
// tests: keeps connections alive, records every request, answers through a handler.
#include "loopback_server.hpp"

#include <boost/asio/write.hpp>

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

    explicit ScriptedHttpServer(Handler h) : handler_(std::move(h)) {}

    std::uint16_t port() const { return server_.port(); }
    std::size_t connections() const { return server_.connections(); }
    // Returns a copy, so a test can iterate over it while serve keeps appending.
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lk(m_);
        return requests_;
    }
    std::size_t request_count() const {
        std::lock_guard lk(m_);
        return requests_.size();
    }

private:
    void serve(Connection& c) {
        std::string in;
        char buf[4096];
        for (;;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                boost::system::error_code ec;
                const auto n = c.read_some(boost::asio::buffer(buf), ec);
                if (ec) return drop(c);
                in.append(buf, n);
            }
            const std::string head = in.substr(0, end);
            // Bytes after the blank line stay in the buffer as the start of the next request. No
            // request body is read, so only requests without one fit.
            in.erase(0, end + 4);
            RecordedRequest req;
            const auto sp1 = head.find(' ');
            // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2
            // characters from position 4.
            req.target = head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
            const auto auth = head.find("\r\nAuthorization: ");
            if (auth != std::string::npos) {
                // 17 is the length of the searched text, line break and trailing space included.
                const auto from = auth + 17;
                req.authorization = head.substr(from, head.find("\r\n", from) - from);
            }
            {
                std::lock_guard lk(m_);
                requests_.push_back(req);
            }
            const auto r = handler_(req);
            if (r.delay.count()) std::this_thread::sleep_for(r.delay);
            if (r.close_without_answer) return drop(c);
            // Content-Length states the full size even when the body is cut: 10 bytes cut at 4
            // announce 10, send 4 and then drop, which the client sees as a truncated answer.
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" +
                              r.body.substr(0, r.cut_body_at);
            boost::system::error_code ec;
            boost::asio::write(c, boost::asio::buffer(out), ec);
            if (ec) return drop(c);
            if (r.close_after_answer || r.cut_body_at != std::string::npos) return drop(c);
        }
    }
    static void drop(Connection& c) {
        boost::system::error_code ec;
        c.shutdown(Connection::shutdown_both, ec);
    }

    Handler handler_;
    mutable std::mutex m_;
    std::vector<RecordedRequest> requests_;
    LoopbackServer server_{[this](Connection& c) { serve(c); }};  // last: stopped before the rest goes
};

}  // namespace veyra::testing_support
