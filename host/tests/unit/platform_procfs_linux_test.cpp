/*
 * Feeds fixed text in the layout of Linux's /proc files to the procfs parsers and compares what
 * they extract: listening socket inodes, the inode in a socket link, the process state, the real
 * uid, the executable path and the program name. No live process or socket is read, so the results
 * do not depend on the machine. Malformed or cut-off input is part of most tables, and there the
 * parsers must answer with an empty result rather than a guess.
 */
#ifdef __linux__
#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace veyra::platform {
namespace {

// Excerpts in the kernel's own layout: a loopback listener on 9090, a connection from
// 9090, a listener on 19090, and the IPv6 wildcard listener on 9090.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2382 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 51234 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:2382 0100007F:D4A2 01 00000000:00000000 00:00000000 00000000     0        0 51240 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:4A92 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 51299 1 0000000000000000 100 0 0 10 0\n"
    "   3: 00000000:2382 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1 0000000000000000 100 0 0 10 0\n";
// IPv6 rows carry a 32-digit address where IPv4 rows have 8, so the port has to be found by its
// colon and not at a fixed column.
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:2382 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 60001 1 0000000000000000 100 0 0 10 0\n";

// Ports are hexadecimal in the table: 2382 is 9090 and 4A92 is 19090. For 9090 in kTcp only row 0
// counts: row 1 has the port but state 01 instead of the listening state 0A, and row 3 listens but
// has inode 0, which the expected list leaves out.
TEST(Procfs, ListeningInodesOfOnePort) {
    EXPECT_EQ(procfs::listening_inodes(kTcp, 9090), (std::vector<std::uint64_t>{51234}));
    EXPECT_EQ(procfs::listening_inodes(kTcp, 19090), (std::vector<std::uint64_t>{51299}));
    EXPECT_EQ(procfs::listening_inodes(kTcp6, 9090), (std::vector<std::uint64_t>{60001}));
    EXPECT_TRUE(procfs::listening_inodes(kTcp, 80).empty());
    EXPECT_TRUE(procfs::listening_inodes("", 9090).empty());
    EXPECT_TRUE(procfs::listening_inodes("header only", 9090).empty());
    // A row that cannot be parsed adds nothing and does not make the call fail.
    EXPECT_TRUE(procfs::listening_inodes("header\n   0: garbage\n", 9090).empty());
}

// The whole link must match: the socket prefix, at least one digit, digits only, and the closing
// bracket. "socket:[7" is refused although a number could be read from it.
TEST(Procfs, SocketLinks) {
    struct Case {
        const char* link;
        std::optional<std::uint64_t> inode;
    };
    const Case cases[] = {
        {"socket:[51234]", 51234u}, {"socket:[]", std::nullopt},   {"pipe:[51234]", std::nullopt},
        {"socket:[12a]", std::nullopt}, {"/dev/null", std::nullopt}, {"socket:[7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(procfs::socket_inode(c.link), c.inode) << c.link;
}

// The state is the letter after the parenthesised name, and the name may itself contain spaces and
// parentheses. Text that ends at the name, or is empty, has no state.
TEST(Procfs, StatState) {
    struct Case {
        const char* stat;
        std::optional<char> state;
    };
    const Case cases[] = {
        {"1234 (sing-box) S 1 1234 1234 0 -1", 'S'},
        {"1234 (odd) Z name) Z 1 2 3", 'Z'},  // the name itself holds ") Z"
        {"99 (x) R", 'R'},
        {"99 (x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(procfs::stat_state(c.stat), c.state) << c.stat;
}

// Linux appends this mark to the executable link of a process whose file was unlinked. It is
// removed only from the end of a path; text that is nothing but the mark stays whole, so the
// result is not an empty path.
TEST(Procfs, DeletedMark) {
    EXPECT_EQ(procfs::strip_deleted("/opt/v/sing-box (deleted)"), "/opt/v/sing-box");
    EXPECT_EQ(procfs::strip_deleted("/opt/v/sing-box"), "/opt/v/sing-box");
    EXPECT_EQ(procfs::strip_deleted(" (deleted)"), " (deleted)");
}

// The Uid line lists the real, effective, saved and file system ids in that order, so "1000 0 0 0"
// must give 1000. The label counts only at the start of a line: a process named "Uid: 7" does not
// hide the real line with 8. The last line may lack its newline.
TEST(Procfs, RealUidOfStatus) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> uid;
    } cases[] = {
        {"Name:\tsing-box\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n", 1000u},
        {"Uid:\t65534\t65534\t65534\t65534\n", 65534u},
        {"Name:\tsing-box\nGid:\t5\t5\t5\t5\n", std::nullopt},
        {"Name:\tsing-box\nUid:\n", std::nullopt},
        {"Name:\tsing-box\nUid:\tx\t0\n", std::nullopt},
        {"Name:\tUid: 7\nUid:\t8\t8\t8\t8", 8u},
    };
    for (const auto& c : cases) EXPECT_EQ(procfs::status_real_uid(c.text), c.uid) << c.text;
}

TEST(Procfs, ProgramOfCommandLine) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL bytes that separate the arguments; built from a plain C string,
    // the view would end at the first one.
    EXPECT_EQ(procfs::cmdline_program("/opt/veyra/sing-box\0run\0-c\0/h/c.json\0"sv), "/opt/veyra/sing-box");
    EXPECT_EQ(procfs::cmdline_program("/opt/veyra/sing-box"sv), "/opt/veyra/sing-box");
    EXPECT_EQ(procfs::cmdline_program(""sv), "");
}

}  // namespace
}  // namespace veyra::platform
#endif
