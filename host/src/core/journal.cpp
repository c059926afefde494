/*
 * Keeps the recent messages that SingboxState shares with the rest of the host, and words the
 * message for a core that ended early. Each access to the journal awaits its lock and holds it
 * until the guard goes out of scope. Only append_core_lines enforces the capacity, so host entries
 * can push the list past it until the next batch of core lines.
 */
#include "core/journal.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace veyra {

namespace asio = boost::asio;

std::optional<std::string> journal_entry_for(std::string_view line_bytes) {
    if (!is_valid_utf8(line_bytes)) return std::nullopt;
    return std::string(trim_unicode_space(line_bytes));
}

asio::awaitable<void> append_core_lines(SingboxState& state, std::vector<std::string> entries) {
    if (entries.empty()) co_return;
    // Lines older than the newest kJournalCapacity would be dropped at once.
    auto first = entries.size() > kJournalCapacity ? entries.end() - static_cast<std::ptrdiff_t>(kJournalCapacity)
                                                   : entries.begin();
    // `first` survives this suspension because `entries` was taken by value and lives in the
    // coroutine's frame. Of 40 entries it skips the oldest 8.
    auto journal = co_await state.recent_errors.lock();
    journal->insert(journal->end(), std::make_move_iterator(first), std::make_move_iterator(entries.end()));
    if (journal->size() > kJournalCapacity)
        journal->erase(journal->begin(), journal->end() - static_cast<std::ptrdiff_t>(kJournalCapacity));
}

asio::awaitable<void> append_journal_entry(SingboxState& state, std::string entry) {
    auto journal = co_await state.recent_errors.lock();
    journal->push_back(std::move(entry));
}

asio::awaitable<std::vector<std::string>> journal_tail(SingboxState& state, std::size_t n) {
    auto journal = co_await state.recent_errors.lock();
    // Asking for more than there is gives the whole journal.
    auto take = std::min(n, journal->size());
    co_return std::vector<std::string>(journal->end() - static_cast<std::ptrdiff_t>(take), journal->end());
}

asio::awaitable<void> clear_diagnostics(SingboxState& state) {
    {
        // The block releases the journal before the run slot is locked, so this function never
        // holds both.
        auto journal = co_await state.recent_errors.lock();
        journal->clear();
    }
    auto run = co_await state.run.lock();
    run->last_error.reset();
}

std::string early_exit_message(const std::vector<std::string>& tail, std::string_view rights_hint) {
    std::string joined;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (i) joined += " | ";
        joined += tail[i];
    }
    if (joined.empty()) return "ядро остановилось сразу после запуска, без сообщения";
    std::string lower = joined;
    // Only the copy used for the search is lowered, and only in ASCII, so the message keeps its
    // case and other UTF-8 letters stay intact.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    std::string hint;
    for (const char* word : {"permission", "denied", "operation not permitted"}) {
        if (lower.find(word) != std::string::npos) {
            // Stopping at the first hit adds the hint once, though "permission denied" contains
            // two of the words.
            hint = rights_hint;
            break;
        }
    }
    return "ядро остановилось: " + joined + hint;
}

}  // namespace veyra
