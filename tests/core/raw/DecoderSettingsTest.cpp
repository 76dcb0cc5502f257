#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/common/IniFile.h"
#include "core/raw/DecoderForm.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/RawTestFiles.h"
#include "support/TestSupport.h"

namespace tessaline {
namespace {

// Copies the stream buffer whole, so blank lines and the final newline survive for exact
// comparison. A file that can't be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "Last Used" sits between two other sections so that a save in place can be told from one that
// appends. Its values differ from those of "Custom" in each shared key, so reading the wrong
// section shows at once. It alone has a file_type key and a key in mixed case, Header_Bytes.
constexpr const char* DECODER_FILE =
    "[Custom]\n"
    "header_bytes = 0\n"
    "samplerate = 1000.0\n"
    "n_arrays = 1\n"
    "array_index = 0\n"
    "data_size = 2\n"
    "data_type = u\n"
    "data_order = <\n"
    "bitmask = 65535\n"
    "scale = 1.0\n"
    "offset = 0.0\n"
    "\n"
    "[Last Used]\n"
    "file_type = Custom\n"
    "Header_Bytes = 8\n"
    "samplerate = 250000.5\n"
    "n_arrays = 3\n"
    "array_index = 2\n"
    "data_size = 8\n"
    "data_type = f\n"
    "data_order = >\n"
    "bitmask = 18446744073709551615\n"
    "scale = 1e-05\n"
    "offset = -3.25\n"
    "\n"
    "[eOne dat]\n"
    "header_bytes = 0\n"
    "samplerate = 200000.0\n"
    "n_arrays = 2\n"
    "array_index = 0\n"
    "data_size = 4\n"
    "data_type = f\n"
    "data_order = <\n"
    "bitmask = 4294967295\n"
    "scale = 1.0\n"
    "offset = 0.0\n"
    "\n";

// The mask is 2^64 - 1: it doesn't fit a signed 64-bit integer, and a double would round it to
// 2^64, so it has to be parsed as unsigned.
TEST(DecoderSettings, ReadsLastUsedWithFoldedKeysAndFullWidthMask) {
    test::TempDir dir;
    std::ofstream(dir / "decoder.ini") << DECODER_FILE;
    auto s = read_last_used(dir / "decoder.ini");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->file_type, "Custom");
    EXPECT_EQ(s->header_bytes, 8);
    EXPECT_EQ(s->samplerate, 250000.5);
    EXPECT_EQ(s->n_arrays, 3);
    EXPECT_EQ(s->array_index, 2);
    EXPECT_EQ(s->data_size, 8);
    EXPECT_EQ(s->data_type, "f");
    EXPECT_EQ(s->data_order, ">");
    EXPECT_EQ(s->bitmask, 18446744073709551615ULL);
    EXPECT_EQ(s->scale, 1e-05);
    EXPECT_EQ(s->offset, -3.25);
}

TEST(DecoderSettings, ReadErrorsNameTheProblem) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"[Custom]\nheader_bytes = 0\n", "no section \"Last Used\""},
        {"[Last Used]\nheader_bytes = 0\n", "\"samplerate\": missing"},
        {"[Last Used]\nheader_bytes = x\nsamplerate = 1\nn_arrays = 1\narray_index = 0\n"
         "data_size = 2\ndata_type = u\ndata_order = <\nbitmask = 1\nscale = 1\noffset = 0\n",
         "\"header_bytes\": not an integer: x"},
        {"[Last Used]\nheader_bytes = 0\nsamplerate = 1\nn_arrays = 1\narray_index = 0\n"
         "data_size = 2\ndata_type = u\ndata_order = <\nbitmask = -1\nscale = 1\noffset = 0\n",
         "\"bitmask\": not an unsigned integer: -1"},
    };
    for (const auto& c : cases) {
        auto file = IniFile::from_string(c.text);
        ASSERT_TRUE(file.ok());
        auto s = decoder_settings_from_section(*file, LAST_USED_SECTION);
        ASSERT_FALSE(s.ok()) << c.text;
        EXPECT_NE(s.error().find(c.expected), std::string::npos) << s.error();
    }
    test::TempDir dir;
    EXPECT_TRUE(test::fails_with(read_last_used(dir / "missing.ini"),
                                 "cannot open: No such file or directory"));
}

TEST(DecoderSettings, LayoutChecks) {
    DecoderSettings good;
    good.samplerate = 1000;
    EXPECT_TRUE(check_layout(good).ok());
    struct Case {
        void (*spoil)(DecoderSettings&);
        const char* expected;
    };
    const Case cases[] = {
        {[](DecoderSettings& s) { s.array_index = 1; }, "array_index 1 is outside"},
        {[](DecoderSettings& s) { s.n_arrays = 0; }, "n_arrays"},
        {[](DecoderSettings& s) { s.n_arrays = std::int64_t{1} << 62; }, "n_arrays is too large"},
        {[](DecoderSettings& s) { s.header_bytes = -1; }, "header_bytes"},
        {[](DecoderSettings& s) { s.samplerate = 0; }, "samplerate"},
        {[](DecoderSettings& s) { s.data_size = 3; }, "data_size"},
        {[](DecoderSettings& s) { s.data_type.assign(1, 'x'); }, "data_type"},
        {[](DecoderSettings& s) { s.n_records = -1; }, "n_records"},
    };
    for (const auto& c : cases) {
        DecoderSettings s = good;
        c.spoil(s);
        Status status = check_layout(s);
        ASSERT_FALSE(status.ok()) << c.expected;
        EXPECT_NE(status.message().find(c.expected), std::string::npos) << status.message();
    }
}

// "Last Used" is rewritten in place with the keys in their order and the number forms of the
// file; the other sections stay as they were.
TEST(DecoderSettings, SaveLastUsedKeepsPlaceOrderAndOtherSections) {
    test::TempDir dir;
    std::ofstream(dir / "decoder.ini") << DECODER_FILE;
    DecoderSettings s;
    s.file_type = "Kestrun Binary";
    s.header_bytes = 0;
    s.samplerate = 4166666;
    s.n_arrays = 2;
    s.array_index = 1;
    s.data_size = 2;
    s.data_type = "i";
    s.data_order = "<";
    s.bitmask = 65535;
    s.scale = 0.1;
    s.offset = 1e16;
    ASSERT_TRUE(save_last_used(dir / "decoder.ini", s).ok());
    const std::string text = read_text(dir / "decoder.ini");
    const std::string expected_last_used =
        "[Last Used]\n"
        "file_type = Kestrun Binary\n"
        "header_bytes = 0\n"
        "samplerate = 4166666.0\n"
        "n_arrays = 2\n"
        "array_index = 1\n"
        "data_size = 2\n"
        "data_type = i\n"
        "data_order = <\n"
        "bitmask = 65535\n"
        "scale = 0.1\n"
        "offset = 1e+16\n"
        "\n";
    const auto custom = text.find("[Custom]");
    const auto last_used = text.find(expected_last_used);
    const auto eone = text.find("[eOne dat]\nheader_bytes = 0\nsamplerate = 200000.0\n");
    ASSERT_NE(last_used, std::string::npos) << text;
    EXPECT_LT(custom, last_used);
    EXPECT_LT(last_used, eone);
    EXPECT_NE(eone, std::string::npos);

    // Without a file, one is created holding "Last Used" alone.
    ASSERT_TRUE(save_last_used(dir / "new.ini", s).ok());
    EXPECT_EQ(read_text(dir / "new.ini"), expected_last_used);

    // A bounded layout (an ABF2 data section) adds its record count last and reads it back.
    s.n_records = 250000;
    ASSERT_TRUE(save_last_used(dir / "bounded.ini", s).ok());
    EXPECT_EQ(
        read_text(dir / "bounded.ini"),
        expected_last_used.substr(0, expected_last_used.size() - 1) + "n_records = 250000\n\n");
    auto back = read_last_used(dir / "bounded.ini");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->n_records, 250000);
}

TEST(DecoderSettings, ShippedFileHasTheRequiredSectionsAndValidLayouts) {
    const auto path =
        std::filesystem::path(TESSALINE_STAGE_DIR) / "share/tessaline" / DEFAULT_DECODER_PATH;
    auto file = IniFile::from_file(path);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->sections().front(), LAST_USED_SECTION);
    for (const char* section : {"Last Used", "Custom", "Kestrun Binary", "eOne dat"}) {
        auto s = decoder_settings_from_section(*file, section);
        ASSERT_TRUE(s.ok()) << section << ": " << s.error();
        EXPECT_TRUE(check_layout(*s).ok()) << section;
    }
}

TEST(DecoderForm, ShowsSectionValuesAndTranslatesThemBack) {
    DecoderSettings s;
    s.file_type = "Custom";
    s.header_bytes = 16;
    // The fraction .75 tells cutting from rounding: rounding would show 250001.
    s.samplerate = 250000.75;
    s.n_arrays = 4;
    s.array_index = 3;
    s.data_size = 4;
    s.data_type = "i";
    s.data_order = ">";
    s.bitmask = 4294967295;
    s.scale = 2.5;
    s.offset = -1.0;
    DecoderForm form = decoder_form_from_settings(s);
    EXPECT_EQ(form.samplerate, "250000");  // whole-number part on show
    EXPECT_EQ(form.data_size, "32-bit");
    EXPECT_EQ(form.data_type, "Signed Integers");
    EXPECT_EQ(form.data_order, "Big Endian");
    auto back = accept_decoder_form(form);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->samplerate, 250000.0);  // the text on show is what is saved
    EXPECT_EQ(back->data_size, 4);
    EXPECT_EQ(back->data_type, "i");
    EXPECT_EQ(back->data_order, ">");
    EXPECT_EQ(back->bitmask, 4294967295U);
    EXPECT_EQ(back->array_index, 3);
    EXPECT_EQ(back->offset, -1.0);

    // Only the three labels change here; the number fields keep the text from the first half,
    // including the 32-bit mask.
    form.data_size = "64-bit";
    form.data_type = "Floats";
    form.data_order = "Little Endian";
    back = accept_decoder_form(form);
    EXPECT_EQ(back->data_size, 8);
    EXPECT_EQ(back->data_type, "f");
    EXPECT_EQ(back->data_order, "<");
}

TEST(DecoderForm, EveryNumberFieldIsRequired) {
    const DecoderForm good = decoder_form_from_settings(DecoderSettings{});
    // Walks the fields by pointer to member. Empty and unreadable text must give the same message,
    // and a new copy of the form each round keeps one bad field from hiding another.
    for (std::string DecoderForm::*field :
         {&DecoderForm::header_bytes, &DecoderForm::samplerate, &DecoderForm::n_arrays,
          &DecoderForm::bitmask, &DecoderForm::scale, &DecoderForm::offset}) {
        for (const char* bad : {"", "abc"}) {
            DecoderForm form = good;
            form.*field = bad;
            auto r = accept_decoder_form(form);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "All fields are required");
        }
    }
}

TEST(DecoderForm, FieldHelpers) {
    // Each mask has all bits of its size set, such as 2^16 - 1 = 65535, and is returned as text,
    // ready for the form field.
    EXPECT_EQ(bitmask_for_size_label("16-bit"), "65535");
    EXPECT_EQ(bitmask_for_size_label("32-bit"), "4294967295");
    EXPECT_EQ(bitmask_for_size_label("64-bit"), "18446744073709551615");
    EXPECT_EQ(array_index_choices("3"), (std::vector<std::int64_t>{0, 1, 2}));
    // A count that is empty or unreadable still offers index 0, so the list of choices isn't left
    // empty.
    EXPECT_EQ(array_index_choices(""), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(array_index_choices("x"), (std::vector<std::int64_t>{0}));
    EXPECT_TRUE(bitmask_enabled("Unsigned Integers"));
    EXPECT_FALSE(bitmask_enabled("Signed Integers"));
    EXPECT_FALSE(bitmask_enabled("Floats"));
    // The entry checks accept empty text although accept_decoder_form refuses it in a number
    // field: they judge what may stand in a field during typing, not what may be saved.
    EXPECT_TRUE(is_digits_entry(""));
    EXPECT_TRUE(is_digits_entry("0123"));
    EXPECT_FALSE(is_digits_entry("-1"));
    EXPECT_TRUE(is_decimal_entry("-2.5e3"));
    EXPECT_TRUE(is_decimal_entry(""));
    EXPECT_FALSE(is_decimal_entry("1,5"));
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

TEST(DecoderForm, PresetsAndTheirFileTypes) {
    auto file = IniFile::from_string(DECODER_FILE);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(decoder_preset_names(*file),
              (std::vector<std::string>{"Custom", "Last Used", "eOne dat"}));
    // "Last Used" answers with its file_type key; the other two sections have no such key and
    // answer with their own names.
    EXPECT_EQ(file_type_for_preset(*file, "Last Used"), "Custom");
    EXPECT_EQ(file_type_for_preset(*file, "eOne dat"), "eOne dat");
    EXPECT_EQ(file_type_for_preset(*file, "Custom"), "Custom");
}

}  // namespace
}  // namespace tessaline
