/*
 * Builds the loopback HTTP client for the controller, turning a null client or an exception alike
 * into a null pointer, so callers have one failure to test for.
 */
#include "telemetry/controller_client.hpp"

#include <string>

namespace veyra::telemetry {

std::shared_ptr<ControllerClient> ControllerClient::create(boost::asio::any_io_executor ex, std::string_view secret,
                                                           std::uint16_t port) noexcept {
    try {
        net::HttpClientOptions options;
        options.peer = "the controller";
        // `get` passes no headers of its own, so the secret has to be set here.
        options.headers.emplace_back("Authorization", "Bearer " + std::string(secret));
        options.headers.emplace_back("Accept", "application/json");
        auto http = net::HttpClient::create(std::move(ex), net::HttpOrigin{false, "127.0.0.1", port}, std::move(options));
        if (!http) return nullptr;
        return std::make_shared<ControllerClient>(std::move(http));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace veyra::telemetry
