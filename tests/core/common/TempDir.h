#pragma once
// The shared scratch folders under the names the core tests use.
#include "support/TestSupport.h"

namespace tessaline::testing {

using TempDir = tessaline::test::TempDir;
using tessaline::test::process_scratch_dir;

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
