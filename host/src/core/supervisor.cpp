#include "core/supervisor.hpp"

namespace veyra {

boost::asio::awaitable<void> stop_core(HostContext ctx) {
    co_await ctx.state->stats.set(ConnectionStats{});
    co_await ctx.state->started_at.set(std::nullopt);
}

}  // namespace veyra
