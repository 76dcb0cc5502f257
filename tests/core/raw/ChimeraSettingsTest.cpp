#include <gtest/gtest.h>
#include <matio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "core/raw/ChimeraSettings.h"
#include "core/raw/MatTestFiles.h"
#include "core/raw/RawTestFiles.h"

namespace tessaline {
namespace {

TEST(ChimeraSettings, ReadsVariablesInFileOrderAfterTheDescriptiveEntries) {
    test::TempDir dir;
    test::ChimeraFixture fixture;
    // The helper returns the .log path; the .mat path is derived from it, so this also ties the
    // two names together.
    const auto log = test::write_chimera_pair(dir.path(), "run_20240101_120000", {1, 2}, fixture);
    EXPECT_EQ(chimera_mat_path(log), dir / "run_20240101_120000.mat");
    auto settings = ChimeraSettings::read(chimera_mat_path(log));
    ASSERT_TRUE(settings.ok()) << settings.error();
    std::vector<std::string> names;
    for (const auto& e : settings->entries()) names.push_back(e.name);
    // Comparing whole vectors pins both the order and the absence of extra entries: three
    // descriptive ones first, then the seven variables as they lie in the file.
    EXPECT_EQ(names,
              (std::vector<std::string>{"__header__", "__version__", "__globals__", "ADCSAMPLERATE",
                                        "SETUP_TIAgain", "SETUP_preADCgain", "SETUP_pAoffset",
                                        "SETUP_mVoffset", "SETUP_ADCVREF", "SETUP_ADCBITS"}));
    EXPECT_EQ(settings->samplerate().value(), 4166666.0);  // rounded down
    EXPECT_EQ(settings->scalar("SETUP_mVoffset"), -1.5);

    const std::string text = settings->settings_text();
    // One search over several consecutive lines checks their order as well as the number format:
    // whole values keep ".0", and the rate keeps its fraction here although samplerate() drops it.
    EXPECT_NE(text.find("__version__=1.0\n__globals__=[]\nADCSAMPLERATE=4166666.67\n"
                        "SETUP_TIAgain=100000000.0\n"),
              std::string::npos)
        << text;
    // The newlines at both ends make this match a complete line, not the tail of a longer name or
    // the start of a longer number.
    EXPECT_NE(text.find("\nSETUP_ADCBITS=14.0\n"), std::string::npos);
    // Searching backwards from position 0 can only match at the start, so this means "begins
    // with".
    EXPECT_EQ(text.rfind("__header__=MATLAB", 0), 0U) << text;
}

TEST(ChimeraSettings, PathsChangeOnlyTheExtension) {
    // The directory name has a dot too, so cutting at the first dot of the path would give the
    // wrong result.
    const std::filesystem::path log = "/data/my.logs/run.log";
    EXPECT_EQ(chimera_mat_path(log), "/data/my.logs/run.mat");
    EXPECT_EQ(chimera_settings_path(log), "/data/my.logs/run.settings");
    // A file of another extension never maps onto itself.
    EXPECT_EQ(chimera_settings_path("/data/run.dat"), "/data/run.settings");
}

TEST(ChimeraSettings, FourteenBitMaskAndZeroGivesVref) {
    test::ChimeraFixture fixture;
    fixture.pa_offset = 1e-12;
    test::TempDir dir;
    const auto log = test::write_chimera_pair(dir.path(), "a", {}, fixture);
    auto settings = ChimeraSettings::read(chimera_mat_path(log));
    ASSERT_TRUE(settings.ok());
    auto scaling = settings->scaling();
    ASSERT_TRUE(scaling.ok()) << scaling.error();
    // With 14 of 16 bits in use the two lowest are cleared: 65535 - 3 = 65532.
    EXPECT_EQ(scaling->mask, 65532);

    // Raw 0 gives v = ADCVREF; raw 3 masks to 0; 65535 masks to 65532.
    std::vector<std::uint8_t> bytes;
    // The loop variable's type sets the width: the list holds ints, but two bytes must be appended
    // for a sample.
    for (std::uint16_t r : {0, 3, 4, 65535, 32768}) test::append_value(bytes, r);
    std::vector<double> out(5);
    convert_chimera_samples(reinterpret_cast<const std::byte*>(bytes.data()), 5, *scaling,
                            out.data());
    // Current is voltage over total gain, plus the offset, times 1e12 for pA: -2.5 / 9.952e8 is
    // about -2512.06 pA, and the 1e-12 offset adds 1, giving about -2511.06.
    const double at_vref = (-2.5 / (100e6 * 9.952) + 1e-12) * 1e12;
    EXPECT_DOUBLE_EQ(out[0], at_vref);
    EXPECT_DOUBLE_EQ(out[1], at_vref);
    EXPECT_DOUBLE_EQ(out[2], test::chimera_expected_pA(4, fixture));
    EXPECT_DOUBLE_EQ(out[3], test::chimera_expected_pA(65532, fixture));
    EXPECT_DOUBLE_EQ(out[4], 1.0);  // mid-scale: v = 0, only the offset is left
}

TEST(ChimeraSettings, MissingOrBadVariablesAreNamed) {
    test::TempDir dir;
    // Two variables are enough for the sample rate but not for the scaling, so the same settings
    // object must answer one query and refuse the other.
    test::write_mat(dir / "partial.mat", {{"ADCSAMPLERATE", 1e6}, {"SETUP_TIAgain", 1e8}});
    auto partial = ChimeraSettings::read(dir / "partial.mat");
    ASSERT_TRUE(partial.ok());
    EXPECT_TRUE(partial->samplerate().ok());
    auto scaling = partial->scaling();
    ASSERT_FALSE(scaling.ok());
    EXPECT_NE(scaling.error().find("SETUP_preADCgain"), std::string::npos);

    test::write_mat(dir / "norate.mat", {{"SETUP_TIAgain", 1e8}});
    auto norate = ChimeraSettings::read(dir / "norate.mat");
    ASSERT_TRUE(norate.ok());
    EXPECT_NE(norate->samplerate().error().find("ADCSAMPLERATE"), std::string::npos);

    // 17 bits cannot fit a 16-bit sample. SETUP_mVoffset is absent as well, yet the error has to
    // name SETUP_ADCBITS, so its absence must not be what stops the scaling.
    test::write_mat(dir / "bits.mat", {{"SETUP_TIAgain", 1},
                                       {"SETUP_preADCgain", 1},
                                       {"SETUP_pAoffset", 0},
                                       {"SETUP_ADCVREF", 1},
                                       {"SETUP_ADCBITS", 17}});
    auto bits = ChimeraSettings::read(dir / "bits.mat");
    ASSERT_TRUE(bits.ok());
    EXPECT_NE(bits->scaling().error().find("SETUP_ADCBITS"), std::string::npos);

    // Not a MAT-file at all, and a truncated one.
    test::write_bytes(dir / "junk.mat", {'n', 'o', 't', ' ', 'm', 'a', 't'});
    EXPECT_FALSE(ChimeraSettings::read(dir / "junk.mat").ok());
    std::ifstream in(dir / "partial.mat", std::ios::binary);
    // 140 bytes keep the 128-byte file header and only 12 bytes of what follows, so the cut falls
    // inside the first variable.
    std::vector<std::uint8_t> head(140);
    in.read(reinterpret_cast<char*>(head.data()), 140);
    test::write_bytes(dir / "cut.mat", head);
    auto cut = ChimeraSettings::read(dir / "cut.mat");
    // Either outcome is accepted: read may refuse the file, or succeed without a usable rate. What
    // must not happen is a rate taken from the cut variable.
    if (cut.ok()) {
        EXPECT_FALSE(cut->samplerate().ok());
    }
}

// A 200-byte file whose only variable declares a 20000 x 20000 double array: refused from its
// header, before anything is allocated for the data.
TEST(ChimeraSettings, VariableLargerThanTheFileCanHoldIsRefused) {
    // Filling with spaces first pads the descriptive text; the version and byte-order marker then
    // overwrite the last four bytes of the header.
    std::vector<std::uint8_t> bytes(128, ' ');
    const std::string text = "MATLAB 5.0 MAT-file";
    std::copy(text.begin(), text.end(), bytes.begin());
    bytes[124] = 0x00;  // version 0x0100, little-endian marker "IM"
    bytes[125] = 0x01;
    bytes[126] = 'I';
    bytes[127] = 'M';
    // Appends the low byte first to agree with the "IM" marker: 20000 is 0x4E20 and goes out as 20
    // 4E 00 00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(14);  // miMATRIX
    u32(64);
    u32(6);  // array flags: miUINT32, 8 bytes, class double
    u32(8);
    u32(6);
    u32(0);
    u32(5);  // dims: miINT32, 20000 x 20000
    u32(8);
    u32(20000);
    u32(20000);
    // The one-byte name is padded to eight bytes, because the next element has to start on an
    // 8-byte boundary.
    u32(1);  // name "x"
    u32(1);
    u32('x');
    u32(0);
    u32(9);  // real part: miDOUBLE, 3.2 GB declared, 16 bytes present
    // 20000 x 20000 x 8 bytes = 3,200,000,000, so the declared size agrees with the dimensions and
    // only the length of the file contradicts it. The value fits 32 bits only when unsigned.
    u32(3200000000u);
    for (int i = 0; i < 16; ++i) bytes.push_back(0);
    test::TempDir dir;
    test::write_bytes(dir / "huge.mat", bytes);
    auto huge = ChimeraSettings::read(dir / "huge.mat");
    ASSERT_FALSE(huge.ok());
    EXPECT_NE(huge.error().find("variable \"x\" declares more data than the file can hold"),
              std::string::npos)
        << huge.error();
}

// A tiny file whose dimensions field declares about a billion dimensions: matio would allocate
// 8 GB for them while reading the variable's header. The file is refused before matio sees it.
// Readers differ on which of two same-named variables counts, so the views and the run could
// scale the recording differently: the one reader both go through refuses the file.
TEST(ChimeraSettings, AVariableStoredTwiceIsRefused) {
    namespace mat = test::mat;
    test::TempDir dir;
    const auto bytes =
        mat::file({mat::scalar("ADCSAMPLERATE", 4166666.0), mat::scalar("SETUP_TIAgain", 1e8),
                   mat::scalar("SETUP_TIAgain", 1e9)});
    test::write_bytes(dir / "twice.mat", bytes);
    auto read = ChimeraSettings::read(dir / "twice.mat");
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("\"SETUP_TIAgain\" is stored twice"), std::string::npos)
        << read.error();
}

// A tiny file whose dimensions field declares about a billion dimensions: matio would allocate
// 8 GB for them while reading the variable's header. The file is refused before matio sees it.
TEST(ChimeraSettings, HugeDimensionCountIsRefusedBeforeReading) {
    namespace mat = test::mat;
    test::TempDir dir;
    // The same damaged variable is tried bare and compressed, since its fields can be checked in
    // the second case only after inflating them.
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const mat::Bytes hostile = mat::huge_dimension_count("SETUP_ADCBITS");
        test::write_bytes(dir / "hostile.mat",
                          mat::file({mat::scalar("ADCSAMPLERATE", 1e6),
                                     compressed ? mat::compressed(hostile) : hostile}));
        auto read = ChimeraSettings::read(dir / "hostile.mat");
        ASSERT_FALSE(read.ok());
        // The offset is the 128-byte header plus the length of the first variable; only that
        // length is used, so the value 0 may stand in for 1e6. The size 4294967288 is 2^32 - 8: as
        // 4-byte dimensions that is 1,073,741,822 of them.
        EXPECT_EQ(read.error(), (dir / "hostile.mat").string() + ": variable 2 (at byte " +
                                    std::to_string(128 + mat::scalar("ADCSAMPLERATE", 0).size()) +
                                    ") has an element of 4294967288 bytes that runs past the end "
                                    "of its variable; the file is damaged");
    }
}

// Files as matio writes them, compressed, with text, structs, cells and an empty array, and one
// written big-endian: the structural check lets every one through to the reader. (matio declares
// text inside compressed structs and cells 8 bytes too long; it reads its own files only where
// nothing follows the text, so the text comes last here.)
TEST(ChimeraSettings, ReadsCompressedStructsCellsTextAndBigEndianFiles) {
    test::TempDir dir;
    const auto path = dir / "rich.mat";
    {
        mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
        ASSERT_NE(file, nullptr);
        std::size_t one[2] = {1, 1};
        double rate = 250000.0;
        const char* field_names[] = {"gain", "label"};
        std::size_t text_dims[2] = {1, 5};
        char text[] = "hello";
        matvar_t* setup = Mat_VarCreateStruct("SETUP", 2, one, field_names, 2);
        // The struct takes over the variables set into it, so freeing the struct later frees them
        // too. Mat_VarCreate with option 0 copies its data, which is why rate and text can be used
        // several times.
        Mat_VarSetStructFieldByName(
            setup, "gain", 0, Mat_VarCreate("gain", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &rate, 0));
        Mat_VarSetStructFieldByName(
            setup, "label", 0,
            Mat_VarCreate("label", MAT_C_CHAR, MAT_T_UINT8, 2, text_dims, text, 0));
        std::size_t cell_dims[2] = {1, 2};
        std::size_t empty_dims[2] = {0, 0};
        // Null data gives a cell array with two vacant slots, filled by index below. Its elements
        // carry no names, hence the null names.
        matvar_t* cell = Mat_VarCreate("notes", MAT_C_CELL, MAT_T_CELL, 2, cell_dims, nullptr, 0);
        Mat_VarSetCell(
            cell, 0, Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, empty_dims, nullptr, 0));
        Mat_VarSetCell(cell, 1,
                       Mat_VarCreate(nullptr, MAT_C_CHAR, MAT_T_UINT8, 2, text_dims, text, 0));
        matvar_t* scalar =
            Mat_VarCreate("ADCSAMPLERATE", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &rate, 0);
        matvar_t* name = Mat_VarCreate("name", MAT_C_CHAR, MAT_T_UINT8, 2, text_dims, text, 0);
        for (matvar_t* var : {setup, cell, scalar, name}) {
            ASSERT_EQ(Mat_VarWrite(file, var, MAT_COMPRESSION_ZLIB), 0);
            Mat_VarFree(var);
        }
        // The file must be closed before it is read again, so that what was written is complete on
        // disk.
        Mat_Close(file);
    }
    auto read = ChimeraSettings::read(path);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->samplerate().value(), 250000.0);
    // Asserted, not just expected, because the next line dereferences the pointer.
    ASSERT_NE(read->find("name"), nullptr);
    EXPECT_EQ(read->find("name")->text, "hello");
    EXPECT_NE(read->find("SETUP"), nullptr);
    EXPECT_NE(read->find("notes"), nullptr);

    test::write_bytes(dir / "big.mat", test::mat::big_endian_scalar_file("ADCSAMPLERATE", 1e6));
    auto big = ChimeraSettings::read(dir / "big.mat");
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_EQ(big->samplerate().value(), 1e6);
}

}  // namespace
}  // namespace tessaline
