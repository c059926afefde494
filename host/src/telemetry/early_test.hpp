#pragma once
// When the delay poller tests ahead of its turn, and what a failure of that test weighs.
//
// A moment (resume, default route moved, addresses of its interface changed) asks for a
// test once things have settled: a resume is one signal and is tested a tenth of a second
// later; route and address changes come in bursts (a flapping Wi-Fi, a DHCP exchange) and are
// tested a second after the last of them, but never later than three seconds after the first,
// so a link that keeps flapping is still tested. Moments close together share one test. After
// a resume or a default-route change a failed test weighs three failures: the tunnel is taken
// as down at once. An address change alone asks for a test that counts as usual.
#include "platform/system_events.hpp"
#include "telemetry/sampling.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace veyra::telemetry {

class EarlyTest {
public:
    struct Timing {
        std::chrono::milliseconds after_resume{100};
        std::chrono::milliseconds after_network_change{1000};
        std::chrono::milliseconds longest{3000};
    };

    EarlyTest() = default;
    explicit EarlyTest(Timing timing) : timing_(timing) {}

    void on_moment(platform::SystemMoment moment, Clock::time_point now);

    // When the early test is due; nullopt while no moment waits for one.
    std::optional<Clock::time_point> due() const;

    // A test starts now (early or on its turn): answers how many failures a failed result
    // counts as, and forgets the moments it answers for.
    std::uint32_t start();

private:
    Timing timing_;
    std::optional<Clock::time_point> first_;
    Clock::time_point settled_{};  // when the latest moment has settled
    bool weighty_ = false;
};

}  // namespace veyra::telemetry
