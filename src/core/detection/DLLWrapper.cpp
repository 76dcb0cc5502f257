#include "core/detection/DLLWrapper.h"

#include <dlfcn.h>

namespace tessaline {

DLLWrapper::DLLWrapper(const std::filesystem::path& library_path) : path_(library_path.string()) {
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error_ = "Cannot load the detection library " + path_ + ": " + (why ? why : "unknown error");
        return;
    }
    auto symbol = wrap_function<int()>("main");
    if (!symbol) {
        error_ = symbol.error();
        return;
    }
    main_ = *symbol;
}

Result<DLLWrapper::Symbol> DLLWrapper::lookup(const std::string& function_name) const {
    if (handle_ == nullptr) return Result<Symbol>::failure(error_);
    ::dlerror();
    void* address = ::dlsym(handle_, function_name.c_str());
    if (address == nullptr) {
        return Result<Symbol>::failure("The detection library " + path_ + " has no function '" +
                                       function_name + "'");
    }
    // POSIX guarantees object and function pointers convert both ways.
    return reinterpret_cast<Symbol>(address);
}

Result<int> DLLWrapper::run() const {
    if (main_ == nullptr) return Result<int>::failure(error_);
    return main_();
}

}  // namespace tessaline
