#pragma once
// The HTTP client for the core's controller API: plain HTTP to a loopback port, never
// through a proxy, every request authorised with the run's secret, connections kept alive
// and reused. One client per core run, shared by both pollers; safe to use from several
// coroutines at once (each request takes its own connection from a small idle pool).
#include "telemetry/padded_buffer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace veyra::telemetry {

struct HttpOutcome {
    enum class Stage { transport_failed, body_failed, complete };
    Stage stage = Stage::transport_failed;
    unsigned status = 0;      // known once a response head arrived
    bool timed_out = false;   // the failure was the time limit
    std::string description;  // empty on success
};

class ControllerClient {
public:
    static constexpr std::uint16_t kDefaultPort = 9090;
    static constexpr std::chrono::milliseconds kDefaultLimit{2000};

    // `ex` must be an executor of a thread pool (the host's workers). Answers nullptr when
    // the client cannot be set up.
    static std::shared_ptr<ControllerClient> create(boost::asio::any_io_executor ex, std::string_view secret,
                                                    std::uint16_t port = kDefaultPort) noexcept;
    ~ControllerClient();

    // GET `target` from 127.0.0.1:port; the body replaces the contents of `body`.
    boost::asio::awaitable<HttpOutcome> get(std::string_view target, PaddedBuffer& body,
                                            std::chrono::milliseconds limit = kDefaultLimit);

    // Connections opened so far (for tests of connection reuse).
    std::size_t connections_opened() const;

    struct Impl;

private:
    explicit ControllerClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace veyra::telemetry
