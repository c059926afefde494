#pragma once
// The version of the core program the host would start, as the program itself prints it
// (`sing-box version`). Asked once per host process: the core only changes through an
// update, and an update restarts the program.
#include "runtime/host_context.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace veyra {

struct CoreVersion {
    bool ok = false;
    std::string text;  // the first line of the output when ok; the reason otherwise
};

inline constexpr std::chrono::milliseconds kCoreVersionLimit{2000};

// Runs the core program located by CoreChild::locate() with the single argument `version`,
// ending it when it has not answered within `limit`; answers its first output line, trimmed.
boost::asio::awaitable<CoreVersion> core_version(HostContext ctx, std::chrono::milliseconds limit = kCoreVersionLimit);

}  // namespace veyra
