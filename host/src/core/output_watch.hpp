#pragma once
// The background task of each core start: the core's output lines become journal entries,
// and its end empties the run slot if that slot still holds this start.
#include "runtime/host_context.hpp"
#include "core/core_child.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra {

void watch_core_output(const HostContext& ctx, const std::shared_ptr<CoreChild>& child, std::uint64_t generation);

// Splits a byte stream into lines at line feeds; a line longer than kMaxCoreLine keeps its
// first part, cut at a character boundary. The rest of the stream stays buffered.
class LineSplitter {
public:
    // Feeds bytes and appends the complete lines found to `out`.
    void feed(std::string_view bytes, std::vector<std::string>& out);
    // The unterminated rest at the end of the stream, if any.
    std::optional<std::string> finish();

private:
    std::string partial_;
    bool overlong_ = false;
};

}  // namespace veyra
