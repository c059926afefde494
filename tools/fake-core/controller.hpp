#pragma once
// The stand-in controller API: /version, /connections and /proxies/vpn-out/delay, each
// behind the bearer secret.
#include "options.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace fake_core {

// Starts listening on `address` ("host:port"). Answers an error text when it cannot.
std::optional<std::string> start_controller(boost::asio::io_context& io, const std::string& address,
                                            const std::string& secret, const Options& options);

// From now on every delay test fails (504), as through a tunnel whose server-side session
// died while the machine slept. Safe to call from a signal handler or any thread.
void make_tunnel_stale();

// The /connections document for `count` connections and the given totals.
std::string connections_document(std::uint64_t count, std::uint64_t upload_total, std::uint64_t download_total);

}  // namespace fake_core
