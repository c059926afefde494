#include "update/install.hpp"

#include "platform/paths.hpp"
#include "platform/program_files.hpp"
#include "update/unpack.hpp"

#include <variant>

namespace veyra::update {

namespace fs = std::filesystem;

std::string read_only_install_message(const fs::path& program_dir) {
#ifdef _WIN32
    // A folder under Program Files: only an administrator may change it.
    return "папка программы " + platform::path_text(program_dir) +
           " закрыта для записи — Veyra установлена для всех пользователей; обновите её от имени "
           "администратора (ПКМ по ярлыку или .exe → «Запуск от имени администратора»)";
#else
    return "папка программы " + platform::path_text(program_dir) +
           " закрыта для записи — Veyra установлена пакетом; обновите её через менеджер пакетов "
           "(например, sudo apt install ./veyra_*.deb с новой версией)";
#endif
}

std::optional<std::string> check_writable(const fs::path& program_dir) {
    if (!platform::directory_writable(program_dir) || !platform::directory_writable(program_dir.parent_path()))
        return read_only_install_message(program_dir);
    return std::nullopt;
}

namespace {

// Removes the folders beside the program directory named `prefix` plus the six characters of
// make_temp_dir; errors ignored, as a file still in use stays until a later try.
void remove_leftovers(const fs::path& parent, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::path_text(it->path().filename());
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) platform::remove_tree(it->path());
    }
}

}  // namespace

std::optional<std::string> install_package(const fs::path& archive, const fs::path& program_dir,
                                           std::string_view program_name) {
    if (auto err = check_writable(program_dir)) return err;
    const fs::path parent = program_dir.parent_path();
    const std::string base = "." + platform::path_text(program_dir.filename());

    auto made = platform::make_temp_dir(parent, base + ".new-");
    if (auto* err = std::get_if<std::string>(&made)) return *err;
    const fs::path staging = std::get<fs::path>(made);

    auto fail = [&](std::string message) -> std::optional<std::string> {
        platform::remove_tree(staging);
        return message;
    };
    if (auto err = unpack_package(archive, staging)) return fail(*err);
    std::error_code ec;
    if (!fs::is_regular_file(staging / program_name, ec))
        return fail("в пакете нет программы " + std::string(program_name));
    if (auto err = platform::set_mode(staging, 0755)) return fail(*err);

    // Whatever earlier updates had to leave (a program file still running then) goes now.
    remove_leftovers(parent, base + ".old-");
    auto aside = platform::make_temp_dir(parent, base + ".old-");
    if (auto* err = std::get_if<std::string>(&aside)) return fail(*err);
    const fs::path old = std::get<fs::path>(aside);
    if (auto err = platform::swap_program_dir(program_dir, staging, old)) {
        // Removed only when empty: if something could not be moved back, it is still there.
        fs::remove(old, ec);
        return fail(*err);
    }
    platform::remove_tree(staging);
    // The running program keeps its open image; only the new directory is started from now on.
    platform::remove_tree(old);
    return std::nullopt;
}

}  // namespace veyra::update
