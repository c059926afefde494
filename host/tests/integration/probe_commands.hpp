#pragma once
// What the probe commands' tests share: an installation and a data directory, and no proxy
// variable of the test's own environment reaching the host.
#include "harness.hpp"
#include "test_env.hpp"

namespace veyra::test {

class ProbeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
            unset_env(n);
    }
    TempDir root{"veyra-probes"};
    Install install{root.path() / "app"};
    fs::path data_home = root.path() / "data";
};

}  // namespace veyra::test
