#pragma once
// Signatures in the minisign scheme: an Ed25519 key named by an 8-byte key id; a package is
// signed over its BLAKE2b-512 hash, and the signature together with a trusted comment is
// signed once more, so the comment cannot be swapped either.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace veyra::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};  // over the package's BLAKE2b-512 hash
    std::string trusted_comment;               // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

using Hash = std::array<std::uint8_t, 64>;

// The public-key setting: base64 of two lines, an untrusted comment and the base64 key line.
std::variant<PublicKey, std::string> parse_public_key(std::string_view setting);

// A manifest's signature member: base64 of the four-line signature file.
std::variant<Signature, std::string> parse_signature(std::string_view field);

// BLAKE2b-512 of a stream of bytes.
class Hasher {
public:
    Hasher();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    Hash finish();

private:
    alignas(64) std::array<std::uint8_t, 384> state_{};
};

// nullopt when the signature is good for this key and hash; otherwise why it is not.
std::optional<std::string> verify(const PublicKey& key, const Signature& sig, const Hash& package_hash);

// Base64 (standard alphabet, padded) both ways; nullopt for text that is not base64.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace veyra::update
