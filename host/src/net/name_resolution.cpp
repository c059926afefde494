/*
 * Resolves a host and service by handing the blocking resolver call to the blocking pool as a job
 * raced against the limit.
 */
#include "net/name_resolution.hpp"

#include "net/limited_blocking.hpp"

namespace veyra::net {

namespace asio = boost::asio;

asio::awaitable<std::optional<Resolution>> resolve_with_limit(const asio::any_io_executor& blocking,
                                                              const std::string& host, const std::string& service,
                                                              std::chrono::steady_clock::duration limit) {
    // Copies both strings, since a job that overruns the limit outlives this call.
    auto job = [host, service] { return platform::resolve_blocking(host, service); };
    auto wait = run_blocking_with_limit<Resolution>(blocking, limit, std::move(job));
    co_return co_await std::move(wait);
}

}  // namespace veyra::net
