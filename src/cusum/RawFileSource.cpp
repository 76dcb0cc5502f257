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

#include "cusum/LibraryConfig.h"
#include "cusum/RunError.h"

namespace tessaline::cusum {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Entries of one INI section, keys folded to lower case; "=" or ":" separate.
std::map<std::string, std::string> ini_section(std::string_view text, std::string_view wanted) {
    std::map<std::string, std::string> out;
    bool inside = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = trim_text(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            inside = close != std::string_view::npos && line.substr(1, close - 1) == wanted;
            continue;
        }
        if (!inside) continue;
        const auto sep = line.find_first_of("=:");
        if (sep == std::string_view::npos) continue;
        out[lower_text(trim_text(line.substr(0, sep)))] = std::string(trim_text(line.substr(sep + 1)));
    }
    return out;
}

template <class T>
std::optional<T> parse_whole(std::string_view text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto res = std::from_chars(text.data(), end, value);
    if (res.ec != std::errc{} || res.ptr != end) return std::nullopt;
    return value;
}

// First decimal literal in a value: tolerates "[[2.5]]", "np.float64(2.5)" and quotes.
// Digits inside names (the 64 of float64) are not literals.
std::optional<double> first_decimal(std::string_view text) {
    const auto is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            while (i + 1 < text.size() && is_name_char(text[i + 1])) ++i;
            continue;
        }
        const bool digit = c >= '0' && c <= '9';
        const bool signed_digit = (c == '-' || c == '+' || c == '.') && i + 1 < text.size() &&
                                  ((text[i + 1] >= '0' && text[i + 1] <= '9') || text[i + 1] == '.');
        if (!digit && !signed_digit) continue;
        std::string_view rest = text.substr(i);
        if (rest.front() == '+') rest.remove_prefix(1);
        double value = 0.0;
        const auto res = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (res.ec == std::errc{}) return value;
    }
    return std::nullopt;
}

double half_to_double(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    const double sign = (h & 0x8000) != 0 ? -1.0 : 1.0;
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    if (exponent == 31) return mantissa == 0 ? sign * HUGE_VAL : std::nan("");
    return sign * std::ldexp(mantissa + 1024, exponent - 25);
}

template <class U>
U load(const unsigned char* p, bool swap) {
    U v;
    std::memcpy(&v, p, sizeof(U));
    if (swap) {
        unsigned char b[sizeof(U)];
        std::memcpy(b, &v, sizeof(U));
        for (std::size_t i = 0; i < sizeof(U) / 2; ++i) std::swap(b[i], b[sizeof(U) - 1 - i]);
        std::memcpy(&v, b, sizeof(U));
    }
    return v;
}

// The conversion loop, templated on the stored type so the inner loop has no branches.
template <class U>
void convert(const unsigned char* p, std::int64_t stride, std::int64_t n, const BinaryLayout& l,
             bool swap, double* out) {
    for (std::int64_t i = 0; i < n; ++i, p += stride) {
        const U raw = load<U>(p, swap);
        double x;
        if (l.data_type == 'f') {
            if constexpr (sizeof(U) == 2) {
                x = half_to_double(static_cast<std::uint16_t>(raw));
            } else if constexpr (sizeof(U) == 4) {
                x = static_cast<double>(std::bit_cast<float>(raw));
            } else {
                x = std::bit_cast<double>(raw);
            }
        } else if (l.data_type == 'i') {
            x = static_cast<double>(static_cast<std::make_signed_t<U>>(raw));
        } else {
            x = static_cast<double>(l.apply_mask ? static_cast<U>(raw & l.bitmask) : raw);
        }
        out[i] = x * l.scale + l.offset;
    }
}

}  // namespace

BinaryLayout read_decoder_layout(const std::filesystem::path& ini_path) {
    const auto text = read_text(ini_path);
    if (!text) throw RunError(RESULT_OPEN, "cannot open " + ini_path.string());
    const auto entries = ini_section(*text, "Last Used");
    const auto get = [&](const std::string& key) -> const std::string& {
        const auto it = entries.find(key);
        if (it == entries.end()) {
            throw RunError(RESULT_DATA, "decoder settings: \"Last Used\" lacks " + key);
        }
        return it->second;
    };
    const auto integer = [&](const std::string& key) {
        const auto v = parse_whole<std::int64_t>(get(key));
        if (!v) throw RunError(RESULT_DATA, "decoder settings: bad " + key);
        return *v;
    };
    const auto number = [&](const std::string& key) {
        const auto v = parse_whole<double>(get(key));
        if (!v) throw RunError(RESULT_DATA, "decoder settings: bad " + key);
        return *v;
    };
    BinaryLayout l;
    l.header_bytes = integer("header_bytes");
    l.n_arrays = static_cast<int>(integer("n_arrays"));
    l.array_index = static_cast<int>(integer("array_index"));
    l.data_size = static_cast<int>(integer("data_size"));
    const std::string type = get("data_type");
    const std::string order = get("data_order");
    const auto mask = parse_whole<std::uint64_t>(get("bitmask"));
    l.scale = number("scale");
    l.offset = number("offset");
    const auto ft = entries.find("file_type");
    const std::string file_type = ft == entries.end() ? std::string{} : lower_text(ft->second);
    if (l.header_bytes < 0 || l.n_arrays < 1 || l.array_index < 0 ||
        l.array_index >= l.n_arrays || (l.data_size != 2 && l.data_size != 4 && l.data_size != 8) ||
        type.size() != 1 || std::string_view("fui").find(type[0]) == std::string_view::npos ||
        (order != "<" && order != ">") || !mask) {
        throw RunError(RESULT_DATA, "decoder settings: inconsistent layout in \"Last Used\"");
    }
    l.data_type = type[0];
    l.data_order = order[0];
    l.bitmask = *mask;
    l.apply_mask = l.data_type == 'u' && file_type != "abf2";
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
        if (const auto v = first_decimal(line.substr(eq + 1))) {
            vars[std::string(trim_text(line.substr(0, eq)))] = *v;
        }
    }
    const auto var = [&](const char* name) {
        const auto it = vars.find(name);
        if (it == vars.end()) {
            throw RunError(RESULT_DATA, settings.string() + ": missing variable " + name);
        }
        return it->second;
    };
    const double vref = var("SETUP_ADCVREF");
    const double gain = var("SETUP_TIAgain") * var("SETUP_preADCgain");
    const double pa_offset = var("SETUP_pAoffset");
    const int bits = static_cast<int>(std::lround(var("SETUP_ADCBITS")));
    if (gain == 0.0 || bits < 1 || bits > 16) {
        throw RunError(RESULT_DATA, settings.string() + ": unusable gain or ADC bits");
    }
    BinaryLayout l;
    l.data_size = 2;
    l.data_type = 'u';
    l.data_order = '<';
    l.bitmask = 0xFFFFu & ~((std::uint64_t{1} << (16 - bits)) - 1);
    l.apply_mask = true;
    // The app's conversion -(VREF - 2 VREF r / 65536) / G + pAoffset, in pA, rearranged.
    l.scale = 2.0 * vref * 1e12 / (65536.0 * gain);
    l.offset = (pa_offset - vref / gain) * 1e12;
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
        if (::fstat(f.fd, &st) != 0) throw RunError(RESULT_DATA, "cannot stat " + files[k].string());
        const std::int64_t bytes = st.st_size;
        const std::int64_t stride = std::int64_t{f.layout.n_arrays} * f.layout.data_size;
        if (bytes < f.layout.header_bytes) {
            throw RunError(RESULT_DATA, files[k].string() + " is shorter than its header");
        }
        files_.back().first = total_;
        files_.back().count = (bytes - f.layout.header_bytes) / stride;
        if ((bytes - f.layout.header_bytes) % stride != 0) {
            notes_.push_back(files[k].string() + ": trailing bytes after the last whole record");
        }
        total_ += files_.back().count;
    }
}

RawFileSource::~RawFileSource() {
    for (const File& f : files_) {
        if (f.fd >= 0) ::close(f.fd);
    }
}

std::int64_t RawFileSource::bytes_per_sample() const {
    if (files_.empty()) return 0;
    return std::int64_t{files_.front().layout.n_arrays} * files_.front().layout.data_size;
}

void RawFileSource::read(std::int64_t g, std::int64_t n, double* out) {
    // Files are few: a linear walk is cheaper than anything clever.
    for (const File& f : files_) {
        if (n <= 0) break;
        if (g >= f.first + f.count) continue;
        const std::int64_t local = g - f.first;
        const std::int64_t take = std::min(n, f.count - local);
        read_file(f, local, take, out);
        out += take;
        g += take;
        n -= take;
    }
    if (n > 0) throw RunError(RESULT_DATA, "read past the end of the recording");
}

void RawFileSource::read_file(const File& f, std::int64_t local, std::int64_t n, double* out) {
    const BinaryLayout& l = f.layout;
    const std::int64_t stride = std::int64_t{l.n_arrays} * l.data_size;
    const std::int64_t bytes = n * stride;
    if (static_cast<std::int64_t>(scratch_.size()) < bytes) scratch_.resize(static_cast<std::size_t>(bytes));
    std::int64_t done = 0;
    const std::int64_t pos = l.header_bytes + local * stride;
    while (done < bytes) {
        const ssize_t got = ::pread(f.fd, scratch_.data() + done, static_cast<std::size_t>(bytes - done),
                                    static_cast<off_t>(pos + done));
        if (got <= 0) throw RunError(RESULT_DATA, "read error or file truncated while reading");
        done += got;
    }
    const bool swap = (l.data_order == '>') != (std::endian::native == std::endian::big);
    const unsigned char* p = scratch_.data() + std::int64_t{l.array_index} * l.data_size;
    switch (l.data_size) {
        case 2: convert<std::uint16_t>(p, stride, n, l, swap, out); break;
        case 4: convert<std::uint32_t>(p, stride, n, l, swap, out); break;
        default: convert<std::uint64_t>(p, stride, n, l, swap, out); break;
    }
}

}  // namespace tessaline::cusum
