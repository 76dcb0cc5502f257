#pragma once
// A fresh folder per test process, removed at the end.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tessaline::testing {

class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ =
            std::filesystem::temp_directory_path() /
            ("tessaline_common_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A named folder under the temporary folder for this test process, made empty; it and
// everything in it are removed when the process ends, so helpers that hand out folders by name
// leave nothing behind.
inline std::filesystem::path process_scratch_dir(const std::string& prefix,
                                                 const std::string& name) {
    struct Registry {
        std::mutex mutex;
        std::vector<std::filesystem::path> dirs;
        ~Registry() {
            std::error_code ec;
            for (const auto& dir : dirs) std::filesystem::remove_all(dir, ec);
        }
    };
    static Registry registry;
    const auto dir = std::filesystem::temp_directory_path() /
                     (prefix + "_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.dirs.push_back(dir);
    return dir;
}

// root/A/L -> root/B/sub: "A/L/.." names B for the system and A for a lexical fold, so a path
// through it shows which of the two a program opens. A and B/sub are made; A/L is the link.
struct LinkedFolders {
    std::filesystem::path a, b;
    std::filesystem::path through() const { return a / "L" / ".."; }
};
inline LinkedFolders make_linked_folders(const std::filesystem::path& root) {
    LinkedFolders made{root / "A", root / "B"};
    std::filesystem::create_directories(made.a);
    std::filesystem::create_directories(made.b / "sub");
    std::filesystem::create_directory_symlink(made.b / "sub", made.a / "L");
    return made;
}

}  // namespace tessaline::testing
