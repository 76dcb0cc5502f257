#include "core/common/RuntimePaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace tessaline {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    const fs::path path(value);
    // Relative values are invalid under the XDG rules and would follow the working directory.
    if (!path.is_absolute()) return std::nullopt;
    return path.lexically_normal();
}

fs::path user_home() {
    if (auto home = absolute_env("HOME")) return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return fs::temp_directory_path();
}

fs::path installation_home() {
    if (auto home = absolute_env("TESSALINE_HOME")) return *home;
    const fs::path dir = RuntimePaths::executable_dir();
    std::error_code ec;
    if (dir.empty()) return fs::current_path(ec);
    return dir.filename() == "bin" ? dir.parent_path() : dir;
}

std::mutex& paths_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<RuntimePaths>& paths_slot() {
    static std::unique_ptr<RuntimePaths> paths;
    return paths;
}

}  // namespace

RuntimePaths::RuntimePaths(fs::path home, fs::path data_dir, fs::path config_dir,
                           fs::path state_dir)
    : home_(std::move(home)),
      data_dir_(std::move(data_dir)),
      config_dir_(std::move(config_dir)),
      state_dir_(std::move(state_dir)) {}

fs::path RuntimePaths::executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

RuntimePaths RuntimePaths::discover() {
    const fs::path user = user_home();
    const fs::path home = installation_home();
    return RuntimePaths(
        home, home / "share" / "tessaline",
        absolute_env("XDG_CONFIG_HOME").value_or(user / ".config") / "tessaline",
        absolute_env("XDG_STATE_HOME").value_or(user / ".local" / "state") / "tessaline");
}

RuntimePaths RuntimePaths::in_one_folder(const fs::path& folder, fs::path home) {
    return RuntimePaths(std::move(home), folder, folder, folder);
}

fs::path RuntimePaths::data_file(std::string_view relative) const {
    return data_dir() / fs::path(relative);
}

Result<fs::path> RuntimePaths::user_config_file(std::string_view relative) const {
    const fs::path path = config_dir_ / fs::path(relative);
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Result<fs::path>::failure(path.parent_path().string() + ": " + ec.message());
    const fs::path shipped = data_file(relative);
    if (!fs::is_regular_file(shipped, ec)) return path;
    // Through a temporary and a rename, so a second process never reads half a copy.
    const fs::path temporary =
        path.string() + ".tmp." + std::to_string(static_cast<long>(getpid()));
    fs::copy_file(shipped, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        if (fs::exists(path, ignored)) return path;  // another process made it first
        return Result<fs::path>::failure(path.string() + ": " + ec.message());
    }
    return path;
}

fs::path RuntimePaths::settings_file_to_read(std::string_view relative) const {
    const fs::path user = config_dir_ / fs::path(relative);
    std::error_code ec;
    return fs::exists(user, ec) ? user : data_file(relative);
}

fs::path RuntimePaths::state_file(std::string_view relative) const {
    return state_dir_ / fs::path(relative);
}

RuntimePaths runtime_paths() {
    const std::lock_guard lock(paths_mutex());
    auto& slot = paths_slot();
    if (!slot) slot = std::make_unique<RuntimePaths>(RuntimePaths::discover());
    return *slot;
}

void set_runtime_paths(RuntimePaths paths) {
    const std::lock_guard lock(paths_mutex());
    paths_slot() = std::make_unique<RuntimePaths>(std::move(paths));
}

fs::path user_config_path(std::string_view relative) {
    auto path = runtime_paths().user_config_file(relative);
    return path ? path.take() : runtime_paths().config_dir() / fs::path(relative);
}

}  // namespace tessaline
