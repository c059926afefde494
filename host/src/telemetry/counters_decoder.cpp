#include "telemetry/counters_decoder.hpp"

#include <simdjson.h>

#include <array>

namespace veyra::telemetry {

static_assert(PaddedBuffer::kPadding >= simdjson::SIMDJSON_PADDING);

namespace od = simdjson::ondemand;

struct CountersDecoder::Parser {
    od::parser parser;
    std::size_t capacity = 0;
};

CountersDecoder::CountersDecoder() : parser_(std::make_unique<Parser>()) {}
CountersDecoder::~CountersDecoder() = default;
CountersDecoder::CountersDecoder(CountersDecoder&&) noexcept = default;
CountersDecoder& CountersDecoder::operator=(CountersDecoder&&) noexcept = default;

namespace {

void describe(std::string& error, std::string_view what, simdjson::error_code code) {
    error.assign(what);
    if (code != simdjson::SUCCESS) error.append(": ").append(simdjson::error_message(code));
}

}  // namespace

bool CountersDecoder::decode(const std::string_view* keys, std::uint64_t* values, std::size_t n,
                             std::string& error) {
    std::array<bool, 4> seen{};
    for (std::size_t i = 0; i < n; ++i) values[i] = 0;

    const std::size_t len = buffer_.size();
    if (len == 0) {
        error = "empty body";
        return false;
    }
    buffer_.reserve(len);  // an empty buffer that was never grown has no padding yet
    // The parser grows geometrically so slowly growing documents do not reallocate each poll.
    if (len > parser_->capacity) {
        std::size_t cap = std::max<std::size_t>(len + len / 2, 64 * 1024);
        if (auto e = parser_->parser.allocate(cap); e != simdjson::SUCCESS) {
            describe(error, "cannot prepare the JSON parser", e);
            return false;
        }
        parser_->capacity = cap;
    }

    od::document doc;
    auto code = parser_->parser.iterate(simdjson::padded_string_view(buffer_.data(), len, buffer_.capacity())).get(doc);
    if (code) {
        describe(error, "body is not JSON", code);
        return false;
    }
    od::object obj;
    if ((code = doc.get_object().get(obj))) {
        describe(error, "body is not a JSON object", code);
        return false;
    }
    for (auto field_result : obj) {
        od::field field;
        if ((code = std::move(field_result).get(field))) {
            describe(error, "body is not JSON", code);
            return false;
        }
        std::string_view key;
        if ((code = field.unescaped_key().get(key))) {
            describe(error, "body is not JSON", code);
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (key != keys[i]) continue;
            if (seen[i]) {
                error.assign("member ").append(key).append(" appears twice");
                return false;
            }
            seen[i] = true;
            if ((code = field.value().get_uint64().get(values[i]))) {
                error.assign("member ").append(keys[i]).append(" is not an unsigned integer: ");
                error.append(simdjson::error_message(code));
                return false;
            }
            break;
        }
    }
    // Anything left after the object means the body is not one JSON value.
    if (!doc.current_location().error()) {
        error = "body is not JSON: trailing content after the object";
        return false;
    }
    return true;
}

bool CountersDecoder::decode_traffic(TrafficTotals& out, std::string& error) {
    static constexpr std::string_view kKeys[] = {"uploadTotal", "downloadTotal"};
    std::uint64_t v[2];
    if (!decode(kKeys, v, 2, error)) return false;
    out = {v[0], v[1]};
    return true;
}

bool CountersDecoder::decode_delay(std::uint64_t& out, std::string& error) {
    static constexpr std::string_view kKeys[] = {"delay"};
    return decode(kKeys, &out, 1, error);
}

}  // namespace veyra::telemetry
