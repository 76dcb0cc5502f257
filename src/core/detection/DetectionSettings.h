#pragma once
// The detection settings model behind the setup panel: the fixed table of the settings,
// loading a settings set (previous run, default file or a chosen file) with the conversion of
// sample counts to the units shown, the entry and run checks, and the two files written for
// the detection library (configs/config.txt, configs/input.txt, in the run's own working folder;
// the window also keeps a copy in the user's state folder to seed the next run). No widgets here.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/Result.h"

namespace tessaline {

enum class SettingType { Text, Integer, Double };
enum class EntryCheck { None, Digits, Decimal, OnOff };
enum class SettingVisibility { Normal, Advanced, Hidden };

struct SettingDefinition {
    std::string display_name;
    std::string file_key;
    std::string unit;  // "s" and "us" also drive the conversion to and from samples
    SettingType type;
    EntryCheck check;
    SettingVisibility visibility;
};

// Every setting in its fixed order (the panel's rows and config.txt's lines).
const std::vector<SettingDefinition>& detection_setting_table();
const SettingDefinition* find_setting_by_key(std::string_view file_key);
const SettingDefinition* find_setting_by_name(std::string_view display_name);

using SettingValue = std::variant<std::string, std::int64_t, double>;
// Section name -> (display name -> value), both in file order.
using SettingsSection = std::vector<std::pair<std::string, SettingValue>>;
using CusumConfig = std::vector<std::pair<std::string, SettingsSection>>;

enum class RecordingKind { None, Chimera, Binary };  // ABF2 counts as binary

// A message box the GUI shows: title and text.
struct SettingsMessage {
    std::string title;
    std::string text;
};

// The panel's entry checks.
bool check_int(std::string_view text);    // digits 0-9 only, or empty
bool check_float(std::string_view text);  // empty, or a text that converts to a double

// Why a path cannot stand on one line of config.txt or input.txt (line breaks, NUL, blanks at
// either end, which the library trims); absent when it can. what names the path in the text.
std::optional<std::string> line_unsafe_reason(std::string_view path, std::string_view what);

// Paths as input.txt holds them: forward slashes, drive letter kept, repeated separators and
// "." parts removed.
std::string normalise_input_path(std::string_view path);

class DetectionSettings {
  public:
    // runtime_dir: the folder holding configs/ with the previous run's config.txt (the user's
    // state folder in the app); defaults_dir: the folder holding configs/ with the kinds'
    // default files (the program's data folder), runtime_dir when empty.
    explicit DetectionSettings(std::filesystem::path runtime_dir = ".",
                               std::filesystem::path defaults_dir = {});

    // Resets the settings and the derived tables; the advanced view is switched off.
    void initialize_config();

    // Loads a settings set into cusum_config. With path: that file. Otherwise, when last is
    // true, configs/config.txt if its datatype fits the recording, else the recording's default
    // file. The result's value is a message for the user (missing default file), absent on
    // success; a failed Result is an unexpected error (unknown key, bad value, unreadable file).
    Result<std::optional<SettingsMessage>> load_config(
        RecordingKind kind, double sampling_rate_hz, bool last = true,
        const std::optional<std::filesystem::path>& path = {});

    const CusumConfig& cusum_config() const { return config_; }
    CusumConfig& cusum_config() { return config_; }
    // The value of a setting in a section, absent when either is missing.
    std::optional<SettingValue> get(std::string_view section, std::string_view display_name) const;
    // Sets the value where the setting sits in that section; false when it is not there.
    bool set(std::string_view section, std::string_view display_name, SettingValue value);
    // Sets a setting in every section that holds it; false when none does.
    bool set_everywhere(std::string_view display_name, SettingValue value);
    // Sets a setting in every section that holds it, or adds it to section (made when missing).
    void set_or_add(std::string_view section, std::string_view display_name, SettingValue value);
    // Converts text to the setting's type; absent when it does not convert.
    static std::optional<SettingValue> convert(const SettingDefinition& setting,
                                               std::string_view text);

    // The table's columns by display name, as the panel uses them.
    const std::map<std::string, std::string>& config_alias() const {
        return alias_;
    }  // -> file key
    const std::map<std::string, std::string>& config_units() const { return units_; }
    const std::map<std::string, SettingType>& config_datatypes() const { return datatypes_; }
    const std::map<std::string, SettingVisibility>& config_status() const { return status_; }

    bool advanced() const { return advanced_; }
    void set_advanced(bool on) { advanced_ = on; }

    // Run checks 1 and 3 (cutoffs against fs/2, chunk size); absent when they pass.
    std::optional<SettingsMessage> check_filter_cutoffs(double sampling_rate_hz) const;
    std::optional<SettingsMessage> check_chunk_size() const;
    // Every setting the detection library turns into a count, a length, a filter order or a
    // filter margin, checked against its bounds in samples at this rate; the message names the
    // setting. Also the library's fixed choices (Data Type, Event Direction). Absent when all
    // pass.
    std::optional<SettingsMessage> check_ranges(double sampling_rate_hz) const;
    // Check 2: the yes/no questions (title "Filter Warning") to ask in order, from the viewer's
    // Cutoff and Filter Order texts; "No" to any stops the run.
    std::vector<std::string> filter_questions(std::string_view viewer_cutoff,
                                              std::string_view viewer_order) const;

    // The two files' texts and writers. line_ending defaults to the platform's.
    std::string config_text(double sampling_rate_hz,
                            std::string_view line_ending = platform_line_ending()) const;
    static std::string input_text(const std::vector<std::string>& files,
                                  std::string_view line_ending = platform_line_ending());
    // Writes configs/config.txt and configs/input.txt under runtime_dir (or under folder).
    // Refuses, writing nothing, settings that fail check_ranges and paths the library's
    // one-line-per-entry files cannot carry.
    Status write_config_files(double sampling_rate_hz, const std::vector<std::string>& files) const;
    Status write_config_files_in(const std::filesystem::path& folder, double sampling_rate_hz,
                                 const std::vector<std::string>& files) const;

    static std::string_view platform_line_ending();

    static constexpr const char* IO_SECTION = "IO Settings";
    static constexpr const char* SEGMENTATION_SECTION = "Event Segmentation Settings";
    static constexpr const char* FITTING_SECTION = "Event Fitting Settings";

  private:
    std::filesystem::path runtime_dir_;
    std::filesystem::path defaults_dir_;
    CusumConfig config_;
    bool advanced_ = false;
    std::map<std::string, std::string> alias_, units_;
    std::map<std::string, SettingType> datatypes_;
    std::map<std::string, SettingVisibility> status_;
};

// Texts of the messages the model produces.
inline constexpr const char* INVALID_SETTING_TITLE = "Invalid detection settings";
inline const SettingsMessage MISSING_CONFIG_MESSAGE{
    "Missing Configuration File",
    "A default configuration file is missing. Contact Kestrun support for repair of your "
    "Tessaline installation"};

}  // namespace tessaline
