#include "shell/app_context.hpp"

#include "shell/csp.hpp"
#include "shell/links.hpp"

#include <pthread.h>

#include <exception>
#include <stdexcept>

namespace veyra::shell {

AppContext build_app_context(std::span<const EmbeddedAsset> assets, std::string_view domestic_base_url,
                             std::string_view bootstrap_base_url) {
    const EmbeddedAsset* index = find_asset(assets, "/index.html");
    if (!index) throw std::runtime_error("the embedded front end has no index.html");
    // A damaged table would only show as a blank window later; find it now.
    for (const auto& a : assets)
        if (!decompress(a)) throw std::runtime_error("embedded file " + std::string(a.path) + " is damaged");
    AppContext ctx;
    ctx.csp = build_csp(domestic_base_url, bootstrap_base_url);
    ctx.assets = assets;
    ctx.start_url = std::string(kAppStartUrl);
    return ctx;
}

namespace {

struct ThreadJob {
    const std::function<void()>* work;
    std::exception_ptr error;
};

void* thread_main(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    ThreadJob job{&work, nullptr};
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                   pthread_create(&thread, &attr, thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

}  // namespace veyra::shell
