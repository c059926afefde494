#pragma once
// A growable byte buffer that always keeps read-ahead room after its contents, reused
// from one response to the next so a steady poll allocates nothing once it has grown.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace veyra {

class PaddedBuffer {
public:
    static constexpr std::size_t kPadding = 64;  // the JSON skipper's read-ahead, checked in the decoder

    void clear() noexcept { size_ = 0; }
    void reserve(std::size_t n) {
        if (n + kPadding <= capacity_) return;
        std::size_t cap = capacity_ ? capacity_ : 4096;
        while (cap < n + kPadding) cap += cap / 2;
        auto fresh = std::make_unique_for_overwrite<char[]>(cap);
        if (size_) std::memcpy(fresh.get(), data_.get(), size_);
        data_ = std::move(fresh);
        capacity_ = cap;
    }
    void append(const void* p, std::size_t n) {
        reserve(size_ + n);
        std::memcpy(data_.get() + size_, p, n);
        size_ += n;
    }
    void assign(std::string_view s) {
        clear();
        append(s.data(), s.size());
    }

    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    // Bytes allocated, padding included: always at least size() + kPadding once non-empty.
    std::size_t capacity() const noexcept { return capacity_; }
    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace veyra
