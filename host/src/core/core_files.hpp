#pragma once
// The two files the supervisor keeps in the app data directory, and the text work done on
// the configuration before it is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyra {

// The host's own files in the app data directory.
inline constexpr std::string_view kCoreConfigFileName = "singbox-config.json";
inline constexpr std::string_view kCorePidFileName = "core.pid";

inline constexpr std::string_view kGeoipPlaceholder = "__GEOIP_RU_PATH__";
inline constexpr std::string_view kSecretPlaceholder = "__CLASH_API_SECRET__";

void replace_all(std::string& text, std::string_view what, std::string_view with);

// The rule-set path as the body of a JSON string: extended-length prefixes dropped, every
// backslash doubled, quotes and control characters escaped.
std::string rule_set_path_literal(std::string_view path);

// Fills the rule-set placeholder with `rule_set_path` when the file is there; otherwise
// drops every reference to the rule set (see prune_rule_set_references).
std::string fill_rule_set_path(std::string config, const std::optional<std::string>& rule_set_path);

// Without the rule-set file the core would refuse the document: remove the route rules
// that use "geoip-ru", the route's rule sets and the inbounds' address-set exclusions, and
// re-serialise with members in ascending key order. Text that is not JSON stays as it is.
std::string prune_rule_set_references(const std::string& config);

// 64 lowercase hex digits from the system's random generator.
std::string make_controller_secret();
// The last resort when no random source answers: a clock-and-address value, 64 hex digits.
std::string fallback_controller_secret(std::uint64_t epoch_nanos_high, std::uint64_t epoch_nanos_low,
                                       std::uintptr_t address);

// core.pid: decimal digits, no line end. Every problem reading it means "no pid".
std::optional<std::uint32_t> parse_pid_text(std::string_view text);
std::optional<std::filesystem::path> core_pid_path();
std::optional<std::uint32_t> read_core_pid();
void write_core_pid(std::uint32_t pid);  // errors ignored
void remove_core_pid();                  // errors ignored

}  // namespace veyra
