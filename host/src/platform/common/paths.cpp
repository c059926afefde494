#include "platform/paths.hpp"

#include "util/utf16.hpp"
#include "util/utf8.hpp"


namespace veyra::platform {

namespace {

// One for each form a system's paths take; only the one of this system is called.
std::optional<std::string> utf8_of(const std::string& bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}
std::optional<std::string> utf8_of(const std::wstring& units) {
    const std::u16string text(units.begin(), units.end());
    if (!is_valid_utf16(text)) return std::nullopt;
    return utf16_to_utf8(text);
}

std::string text_of(const std::string& bytes) { return bytes; }
std::string text_of(const std::wstring& units) { return utf16_to_utf8(std::u16string(units.begin(), units.end())); }

}  // namespace

std::optional<std::string> utf8_text(const std::filesystem::path& path) { return utf8_of(path.native()); }

std::string path_text(const std::filesystem::path& path) { return text_of(path.native()); }

std::filesystem::path core_executable() { return resource_dir() / kCoreExecutableName; }

}  // namespace veyra::platform
