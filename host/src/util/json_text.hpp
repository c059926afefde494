#pragma once
// JSON text read into Boost.JSON values with every number read exactly: Boost 1.81's own
// parser rounds about one double in ten to a neighbour, so a number the page saved would come
// back changed after each save and load.
#include <boost/json/value.hpp>

#include <cstddef>
#include <string_view>
#include <system_error>

namespace veyra {

// One JSON document (no comments, no trailing commas, nothing after it), nested at most
// `max_depth` deep, with no number past the largest double; on failure `ec` is set and the
// value is null.
boost::json::value read_json(std::string_view text, std::size_t max_depth, std::error_code& ec);

}  // namespace veyra
