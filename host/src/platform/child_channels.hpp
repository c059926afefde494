#pragma once
// A spawned child's two output pipes and its end, awaited on an executor without holding a
// thread: descriptors watched by the reactor on Linux, overlapped pipes and a process handle
// on Windows' completion port.
#include "platform/native_handle.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace veyra::platform {

class ChildChannels {
public:
    enum class Pipe { out, err };
    using Executor = boost::asio::strand<boost::asio::any_io_executor>;

    // Takes ownership of the handles; kNoHandle for any the child does not have.
    ChildChannels(Executor ex, NativeHandle stdout_pipe, NativeHandle stderr_pipe, NativeHandle process,
                  std::uint32_t pid);
    ~ChildChannels();
    ChildChannels(const ChildChannels&) = delete;
    ChildChannels& operator=(const ChildChannels&) = delete;

    // Some bytes of one pipe; `ec` is set at the end of the stream or on a failure.
    boost::asio::awaitable<std::size_t> read_some(Pipe pipe, std::span<char> into, boost::system::error_code& ec);
    // Until the child has ended; collects its exit status.
    boost::asio::awaitable<void> wait_ended();
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veyra::platform
