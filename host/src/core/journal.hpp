#pragma once
// The error journal's operations: what the core's output, connect and the pollers write.
#include "runtime/singbox_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra {

inline constexpr std::size_t kJournalCapacity = 32;
// A longer output line keeps its first part only, so no line can grow memory without bound.
inline constexpr std::size_t kMaxCoreLine = 64 * 1024;

// The journal entry for one line of core output: the text with white space trimmed at both
// ends, or nullopt when the bytes are not UTF-8.
std::optional<std::string> journal_entry_for(std::string_view line_bytes);

// Appends core lines, oldest first, and drops the oldest entries beyond the capacity. A
// chatty core hands over all the lines of one read at once: one turn of the journal's lock
// for each read instead of each line, so commands waiting for a worker are not queued behind
// a flood of lines.
boost::asio::awaitable<void> append_core_lines(SingboxState& state, std::vector<std::string> entries);
// Appends a host entry; host entries do not trim.
boost::asio::awaitable<void> append_journal_entry(SingboxState& state, std::string entry);
// The newest n entries, oldest first.
boost::asio::awaitable<std::vector<std::string>> journal_tail(SingboxState& state, std::size_t n);
// Empties the journal, then forgets the last error, each under its own lock.
boost::asio::awaitable<void> clear_diagnostics(SingboxState& state);

// The message of a start whose core ended inside the start-up window, from the journal's
// newest entries (oldest first). A permission error gets `rights_hint` appended.
std::string early_exit_message(const std::vector<std::string>& tail, std::string_view rights_hint);

}  // namespace veyra
