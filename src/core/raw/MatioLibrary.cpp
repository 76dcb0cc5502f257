#include "core/raw/MatioLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#ifndef TESSALINE_MATIO_SONAME
#define TESSALINE_MATIO_SONAME "libmatio.so.11"
#endif

namespace tessaline {

namespace {

template <class Function>
bool bind(void* handle, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    return function != nullptr;
}

}  // namespace

Result<const MatioApi*> matio() {
    static MatioApi api{};
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never closed: the functions stay valid for the life of the process.
        void* handle = dlopen(TESSALINE_MATIO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            error = std::string("the MAT-file library cannot be loaded: ") +
                    (why != nullptr ? why : TESSALINE_MATIO_SONAME);
            return;
        }
        std::string missing;
        bind(handle, "Mat_Open", api.open, missing);
        bind(handle, "Mat_Close", api.close, missing);
        bind(handle, "Mat_CreateVer", api.create_ver, missing);
        bind(handle, "Mat_GetVersion", api.get_version, missing);
        bind(handle, "Mat_GetHeader", api.get_header, missing);
        bind(handle, "Mat_VarRead", api.var_read, missing);
        bind(handle, "Mat_VarReadNext", api.var_read_next, missing);
        bind(handle, "Mat_VarCreate", api.var_create, missing);
        bind(handle, "Mat_VarWrite", api.var_write, missing);
        bind(handle, "Mat_VarFree", api.var_free, missing);
        bind(handle, "Mat_LogInitFunc", api.log_init_func, missing);
        if (!missing.empty()) error = std::string(TESSALINE_MATIO_SONAME) + " lacks " + missing;
    });
    if (!error.empty()) return Result<const MatioApi*>::failure(error);
    return &api;
}

}  // namespace tessaline
