// The minisign signature file of a package. The first byte chooses how the rest is used:
//   0: the manifest's signature member as sent (base64 of the file);
//   1: the file itself (the target encodes it), so mutations reach its lines directly;
//   2: a mask laid over a genuine file made at start-up with a key of the target's own;
//   3: the public-key setting.
// A file is refused with a reason or read; a file read whose key id, signatures or trusted
// comment differ from the genuine one never verifies, and one equal to it always does.
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

using namespace veyra::update;

namespace {

struct Genuine {
    PublicKey key;
    Signature sig;
    Hash hash;
    std::string file;

    Genuine() {
        if (sodium_init() < 0) __builtin_trap();
        unsigned char seed[crypto_sign_SEEDBYTES];
        std::memset(seed, 7, sizeof seed);
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, sk, seed);
        const std::uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(key.key_id.data(), id, 8);
        std::memcpy(key.key.data(), pk, 32);

        Hasher h;
        h.update(std::string_view("the package"));
        hash = h.finish();
        sig.key_id = key.key_id;
        crypto_sign_detached(sig.signature.data(), nullptr, hash.data(), hash.size(), sk);
        sig.trusted_comment = "timestamp:1765843200\tfile:veyra-1.9.0-linux-x86_64.tar.gz";
        std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
        signed_comment += sig.trusted_comment;
        crypto_sign_detached(sig.global_signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(), sk);

        std::string line2 = "ED";
        line2.append(reinterpret_cast<const char*>(sig.key_id.data()), 8);
        line2.append(reinterpret_cast<const char*>(sig.signature.data()), 64);
        file = "untrusted comment: signature from the fuzz key\n" + encode(line2) + "\ntrusted comment: " +
               sig.trusted_comment + "\n" + base64_encode(sig.global_signature) + "\n";
    }

    static std::string encode(std::string_view bytes) {
        return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
};

const Genuine& genuine() {
    static const Genuine g;
    return g;
}

bool same(const Signature& a, const Signature& b) {
    return a.key_id == b.key_id && a.signature == b.signature && a.global_signature == b.global_signature &&
           a.trusted_comment == b.trusted_comment;
}

void check_field(std::string_view field) {
    const auto& g = genuine();
    auto parsed = parse_signature(field);
    if (auto* why = std::get_if<std::string>(&parsed)) {
        if (why->empty()) __builtin_trap();
        return;
    }
    const auto& s = std::get<Signature>(parsed);
    const bool verified = !verify(g.key, s, g.hash).has_value();
    if (verified != same(s, g.sig)) {
        std::fprintf(stderr, verified ? "a changed signature file verified\n" : "the genuine signature failed\n");
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            check_field(rest);
            break;
        case 1:
            check_field(Genuine::encode(rest));
            break;
        case 2: {
            std::string file = genuine().file;
            for (std::size_t i = 0; i < rest.size() && i < file.size(); ++i) file[i] ^= rest[i];
            if (rest.size() > file.size()) file.append(rest.substr(file.size()));
            check_field(Genuine::encode(file));
            break;
        }
        default: {
            auto key = parse_public_key(rest);
            if (auto* why = std::get_if<std::string>(&key); why && why->empty()) __builtin_trap();
        }
    }
    return 0;
}
