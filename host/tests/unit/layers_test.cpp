// The rooms of the host and which may use which: a file includes only from its own folder
// and from rows below it, and no files include each other round a loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first. Folders of one row may use each other.
const std::vector<std::vector<std::string>> kLayers = {
    {"platform", "util"},      // the operating system; pure helpers
    {"runtime", "net"},        // shared state, the core's run, dispatch; HTTP and the resolver
    {"telemetry", "probes", "update"},  // the controller's statistics; probes and environment checks; the updater
    {"core"},                  // the supervisor and the core's files
    {"commands", "shell"},     // dispatch entries: the commands and the shell facilities
    {"app", "harness"},        // the two edges: the window program and veyra-cmd
};

int row_of(const std::string& folder) {
    for (std::size_t i = 0; i < kLayers.size(); ++i)
        for (const auto& f : kLayers[i])
            if (f == folder) return static_cast<int>(i);
    return -1;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find('/')); }

// host/src-relative path → the host/src files it includes.
std::map<std::string, std::vector<std::string>> include_graph() {
    const fs::path src = fs::path(VEYRA_SOURCE_DIR) / "host" / "src";
    const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::map<std::string, std::vector<std::string>> graph;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const auto from = fs::relative(entry.path(), src).generic_string();
        auto& deps = graph[from];
        std::ifstream in(entry.path());
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, include) && fs::exists(src / m[1].str())) deps.push_back(m[1].str());
    }
    return graph;
}

TEST(Layers, EveryFolderHasARowAndIncludesOnlyDownward) {
    const auto graph = include_graph();
    ASSERT_GT(graph.size(), 50u);
    for (const auto& [from, deps] : graph) {
        const int row = row_of(folder_of(from));
        EXPECT_GE(row, 0) << from << ": its folder has no row";
        for (const auto& to : deps)
            EXPECT_LE(row_of(folder_of(to)), row) << from << " includes " << to << " from a layer above";
    }
}

TEST(Layers, NoIncludeLoops) {
    const auto graph = include_graph();
    std::map<std::string, int> state;  // 1 on the current path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& f) {
        state[f] = 1;
        path.push_back(f);
        auto it = graph.find(f);
        if (it != graph.end())
            for (const auto& to : it->second) {
                if (state[to] == 1) ADD_FAILURE() << "include loop through " << f << " and " << to;
                else if (state[to] == 0) visit(to);
            }
        path.pop_back();
        state[f] = 2;
    };
    for (const auto& [f, deps] : graph)
        if (state[f] == 0) visit(f);
}

}  // namespace
