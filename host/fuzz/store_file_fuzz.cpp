// The key-value store's file reader: any bytes are either refused with a reason or read as
// an object that, written back the way the store writes it, reads again as the same object.
#include "shell/kv_store.hpp"

#include <boost/json/serialize.hpp>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = veyra::shell::parse_store_text(text);
    if (auto* why = std::get_if<std::string>(&parsed)) {
        if (why->empty()) __builtin_trap();
        return 0;
    }
    const auto& stored = std::get<json::object>(parsed);
    const std::string written = json::serialize(stored);
    auto again = veyra::shell::parse_store_text(written);
    const auto* reread = std::get_if<json::object>(&again);
    if (!reread || *reread != stored) {
        std::fprintf(stderr, "store content changed across a save: %s\n", written.c_str());
        __builtin_trap();
    }
    return 0;
}
