// Linked into every test executable: the staged build tree is the installation, and what the
// program writes for its user (settings copies, history, logs) goes to a scratch home in the
// build tree, for the tests and for the tessaline-cli children they start alike. Set before
// main, and before anything asks where the program's files are (that is looked up lazily).
#include <cstdlib>

namespace {

const bool environment_set = [] {
    setenv("TESSALINE_HOME", TESSALINE_STAGE_DIR, 1);
    setenv("XDG_CONFIG_HOME", TESSALINE_TEST_HOME "/config", 1);
    setenv("XDG_STATE_HOME", TESSALINE_TEST_HOME "/state", 1);
    return true;
}();

}  // namespace
