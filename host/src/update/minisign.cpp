/*
 * Checks a package against a minisign signature with libsodium. Key and signature arrive as base64
 * of a whole minisign text, whose lines hold base64 again, so both parsers decode twice. Hasher
 * takes the package in pieces and yields a BLAKE2b digest; verify then needs the key, the
 * signature and that digest. It answers nullopt only when both Ed25519 signatures match, and a
 * message otherwise.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace veyra::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // sodium_init answers 1 when the library is already set up and a negative number on failure,
    // hence the comparison with 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits text into lines at "\n", dropping one "\r" before each; the last line may lack "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text, which must outlive them. A final "\n" adds no empty line, so the
    // parsers' line counts hold with or without it.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Four characters hold three bytes; the extra 3 cover a short last group.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // With end given, the decoder can succeed yet stop at the first foreign character, so the
    // whole text must also have been consumed. No characters are ignored, so a line break fails it
    // as well.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // The computed length counts a closing zero byte: three bytes need 5, and the text is then cut
    // to 4.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::variant<PublicKey, std::string> parse_public_key(std::string_view setting) {
    if (setting.empty()) return std::string("ключ проверки обновлений не задан в сборке");
    auto text = base64_decode(setting);
    if (!text) return std::string("ключ проверки обновлений не читается: это не base64");
    auto lines = lines_of(*text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return std::string("ключ проверки обновлений не читается: ожидались две строки");
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 of algorithm mark, 8 of key id and 32 of key; the fixed offsets below rely on
    // this length.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return std::string("ключ проверки обновлений не читается: это не ключ Ed25519");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::variant<Signature, std::string> parse_signature(std::string_view field) {
    auto text = base64_decode(field);
    if (!text) return std::string("подпись пакета не читается: это не base64");
    auto lines = lines_of(*text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::string("подпись пакета не читается: ожидались четыре строки");
    auto sig = base64_decode(lines[1]);
    // 74 bytes are the 2-byte mark, the 8-byte key id and the 64-byte signature.
    if (!sig || sig->size() != 74) return std::string("подпись пакета не читается: неверная длина подписи");
    // "ED" signs the hash of the package; the legacy "Ed" form signed the bytes themselves.
    if (sig->substr(0, 2) != "ED") return std::string("подпись пакета сделана не по хешу BLAKE2b-512");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return std::string("подпись пакета не читается: неверная длина подписи комментария");
    Signature s;
    std::memcpy(s.key_id.data(), sig->data() + 2, 8);
    std::memcpy(s.signature.data(), sig->data() + 10, 64);
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Hasher::Hasher() {
    static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
    sodium_ready();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void Hasher::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), bytes.data(), bytes.size());
}

void Hasher::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Ends the hash: the state takes no more bytes afterwards, so each package needs a new Hasher.
Hash Hasher::finish() {
    Hash h{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), h.data(), h.size());
    return h;
}

std::optional<std::string> verify(const PublicKey& key, const Signature& sig, const Hash& package_hash) {
    if (!sodium_ready()) return "библиотека подписей не запустилась";
    // The id only tells keys apart; comparing it first gives a clearer message than a failed
    // signature check would.
    if (sig.key_id != key.key_id) return "пакет подписан другим ключом";
    // The signed message is the digest, not the package bytes, so package_hash must cover the
    // whole file.
    if (crypto_sign_verify_detached(sig.signature.data(), package_hash.data(), package_hash.size(), key.key.data()) != 0)
        return "подпись пакета не сходится: файл повреждён или подменён";
    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this package: a 20-byte comment makes an 84-byte message. The size is given
    // explicitly because signature bytes may be zero.
    std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_comment += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return "подпись доверенного комментария не сходится";
    return std::nullopt;
}

}  // namespace veyra::update
