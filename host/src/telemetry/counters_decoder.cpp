#include "telemetry/counters_decoder.hpp"

#include "telemetry/json_scan.hpp"

#include <array>
#include <cstring>

namespace veyra::telemetry {

static_assert(PaddedBuffer::kPadding >= json_scan::kReadAhead);

namespace {

constexpr std::size_t npos = json_scan::npos;
constexpr std::size_t kMaxKeys = 4;
// Longer than any member name asked for, so a longer name never needs to be kept.
constexpr std::size_t kNameRoom = 16;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_token(char c) { return is_space(c) || c == ',' || c == '}' || c == ']'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The body with a position in it. Reading at or past the end gives '\0', which no rule
// accepts, so the bytes after the body are never looked at here.
struct Cursor {
    const char* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    char peek() const { return at < size ? data[at] : '\0'; }
    char peek(std::size_t ahead) const { return at + ahead < size ? data[at + ahead] : '\0'; }
    void skip_space() {
        while (at < size && is_space(data[at])) ++at;
    }
};

std::string& not_json(std::string& error, std::string_view what, std::size_t at) {
    error.assign("body is not JSON: ").append(what).append(" at byte ").append(std::to_string(at));
    return error;
}

// The code unit of four hex digits at the cursor, which is moved past them; -1 if they are not there.
long read_hex4(Cursor& c) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_value(c.peek());
        if (d < 0) return -1;
        v = v * 16 + d;
        ++c.at;
    }
    return v;
}

// Reads the member name whose opening quote is at the cursor, leaving the cursor after its
// closing quote. `name` gets the unescaped name, or is left empty when the name is longer
// than kNameRoom or holds anything beyond ASCII: such a name cannot be one we look for.
bool read_name(Cursor& c, char (&room)[kNameRoom], std::string_view& name, std::string& error) {
    const std::size_t start = c.at++;
    std::size_t n = 0;
    bool keep = true;
    auto put = [&](char ch) {
        if (keep && n < kNameRoom)
            room[n++] = ch;
        else
            keep = false;
    };
    for (;;) {
        if (c.done()) {
            not_json(error, "member name not closed", start);
            return false;
        }
        const char ch = c.data[c.at++];
        if (ch == '"') break;
        if (static_cast<unsigned char>(ch) < 0x20) {
            not_json(error, "control character in a member name", c.at - 1);
            return false;
        }
        if (ch != '\\') {
            put(ch);
            continue;
        }
        const std::size_t escape_at = c.at - 1;
        const char e = c.peek();
        ++c.at;
        switch (e) {
        case '"': put('"'); continue;
        case '\\': put('\\'); continue;
        case '/': put('/'); continue;
        case 'b': put('\b'); continue;
        case 'f': put('\f'); continue;
        case 'n': put('\n'); continue;
        case 'r': put('\r'); continue;
        case 't': put('\t'); continue;
        case 'u': break;
        default: not_json(error, "bad escape in a member name", escape_at); return false;
        }
        const long unit = read_hex4(c);
        if (unit < 0) {
            not_json(error, "bad escape in a member name", escape_at);
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Half of a pair: the other half must follow as an escape of its own.
            long low = -1;
            if (c.peek() == '\\' && c.peek(1) == 'u') {
                c.at += 2;
                low = read_hex4(c);
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                not_json(error, "unpaired surrogate in a member name", escape_at);
                return false;
            }
            keep = false;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            not_json(error, "unpaired surrogate in a member name", escape_at);
            return false;
        } else if (unit < 0x80) {
            put(static_cast<char>(unit));
        } else {
            keep = false;
        }
    }
    name = keep ? std::string_view(room, n) : std::string_view();
    return true;
}

// Offset just past the closing quote of the string whose opening quote is at `open`.
std::size_t skip_string(const char* data, std::size_t size, std::size_t open) {
    std::size_t from = open + 1;
    while (from < size) {
        const void* hit = std::memchr(data + from, '"', size - from);
        if (!hit) return npos;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        std::size_t backslashes = 0;
        while (quote - backslashes > open + 1 && data[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        from = quote + 1;
    }
    return npos;
}

struct Number {
    std::size_t length = 0;  // 0: no JSON number starts here
    bool negative = false;
    bool whole = true;  // no fraction and no exponent
};

// The JSON number at the cursor, which must end at a delimiter or the end of the body.
Number scan_number(const Cursor& c) {
    Cursor p = c;
    Number n;
    if (p.peek() == '-') {
        n.negative = true;
        ++p.at;
    }
    if (p.peek() == '0') {
        ++p.at;
    } else if (is_digit(p.peek())) {
        while (is_digit(p.peek())) ++p.at;
    } else {
        return {};
    }
    if (p.peek() == '.') {
        n.whole = false;
        ++p.at;
        if (!is_digit(p.peek())) return {};
        while (is_digit(p.peek())) ++p.at;
    }
    if (p.peek() == 'e' || p.peek() == 'E') {
        n.whole = false;
        ++p.at;
        if (p.peek() == '+' || p.peek() == '-') ++p.at;
        if (!is_digit(p.peek())) return {};
        while (is_digit(p.peek())) ++p.at;
    }
    if (!p.done() && !ends_token(p.peek())) return {};
    n.length = p.at - c.at;
    return n;
}

// Length of the literal true, false or null at the cursor, 0 when there is none.
std::size_t scan_literal(const Cursor& c) {
    for (std::string_view word : {"true", "false", "null"}) {
        if (c.size - c.at < word.size() || std::memcmp(c.data + c.at, word.data(), word.size()) != 0) continue;
        const std::size_t end = c.at + word.size();
        if (end == c.size || ends_token(c.data[end])) return word.size();
    }
    return 0;
}

bool is_value_start(const Cursor& c) {
    const char ch = c.peek();
    return ch == '{' || ch == '[' || ch == '"' || scan_number(c).length || scan_literal(c);
}

// Steps over the value at the cursor without interpreting what a container holds.
bool skip_value(Cursor& c, std::string& error) {
    const std::size_t start = c.at;
    switch (c.peek()) {
    case '"':
        c.at = skip_string(c.data, c.size, start);
        if (c.at == npos) {
            not_json(error, "string not closed", start);
            return false;
        }
        return true;
    case '{':
    case '[':
        c.at = json_scan::skip_container(c.data, c.size, start + 1);
        if (c.at == npos) {
            not_json(error, c.data[start] == '{' ? "object not closed" : "array not closed", start);
            return false;
        }
        return true;
    default: break;
    }
    std::size_t length = scan_number(c).length;
    if (!length) length = scan_literal(c);
    if (!length) {
        not_json(error, c.done() ? "value missing" : "unexpected character", start);
        return false;
    }
    c.at += length;
    return true;
}

// Reads the counter named `key` at the cursor.
bool read_counter(Cursor& c, std::string_view key, std::uint64_t& value, std::string& error) {
    auto refuse = [&](std::string_view why) {
        error.assign("member ").append(key).append(" is not an unsigned integer: ").append(why);
        return false;
    };
    switch (c.peek()) {
    case '"': return refuse("it is a string");
    case '{': return refuse("it is an object");
    case '[': return refuse("it is an array");
    default: break;
    }
    const Number n = scan_number(c);
    if (!n.length) {
        if (const std::size_t literal = scan_literal(c))
            return refuse(std::string_view(c.data + c.at, literal));
        return refuse("not a JSON number");
    }
    if (n.negative) return refuse("it is negative");
    if (!n.whole) return refuse("it has a fraction or an exponent");
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n.length; ++i) {
        const auto digit = static_cast<std::uint64_t>(c.data[c.at + i] - '0');
        if (v > (UINT64_MAX - digit) / 10) return refuse("it does not fit in 64 bits");
        v = v * 10 + digit;
    }
    c.at += n.length;
    value = v;
    return true;
}

}  // namespace

bool CountersDecoder::decode(const std::string_view* keys, std::uint64_t* values, std::size_t n,
                             std::string& error) {
    std::array<bool, kMaxKeys> seen{};
    for (std::size_t i = 0; i < n; ++i) values[i] = 0;

    if (buffer_.size() == 0) {
        error = "empty body";
        return false;
    }
    buffer_.reserve(buffer_.size());  // a buffer that was never grown has no read-ahead room yet
    Cursor c{buffer_.data(), buffer_.size()};

    c.skip_space();
    if (c.peek() != '{') {
        if (c.done())
            error = "body is not JSON: nothing but white space";
        else if (is_value_start(c))
            error = "body is not a JSON object";
        else
            not_json(error, "unexpected character", c.at);
        return false;
    }
    ++c.at;
    c.skip_space();
    if (c.peek() == '}') {
        ++c.at;
    } else {
        for (;;) {
            if (c.peek() != '"') {
                not_json(error, "member name expected", c.at);
                return false;
            }
            char room[kNameRoom];
            std::string_view name;
            if (!read_name(c, room, name, error)) return false;
            c.skip_space();
            if (c.peek() != ':') {
                not_json(error, "':' expected", c.at);
                return false;
            }
            ++c.at;
            c.skip_space();

            std::size_t wanted = n;
            for (std::size_t i = 0; i < n && !name.empty(); ++i)
                if (name == keys[i]) wanted = i;
            if (wanted == n) {
                if (!skip_value(c, error)) return false;
            } else {
                if (seen[wanted]) {
                    error.assign("member ").append(keys[wanted]).append(" appears twice");
                    return false;
                }
                seen[wanted] = true;
                if (!read_counter(c, keys[wanted], values[wanted], error)) return false;
            }

            c.skip_space();
            if (c.peek() == ',') {
                ++c.at;
                c.skip_space();
                continue;
            }
            if (c.peek() == '}') {
                ++c.at;
                break;
            }
            not_json(error, c.done() ? "object not closed" : "',' or '}' expected", c.at);
            return false;
        }
    }
    c.skip_space();
    if (!c.done()) {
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
    std::uint64_t v;
    if (!decode(kKeys, &v, 1, error)) return false;
    out = v;
    return true;
}

}  // namespace veyra::telemetry
