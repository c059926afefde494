#include "core/journal.hpp"

#include "core/core_files.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace veyra {

namespace asio = boost::asio;

namespace {

// Decodes the code point at the front of valid UTF-8 text and its length.
std::pair<std::uint32_t, std::size_t> first_code_point(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return {c, 1};
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    std::uint32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return {cp, len};
}

std::size_t last_code_point_start(std::string_view s) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

bool is_unicode_space(std::uint32_t cp) {
    constexpr std::array<std::uint32_t, 11> others = {0x85,   0xA0,   0x1680, 0x2028, 0x2029, 0x202F,
                                                       0x205F, 0x3000, 0x20,   0x0B,   0x0C};
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A)) return true;
    return std::find(others.begin(), others.end(), cp) != others.end();
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        auto [cp, len] = first_code_point(text);
        if (!is_unicode_space(cp)) break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        auto start = last_code_point_start(text);
        auto [cp, len] = first_code_point(text.substr(start));
        if (!is_unicode_space(cp)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::optional<std::string> journal_entry_for(std::string_view line_bytes) {
    if (!is_valid_utf8(line_bytes)) return std::nullopt;
    return std::string(trim_unicode_space(line_bytes));
}

asio::awaitable<void> append_core_line(SingboxState& state, std::string entry) {
    auto journal = co_await state.recent_errors.lock();
    journal->push_back(std::move(entry));
    if (journal->size() > kJournalCapacity)
        journal->erase(journal->begin(), journal->end() - static_cast<std::ptrdiff_t>(kJournalCapacity));
}

asio::awaitable<void> append_journal_entry(SingboxState& state, std::string entry) {
    auto journal = co_await state.recent_errors.lock();
    journal->push_back(std::move(entry));
}

asio::awaitable<std::vector<std::string>> journal_tail(SingboxState& state, std::size_t n) {
    auto journal = co_await state.recent_errors.lock();
    auto take = std::min(n, journal->size());
    co_return std::vector<std::string>(journal->end() - static_cast<std::ptrdiff_t>(take), journal->end());
}

asio::awaitable<void> clear_diagnostics(SingboxState& state) {
    {
        auto journal = co_await state.recent_errors.lock();
        journal->clear();
    }
    auto last = co_await state.last_error.lock();
    last->reset();
}

std::string early_exit_message(const std::vector<std::string>& tail) {
    std::string joined;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (i) joined += " | ";
        joined += tail[i];
    }
    if (joined.empty()) return "ядро остановилось сразу после запуска, без сообщения";
    std::string lower = joined;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    std::string hint;
    for (const char* word : {"permission", "denied", "operation not permitted"}) {
        if (lower.find(word) != std::string::npos) {
            hint = " (запустите .exe от имени администратора — TUN-режиму нужны права)";
            break;
        }
    }
    return "ядро остановилось: " + joined + hint;
}

}  // namespace veyra
