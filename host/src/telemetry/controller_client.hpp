#pragma once
// The client of the core's controller API: the host's HTTP client aimed at a loopback port,
// every request authorised with the run's secret, connections kept alive and reused. One
// client per core run, shared by both pollers.
#include "net/http_client.hpp"
#include "util/padded_buffer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace veyra::telemetry {

using net::HttpOutcome;

class ControllerClient {
public:
    static constexpr std::uint16_t kDefaultPort = 9090;
    static constexpr std::chrono::milliseconds kDefaultLimit{2000};

    // `ex` must be an executor of a thread pool (the host's workers). Answers nullptr when
    // the client cannot be set up.
    static std::shared_ptr<ControllerClient> create(boost::asio::any_io_executor ex, std::string_view secret,
                                                    std::uint16_t port = kDefaultPort) noexcept;

    // GET `target` from 127.0.0.1:port; the body replaces the contents of `body`.
    boost::asio::awaitable<HttpOutcome> get(std::string_view target, PaddedBuffer& body,
                                            std::chrono::milliseconds limit = kDefaultLimit) {
        return http_->get(target, body, limit);
    }

    // Connections opened so far (for tests of connection reuse).
    std::size_t connections_opened() const { return http_->connections_opened(); }

    explicit ControllerClient(std::shared_ptr<net::HttpClient> http) : http_(std::move(http)) {}

private:
    std::shared_ptr<net::HttpClient> http_;
};

}  // namespace veyra::telemetry
