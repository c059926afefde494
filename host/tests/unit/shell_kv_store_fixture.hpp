#pragma once
// A store registry over a directory of the test's own, and the file helpers its tests share
// on every system.
#include "scratch_dir.hpp"
#include "shell/kv_store.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace veyra::test {

namespace fs = std::filesystem;
namespace json = boost::json;
using shell::StoreError;

inline constexpr const char* kFile = "korrin.store.json";

class ShellKvStore : public ::testing::Test {
protected:
    using path = std::filesystem::path;

    shell::StoreRegistry registry() {
        return shell::StoreRegistry([d = dir_]() -> std::variant<path, std::string> { return d; });
    }
    static std::string read(const path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A store saved once with one value in it, where its rights are then checked.
    void save_one_value() {
        auto reg = registry();
        reg.load(kFile, {}, false);
        reg.set(kFile, "state", json::parse(R"({"version":1})"));
        reg.save(kFile);
    }
    // After a save that failed over a file holding {"k":1}: the file as it was, nothing left
    // beside it, the value answered as the file holds it, and the next save goes through.
    void expect_the_old_file_kept(shell::StoreRegistry& reg) {
        EXPECT_EQ(read(dir_ / kFile), R"({"k":1})");
        EXPECT_EQ(dir_listing(), std::vector<std::string>{kFile}) << "the temporary file is removed";
        // The value that could not be written is not answered as if it would survive a restart.
        EXPECT_EQ(reg.get(kFile, "k"), json::value(1));
        reg.set(kFile, "k", 2);
        reg.save(kFile);
        EXPECT_EQ(read(dir_ / kFile), R"({"k":2})");
    }
    std::vector<std::string> dir_listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDir scratch_{"veyra-kv-"};
    path root_ = scratch_.path();
    path dir_ = root_ / "com.korrin.vpn.client.desktop";
};

}  // namespace veyra::test
