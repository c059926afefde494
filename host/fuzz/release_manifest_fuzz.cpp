// What an update endpoint answers: any body is either refused with a reason or read as a
// release whose version is a version, whose package has an http(s) address and a signature,
// and which reads the same once written back. Versions compare the same either way round.
#include "update/manifest.hpp"
#include "update/minisign.hpp"

#include <boost/json/serialize.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

using namespace veyra::update;

namespace {

constexpr std::string_view kPlatform = "linux-x86_64";

void check_versions(std::string_view a, std::string_view b) {
    const auto ab = compare_versions(a, b), ba = compare_versions(b, a);
    if (ab.has_value() != ba.has_value() || (ab && *ab != -*ba)) {
        std::fprintf(stderr, "versions compare differently either way round\n");
        __builtin_trap();
    }
    if (ab && compare_versions(a, a) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_manifest(body, kPlatform);
    if (auto* why = std::get_if<std::string>(&parsed)) {
        if (why->empty()) __builtin_trap();
        // Two versions side by side in the refused bodies keep the comparison busy.
        const auto cut = body.find('\n');
        if (cut != std::string_view::npos) check_versions(body.substr(0, cut), body.substr(cut + 1));
        return 0;
    }
    const auto& r = std::get<Release>(parsed);
    if (compare_versions(r.version, r.version) != 0) __builtin_trap();
    if (!(r.url.starts_with("https://") || r.url.starts_with("http://")) || r.signature.empty()) __builtin_trap();
    check_versions(r.version, "1.8.0");

    const std::string written = boost::json::serialize(r.raw);
    auto again = parse_manifest(written, kPlatform);
    const auto* reread = std::get_if<Release>(&again);
    if (!reread || reread->version != r.version || reread->url != r.url || reread->signature != r.signature ||
        reread->notes != r.notes || reread->pub_date != r.pub_date) {
        std::fprintf(stderr, "the release changed across writing back: %s\n", written.c_str());
        __builtin_trap();
    }
    // The signature member goes on to the signature reader, as the updater hands it over.
    auto sig = parse_signature(r.signature);
    if (auto* why = std::get_if<std::string>(&sig); why && why->empty()) __builtin_trap();
    return 0;
}
