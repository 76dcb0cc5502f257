// Where the program's files are: the installation from TESSALINE_HOME or the executable, the
// user's folders from the XDG variables, and the user's copies made from the shipped defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/common/RuntimePaths.h"
#include "core/common/TempDir.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RuntimePaths, DiscoversTheInstallationAndTheUsersFolders) {
    const struct {
        const char* name;
        std::optional<std::string> config_home;
        std::optional<std::string> state_home;
        std::string config_dir;
        std::string state_dir;
    } cases[] = {
        {"XDG given", "/xdg/config", "/xdg/state", "/xdg/config/tessaline", "/xdg/state/tessaline"},
        {"XDG unset: the defaults under HOME", std::nullopt, std::nullopt,
         "/home/u/.config/tessaline", "/home/u/.local/state/tessaline"},
        // Relative values are invalid under the XDG rules; they would follow the working folder.
        {"XDG relative: ignored", "rel/config", "", "/home/u/.config/tessaline",
         "/home/u/.local/state/tessaline"},
    };
    for (const auto& c : cases) {
        const ScopedEnv home("HOME", "/home/u");
        const ScopedEnv tessaline_home("TESSALINE_HOME", "/opt/tessaline");
        const ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
        const ScopedEnv state("XDG_STATE_HOME", c.state_home);
        const RuntimePaths paths = RuntimePaths::discover();
        EXPECT_EQ(paths.home(), "/opt/tessaline") << c.name;
        EXPECT_EQ(paths.detection_library(), "/opt/tessaline/lib/tessaline/libcusum.so") << c.name;
        EXPECT_EQ(paths.data_file("configs/help.ini"),
                  "/opt/tessaline/share/tessaline/configs/help.ini")
            << c.name;
        EXPECT_EQ(paths.config_dir(), c.config_dir) << c.name;
        EXPECT_EQ(paths.state_dir(), c.state_dir) << c.name;
        EXPECT_EQ(paths.logs_dir(), fs::path(c.state_dir) / "logs") << c.name;
    }
}

TEST(RuntimePaths, WithoutTessalineHomeTheExecutablesFolderDecides) {
    const ScopedEnv tessaline_home("TESSALINE_HOME", std::nullopt);
    // Test executables are not under a bin/ folder: their own folder is the home.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(RuntimePaths::discover().home(), exe.parent_path());
}

TEST(RuntimePaths, UserFilesStartAsCopiesOfTheDefaultsAndAreNeverReplaced) {
    TempDir root;
    const RuntimePaths paths(root.path() / "home", root.path() / "home/share/tessaline",
                             root.path() / "config", root.path() / "state");
    write(paths.data_file("configs/binary_decoder.ini"), "[Last Used]\nshipped = 1\n");

    // Readers that must not write see the default until the user has a copy.
    EXPECT_EQ(paths.settings_file_to_read("configs/binary_decoder.ini"),
              paths.data_file("configs/binary_decoder.ini"));
    EXPECT_FALSE(fs::exists(root.path() / "config"));

    auto copy = paths.user_config_file("configs/binary_decoder.ini");
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(*copy, root.path() / "config/configs/binary_decoder.ini");
    EXPECT_EQ(read(*copy), "[Last Used]\nshipped = 1\n");
    EXPECT_EQ(paths.settings_file_to_read("configs/binary_decoder.ini"), *copy);

    // The user's edits survive a changed default (a new version installed).
    write(*copy, "[Last Used]\nmine = 1\n");
    write(paths.data_file("configs/binary_decoder.ini"), "[Last Used]\nshipped = 2\n");
    ASSERT_TRUE(paths.user_config_file("configs/binary_decoder.ini"));
    EXPECT_EQ(read(*copy), "[Last Used]\nmine = 1\n");

    // No default: the path to write, nothing made up.
    auto none = paths.user_config_file("configs/not_shipped.ini");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(fs::exists(*none));
    EXPECT_EQ(paths.state_file("configs/history.ini"), root.path() / "state/configs/history.ini");
}

TEST(RuntimePaths, AnUnwritableSettingsFolderIsTheFailure) {
    TempDir root;
    write(root.path() / "config", "a file where the folder should be");
    const RuntimePaths paths(root.path(), root.path() / "share", root.path() / "config",
                             root.path() / "state");
    write(paths.data_file("configs/help.ini"), "[HELP]\n");
    const auto copy = paths.user_config_file("configs/help.ini");
    ASSERT_FALSE(copy);
    EXPECT_NE(copy.error().find("config"), std::string::npos) << copy.error();
}

}  // namespace
}  // namespace tessaline
