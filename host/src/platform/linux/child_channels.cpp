/*
 * Wraps a child's two output pipes and its process descriptor in Asio descriptors on one executor.
 * The constructor hands the raw descriptors over, so closing them is then this object's job. Reads
 * go to one pipe at a time, and wait_ended() waits on the process descriptor, or polls by process
 * id when there is none.
 */
#include "platform/child_channels.hpp"

#include "platform/common/child_io.hpp"
#include "platform/process.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace veyra::platform {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

struct ChildChannels::Impl {
    Impl(Executor ex, std::uint32_t p) : strand(ex), out(ex), err(ex), exit(ex), pid(p) {}
    Executor strand;
    stream_descriptor out, err, exit;
    std::uint32_t pid;
};

ChildChannels::ChildChannels(Executor ex, NativeHandle stdout_pipe, NativeHandle stderr_pipe, NativeHandle process,
                             std::uint32_t pid)
    : impl_(std::make_unique<Impl>(ex, pid)) {
    boost::system::error_code ec;
    // A negative handle means there is none, and its descriptor stays closed.
    if (stdout_pipe >= 0) impl_->out.assign(stdout_pipe, ec);
    if (stderr_pipe >= 0) impl_->err.assign(stderr_pipe, ec);
    if (process >= 0) impl_->exit.assign(process, ec);
}

// Defined here because destroying impl_ needs the complete Impl.
ChildChannels::~ChildChannels() = default;

asio::awaitable<std::size_t> ChildChannels::read_some(Pipe pipe, std::span<char> into, boost::system::error_code& ec) {
    co_return co_await read_pipe(pipe == Pipe::out ? impl_->out : impl_->err, into, ec);
}

asio::awaitable<void> ChildChannels::wait_ended() {
    boost::system::error_code ec;
    if (impl_->exit.is_open()) {
        // The process descriptor turns readable when the child ends. A failed wait lands in ec
        // instead of being thrown.
        co_await impl_->exit.async_wait(stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        reap_child(impl_->pid);
        co_return;
    }
    co_await poll_until_ended(impl_->strand, impl_->pid);
}

// Reads and waits still pending complete with an aborted error; a wait_ended() started after this
// takes the polling path.
void ChildChannels::close() {
    boost::system::error_code ignored;
    impl_->out.close(ignored);
    impl_->err.close(ignored);
    impl_->exit.close(ignored);
}

}  // namespace veyra::platform
