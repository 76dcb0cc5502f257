#include "core/raw/ABF2Header.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>

#include "core/common/StringUtils.h"

namespace tessaline {

namespace {

constexpr std::uint64_t BLOCK_BYTES = 512;
// Section table records: (block index u32, entry size u32, entry count i32).
constexpr std::uint64_t PROTOCOL_RECORD = 76;
constexpr std::uint64_t ADC_RECORD = 92;
constexpr std::uint64_t STRINGS_RECORD = 220;
constexpr std::uint64_t DATA_RECORD = 236;
constexpr std::uint64_t DATA_FORMAT_OFFSET = 30;  // u16: 0 = integers, else floats
// The last ADC entry field read (lADCUnitsIndex, i32 at 78) ends here.
constexpr std::uint64_t ADC_ENTRY_FIELDS_BYTES = 82;

struct SectionRecord {
    std::uint32_t block = 0;
    std::uint32_t entry_bytes = 0;
    std::int32_t count = 0;
    // The block number is widened before multiplying, because the product passes 32 bits from
    // block 8388608 on (8388608 * 512 = 2^32).
    std::uint64_t start() const { return std::uint64_t{block} * BLOCK_BYTES; }
};

// Bounds-checked little-endian reads from the file; the first failure is kept.
class HeaderReader {
  public:
    // Holds the stream by reference, so the stream must outlive the reader. The path serves only
    // the error messages.
    HeaderReader(std::ifstream& in, std::uint64_t size, std::string path)
        : in_(in), size_(size), path_(std::move(path)) {}

    bool bytes(std::uint64_t offset, std::uint64_t count, std::string& out, const char* what) {
        // After a failure nothing more is read, which lets callers issue several reads in a row
        // and check error() once.
        if (!error_.empty()) return false;
        // Comparing count with the bytes left avoids the sum offset + count, which could wrap. The
        // first test has to come first, since it keeps size_ - offset from going below zero.
        if (offset > size_ || count > size_ - offset) {
            error_ = path_ + ": ABF2 header too short: " + what + " at byte " +
                     std::to_string(offset) + " (+" + std::to_string(count) +
                     ") lies beyond the file's " + std::to_string(size_) + " bytes";
            return false;
        }
        out.resize(count);
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(out.data(), static_cast<std::streamsize>(count));
        // The bounds check relies on the size taken when the file was opened, so a file that has
        // shrunk since then is caught here.
        if (!in_) {
            error_ = path_ + ": read error at byte " + std::to_string(offset);
            return false;
        }
        return true;
    }

    template <class T>
    T value(std::uint64_t offset, const char* what) {
        std::string raw;
        T v{};
        // A failed read gives zero, which looks like a real value; only error() tells the two
        // apart.
        if (!bytes(offset, sizeof(T), raw, what)) return v;
        std::memcpy(&v, raw.data(), sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            auto bits = std::bit_cast<std::array<std::byte, sizeof(T)>>(v);
            std::reverse(bits.begin(), bits.end());
            v = std::bit_cast<T>(bits);
        }
        return v;
    }

    SectionRecord record(std::uint64_t offset, const char* what) {
        // Braces evaluate their items from left to right, so the three reads run in file order and
        // an error names the lowest offset that failed.
        return {value<std::uint32_t>(offset, what), value<std::uint32_t>(offset + 4, what),
                value<std::int32_t>(offset + 8, what)};
    }

    void fail(std::string message) {
        if (error_.empty()) error_ = path_ + ": " + std::move(message);
    }
    const std::string& error() const { return error_; }

  private:
    std::ifstream& in_;
    std::uint64_t size_;
    std::string path_;
    std::string error_;
};

std::string trim(std::string_view text) {
    return std::string(trim_c_blanks(text));
}

// From the last pair of zero bytes on: micro sign -> "u", split at zero bytes, first piece
// dropped, non-ASCII bytes replaced by U+FFFD, blanks trimmed.
std::vector<std::string> split_strings(const std::string& block) {
    // For the bytes "x", 0, 0, "Iin", 0, "pA", 0 the pair is found at 1. The pieces are then "",
    // "", "Iin", "pA", "", and dropping the first leaves "Iin" at index 1 and "pA" at index 2.
    // Without a pair the split starts at byte 0, and the text before the first zero byte is the
    // piece dropped.
    const std::size_t pair = block.rfind(std::string_view("\0\0", 2));
    const std::size_t from = pair == std::string::npos ? 0 : pair;
    std::vector<std::string> pieces;
    std::string piece;
    // The loop runs one step past the last byte so that a final piece without a closing zero byte
    // is stored too.
    for (std::size_t i = from; i <= block.size(); ++i) {
        if (i == block.size() || block[i] == '\0') {
            pieces.push_back(std::move(piece));
            // A moved-from string has unspecified content, so it is emptied before it collects the
            // next piece.
            piece.clear();
            continue;
        }
        const auto byte = static_cast<unsigned char>(block[i]);
        if (byte == 0xB5) {
            piece.push_back('u');
        } else if (byte < 0x80) {
            piece.push_back(static_cast<char>(byte));
        } else {
            piece += "\xEF\xBF\xBD";
        }
    }
    std::vector<std::string> strings;
    for (std::size_t i = 1; i < pieces.size(); ++i) strings.push_back(trim(pieces[i]));
    return strings;
}

// The ADC and data sections must lie inside the file: otherwise a hostile count makes the
// channel loop run billions of times, or the samples run past the end.
void check_section_bounds(HeaderReader& reader, const SectionRecord& adc, const SectionRecord& data,
                          std::uint64_t size) {
    if (adc.count < 1) reader.fail("the ADC section lists no channel");
    // Every entry must hold the fields read from it, and all entries must lie inside the file.
    if (adc.entry_bytes < ADC_ENTRY_FIELDS_BYTES) {
        reader.fail("the ADC section's entry size of " + std::to_string(adc.entry_bytes) +
                    " bytes is below the " + std::to_string(ADC_ENTRY_FIELDS_BYTES) +
                    " bytes of the fields read");
    } else if (adc.count > 0 &&
               (adc.start() > size ||
                std::uint64_t(adc.count) > (size - adc.start()) / adc.entry_bytes)) {
        reader.fail("the ADC section's " + std::to_string(adc.count) + " entries of " +
                    std::to_string(adc.entry_bytes) + " bytes lie beyond the file's " +
                    std::to_string(size) + " bytes");
    }
    if (data.start() > size) {
        reader.fail("the data section starts at byte " + std::to_string(data.start()) +
                    ", beyond the file's " + std::to_string(size) + " bytes");
    } else if (data.count < 0) {
        reader.fail("the data section's entry count " + std::to_string(data.count) +
                    " is negative");
    } else if (std::uint64_t(data.count) * data.entry_bytes > size - data.start()) {
        // Samples past the end would be padding nobody recorded: refuse rather than pad.
        reader.fail("truncated: the data section of " + std::to_string(data.count) + " values of " +
                    std::to_string(data.entry_bytes) + " bytes from byte " +
                    std::to_string(data.start()) + " runs past the end of the file (" +
                    std::to_string(size) + " bytes)");
    }
}

// The protocol's converter settings every channel's scale uses.
struct Converter {
    double adc_range = 0.0;
    double adc_resolution = 0.0;
    bool float_data = false;
};

struct Channel {
    std::string name, units;
    double scale_factor = 1.0;
    double offset = 0.0;
};

// The first `channels` ADC entries; stops at the first failure, which reader keeps (the
// channel that failed may still be listed).
std::vector<Channel> read_channels(HeaderReader& reader, const SectionRecord& adc,
                                   std::int32_t channels, const Converter& converter,
                                   const std::vector<std::string>& strings) {
    auto string_at = [&](std::int32_t index, std::size_t channel, const char* what) {
        if (index < 0 || static_cast<std::size_t>(index) >= strings.size()) {
            reader.fail("channel " + std::to_string(channel) + ": " + what + " index " +
                        std::to_string(index) + " is outside the string list of " +
                        std::to_string(strings.size()) + " entries");
            return std::string();
        }
        return strings[static_cast<std::size_t>(index)];
    };
    std::vector<Channel> out;
    for (std::int32_t i = 0; i < channels && reader.error().empty(); ++i) {
        const std::uint64_t at = adc.start() + std::uint64_t(i) * adc.entry_bytes;
        // Each channel has its own telegraph: one channel's flag says nothing of another's gain.
        const auto telegraph_enable = reader.value<std::int16_t>(at + 2, "nTelegraphEnable");
        const double telegraph_gain = reader.value<float>(at + 6, "fTelegraphAdditGain");
        const double programmable_gain = reader.value<float>(at + 28, "fADCProgrammableGain");
        const double instrument_scale = reader.value<float>(at + 40, "fInstrumentScaleFactor");
        const double instrument_offset = reader.value<float>(at + 44, "fInstrumentOffset");
        const double signal_gain = reader.value<float>(at + 48, "fSignalGain");
        const double signal_offset = reader.value<float>(at + 52, "fSignalOffset");
        const auto name_index = reader.value<std::int32_t>(at + 74, "lADCChannelNameIndex");
        const auto units_index = reader.value<std::int32_t>(at + 78, "lADCUnitsIndex");
        if (!reader.error().empty()) break;

        double factor = 1.0;
        double offset = 0.0;
        // Float values are stored in the channel's unit already; the gains describe the
        // converter counts of integer data only.
        if (!converter.float_data) {
            const bool zero_telegraph = telegraph_enable != 0 && telegraph_gain == 0.0;
            if (instrument_scale == 0.0 || signal_gain == 0.0 || programmable_gain == 0.0 ||
                zero_telegraph || converter.adc_resolution == 0.0) {
                reader.fail("channel " + std::to_string(i) +
                            ": a zero gain, scale factor or resolution gives no scale factor");
                break;
            }
            factor = 1.0 / instrument_scale / signal_gain / programmable_gain;
            if (telegraph_enable != 0) factor /= telegraph_gain;
            factor = factor * converter.adc_range / converter.adc_resolution;
            // An additive offset in the channel's unit, not part of the factor.
            offset = instrument_offset - signal_offset;
        }

        Channel channel;
        channel.name = string_at(name_index, std::size_t(i), "name");
        channel.units = string_at(units_index, std::size_t(i), "units");
        channel.scale_factor = factor;
        channel.offset = offset;
        out.push_back(std::move(channel));
    }
    return out;
}

}  // namespace

Result<ABF2Header> ABF2Header::read(const std::filesystem::path& path) {
    using R = Result<ABF2Header>;
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!in || ec) return R::failure(path.string() + ": cannot open the file");
    HeaderReader reader(in, size, path.string());

    ABF2Header header;
    std::string signature;
    if (!reader.bytes(0, 4, signature, "the signature")) return R::failure(reader.error());
    for (char c : signature) {
        if (static_cast<unsigned char>(c) < 0x80) header.version_.push_back(c);
    }
    if (!header.is_supported()) return header;

    const SectionRecord protocol = reader.record(PROTOCOL_RECORD, "the protocol section record");
    const SectionRecord adc = reader.record(ADC_RECORD, "the ADC section record");
    const SectionRecord strings = reader.record(STRINGS_RECORD, "the strings section record");
    const SectionRecord data = reader.record(DATA_RECORD, "the data section record");
    const auto data_format = reader.value<std::uint16_t>(DATA_FORMAT_OFFSET, "the data format");
    if (!reader.error().empty()) return R::failure(reader.error());

    std::string string_block;
    if (!reader.bytes(strings.start(), strings.entry_bytes, string_block, "the strings section")) {
        return R::failure(reader.error());
    }
    header.strings_ = split_strings(string_block);
    check_section_bounds(reader, adc, data, size);

    const std::uint64_t protocol_at = protocol.start();
    const double sequence_interval_us =
        reader.value<float>(protocol_at + 2, "fADCSequenceInterval");
    Converter converter;
    converter.adc_range = reader.value<float>(protocol_at + 110, "fADCRange");
    converter.adc_resolution = reader.value<std::int32_t>(protocol_at + 118, "lADCResolution");
    converter.float_data = data_format != 0;

    const std::int32_t channels = std::max(adc.count, 0);
    for (Channel& channel : read_channels(reader, adc, channels, converter, header.strings_)) {
        header.names_.push_back(std::move(channel.name));
        header.units_.push_back(std::move(channel.units));
        header.scale_factors_.push_back(channel.scale_factor);
        header.offsets_.push_back(channel.offset);
    }
    if (!reader.error().empty()) return R::failure(reader.error());

    if (!(sequence_interval_us > 0.0)) {
        return R::failure(path.string() + ": the sampling interval is not positive");
    }
    header.samplerate_ = 1000000.0 / sequence_interval_us;

    auto format =
        make_sample_format("<", data_format == 0 ? "i" : "f", static_cast<int>(data.entry_bytes));
    if (!format) return R::failure(path.string() + ": data section: " + format.error());
    header.format_ = *format;
    header.header_bytes_ = data.start();
    // Whole sample times only: the data section interleaves one value per channel.
    header.samples_per_channel_ = std::uint64_t(data.count) / std::uint64_t(channels);
    return header;
}

std::optional<std::size_t> ABF2Header::get_channel_index_by_name(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return i;
    }
    return std::nullopt;
}

double ABF2Header::get_recale_to_pA_factor(std::string_view unit) {
    if (unit == "fA") return 0.001;
    if (unit == "pA") return 1.0;
    if (unit == "nA") return 1000.0;
    if (unit == "uA") return 1000000.0;
    if (unit == "mA") return 1000000000.0;
    // An unknown unit gets the same factor as "pA", so the result alone doesn't tell whether the
    // unit was recognised.
    return 1.0;
}

}  // namespace tessaline
