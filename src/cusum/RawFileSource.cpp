#include "cusum/RawFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <type_traits>

#include "core/raw/DecoderSettings.h"
#include "cusum/LibraryConfig.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {

namespace {

// Returns nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// First decimal literal in a value: tolerates "[[2.5]]", "np.float64(2.5)" and quotes.
// Digits inside names (the 64 of float64) are not literals.
std::optional<double> first_decimal(std::string_view text) {
    const auto is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A word is consumed whole, dots included, so in np.float64(2.5) the scan resumes at the
        // bracket and then finds 2.5. This also skips words such as nan and inf, which from_chars
        // would accept as numbers.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            while (i + 1 < text.size() && is_name_char(text[i + 1])) ++i;
            continue;
        }
        const bool digit = c >= '0' && c <= '9';
        const bool signed_digit =
            (c == '-' || c == '+' || c == '.') && i + 1 < text.size() &&
            ((text[i + 1] >= '0' && text[i + 1] <= '9') || text[i + 1] == '.');
        if (!digit && !signed_digit) continue;
        std::string_view rest = text.substr(i);
        // from_chars takes a leading minus but rejects a plus, so the plus is dropped first.
        if (rest.front() == '+') rest.remove_prefix(1);
        double value = 0.0;
        const auto res = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // Text after the number is ignored, so 2.5]] gives 2.5. A literal that fails to convert
        // does not end the search.
        if (res.ec == std::errc{}) return value;
    }
    return std::nullopt;
}

// Little-endian 16-bit values one after another (every Chimera file): 1 unsigned, 2 signed,
// 0 for any other layout.
int packed_16bit_kind(const BinaryLayout& l, const FieldView& view) {
    if (l.format.size != 2 || view.stride != 2 || l.format.order != ByteOrder::Little ||
        std::endian::native != std::endian::little) {
        return 0;
    }
    if (l.format.kind == ValueKind::Unsigned) return 1;
    return l.format.kind == ValueKind::Signed ? 2 : 0;
}

// (raw & mask) * scale + offset for packed 16-bit values: the same multiply and add, rounded
// the same way, as the core's conversion to double (then cast for float output). The AVX-512
// clone converts eight doubles per instruction, twice the AVX2 one; contraction into fused
// multiply-adds is off for every clone (GCC: the clones' attribute; clang: the pragma), so all
// round alike.
#if defined(__clang__)
#define TESSALINE_NO_FP_CONTRACT
#else
#define TESSALINE_NO_FP_CONTRACT optimize("fp-contract=off")
#endif
template <class Out>
[[gnu::always_inline]] inline void convert_packed_16bit_loop(const std::byte* raw, std::size_t n,
                                                             bool is_signed, std::uint16_t mask,
                                                             double scale, double offset,
                                                             Out* out) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
    if (is_signed) {
        for (std::size_t i = 0; i < n; ++i) {
            std::int16_t v;
            std::memcpy(&v, raw + 2 * i, 2);
            out[i] = static_cast<Out>(static_cast<double>(v) * scale + offset);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t v;
            std::memcpy(&v, raw + 2 * i, 2);
            v = static_cast<std::uint16_t>(v & mask);
            out[i] = static_cast<Out>(static_cast<double>(v) * scale + offset);
        }
    }
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), TESSALINE_NO_FP_CONTRACT)) void
convert_packed_16bit(const std::byte* raw, std::size_t n, bool is_signed, std::uint16_t mask,
                     double scale, double offset, float* out) {
    convert_packed_16bit_loop(raw, n, is_signed, mask, scale, offset, out);
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"), TESSALINE_NO_FP_CONTRACT)) void
convert_packed_16bit(const std::byte* raw, std::size_t n, bool is_signed, std::uint16_t mask,
                     double scale, double offset, double* out) {
    convert_packed_16bit_loop(raw, n, is_signed, mask, scale, offset, out);
}

// Counts each 16-bit code into counts (CodeCounts' layout); two lanes, so runs of one code do
// not chain every increment through the same counter.
void count_codes(const std::byte* raw, std::size_t n, std::uint32_t* counts) {
    std::uint32_t* const odd = counts + CodeCounts::CODES;
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        std::uint16_t a, b;
        std::memcpy(&a, raw + 2 * i, 2);
        std::memcpy(&b, raw + 2 * i + 2, 2);
        ++counts[a];
        ++odd[b];
    }
    if (i < n) {
        std::uint16_t a;
        std::memcpy(&a, raw + 2 * i, 2);
        ++counts[a];
    }
}

// Counts a packed 16-bit field's codes when the file converts them as those counted before.
void count_field(const std::byte* raw, std::size_t n, bool is_signed, std::uint16_t mask,
                 double scale, double offset, CodeCounts& codes) {
    if (!codes.valid) return;
    if (codes.samples == 0) {
        codes.is_signed = is_signed;
        codes.mask = mask;
        codes.scale = scale;
        codes.offset = offset;
    } else if (codes.is_signed != is_signed || codes.mask != mask || codes.scale != scale ||
               codes.offset != offset) {
        codes.valid = false;
        return;
    }
    count_codes(raw, n, codes.counts.data());
    codes.samples += static_cast<std::int64_t>(n);
}

}  // namespace

void CodeCounts::clear() {
    if (counts.size() != LANES * CODES) {
        counts.assign(LANES * CODES, 0u);
    } else if (samples > 0) {
        std::fill(counts.begin(), counts.end(), 0u);
    }
    samples = 0;
    valid = true;
}

float CodeCounts::value(std::uint16_t code) const {
    // convert_packed_16bit_loop's expression for one sample.
    const double v = is_signed ? static_cast<double>(static_cast<std::int16_t>(code))
                               : static_cast<double>(static_cast<std::uint16_t>(code & mask));
    return static_cast<float>(v * scale + offset);
}

BinaryLayout read_decoder_layout(const std::filesystem::path& ini_path) {
    if (!read_text(ini_path)) throw RunError(RESULT_OPEN, "cannot open " + ini_path.string());
    auto settings = read_last_used(ini_path);
    if (!settings) throw RunError(RESULT_DATA, settings.error());
    if (auto checked = check_layout(*settings); !checked) {
        throw RunError(RESULT_DATA, "decoder settings: " + checked.message());
    }
    BinaryLayout l;
    l.header_bytes = settings->header_bytes;
    l.n_arrays = settings->n_arrays;
    l.array_index = settings->array_index;
    l.format = *sample_format_of(*settings);
    l.n_records = settings->n_records;
    // The recording type is only known from the layout: ABF2 imports write "abf2" there.
    l.scaling = binary_scaling_of(*settings, "binary");
    return l;
}

BinaryLayout read_chimera_layout(const std::filesystem::path& log_path) {
    std::filesystem::path settings = log_path;
    settings.replace_extension(".settings");
    const auto text = read_text(settings);
    if (!text) throw RunError(RESULT_OPEN, "cannot open " + settings.string());
    std::map<std::string, double> vars;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim_text(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name(trim_text(line.substr(0, eq)));
        if (const auto v = first_decimal(line.substr(eq + 1))) {
            // The MAT-file reader refuses a variable stored twice; so does this one.
            if (!vars.emplace(name, *v).second) {
                throw RunError(RESULT_DATA,
                               settings.string() + ": the variable " + name + " is stored twice");
            }
        }
    }
    const auto var = [&](const char* name) {
        const auto it = vars.find(name);
        if (it == vars.end()) {
            throw RunError(RESULT_DATA, settings.string() + ": missing variable " + name);
        }
        return it->second;
    };
    auto scaling =
        make_chimera_scaling(var("SETUP_TIAgain"), var("SETUP_preADCgain"), var("SETUP_pAoffset"),
                             var("SETUP_ADCVREF"), var("SETUP_ADCBITS"));
    if (!scaling) throw RunError(RESULT_DATA, settings.string() + ": " + scaling.error());
    BinaryLayout l;
    l.format = CHIMERA_SAMPLE_FORMAT;
    l.scaling = chimera_binary_scaling(*scaling);
    return l;
}

RawFileSource::RawFileSource(const std::vector<std::filesystem::path>& files,
                             const std::vector<BinaryLayout>& layouts) {
    for (std::size_t k = 0; k < files.size(); ++k) {
        File f;
        f.layout = layouts[k];
        f.fd = ::open(files[k].c_str(), O_RDONLY | O_CLOEXEC);
        if (f.fd < 0) throw RunError(RESULT_OPEN, "cannot open raw file " + files[k].string());
        files_.push_back(f);  // owned from here, closed by the destructor on every path
        struct stat st {};
        if (::fstat(f.fd, &st) != 0)
            throw RunError(RESULT_DATA, "cannot stat " + files[k].string());
        const std::int64_t bytes = st.st_size;
        const std::int64_t stride = f.layout.n_arrays * f.layout.format.size;
        if (bytes < f.layout.header_bytes) {
            throw RunError(RESULT_DATA, files[k].string() + " is shorter than its header");
        }
        files_.back().first = total_;
        const std::int64_t whole = (bytes - f.layout.header_bytes) / stride;
        if (f.layout.n_records > 0) {
            if (f.layout.n_records > whole) {
                throw RunError(
                    RESULT_DATA,
                    files[k].string() + " is truncated: " + std::to_string(f.layout.n_records) +
                        " records of " + std::to_string(stride) + " bytes run past its end");
            }
            files_.back().count = f.layout.n_records;
        } else {
            files_.back().count = whole;
            if ((bytes - f.layout.header_bytes) % stride != 0) {
                notes_.push_back(files[k].string() +
                                 ": trailing bytes after the last whole record");
            }
        }
        total_ += files_.back().count;
    }
}

RawFileSource::~RawFileSource() {
    for (const File& f : files_) {
        if (f.fd >= 0) ::close(f.fd);
    }
}

// Size of a whole record in the first file, including arrays that are not read: 3 arrays of 8-byte
// values give 24. Later files are not consulted.
std::int64_t RawFileSource::bytes_per_sample() const {
    if (files_.empty()) return 0;
    return files_.front().layout.n_arrays * files_.front().layout.format.size;
}

std::unique_ptr<RawFileSource::Bytes> RawFileSource::take_buffer() {
    const std::lock_guard lock(pool_mutex_);
    if (pool_.empty()) return std::make_unique<Bytes>();
    auto buffer = std::move(pool_.back());
    pool_.pop_back();
    return buffer;
}

void RawFileSource::give_back(std::unique_ptr<Bytes> buffer) {
    const std::lock_guard lock(pool_mutex_);
    try {
        pool_.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
        // Not kept: the next read allocates a buffer of its own.
    }
}

FieldView RawFileSource::read_records(const File& f, std::int64_t local, std::int64_t n,
                                      Bytes& scratch) {
    const BinaryLayout& l = f.layout;
    const std::int64_t stride = l.n_arrays * l.format.size;
    const std::int64_t bytes = n * stride;
    if (static_cast<std::int64_t>(scratch.size()) < bytes)
        scratch.resize(static_cast<std::size_t>(bytes));
    std::int64_t done = 0;
    const std::int64_t pos = l.header_bytes + local * stride;
    // pread, not a mapping: a file truncated while it is read is a short read (code 4), never a
    // signal in the host process.
    while (done < bytes) {
        const ssize_t got =
            ::pread(f.fd, scratch.data() + done, static_cast<std::size_t>(bytes - done),
                    static_cast<off_t>(pos + done));
        if (got <= 0) throw RunError(RESULT_DATA, "read error or file truncated while reading");
        done += got;
    }
    return FieldView{
        reinterpret_cast<const std::byte*>(scratch.data()) + l.array_index * l.format.size,
        static_cast<std::size_t>(stride), static_cast<std::size_t>(n)};
}

template <class Out>
void RawFileSource::read_samples(std::int64_t g, std::int64_t n, Out* out, CodeCounts* codes) {
    // Back to the pool also when a read fails.
    struct Lease {
        RawFileSource& source;
        std::unique_ptr<Bytes> bytes;
        ~Lease() { source.give_back(std::move(bytes)); }
    } lease{*this, take_buffer()};
    // Files are few: a linear walk is cheaper than anything clever.
    for (const File& f : files_) {
        if (n <= 0) break;
        if (g >= f.first + f.count) continue;
        const std::int64_t local = g - f.first;
        const std::int64_t take = std::min(n, f.count - local);
        const FieldView view = read_records(f, local, take, *lease.bytes);
        if (const int kind = packed_16bit_kind(f.layout, view)) {
            const std::uint16_t mask = kind == 1 && f.layout.scaling.apply_mask
                                           ? static_cast<std::uint16_t>(f.layout.scaling.bitmask)
                                           : std::uint16_t{0xFFFF};
            convert_packed_16bit(view.base, static_cast<std::size_t>(take), kind == 2, mask,
                                 f.layout.scaling.scale, f.layout.scaling.offset, out);
            // While the raw bytes are still in cache.
            if (codes != nullptr)
                count_field(view.base, static_cast<std::size_t>(take), kind == 2, mask,
                            f.layout.scaling.scale, f.layout.scaling.offset, *codes);
        } else if constexpr (std::is_same_v<Out, double>) {
            convert_binary_samples(view, f.layout.format, f.layout.scaling, 0,
                                   static_cast<std::size_t>(take), out);
        } else {
            if (codes != nullptr) codes->valid = false;
            // Through a small double buffer that stays in the first-level cache.
            constexpr std::size_t BLOCK = 2048;
            double block[BLOCK];
            for (std::size_t done = 0; done < static_cast<std::size_t>(take); done += BLOCK) {
                const std::size_t count = std::min(BLOCK, static_cast<std::size_t>(take) - done);
                convert_binary_samples(view, f.layout.format, f.layout.scaling, done, count, block);
                for (std::size_t i = 0; i < count; ++i)
                    out[done + i] = static_cast<float>(block[i]);
            }
        }
        out += take;
        g += take;
        n -= take;
    }
    if (n > 0) throw RunError(RESULT_DATA, "read past the end of the recording");
}

void RawFileSource::read(std::int64_t g, std::int64_t n, double* out) {
    read_samples(g, n, out, nullptr);
}

void RawFileSource::read_float(std::int64_t g, std::int64_t n, float* out) {
    read_samples(g, n, out, nullptr);
}

void RawFileSource::read_float_counted(std::int64_t g, std::int64_t n, float* out,
                                       CodeCounts& codes) {
    if (codes.counts.size() != CodeCounts::LANES * CodeCounts::CODES) codes.clear();
    read_samples(g, n, out, &codes);
}

}  // namespace tessaline::cusum
