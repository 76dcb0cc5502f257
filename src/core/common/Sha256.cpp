#include "core/common/Sha256.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tessaline {

Result<std::string> file_sha256(const std::filesystem::path& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) return Result<std::string>::failure(path.string() + ": " + std::strerror(errno));
    sha256_ctx context;
    sha256_init(&context);
    // 1 MiB: large enough that the hash, not the calls, sets the pace.
    std::vector<unsigned char> block(std::size_t{1} << 20);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0)
        sha256_update(&context, got, block.data());
    if (std::ferror(file.get()))
        return Result<std::string>::failure(path.string() + ": read error");
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0xF];
    }
    return text;
}

}  // namespace tessaline
