/*
 * Gives coroutines asynchronous reads of a child's two output pipes and a wait for its end. The
 * constructor assigns the native handles to Asio objects that share one executor. Reads go through
 * the pipe objects, while the end is awaited on the process handle, with polling by pid as the
 * fallback.
 */
#include "platform/child_channels.hpp"

#include "platform/common/child_io.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>

namespace veyra::platform {

namespace asio = boost::asio;

struct ChildChannels::Impl {
    Impl(Executor ex, std::uint32_t p) : strand(ex), out(ex), err(ex), exit(ex), pid(p) {}
    Executor strand;
    asio::windows::stream_handle out, err;  // overlapped pipe read ends
    asio::windows::object_handle exit;      // signalled when the process ends
    std::uint32_t pid;
};

ChildChannels::ChildChannels(Executor ex, NativeHandle stdout_pipe, NativeHandle stderr_pipe, NativeHandle process,
                             std::uint32_t pid)
    : impl_(std::make_unique<Impl>(ex, pid)) {
    boost::system::error_code ec;
    if (stdout_pipe) impl_->out.assign(stdout_pipe, ec);
    if (stderr_pipe) impl_->err.assign(stderr_pipe, ec);
    // A null process handle leaves this object closed, which is what sends wait_ended() to
    // polling.
    if (process) impl_->exit.assign(process, ec);
}

asio::awaitable<std::size_t> ChildChannels::read_some(Pipe pipe, std::span<char> into, boost::system::error_code& ec) {
    co_return co_await read_pipe(pipe == Pipe::out ? impl_->out : impl_->err, into, ec);
}

asio::awaitable<void> ChildChannels::wait_ended() {
    boost::system::error_code ec;
    if (impl_->exit.is_open()) {
        // redirect_error puts a failed wait into ec instead of throwing, so control can still
        // reach the polling below.
        co_await impl_->exit.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_return;
    }
    // The handle's wait failed, or there was none.
    co_await poll_until_ended(impl_->strand, impl_->pid);
}

void ChildChannels::close() {
    boost::system::error_code ignored;
    for (auto* pipe : {&impl_->out, &impl_->err}) pipe->close(ignored);
    impl_->exit.close(ignored);
}

ChildChannels::~ChildChannels() = default;

}  // namespace veyra::platform
