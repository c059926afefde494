#pragma once
// The stand-in core's behaviour switches, read from the "fake_core" member of the
// configuration document and then from VEYRA_FAKE_CORE_* environment variables (which win).
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake_core {

// One scripted /connections answer: counters, or a failure.
struct TotalsStep {
    enum Kind { Counters, Close, Status500, Garbage, Hang } kind = Counters;
    std::uint64_t upload = 0;
    std::uint64_t download = 0;
};

// One scripted delay-test answer.
struct DelayStep {
    enum Kind { Delay, Timeout504, Failed503, Zero } kind = Delay;
    std::uint64_t ms = 0;
};

// A delay step as the environment and the delay file write it ("504", "503", "zero", a
// number of ms); nullopt for anything else.
std::optional<DelayStep> delay_step(const std::string& text);

struct Options {
    std::vector<std::string> print;      // lines written at start ("hex:" items are raw bytes)
    std::uint64_t print_count = 0;       // numbered lines "line 1".."line N" written at start
    std::string stream = "stderr";       // "stdout", "stderr" or "both"
    std::vector<std::string> exit_lines; // written just before exiting
    std::optional<double> exit_after;    // seconds; with exit_lines alone: at once
    int exit_code = 1;
    bool flood = false;
    std::uint64_t flood_count = 0;       // with flood: stop after this many lines (0: never)
    bool ignore_sigterm = false;
    std::string stop_marker;             // file written when asked to stop (SIGTERM), as the
                                         // real core then takes down its routes and rules
    bool silent = false;                 // accept controller requests, never answer
    bool no_controller = false;
    std::uint64_t slow_ms = 0;
    std::uint64_t connections = 0;
    std::uint64_t upload_rate = 0;       // bytes per second added to uploadTotal
    std::uint64_t download_rate = 0;
    std::vector<TotalsStep> totals;      // replaces the rates; the last step repeats
    std::vector<DelayStep> delay;        // the last step repeats; default 25 ms
    std::string delay_file;              // when it holds a step, every delay test answers that
    std::vector<DelayStep> outbound_delay; // tests of the document's other outbounds; default 25 ms
    std::vector<std::string> outbound_tags; // the document's outbounds and endpoints, not a switch
    std::string request_log;             // file that gets one line per controller request
    double started_after = 0;            // seconds until it reports its start; negative: never
    std::string started_marker;          // file created the moment it reports its start
    std::string tidy_log;                // file that gets one line per `tidy` run
    std::string environment_file;        // file that gets the environment the core started with
};

// Reads the switches; answers an error text for a malformed switch.
std::optional<std::string> read_options(const boost::json::value* fake_core_member, Options& out);

// The tags of the document's outbounds and endpoints: the real core finds only those by name.
std::vector<std::string> outbound_tags(const boost::json::value& doc);

// Bytes of a "hex:…" item, or the text itself.
std::string line_bytes(const std::string& item);

}  // namespace fake_core
