// The updater's signature check against signatures made by the release signer
// (tools/release/sign.mjs) with the tests' key pair, and spoiled copies of them.
#include "update/minisign.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace veyra::update {
namespace {

// Trailing newlines are cut so that keys and signatures can be handed over as a setting or a
// manifest field would hold them. A missing file gives an empty string, which the parsers then
// refuse.
std::string fixture(const char* name) {
    std::ifstream in(std::string(VEYRA_UPDATE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The result must not depend on where the bytes are split. Five bytes go in as two and three, and
// an empty text as two empty pieces.
Hash hash_of(std::string_view bytes) {
    Hasher h;
    // Fed in two pieces: a streamed download hashes chunk by chunk.
    h.update(bytes.substr(0, bytes.size() / 2));
    h.update(bytes.substr(bytes.size() / 2));
    return h.finish();
}

// Keys and signatures travel as base64 around their whole multi-line text, so the cases below
// write that text plainly and wrap it here.
std::string encode_text(std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Members are built anew for each test, so one test's changes do not reach another. A fixture that
// does not parse makes std::get throw before the test body runs.
class Signatures : public ::testing::Test {
protected:
    // fixture() cuts the closing newline, but the signature covers the file with it, so it is put
    // back before hashing.
    std::string package = fixture("sample.bin") + "\n";
    PublicKey key = std::get<PublicKey>(parse_public_key(fixture("test-key.pub")));
    Signature good = std::get<Signature>(parse_signature(fixture("sample.sig")));
};

// nullopt from verify means that the key id, the package's signature and the comment's signature
// all agree.
TEST_F(Signatures, TheSignersSignatureChecksOut) {
    EXPECT_EQ(verify(key, good, hash_of(package)), std::nullopt);
    // The comment comes back without its "trusted comment: " prefix and with its tabs intact,
    // since its signature covers the exact text.
    EXPECT_EQ(good.trusted_comment, "timestamp:1765800000\tfile:sample.bin\thashed");
}

// Each case spoils one part and leaves the rest good, so the message shows which check caught it.
TEST_F(Signatures, EverySpoiledPartIsCaught) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. They get the
        // signature and the package by reference and change them in place.
        void (*spoil)(Signature&, std::string&);
        const char* message;
    };
    // The order of checks shows in the messages. The comment's signature also covers the package's
    // signature, so a flipped bit in the latter breaks both, and the package's message is the one
    // expected: that check comes first.
    const Case cases[] = {
        {"another key id", [](Signature& s, std::string&) { s.key_id[0] ^= 1; }, "пакет подписан другим ключом"},
        {"one flipped byte in the package", [](Signature&, std::string& p) { p[3] ^= 0x20; },
         "подпись пакета не сходится: файл повреждён или подменён"},
        {"one byte more in the package", [](Signature&, std::string& p) { p.push_back('\0'); },
         "подпись пакета не сходится: файл повреждён или подменён"},
        {"a flipped signature bit", [](Signature& s, std::string&) { s.signature[10] ^= 4; },
         "подпись пакета не сходится: файл повреждён или подменён"},
        {"another trusted comment", [](Signature& s, std::string&) { s.trusted_comment = "timestamp:1\tfile:x"; },
         "подпись доверенного комментария не сходится"},
        {"a flipped comment signature bit", [](Signature& s, std::string&) { s.global_signature[0] ^= 1; },
         "подпись доверенного комментария не сходится"},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case, or the damage would add up and the first fault would hide
        // the later ones.
        Signature s = good;
        std::string p = package;
        c.spoil(s, p);
        EXPECT_EQ(verify(key, s, hash_of(p)), std::optional<std::string>(c.message)) << c.name;
    }
}

// The key id is just a label for choosing a key. A match must not stand in for the signature
// check.
TEST_F(Signatures, AnotherKeyWithTheSameIdIsRefused) {
    PublicKey other = key;
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Overwrites the public key bytes alone. The id copied from the real key stays, so verify gets
    // past the id comparison and has to fail on the signature itself.
    crypto_sign_keypair(other.key.data(), sk);
    EXPECT_EQ(verify(other, good, hash_of(package)),
              std::optional<std::string>("подпись пакета не сходится: файл повреждён или подменён"));
}

TEST(SignatureTexts, UnreadableKeysAndSignaturesSayWhy) {
    const std::string key_line = "RWTRMwOWFXqwiUbdhslNNIIbTdkXgOF/xrqEuoKsLH0S3Z3pi8SyXpY+";
    struct KeyCase {
        std::string setting;
        const char* message;
    };
    // The cases get further one by one: no setting, no base64, one line where two are expected,
    // then a second line too short to hold a key.
    const KeyCase keys[] = {
        {"", "ключ проверки обновлений не задан в сборке"},
        {"not base64!", "ключ проверки обновлений не читается: это не base64"},
        {encode_text(key_line + "\n"), "ключ проверки обновлений не читается: ожидались две строки"},
        {encode_text("untrusted comment: x\nAAAA\n"), "ключ проверки обновлений не читается: это не ключ Ed25519"},
    };
    for (const auto& c : keys)
        EXPECT_EQ(std::get<std::string>(parse_public_key(c.setting)), c.message) << c.setting;
    // Windows line ends are accepted, and the same key line that was refused alone is fine below a
    // comment line.
    EXPECT_TRUE(std::holds_alternative<PublicKey>(parse_public_key(encode_text("untrusted comment: k\r\n" + key_line + "\r\n"))));

    std::string sig_line = "RUTRMwOWFXqwiYbfvg4mx9bXLvACL7AG5HuJoIMp7t7LQoSewSsiuOmNwahhrmBgYciT88qAsLc84KywA0vD7+7ocvkbb8o3hgk=";
    std::string legacy = sig_line;
    legacy[1] = 'W';  // "ED" → "Ed": a signature over the bytes, not over their hash
    // 88 base64 characters with two of padding decode to 64 bytes, the length of an Ed25519
    // signature. Parsing checks the length and not the signature, so this filler passes.
    const std::string global = std::string(86, 'A') + "==";
    struct SigCase {
        std::string field;
        const char* message;
    };
    // Again each text passes the checks before the one it fails. The legacy line has the right
    // length and is refused for its algorithm mark alone.
    const SigCase sigs[] = {
        {"%%%", "подпись пакета не читается: это не base64"},
        {encode_text("untrusted comment: a\n" + sig_line + "\n"), "подпись пакета не читается: ожидались четыре строки"},
        {encode_text("untrusted comment: a\nAAAA\ntrusted comment: t\n" + global + "\n"),
         "подпись пакета не читается: неверная длина подписи"},
        {encode_text("untrusted comment: a\n" + legacy + "\ntrusted comment: t\n" + global + "\n"),
         "подпись пакета сделана не по хешу BLAKE2b-512"},
        {encode_text("untrusted comment: a\n" + sig_line + "\ntrusted comment: t\nAAAA\n"),
         "подпись пакета не читается: неверная длина подписи комментария"},
    };
    for (const auto& c : sigs) EXPECT_EQ(std::get<std::string>(parse_signature(c.field)), c.message) << c.field;
}

}  // namespace
}  // namespace veyra::update
