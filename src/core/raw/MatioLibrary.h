#pragma once
// matio, loaded on first use: a program that never touches a MAT-file starts without it and
// without the HDF5, network and crypto libraries it brings along (about 4 ms of every start of
// tessaline-cli). The types and constants still come from <matio.h>.
#include <matio.h>

#include "core/common/Result.h"

namespace tessaline {

struct MatioApi {
    decltype(&::Mat_Open) open;
    decltype(&::Mat_Close) close;
    decltype(&::Mat_CreateVer) create_ver;
    decltype(&::Mat_GetVersion) get_version;
    decltype(&::Mat_GetHeader) get_header;
    decltype(&::Mat_VarRead) var_read;
    decltype(&::Mat_VarReadNext) var_read_next;
    decltype(&::Mat_VarCreate) var_create;
    decltype(&::Mat_VarWrite) var_write;
    decltype(&::Mat_VarFree) var_free;
    decltype(&::Mat_LogInitFunc) log_init_func;
};

// The library's functions (loaded once, thread-safe), or why it could not be loaded.
Result<const MatioApi*> matio();

}  // namespace tessaline
