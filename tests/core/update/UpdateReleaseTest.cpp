/*
 * Checks the steps between a downloaded release record and the message shown to the user: parsing
 * the record, judging its addresses, formatting the text and reading the update settings. The
 * inputs are strings and a small settings file, so no test uses the network. Failures come back as
 * results that convert to false, and for records the tests also require an error text. The same
 * flag for a local test server is passed to the record parser and the address check, and it is one
 * of the values read from the settings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/update/UpdateRelease.h"

namespace tessaline {
namespace {

// 64 hex digits, the length of a 256-bit digest. The tables below use it wherever another field is
// the one being broken.
const std::string DIGEST(64, 'a');

// Builds a record whose meaning lies in the order of its objects: version, address, digest, news.
// The version comes in as raw JSON so that a test can change its types or leave a key out. The
// other texts are pasted without escaping and must not contain quotes or backslashes.
std::string record_json(const std::string& version_object, const std::string& address,
                        const std::string& digest, const std::string& whats_new = "-a-b") {
    return R"({"data_objects": [)" + version_object + R"(, {"text": ")" + address +
           R"("}, {"text": ")" + digest + R"("}, {"text": ")" + whats_new + R"("}]})";
}

TEST(UpdateRelease, ReadsAWellFormedRecord) {
    // The digest is given in capitals with a space on either side, so it has to be trimmed before
    // its length can be right.
    const auto record = parse_release_record(
        record_json(R"({"text": "0.1.28", "integer": 128})", "https://example.org/i.zip",
                    " " + std::string(64, 'C') + " "),
        false);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->version_text, "0.1.28");
    EXPECT_EQ(record->version_code, 128);
    EXPECT_EQ(record->download_address, "https://example.org/i.zip");
    EXPECT_EQ(record->digest, std::string(64, 'c'));  // compared as lower-case hex
    EXPECT_EQ(record->whats_new, "-a-b");
}

// Each case spoils one thing, so a failure points to a single rule. The version text becomes part
// of the name made by installer_file_name, which is why a path separator or ".." is refused
// although it is valid JSON text. A digest is tried one digit short and with g, the first letter
// outside hexadecimal.
TEST(UpdateRelease, RefusesMalformedRecords) {
    const std::string good_version = R"({"text": "0.1.28", "integer": 128})";
    const struct {
        const char* name;
        std::string json;
    } cases[] = {
        {"not json", "{"},
        {"no list", R"({"objects": []})"},
        {"three objects",
         R"({"data_objects": [{"text": "1", "integer": 1}, {"text": "a"}, {"text": "b"}]})"},
        {"code as text",
         record_json(R"({"text": "0.1.28", "integer": "128"})", "https://h/i", DIGEST)},
        {"code missing", record_json(R"({"text": "0.1.28"})", "https://h/i", DIGEST)},
        {"text not a string",
         record_json(R"({"text": 28, "integer": 128})", "https://h/i", DIGEST)},
        {"version with separator",
         record_json(R"({"text": "../x", "integer": 128})", "https://h/i", DIGEST)},
        {"version dot-dot",
         record_json(R"({"text": "..", "integer": 128})", "https://h/i", DIGEST)},
        {"plain http download", record_json(good_version, "http://h/i", DIGEST)},
        {"short digest", record_json(good_version, "https://h/i", std::string(63, 'a'))},
        {"digest not hex", record_json(good_version, "https://h/i", std::string(64, 'g'))},
    };
    for (const auto& c : cases) {
        const auto record = parse_release_record(c.json, false);
        EXPECT_FALSE(record) << c.name;
        // A refusal must also explain itself; an empty error text counts as a failure here.
        EXPECT_FALSE(record.error().empty()) << c.name;
    }
}

TEST(UpdateRelease, AcceptsOnlyHttpsOrAnAllowedLocalTestServer) {
    const struct {
        const char* address;
        bool allow_local;
        bool accepted;
    } cases[] = {
        {"https://updates.example.org/release.json", false, true},
        {"HTTPS://updates.example.org/", false, true},
        {"http://updates.example.org/release.json", false, false},
        {"http://127.0.0.1:8080/release.json", false, false},
        {"http://127.0.0.1:8080/release.json", true, true},
        {"http://localhost/release.json", true, true},
        {"http://[::1]:9/release.json", true, true},
        {"http://127.0.0.1@example.org/release.json", true, false},
        {"http://127.0.0.1.example.org/release.json", true, false},
        {"http://example.org/release.json", true, false},
        {"ftp://127.0.0.1/release.json", true, false},
        {"file:///etc/passwd", true, false},
        {"https:///nohost", false, false},
        {"https://host/with space", false, false},
        {"updates.example.org/release.json", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(check_update_address(c.address, c.allow_local)), c.accepted)
            << c.address << " allow_local=" << c.allow_local;
}

// The news text is a run of items, each introduced by a hyphen. The leading hyphen starts the
// first line, so "-a-b" gives two lines and no empty one.
TEST(UpdateRelease, WhatsNewItemsBecomeLines) {
    EXPECT_EQ(update_message_text("0.1.28", "-a-b"),
              "Tessaline Version 0.1.28 is available for download. What's New:\n\n- a\n- b");
    // A hyphen inside a word breaks the line too.
    EXPECT_EQ(update_message_text("2", "-x-ray"),
              "Tessaline Version 2 is available for download. What's New:\n\n- x\n- ray");
    EXPECT_EQ(installer_file_name("0.1.28"), "Kestrun_Tessaline_Installer_0.1.28.zip");
}

TEST(UpdateRelease, SettingsFile) {
    const auto dir = std::filesystem::temp_directory_path() / "tessaline_update_settings_test";
    std::filesystem::create_directories(dir);
    const auto path = dir / "update.ini";
    // The folder name is fixed, so a file left by an interrupted run has to go before the
    // missing-file case is tried.
    std::filesystem::remove(path);

    // Missing file: no address, so no check.
    auto missing = read_update_settings(path);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->address.empty());

    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before it is read back. The lines mix = and : as separators and leave a space after the
    // address, all of which the reader has to cope with.
    std::ofstream(path) << "[UPDATE]\nAddress = https://h/r.json \naccess_token: s3cret\n"
                           "allow_local_test_server = True\n";
    auto read = read_update_settings(path);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->address, "https://h/r.json");
    EXPECT_EQ(read->access_token, "s3cret");
    EXPECT_TRUE(read->allow_local_test_server);

    // Opening the stream again empties the file, so the flag is its only setting. Written as yes,
    // it makes the read fail instead of counting as false.
    std::ofstream(path) << "[UPDATE]\nallow_local_test_server = yes\n";
    EXPECT_FALSE(read_update_settings(path));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaline
