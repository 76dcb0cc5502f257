#pragma once
// The update check's headless half: its settings file, the release record our product-data
// service serves, the address rules and the texts the update window shows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/Result.h"

namespace tessaline {

// "configs/update.ini", section "UPDATE". No address (the shipped default) means no check.
struct UpdateSettings {
    std::string address;       // the release record's address
    std::string access_token;  // sent as a bearer token; never logged
    // Lets http:// reach this machine (127.0.0.1, localhost, [::1]) for tests; nothing else.
    bool allow_local_test_server = false;
};

inline constexpr const char* UPDATE_SETTINGS_FILE = "configs/update.ini";
inline constexpr const char* UPDATE_SECTION = "UPDATE";

// A missing file gives the defaults (no check); an unreadable one is an error.
Result<UpdateSettings> read_update_settings(const std::filesystem::path& path);

// "configs/help.ini", section "HELP": the Help menu's web addresses and the icon credit line.
// An empty address means the program has none to open.
struct HelpLinks {
    std::string tutorial_address;
    std::string icon_credit = "Tessaline uses icons drawn for the project.";
    std::string icon_credit_address;
    // Named in the detection run's error messages.
    std::string support_address = "support@kestrun.example";
};

inline constexpr const char* HELP_LINKS_FILE = "configs/help.ini";

// A missing file or key gives the defaults; an unreadable file is an error.
Result<HelpLinks> read_help_links(const std::filesystem::path& path);

// Addresses the Help menu may hand to the web browser: https:// only.
Status check_help_address(std::string_view address);

// The release record: the first four data objects of the service's answer, a JSON document
//   {"data_objects": [{"text": "0.1.28", "integer": 128}, {"text": "<installer address>"},
//                     {"text": "<SHA-256, 64 hex digits>"}, {"text": "-item-item"}]}
struct ReleaseRecord {
    std::string version_text;  // part of the installer's file name
    std::int64_t version_code = 0;
    std::string download_address;
    std::string digest;  // lower-case hexadecimal
    std::string whats_new;
};

// Largest record accepted; a release record is a few hundred bytes.
inline constexpr std::size_t MAX_RELEASE_RECORD_BYTES = 1 << 20;

// Checks every field: the version text must be usable in a file name, the download address must
// pass check_update_address, the digest must be 64 hexadecimal digits.
Result<ReleaseRecord> parse_release_record(std::string_view json, bool allow_local_test_server);

// Only https:// addresses with a host; http:// only to this machine and only when allowed.
Status check_update_address(std::string_view address, bool allow_local_test_server);

// The update window's first row: the heading, a line break and the what's-new text with every
// "-" turned into a line break and "- ".
std::string update_message_text(const std::string& version_text, const std::string& whats_new);

// "Kestrun_Tessaline_Installer_{version}.zip"
std::string installer_file_name(const std::string& version_text);

}  // namespace tessaline
