// Checks on the committed geoip-ru.srs and on the copy the build places beside the executables.
#include "srs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace g = veyra::geoip;

namespace {

std::vector<std::uint8_t> slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

class ShippedRuleSet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bytes_ = new std::vector<std::uint8_t>(slurp(VEYRA_GEOIP_COMMITTED));
        set_ = new g::RuleSet(g::decode(*bytes_));
    }
    static void TearDownTestSuite() {
        delete set_;
        delete bytes_;
    }
    static inline std::vector<std::uint8_t>* bytes_ = nullptr;
    static inline g::RuleSet* set_ = nullptr;
};

TEST_F(ShippedRuleSet, IsAVersion2FileWithBothFamilies) {
    EXPECT_EQ(set_->version, g::kDefaultVersion);
    std::size_t v4 = 0;
    for (const auto& r : set_->ranges) v4 += r.family == g::Family::v4;
    EXPECT_GT(v4, 0u);
    EXPECT_GT(set_->ranges.size() - v4, 0u);
}

TEST_F(ShippedRuleSet, HoldsRussianAddressesAndNotOthers) {
    struct Case {
        const char* address;
        bool in;
        const char* what;
    };
    const Case cases[] = {
        {"77.88.8.8", true, "Yandex public DNS"},
        {"77.88.8.1", true, "Yandex public DNS, second address"},
        {"5.255.255.242", true, "Yandex web front"},
        {"2a02:6b8::feed:0ff", true, "Yandex public DNS over IPv6"},
        {"8.8.8.8", false, "Google public DNS"},
        {"1.1.1.1", false, "Cloudflare public DNS"},
        {"9.9.9.9", false, "Quad9"},
        {"2001:4860:4860::8888", false, "Google public DNS over IPv6"},
        {"2606:4700:4700::1111", false, "Cloudflare public DNS over IPv6"},
        // Private and special space belongs to no country; it is routed by its own rules.
        {"10.0.0.1", false, "private"},
        {"192.168.1.1", false, "private"},
        {"127.0.0.1", false, "loopback"},
        {"::1", false, "IPv6 loopback"},
        {"198.18.0.1", false, "benchmark test space"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g::contains(set_->ranges, g::test::addr(c.address)), c.in) << c.address << " (" << c.what << ")";
}

// The decoder already refuses unsorted and overlapping ranges; re-encoding must also give the
// exact payload back, so nothing in the file differs from what the encoder writes.
TEST_F(ShippedRuleSet, PayloadIsExactlyWhatTheEncoderWrites) {
    EXPECT_EQ(g::unpack(*bytes_).payload, g::encode_payload(set_->ranges));
}

TEST_F(ShippedRuleSet, BuildPlacesTheCommittedCopyBesideTheExecutables) {
    EXPECT_EQ(slurp(VEYRA_GEOIP_SHIPPED), *bytes_) << VEYRA_GEOIP_SHIPPED;
}

}  // namespace
