/*
 * Picks a few unsigned counters out of one JSON object in a single forward pass with simdjson
 * On-Demand. Each member's key is compared with the caller's list, and its number goes to the same
 * index of the output array. The parser and its capacity are kept between calls, so one instance
 * serves one thread at a time. After a failure the outputs may be partly filled.
 */
#include "simdjson_counters.hpp"

#include <algorithm>
#include <array>

namespace veyra::reference {

static_assert(PaddedBuffer::kPadding >= simdjson::SIMDJSON_PADDING);

namespace od = simdjson::ondemand;

bool SimdjsonCounters::decode(const PaddedBuffer& body, const std::string_view* keys,
                              std::uint64_t* values, std::size_t n, std::string& error) {
    auto fail = [&](std::string_view what, simdjson::error_code code) {
        error.assign(what).append(": ").append(simdjson::error_message(code));
        return false;
    };
    // Indexed by key position, so a caller passes at most four keys.
    std::array<bool, 4> seen{};
    for (std::size_t i = 0; i < n; ++i) values[i] = 0;
    const std::size_t len = body.size();
    if (len == 0 || body.capacity() < len + simdjson::SIMDJSON_PADDING) {
        error = "empty body";
        return false;
    }
    // Grows by half with a floor of 64 KiB: a body of 100000 bytes allocates for 150000, one of 10
    // for 65536.
    if (len > capacity_) {
        const std::size_t cap = std::max<std::size_t>(len + len / 2, 64 * 1024);
        if (auto e = parser_.allocate(cap)) return fail("cannot prepare the parser", e);
        capacity_ = cap;
    }
    od::document doc;
    if (auto e = parser_.iterate(simdjson::padded_string_view(body.data(), len, body.capacity())).get(doc))
        return fail("body is not JSON", e);
    od::object obj;
    if (auto e = doc.get_object().get(obj)) return fail("body is not a JSON object", e);
    for (auto field_result : obj) {
        od::field field;
        if (auto e = std::move(field_result).get(field)) return fail("body is not JSON", e);
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return fail("body is not JSON", e);
        for (std::size_t i = 0; i < n; ++i) {
            if (key != keys[i]) continue;
            if (seen[i]) {
                error.assign("member ").append(key).append(" appears twice");
                return false;
            }
            seen[i] = true;
            if (auto e = field.value().get_uint64().get(values[i])) return fail("not an unsigned integer", e);
            break;
        }
    }
    // At the end of the document current_location() gives an error, so success here means that
    // text remains, as in "{} 1".
    if (!doc.current_location().error()) {
        error = "body is not JSON: trailing content after the object";
        return false;
    }
    return true;
}

}  // namespace veyra::reference
