#pragma once
// A store registry over a directory of the test's own, and the file helpers its tests share
// on every system.
#include "scratch_dir.hpp"
#include "shell/kv_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

namespace veyra::test {

inline constexpr const char* kStoreFile = "korrin.store.json";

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
