#pragma once
// Fresh directories of the test's own under the system's temporary directory, on every
// system.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace veyra::test {

// A new empty directory named `prefix` and a random number; the caller removes it.
inline std::filesystem::path make_scratch_dir(const std::string& prefix) {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / (prefix + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    throw std::runtime_error("no scratch directory under " + base.string());
}

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix) : path_(make_scratch_dir(prefix)) {}
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace veyra::test
