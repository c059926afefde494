// The Windows layer's decisions, checked on every system: they need no Windows to be made.
#include "platform/common/windows_rules.hpp"

#include <gtest/gtest.h>

namespace veyra::platform::winrules {
namespace {

// In these cases the program is quoted even when it has no space, while an argument is quoted only
// if it is empty or holds a space, tab, newline or quote. Backslashes matter only in front of a
// quote: in a\"b the single one becomes three, two standing for itself and one escaping the quote.
// At the end of a quoted argument they are doubled, or the closing quote would be read as escaped.
TEST(WindowsCommandLine, QuotesSoTheRuntimeSplitsBackTheSameArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {"program_alone", {"C:\\Veyra\\sing-box.exe"}, R"("C:\Veyra\sing-box.exe")"},
        {"plain_arguments_as_they_are", {"C:\\Program Files\\Veyra\\sing-box.exe", "run", "-c", "C:\\cfg\\a.json"},
         R"("C:\Program Files\Veyra\sing-box.exe" run -c C:\cfg\a.json)"},
        {"space_in_an_argument", {"p", "C:\\Users\\A B\\singbox-config.json"}, R"("p" "C:\Users\A B\singbox-config.json")"},
        {"empty_argument_kept", {"p", "", "x"}, R"("p" "" x)"},
        {"tab_and_newline_quoted", {"p", "a\tb", "c\nd"}, "\"p\" \"a\tb\" \"c\nd\""},
        {"embedded_quote", {"p", "say \"hi\""}, R"("p" "say \"hi\"")"},
        {"quote_alone", {"p", "\""}, R"("p" "\"")"},
        {"backslashes_before_a_quote_doubled_plus_one", {"p", "a\\\"b"}, R"("p" "a\\\"b")"},
        {"trailing_backslash_in_quotes_doubled", {"p", "C:\\A B\\"}, R"("p" "C:\A B\\")"},
        {"trailing_backslash_unquoted_left_alone", {"p", "C:\\dir\\"}, R"("p" C:\dir\)"},
        {"backslashes_inside_left_alone", {"p", "a\\\\b c"}, R"("p" "a\\b c")"},
    };
    for (const auto& c : cases) {
        auto line = command_line(c.args);
        // Stops before the dereference below, since command_line answers nullopt for what it
        // refuses.
        ASSERT_TRUE(line) << c.name;
        EXPECT_EQ(*line, c.expected) << c.name;
    }
}

TEST(WindowsCommandLine, RefusesWhatCannotBeSaid) {
    // Without a program there is no line to build, so an empty list is refused and does not yield
    // an empty string.
    EXPECT_EQ(command_line({}), std::nullopt);
    // The program name knows no escapes: a quote in it would end it early.
    EXPECT_EQ(command_line({"C:\\a\"b.exe", "run"}), std::nullopt);
}

// In the descriptor text, O: names the owner, D:P starts an access list that inherits nothing from
// the parent, and (A;;FA;;;sid) allows full file access to that one account. The same SID must
// appear as owner and in the entry.
TEST(OwnerOnlyDescriptor, OneEntryForTheUserProtectedFromInheritance) {
    EXPECT_EQ(owner_only_descriptor("S-1-5-21-1004336348-1177238915-682003330-1001", false),
              "O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)");
    // Folders pass the entry on to what is made inside them.
    EXPECT_EQ(owner_only_descriptor("S-1-5-18", true), "O:S-1-5-18D:P(A;OICI;FA;;;S-1-5-18)");
}

// The SID is pasted into the descriptor text, so characters beyond the strict form could change
// its meaning, such as closing the entry and opening another. Case, surrounding spaces and empty
// parts are therefore refused as well. An empty string stands for the refusal.
TEST(OwnerOnlyDescriptor, AnythingButASidIsRefused) {
    const char* cases[] = {
        "",
        "S-1-",
        "S-1-5-",
        "S-1-5--18",
        "S-2-5-18",
        "s-1-5-18",
        " S-1-5-18",
        "S-1-5-18 ",
        "WD",                       // a well-known alias: everyone
        "S-1-5-18)(A;;FA;;;WD",     // a second entry smuggled in
        "S-1-5-18D:(A;;FA;;;WD)",
    };
    for (const char* sid : cases) {
        // Both the file and the folder form must refuse, as each pastes the SID.
        EXPECT_EQ(owner_only_descriptor(sid, false), "") << '"' << sid << '"';
        EXPECT_EQ(owner_only_descriptor(sid, true), "") << '"' << sid << '"';
    }
}

TEST(TcpTablePortOwner, FirstListenerOnThePortInNetworkByteOrder) {
    // 9090 is 0x2382; the table keeps it in network byte order in the low sixteen bits, which a
    // little-endian machine reads as 0x8223.
    constexpr std::uint32_t k9090 = 0x8223, k9091 = 0x8323, k9090_host_order = 0x2382;
    constexpr std::uint32_t kEstablished = 5;
    struct Case {
        const char* name;
        std::vector<TcpRow> rows;
        std::optional<std::uint32_t> owner;
    };
    const Case cases[] = {
        {"empty_table", {}, std::nullopt},
        {"another_port", {{kTcpStateListen, k9091, 11}}, std::nullopt},
        {"the_port_misread_in_host_order", {{kTcpStateListen, k9090_host_order, 12}}, std::nullopt},
        {"the_listener", {{kTcpStateListen, k9091, 11}, {kTcpStateListen, k9090, 42}}, 42},
        {"not_listening_skipped", {{kEstablished, k9090, 7}, {kTcpStateListen, k9090, 42}}, 42},
        {"first_of_two_listeners", {{kTcpStateListen, k9090, 42}, {kTcpStateListen, k9090, 43}}, 42},
        {"upper_bits_ignored", {{kTcpStateListen, 0xABCD0000u | k9090, 44}}, 44},
    };
    // The port is passed in host order and the rows hold it swapped. For the last case 0xABCD8223
    // is cut to 0x8223, which swaps to 0x2382, that is 9090, so owner 44 is found.
    for (const auto& c : cases) EXPECT_EQ(port_owner(c.rows, 9090), c.owner) << c.name;
}

// The codes are written as plain numbers because no Windows header is included here. Each must
// land in one of four groups: dns, refused, timeout or network.
TEST(WindowsResolverErrors, InTheProbesWords) {
    const std::pair<int, ResolveFailure> cases[] = {
        {11001, ResolveFailure::dns},     {11002, ResolveFailure::dns},     {11003, ResolveFailure::dns},
        {11004, ResolveFailure::dns},     {10109, ResolveFailure::dns},     {10061, ResolveFailure::refused},
        {10060, ResolveFailure::timeout}, {10050, ResolveFailure::network}, {10047, ResolveFailure::network},
        {8, ResolveFailure::network},
    };
    for (auto [code, failure] : cases) EXPECT_EQ(resolve_failure(code), failure) << code;
}

// Of the types listed, only 53 and 131 count as tunnels; loopback does not, although no hardware
// stands behind it.
TEST(WindowsInterfaces, TheTunnelsOwnAdapterIsVirtual) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {53, true},    // proprietary virtual: Wintun
        {131, true},   // tunnel
        {6, false},    // Ethernet (virtual switches included)
        {71, false},   // Wi-Fi
        {24, false},   // loopback
        {243, false},  // mobile broadband
    };
    for (auto [type, tunnel] : cases) EXPECT_EQ(is_tunnel_interface_type(type), tunnel) << type;
}

// The full name is compared without regard to case. A missing extension, or extra text before or
// after, makes it another program.
TEST(WindowsProcessNames, TheCoresImageInAnyLetterCase) {
    const std::pair<const char*, bool> cases[] = {
        {"sing-box.exe", true},     {"SING-BOX.EXE", true},  {"Sing-Box.Exe", true},
        {"sing-box", false},        {"sing-box.exe.bak", false}, {"xsing-box.exe", false},
        {"sing_box.exe", false},    {"", false},
    };
    for (auto [name, core] : cases) EXPECT_EQ(is_core_image_name(name), core) << name;
}

}  // namespace
}  // namespace veyra::platform::winrules
