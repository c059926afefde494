/*
 * Builds the Russian messages that tell a user why the core cannot start or open a tunnel, and
 * which command or step would help. core_start_refusal checks in order: root, a missing file, the
 * right to execute, then the capability. The other public functions word the same advice for
 * different places, and rights_advice prefers a specific refusal when there is one.
 */
#include "platform/rights_hints.hpp"

#include "platform/privileges.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

// On Linux no one runs the window as root: the core alone needs CAP_NET_ADMIN, which the
// package's post-install step gives it, or setcap by hand for an unpacked archive. The package
// lets only the members of its group run the core.
namespace veyra::platform {

namespace {

std::string group_name(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    // A group without a database entry is named by its number, which usermod accepts as well.
    return std::to_string(gid);
}

struct Account {
    std::string name;
    gid_t primary = 0;
};

std::optional<Account> this_account() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // The real user id is looked up, so the name is that of the person who started the program.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
    return Account{found->pw_name, found->pw_gid};
}

// The account belongs to the group in the group database, whatever this session's groups are.
bool listed_in_group(const Account& account, gid_t gid) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the buffer is too small the call returns -1 and puts the needed size in count: with 100
    // groups, the list grows from 64 to 100 and the second call fills it.
    if (::getgrouplist(account.name.c_str(), account.primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(account.name.c_str(), account.primary, groups.data(), &count) < 0) return false;
    }
    // Cuts the list to the entries written; the unused slots hold zero and would pass for
    // membership of group 0.
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::string may_not_run(const std::filesystem::path& core, gid_t gid) {
    const std::string where = "ядро Veyra (" + core.string() + ")";
    // Group 0 is root's own, so joining it is not suggested; the user is sent to the administrator
    // instead.
    if (gid == 0) {
        return "Вашей учётной записи не разрешено запускать " + where +
               ", а без него туннель не открыть. Попросите администратора разрешить вам запуск этого файла.";
    }
    const auto group = group_name(gid);
    const auto account = this_account();
    // Access was refused although the database lists the account: a session takes its groups at
    // login, so only a new login helps.
    if (account && listed_in_group(*account, gid)) {
        return "Запускать " + where + " могут только участники группы " + group +
               ". Вы уже добавлены в неё, но этот сеанс начат раньше: выйдите из системы и войдите снова, "
               "затем подключитесь.";
    }
    return "Вашей учётной записи не разрешено запускать " + where + ": его запускают только участники группы " +
           group + ". Попросите администратора выполнить «sudo usermod -aG " + group + " " +
           (account ? account->name : std::string("ИМЯ_ПОЛЬЗОВАТЕЛЯ")) +
           "», затем выйдите из системы и войдите снова — без нового входа группа не действует.";
}

}  // namespace

std::optional<std::string> core_start_refusal(const std::filesystem::path& core) {
    if (::geteuid() == 0) return std::nullopt;
    struct stat st {};
    // A missing core is reported where the host looks for it.
    if (::stat(core.c_str(), &st) != 0) return std::nullopt;
    // Tested before the capability, because can_open_tunnel also answers false for a core that may
    // not be run, and the advice about setcap would then miss the cause.
    if (::access(core.c_str(), X_OK) != 0) return may_not_run(core, st.st_gid);
    if (can_open_tunnel(core)) return std::nullopt;
    return "У ядра Veyra (" + core.string() +
           ") нет права cap_net_admin, без которого туннель не открыть. Попросите администратора выполнить "
           "«sudo setcap cap_net_admin+ep " +
           core.string() + "» или переустановить пакет veyra, затем подключитесь снова.";
}

std::string early_exit_rights_hint(const std::filesystem::path& core) {
    // The leading space and the parentheses let this follow directly after another message.
    return " (ядру нужно право cap_net_admin — установите Veyra из пакета или выполните: sudo setcap "
           "cap_net_admin+ep " +
           core.string() + ")";
}

std::string rights_advice(const std::filesystem::path& core) {
    // No refusal also results for root and for a missing core, so the general advice below has to
    // suit those cases too.
    if (auto refusal = core_start_refusal(core)) return *refusal;
    return "Дайте ядру право cap_net_admin: установите Veyra из пакета .deb или выполните "
           "«sudo setcap cap_net_admin+ep " +
           core.string() + "», затем перезапустите Veyra.";
}

std::string error_panel_rights_hint(const std::filesystem::path& core) {
    return "Если в сообщении упомянуты «permission/denied» — ядру не хватает права cap_net_admin: установите "
           "Veyra из пакета .deb или выполните «sudo setcap cap_net_admin+ep " +
           core.string() + "». TUN-режим без этого права не стартует.";
}

}  // namespace veyra::platform
