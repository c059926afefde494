#include "shell/frame_key.hpp"

#include "core/core_files.hpp"

namespace veyra::shell {

std::string make_frame_key() { return make_controller_secret(); }

std::string keyed_message(std::string_view key, std::string_view request) {
    std::string out;
    out.reserve(key.size() + 1 + request.size());
    out.append(key).append(1, '\n').append(request);
    return out;
}

std::optional<std::string_view> request_of_top_frame(std::string_view message, std::string_view key) {
    if (key.empty() || message.size() <= key.size() || message[key.size()] != '\n') return std::nullopt;
    // Every byte is compared, so the time taken tells a frame nothing about the key.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(message[i] ^ key[i]);
    if (diff != 0) return std::nullopt;
    return message.substr(key.size() + 1);
}

}  // namespace veyra::shell
