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

    // Loads the library and looks up main; ok() tells whether both worked, error() why not.
    explicit DLLWrapper(const std::filesystem::path& library_path);

    bool ok() const { return main_ != nullptr; }
    const std::string& error() const { return error_; }

    // Looks a function up and returns it with the declaration the caller names (result and
    // argument types), or the loader's reason for failing.
    template <class Signature>
    Result<Signature*> wrap_function(const std::string& function_name) const {
        auto symbol = lookup(function_name);
        if (!symbol) return Result<Signature*>::failure(symbol.error());
        return reinterpret_cast<Signature*>(*symbol);
    }

    // Calls main. Fails when the library or main could not be loaded.
    Result<int> run() const;

private:
    using Symbol = void (*)();
    Result<Symbol> lookup(const std::string& function_name) const;

    void* handle_ = nullptr;  // owned by the process from now on: never closed
    MainFunction main_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace tessaline
