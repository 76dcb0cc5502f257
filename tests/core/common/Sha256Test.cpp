// SHA-256 of files against the published test vectors (FIPS 180-2, appendix B), including one
// that spans several read blocks.
#include <gtest/gtest.h>

#include <fstream>

#include "core/common/Sha256.h"
#include "core/common/TempDir.h"

namespace tessaline {
namespace {

TEST(Sha256, FilesGiveThePublishedDigests) {
    testing::TempDir dir;
    const struct {
        const char* name;
        std::string content;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"a million a, several blocks", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "file";
        std::ofstream(path, std::ios::binary) << c.content;
        const auto digest = file_sha256(path);
        ASSERT_TRUE(digest) << c.name << ": " << digest.error();
        EXPECT_EQ(*digest, c.digest) << c.name;
    }
    const auto missing = file_sha256(dir.path() / "absent");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("absent"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tessaline
