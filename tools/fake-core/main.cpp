// The stand-in core: accepts `run -c <path>`, serves the controller API on the address and
// secret of the configuration, and misbehaves on request (see README.md).
#include "controller.hpp"
#include "options.hpp"
#include "process_controls.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace json = boost::json;
using fake_core::Options;
using fake_core::write_all;

namespace {

void emit(const Options& o, const std::string& item) {
    auto line = fake_core::line_bytes(item) + "\n";
    if (o.stream == "stdout" || o.stream == "both") write_all(1, line);
    if (o.stream != "stdout") write_all(2, line);
}

[[noreturn]] void fatal(const std::string& text) {
    write_all(2, "FATAL[0000] " + text + "\n");
    std::_Exit(1);
}

[[noreturn]] void exit_now(const Options& o) {
    for (auto& l : o.exit_lines) emit(o, l);
    std::_Exit(o.exit_code);
}

const json::value* find_path(const json::value& doc, std::initializer_list<const char*> keys) {
    const json::value* v = &doc;
    for (const char* k : keys) {
        const auto* obj = v->if_object();
        if (!obj) return nullptr;
        v = obj->if_contains(k);
        if (!v) return nullptr;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    fake_core::prepare_streams();
    if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
        std::puts("sing-box version 1.13.0 (stand-in core: no traffic is tunnelled)");
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "block") == 0) {
        // Nothing of the system is blocked: the stand-in routes nothing. The log shows what the
        // host asked, one run a line, its arguments after "block".
        if (const char* path = std::getenv("VEYRA_FAKE_CORE_BLOCK_LOG"); path && *path) {
            std::ofstream log(path, std::ios::binary | std::ios::app);
            for (int i = 2; i < argc; ++i) log << (i > 2 ? " " : "") << argv[i];
            log << "\n";
        }
        // A core without the right to change the network refuses the way the real one does.
        if (const char* refuse = std::getenv("VEYRA_FAKE_CORE_BLOCK_REFUSE"); refuse && *refuse == '1') {
            std::fputs("FATAL load the block: operation not permitted\n", stderr);
            return 1;
        }
        return 0;
    }
    const bool tidy = argc == 4 && std::strcmp(argv[1], "tidy") == 0;
    if (argc != 4 || (std::strcmp(argv[1], "run") != 0 && !tidy) || std::strcmp(argv[2], "-c") != 0)
        fatal("usage: sing-box run|tidy -c <config.json>");
    const auto config_path = fake_core::argument_path(argv, 3);
    const std::string path = fake_core::path_text(config_path);
    std::ifstream in(config_path, std::ios::binary);
    if (!in) fatal("read config at " + path + ": open " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();

    boost::system::error_code ec;
    json::parse_options po;
    po.max_depth = 512;
    json::value doc = json::parse(text.str(), ec, {}, po);
    if (ec) fatal("decode config at " + path + ": " + ec.message());
    if (!doc.is_object()) fatal("decode config at " + path + ": the configuration is not an object");

    Options o;
    if (auto err = fake_core::read_options(find_path(doc, {"fake_core"}), o)) fatal(*err);
    o.outbound_tags = fake_core::outbound_tags(doc);
    if (tidy) {
        // Nothing of the system to tidy: the stand-in sets up no routes. The log shows the host asked.
        if (!o.tidy_log.empty()) {
            std::ofstream log(o.tidy_log, std::ios::binary | std::ios::app);
            log << "tidy " << path << "\n";
        }
        return 0;
    }
    fake_core::handle_stop_requests(o.ignore_sigterm, o.stop_marker);
    if (!o.environment_file.empty()) {
        // Entries end in a NUL, as a value may hold a newline.
        std::ofstream env(o.environment_file, std::ios::binary | std::ios::trunc);
        for (const auto& entry : fake_core::environment_entries()) env << entry << '\0';
    }
    fake_core::handle_stale_requests();

    for (auto& l : o.print) emit(o, l);
    for (std::uint64_t i = 1; i <= o.print_count; ++i) emit(o, "line " + std::to_string(i));
    if (!o.exit_lines.empty() && !o.exit_after) exit_now(o);
    if (o.exit_after && *o.exit_after <= 0) exit_now(o);

    if (o.flood) {
        std::thread([o] {
            for (std::uint64_t i = 0; o.flood_count == 0 || i < o.flood_count; ++i)
                emit(o, "flood line " + std::to_string(i) + " with some padding text");
        }).detach();
    }

    boost::asio::io_context io;
    if (!o.no_controller) {
        std::string address = "127.0.0.1:9090";
        if (auto* a = find_path(doc, {"experimental", "clash_api", "external_controller"}); a && a->is_string())
            address = std::string(a->get_string());
        std::string secret;
        if (auto* s = find_path(doc, {"experimental", "clash_api", "secret"}); s && s->is_string())
            secret = std::string(s->get_string());
        if (auto err = fake_core::start_controller(io, address, secret, o))
            fatal("start service: start clash api server: " + *err);
    }

    // Reported once the controller listens, as the real core reports once everything is up.
    boost::asio::steady_timer started_timer(io);
    if (o.started_after >= 0) {
        started_timer.expires_after(std::chrono::milliseconds(static_cast<long long>(o.started_after * 1000)));
        started_timer.async_wait([&o](auto) {
            if (!o.started_marker.empty()) std::ofstream(o.started_marker).put('\n');
            write_all(1, "veyra-core: started\n");
        });
    }

    boost::asio::steady_timer exit_timer(io);
    if (o.exit_after) {
        exit_timer.expires_after(std::chrono::milliseconds(static_cast<long long>(*o.exit_after * 1000)));
        exit_timer.async_wait([&o](auto) { exit_now(o); });
    }
    auto guard = boost::asio::make_work_guard(io);
    io.run();
    return 0;
}
