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

// Appends a core line and drops the oldest entries beyond the capacity.
boost::asio::awaitable<void> append_core_line(SingboxState& state, std::string entry);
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
