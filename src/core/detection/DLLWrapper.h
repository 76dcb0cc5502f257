#pragma once
// Loads the detection library at run time and calls its exported C function. The library is
// never unloaded: a later run calls main of the already loaded library again.
#include <filesystem>
#include <string>

#include "core/common/Result.h"

namespace tessaline {

class DLLWrapper {
  public:
    using MainFunction = int (*)();

    // Loads the library and looks up main; the failure names the path and the loader's reason.
    static Result<DLLWrapper> load(const std::filesystem::path& library_path);

    // Looks a function up and returns it with the declaration the caller names (result and
    // argument types), or the loader's reason for failing.
    template <class Signature>
    Result<Signature*> wrap_function(const std::string& function_name) const {
        auto symbol = lookup(function_name);
        if (!symbol) return Result<Signature*>::failure(symbol.error());
        return reinterpret_cast<Signature*>(*symbol);
    }

    // Calls main in the caller's working directory.
    int run() const { return main_(); }

    // Calls main on a thread of its own whose working directory is folder, so the library reads
    // folder/configs/ while the rest of the process keeps its working directory (Linux: the
    // thread unshares its file-system context). Where that is impossible the process's working
    // directory is switched for the call under a lock and restored. Fails when the folder cannot
    // be entered; the library's result code otherwise.
    Result<int> run_in_directory(const std::filesystem::path& folder) const;

    const std::string& path() const { return path_; }

  private:
    using Symbol = void (*)();
    DLLWrapper() = default;
    Result<Symbol> lookup(const std::string& function_name) const;

    void* handle_ = nullptr;  // owned by the process from now on: never closed
    MainFunction main_ = nullptr;
    std::string path_;
};

}  // namespace tessaline
