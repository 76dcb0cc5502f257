#pragma once
// Where the program's files are. The installation (or the staged build tree, which has the same
// shape) is found from the executable's own path, or from TESSALINE_HOME when that is set:
//   <home>/bin/              the executables
//   <home>/lib/tessaline/    the detection library
//   <home>/share/tessaline/  read-only defaults (schema files, icons, settings shipped)
// What the program writes for its user lives under $XDG_CONFIG_HOME/tessaline (decoder presets
// with "Last Used", the filter module's settings) and $XDG_STATE_HOME/tessaline (folder history,
// the last detection settings, logs), at the same relative paths as in share/tessaline
// ("configs/binary_decoder.ini"); a user file starts as a copy of its shipped default.
#include <filesystem>
#include <string_view>

#include "core/common/Result.h"

namespace tessaline {

class RuntimePaths {
  public:
    RuntimePaths(std::filesystem::path home, std::filesystem::path data_dir,
                 std::filesystem::path config_dir, std::filesystem::path state_dir);

    // From TESSALINE_HOME or the executable, and the XDG variables (defaults ~/.config and
    // ~/.local/state, as the XDG base directory rules give them).
    static RuntimePaths discover();
    // Data, settings and state all in one folder, the library still under home (tests that
    // run the program's classes in a scratch folder).
    static RuntimePaths in_one_folder(const std::filesystem::path& folder,
                                      std::filesystem::path home);

    // The folder of the running executable (empty when the system does not say).
    static std::filesystem::path executable_dir();

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path bin_dir() const { return home_ / "bin"; }
    std::filesystem::path library_dir() const { return home_ / "lib" / "tessaline"; }
    std::filesystem::path detection_library() const { return library_dir() / "libcusum.so"; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // A read-only default, relative to share/tessaline ("configs/help.ini").
    std::filesystem::path data_file(std::string_view relative) const;

    const std::filesystem::path& config_dir() const { return config_dir_; }
    const std::filesystem::path& state_dir() const { return state_dir_; }
    std::filesystem::path logs_dir() const { return state_dir_ / "logs"; }

    // The user's copy of a shipped settings file, under config_dir at the same relative path;
    // made from the default on first use. A missing default leaves the path to be written; a
    // copy that cannot be made is the failure.
    Result<std::filesystem::path> user_config_file(std::string_view relative) const;
    // The user's copy when there is one, else the shipped default: for readers that must not
    // make a user file (the command line).
    std::filesystem::path settings_file_to_read(std::string_view relative) const;
    // A file the program keeps for the user under state_dir; its writer makes the folder.
    std::filesystem::path state_file(std::string_view relative) const;

  private:
    std::filesystem::path home_;
    std::filesystem::path data_dir_;
    std::filesystem::path config_dir_;
    std::filesystem::path state_dir_;
};

// The process's paths, discovered on first use (a copy: set_runtime_paths may replace them).
RuntimePaths runtime_paths();
// Tests and tools that run outside an installation point the process elsewhere.
void set_runtime_paths(RuntimePaths paths);

// The user's copy of a shipped file, or the user path itself when no copy could be made (the
// caller's read or write then tells what is wrong).
std::filesystem::path user_config_path(std::string_view relative);

}  // namespace tessaline
