#include "core/update/UpdateRelease.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/common/IniFile.h"
#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

std::string lower(std::string_view text) {
    return ascii_lower(text);
}

std::string trim(std::string_view text) {
    return std::string(trim_whitespace(text));
}

// The version text becomes part of a file name: no separators, no "." or "..".
bool safe_version_text(const std::string& text) {
    // "." and ".." pass the character test below, so they are refused by name here; "0.1.28"
    // passes both steps.
    if (text.empty() || text.size() > 64 || text == "." || text == "..") return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+';
    });
}

// Accepts either letter case; parse_release_record lowers the digest before it asks.
bool is_hex_digest(const std::string& text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

}  // namespace

Result<UpdateSettings> read_update_settings(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload reports trouble through ec instead of throwing.
    if (!std::filesystem::exists(path, ec)) return UpdateSettings{};
    Result<IniFile> ini = IniFile::from_file(path);
    if (!ini) return Result<UpdateSettings>::failure(ini.error());
    UpdateSettings settings;
    settings.address = trim(ini->get(UPDATE_SECTION, "address").value_or(""));
    settings.access_token = trim(ini->get(UPDATE_SECTION, "access_token").value_or(""));
    const std::string allow =
        trim(ini->get(UPDATE_SECTION, "allow_local_test_server").value_or("False"));
    // The match is exact, so "true" or an empty value is an error, while a missing key was read as
    // "False" above.
    if (allow == "True") {
        settings.allow_local_test_server = true;
    } else if (allow != "False") {
        return Result<UpdateSettings>::failure(
            "allow_local_test_server must be True or False, not \"" + allow + "\"");
    }
    return settings;
}

Result<HelpLinks> read_help_links(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return HelpLinks{};
    Result<IniFile> ini = IniFile::from_file(path);
    if (!ini) return Result<HelpLinks>::failure(ini.error());
    HelpLinks links;
    links.tutorial_address = trim(ini->get("HELP", "tutorial_address").value_or(""));
    links.icon_credit_address = trim(ini->get("HELP", "icon_credit_address").value_or(""));
    // A missing or blank value leaves the default text of HelpLinks in place, unlike the two
    // addresses above, which become empty.
    if (auto credit = ini->get("HELP", "icon_credit"); credit && !trim(*credit).empty())
        links.icon_credit = trim(*credit);
    if (auto support = ini->get("HELP", "support_address"); support && !trim(*support).empty())
        links.support_address = trim(*support);
    return links;
}

Status check_help_address(std::string_view address) {
    if (address.empty()) return Status::failure("no address is set");
    const auto scheme_end = address.find("://");
    // The scheme is tested here as well so that a wrong one gets a message worded for the Help
    // menu.
    if (scheme_end == std::string_view::npos || lower(address.substr(0, scheme_end)) != "https")
        return Status::failure("only https:// addresses are opened");
    return check_update_address(address, false);
}

Status check_update_address(std::string_view address, bool allow_local_test_server) {
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return Status::failure("not an absolute address");
    const std::string scheme = lower(address.substr(0, scheme_end));
    std::string_view rest = address.substr(scheme_end + 3);
    // The authority ends at the first "/", "?" or "#". With none of them find_first_of gives npos
    // and substr takes all the rest: "localhost:8000/r.json" gives "localhost:8000".
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return Status::failure("the address names no host");
    if (std::any_of(address.begin(), address.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return Status::failure("the address holds blanks or control characters");
    if (scheme == "https") return Status::success();
    if (scheme != "http") return Status::failure("only https:// addresses are accepted");
    if (!allow_local_test_server)
        return Status::failure(
            "only https:// addresses are accepted (http:// is for a local test server)");
    // A user part ("127.0.0.1@elsewhere") would hide the real host.
    if (authority.find('@') != std::string_view::npos)
        return Status::failure("a local test address may not carry a user part");
    std::string host;
    // An IPv6 host has colons of its own, so it ends at its bracket and not at the first colon:
    // "[::1]:8080" gives "[::1]".
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return Status::failure("unterminated IPv6 host");
        host = std::string(authority.substr(0, close + 1));
    } else {
        host = lower(authority.substr(0, authority.find(':')));
    }
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return Status::success();
    return Status::failure("http:// is accepted only for a test server on this machine");
}

Result<ReleaseRecord> parse_release_record(std::string_view json, bool allow_local_test_server) {
    using Fail = Result<ReleaseRecord>;
    // Comes before parsing so that the size of the input bounds the parser's work and memory.
    if (json.size() > MAX_RELEASE_RECORD_BYTES) return Fail::failure("release record too large");
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // tests.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) return Fail::failure("release record is not JSON");
    // contains() has to come before operator[]: on a const object, looking up an absent key is not
    // allowed.
    if (!document.is_object() || !document.contains("data_objects") ||
        !document["data_objects"].is_array())
        return Fail::failure("release record has no \"data_objects\" list");
    const nlohmann::json& objects = document["data_objects"];
    // Objects after the fourth are ignored, so the service may append more without breaking this
    // parser.
    if (objects.size() < 4)
        return Fail::failure("release record holds fewer than four data objects");
    std::string texts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const nlohmann::json& object = objects[i];
        if (!object.is_object() || !object.contains("text") || !object["text"].is_string())
            return Fail::failure("data object " + std::to_string(i + 1) + " has no text value");
        texts[i] = object["text"].get<std::string>();
    }
    const nlohmann::json& first = objects[0];
    // The loop has already shown that the first entry is an object, so only its second key needs a
    // test.
    if (!first.contains("integer") || !first["integer"].is_number_integer())
        return Fail::failure("data object 1 has no integer version code");

    ReleaseRecord record;
    record.version_text = texts[0];
    record.version_code = first["integer"].get<std::int64_t>();
    record.download_address = texts[1];
    // Trimmed and lowered before the length test, so blanks around the digest do no harm; the
    // version text and download address are taken as they come.
    record.digest = lower(trim(texts[2]));
    record.whats_new = texts[3];
    if (!safe_version_text(record.version_text))
        return Fail::failure("version text \"" + record.version_text +
                             "\" is not usable in a file name");
    if (Status address = check_update_address(record.download_address, allow_local_test_server);
        !address)
        return Fail::failure("download address refused: " + address.message());
    if (!is_hex_digest(record.digest)) return Fail::failure("digest is not 64 hexadecimal digits");
    return record;
}

std::string update_message_text(const std::string& version_text, const std::string& whats_new) {
    std::string text =
        "Tessaline Version " + version_text + " is available for download. What's New:\n";
    // "-a-b" becomes "\n- a\n- b". The heading already ends in a line break, so a blank line
    // stands before the first item.
    for (char c : whats_new) {
        if (c == '-')
            text += "\n- ";
        else
            text += c;
    }
    return text;
}

// Does no checking of its own and relies on the version text having passed parse_release_record.
std::string installer_file_name(const std::string& version_text) {
    return "Kestrun_Tessaline_Installer_" + version_text + ".zip";
}

}  // namespace tessaline
