/*
 * Opens a shared library with dlopen, finds its main and calls it with a chosen folder as working
 * directory. load must succeed first: it fills the handle and the function pointer that
 * run_in_directory later calls. The call happens on a temporary thread that is joined before
 * returning, so the caller blocks for the whole run. An error text set on that thread becomes the
 * failure; otherwise main's return value is passed back.
 */
#include "core/detection/DLLWrapper.h"

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace tessaline {

Result<DLLWrapper> DLLWrapper::load(const std::filesystem::path& library_path) {
    DLLWrapper wrapper;
    wrapper.path_ = library_path.string();
    // RTLD_NOW resolves function symbols here, so a missing dependency fails the load instead of
    // stopping a run halfway. RTLD_LOCAL keeps the library's main out of later global symbol
    // lookups.
    wrapper.handle_ = ::dlopen(wrapper.path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (wrapper.handle_ == nullptr) {
        const char* why = ::dlerror();
        return Result<DLLWrapper>::failure("Cannot load the detection library " + wrapper.path_ +
                                           ": " + (why ? why : "unknown error"));
    }
    auto symbol = wrapper.wrap_function<int()>("main");
    if (!symbol) return Result<DLLWrapper>::failure(symbol.error());
    wrapper.main_ = *symbol;
    return wrapper;
}

Result<DLLWrapper::Symbol> DLLWrapper::lookup(const std::string& function_name) const {
    ::dlerror();
    void* address = ::dlsym(handle_, function_name.c_str());
    if (address == nullptr) {
        return Result<Symbol>::failure("The detection library " + path_ + " has no function '" +
                                       function_name + "'");
    }
    // POSIX guarantees object and function pointers convert both ways.
    return reinterpret_cast<Symbol>(address);
}

namespace {

// Serialises the fallback that switches the whole process's working directory.
std::mutex& process_cwd_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

Result<int> DLLWrapper::run_in_directory(const std::filesystem::path& folder) const {
    const std::string dir = folder.string();
    std::string error;
    int code = 0;
    // A thread of its own: after unshare(CLONE_FS) its chdir touches no other thread, and the
    // library's worker threads, created from it, inherit its working directory.
    std::thread caller([&] {
        if (::unshare(CLONE_FS) == 0) {
            if (::chdir(dir.c_str()) != 0) {
                error = "cannot enter the run folder " + dir + ": " + std::strerror(errno);
                return;
            }
            code = main_();
            return;
        }
        // Held across chdir, main and the switch back, so two fallback runs cannot change each
        // other's directory midway.
        const std::lock_guard<std::mutex> guard(process_cwd_lock());
        std::error_code ec;
        const auto previous = std::filesystem::current_path(ec);
        if (ec) {
            error = "cannot tell the working directory: " + ec.message();
            return;
        }
        if (::chdir(dir.c_str()) != 0) {
            error = "cannot enter the run folder " + dir + ": " + std::strerror(errno);
            return;
        }
        code = main_();
        std::filesystem::current_path(previous, ec);
    });
    caller.join();
    // An empty error means main was called; a nonzero code from it is still a successful Result.
    if (!error.empty()) return Result<int>::failure(error);
    return code;
}

}  // namespace tessaline
