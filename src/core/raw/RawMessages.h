#pragma once
// Messages of the raw-recording readers. Core never talks to the user: every message goes to a
// sink the caller gives (the app shows a box, the CLI prints "title: text" on stderr).
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaline {

enum class RawMessageLevel { Warning, Error };

struct RawMessage {
    RawMessageLevel level = RawMessageLevel::Error;
    std::string title;
    std::string text;
};

using RawMessageSink = std::function<void(const RawMessage&)>;

// A failure the readers cannot turn into a message of their own (a MAT-file missing a variable
// at the first read that needs it); the app's unexpected-error report shows it.
class RawDataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace raw_messages {
inline constexpr std::string_view NO_DATA_TITLE = "No Data";
inline constexpr std::string_view NO_DATA_TEXT = "No timeseries has been loaded";
inline constexpr std::string_view INVALID_REQUEST_TITLE = "Invalid Data Request";
inline constexpr std::string_view INVALID_FILTER_TITLE = "Invalid Bessel Filter";
inline constexpr std::string_view CUTOFF_TEXT =
    "Digital filter cutoff frequency must be less than half of the sampling frequency. Data has "
    "not been filtered";
inline constexpr std::string_view UNSTABLE_TEXT =
    "Digital filter may be unstable. Increase cutoff frequency or reduce filter order. Data has "
    "not been filtered";
inline constexpr std::string_view DATA_WARNING_TITLE = "Data Warning";
inline constexpr std::string_view CONCATENATION_TEXT =
    "Concatenation of abf2 files is not yet supported";
inline constexpr std::string_view FILE_NOT_FOUND_TITLE = "File Not Found";
inline constexpr std::string_view FILE_NOT_FOUND_TEXT =
    "At least one of the input raw data files is missing or renamed";
inline constexpr std::string_view CHIMERA_MISSING_TITLE = "Data file not found";
inline constexpr std::string_view UNSUPPORTED_FILETYPE_TITLE = "Unsupported Filetype";
inline constexpr std::string_view UNSUPPORTED_FILETYPE_TEXT =
    "ABF1 files are not supported. Contact Kestrun for more information";
inline constexpr std::string_view NOT_ABF_TEXT =
    "This is not an ABF file: it does not start with an ABF signature";
inline constexpr std::string_view NO_CURRENT_CHANNEL_TEXT =
    "No current channel, rescale manually to pA";
inline constexpr std::string_view INPUT_ERROR_TITLE = "Input Error";
inline constexpr std::string_view ALL_FIELDS_REQUIRED_TEXT = "All fields are required";
}  // namespace raw_messages

// "Invalid data selection: {0} to {1}s" with the start and end as the caller gave them.
std::string invalid_selection_text(double start_s, double end_s);
// "File missing or renamed: {0}".
std::string chimera_missing_text(std::string_view path);

}  // namespace tessaline
