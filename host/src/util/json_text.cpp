#include "util/json_text.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace veyra {

namespace json = boost::json;

namespace {

// Builds the value as Boost's own parser does, but reads each fraction or exponent from its
// text with the standard library's correctly rounded conversion.
struct ExactNumbers {
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack st;
    std::string number;  // the text of a number split across the parser's calls

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }
    bool on_object_end(std::size_t n, json::error_code&) {
        st.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        st.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view s, json::error_code&) {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        number.clear();
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        number.clear();
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view s, json::error_code& ec) {
        number.append(s.data(), s.size());
        double exact = 0;
        auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), exact);
        const bool whole = end == number.data() + number.size();
        number.clear();
        if (err == std::errc() && whole) {
            d = exact;
        } else if (err != std::errc::result_out_of_range) {
            // Not read by the standard library: the parser's own value stands.
        } else if (std::isinf(d) || std::fabs(d) >= 1.0) {
            // Past the largest double (1e400): it would be written back as "Infinity", which
            // no JSON reader takes, so a store saved with it could never be read again.
            ec = json::error::exponent_overflow;
            return false;
        } else {
            d = std::signbit(d) ? -0.0 : 0.0;  // below the smallest double: zero, as a browser reads it
        }
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        st.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

json::value read_json(std::string_view text, std::size_t max_depth, std::error_code& ec) {
    json::parse_options opt;
    opt.max_depth = max_depth;
    json::basic_parser<ExactNumbers> p(opt);
    p.handler().st.reset();
    json::error_code jec;
    const std::size_t used = p.write_some(false, text.data(), text.size(), jec);
    if (!jec && used < text.size()) jec = json::error::extra_data;
    if (jec) {
        ec = jec;
        return nullptr;
    }
    ec.clear();
    return p.handler().st.release();
}

}  // namespace veyra
