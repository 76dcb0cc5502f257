// The decoder dialogs on their own and through File > "Load Timeseries": presets and field
// states, entry checks, the array list, the bit mask rules, "All fields are required", Cancel and
// the title bar; the ABF2 channel guess, units, manual rows and refusal; binary file sets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/common/IniFile.h"
#include "core/detection/RecordingSimulator.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/RawTestFiles.h"
#include "gui/dialogs/ABF2Map.h"
#include "gui/dialogs/BinaryMap.h"
#include "gui/support/AnalysisFixture.h"
#include "gui/tabs/RawDataTab.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using Kind = ScriptedUserPrompts::Kind;

class DecoderDialogsTest : public test::AnalysisAppTest {
  protected:
    DecoderDialogsTest() {
        tab = app->raw_data_tab;
        fs::create_directories(folder("configs"));
        fs::copy_file(fs::path(TESSALINE_RUNTIME_DIR) / "configs" / "binary_decoder.ini", decoder(),
                      fs::copy_options::overwrite_existing);
    }
    fs::path decoder() const { return folder("configs") / "binary_decoder.ini"; }
    static void choose(QComboBox* box, const QString& text) {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    static void leave(QWidget* widget) {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(widget, &out);
    }
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    std::vector<std::string> titles() const { return prompts.failure_titles(); }

    RawDataTab* tab = nullptr;
};

TEST_F(DecoderDialogsTest, BinaryMapOpensOnLastUsedWithItsFieldsOff) {
    BinaryMap dialog(nullptr, prompts, decoder());
    EXPECT_EQ(dialog.windowTitle(), "Binary File Decoder");
    EXPECT_EQ(items(dialog.preset_chooser()),
              (QStringList{"Last Used", "Custom", "Kestrun Binary", "eOne dat"}));
    EXPECT_EQ(dialog.preset_chooser()->currentText(), "Last Used");
    EXPECT_EQ(dialog.samplerate_entry()->text(), "250000");
    EXPECT_EQ(dialog.size_chooser()->currentText(), "16-bit");
    EXPECT_EQ(items(dialog.array_chooser()), QStringList{"0"});
    for (QWidget* field : std::initializer_list<QWidget*>{
             dialog.header_entry(), dialog.samplerate_entry(), dialog.n_arrays_entry(),
             dialog.array_chooser(), dialog.size_chooser(), dialog.type_chooser(),
             dialog.order_chooser(), dialog.bitmask_entry(), dialog.scale_entry(),
             dialog.offset_entry()})
        EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(dialog.accept_button()->isEnabled());

    // "Custom" keeps the values on show and turns the fields on.
    choose(dialog.preset_chooser(), "Custom");
    EXPECT_TRUE(dialog.header_entry()->isEnabled());
    EXPECT_EQ(dialog.samplerate_entry()->text(), "250000");
    EXPECT_TRUE(dialog.bitmask_entry()->isEnabled());  // unsigned integers

    // A preset fills the fields and turns them off again.
    choose(dialog.preset_chooser(), "Kestrun Binary");
    EXPECT_EQ(dialog.size_chooser()->currentText(), "64-bit");
    EXPECT_EQ(dialog.type_chooser()->currentText(), "Floats");
    EXPECT_EQ(items(dialog.array_chooser()), (QStringList{"0", "1"}));
    EXPECT_FALSE(dialog.scale_entry()->isEnabled());
}

TEST_F(DecoderDialogsTest, BinaryMapFieldRulesAndEntryChecks) {
    BinaryMap dialog(nullptr, prompts, decoder());
    choose(dialog.preset_chooser(), "Custom");

    choose(dialog.size_chooser(), "32-bit");
    EXPECT_EQ(dialog.bitmask_entry()->text(), "4294967295");
    choose(dialog.size_chooser(), "16-bit");
    EXPECT_EQ(dialog.bitmask_entry()->text(), "65535");
    choose(dialog.type_chooser(), "Signed Integers");
    EXPECT_FALSE(dialog.bitmask_entry()->isEnabled());
    choose(dialog.type_chooser(), "Unsigned Integers");
    EXPECT_TRUE(dialog.bitmask_entry()->isEnabled());

    // Leaving "Number of Arrays" at 3 offers 0, 1 and 2.
    dialog.n_arrays_entry()->clear();
    QTest::keyClicks(dialog.n_arrays_entry(), "3x");  // digits only: the x is refused
    EXPECT_EQ(dialog.n_arrays_entry()->text(), "3");
    leave(dialog.n_arrays_entry());
    EXPECT_EQ(items(dialog.array_chooser()), (QStringList{"0", "1", "2"}));
    // A lone "-" is no decimal.
    dialog.offset_entry()->clear();
    QTest::keyClicks(dialog.offset_entry(), "-");
    EXPECT_EQ(dialog.offset_entry()->text(), "");
}

TEST_F(DecoderDialogsTest, BinaryMapAcceptSavesLastUsedOrRefusesEmptyFields) {
    const std::string before = test::read_text(decoder());
    {
        BinaryMap dialog(nullptr, prompts, decoder());
        choose(dialog.preset_chooser(), "Custom");
        dialog.offset_entry()->clear();
        dialog.accept_button()->click();
        EXPECT_EQ(titles(), std::vector<std::string>{"Input Error"});
        EXPECT_EQ(prompts.last()->text, "All fields are required");
        EXPECT_EQ(test::read_text(decoder()), before);
        EXPECT_FALSE(dialog.cancel_flag().has_value());  // still open

        dialog.offset_entry()->setText("-2.5");
        dialog.samplerate_entry()->setText("250000.5");
        choose(dialog.array_chooser(), "0");
        dialog.accept_button()->click();
        EXPECT_EQ(dialog.cancel_flag(), false);
        EXPECT_EQ(dialog.file_type(), "Custom");
    }
    const Result<DecoderSettings> saved = read_last_used(decoder());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->samplerate, 250000.5);
    EXPECT_EQ(saved->offset, -2.5);
    EXPECT_EQ(saved->file_type, "Custom");
    // The other presets are written back as they were.
    EXPECT_NE(
        test::read_text(decoder()).find("[eOne dat]\nheader_bytes = 0\nsamplerate = 200000.0"),
        std::string::npos);
    // Reopened, "Last Used" shows the rate by its whole number.
    BinaryMap again(nullptr, prompts, decoder());
    choose(again.preset_chooser(), "Last Used");
    EXPECT_EQ(again.samplerate_entry()->text(), "250000");
}

TEST_F(DecoderDialogsTest, BinaryMapCancelAndTitleBarCloseWriteNothing) {
    const std::string before = test::read_text(decoder());
    BinaryMap cancelled(nullptr, prompts, decoder());
    cancelled.cancel_button()->click();
    EXPECT_EQ(cancelled.cancel_flag(), true);
    EXPECT_FALSE(cancelled.file_type());
    BinaryMap closed(nullptr, prompts, decoder());
    closed.show();
    closed.close();
    EXPECT_FALSE(closed.cancel_flag().has_value());
    EXPECT_FALSE(closed.file_type());
    EXPECT_EQ(test::read_text(decoder()), before);

    // A missing settings file stops the dialog before it opens.
    EXPECT_THROW(BinaryMap(nullptr, prompts, folder("none.ini")), std::runtime_error);
}

// A simulated two-file Kestrun binary recording in folder rec, its presets as the decoder file.
std::vector<fs::path> simulate_kestrun(const fs::path& rec, const fs::path& decoder_file) {
    SimulationParams params;
    params.seconds = 0.2;
    params.files = 2;
    params.events_per_s = 0.0;
    Result<SimulationOutput> out = simulate_recording(params, rec);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    fs::copy_file(out->decoder_ini, decoder_file, fs::copy_options::overwrite_existing);
    return out->files;
}

TEST_F(DecoderDialogsTest, LoadBinaryBuildsTheSetTheDialogNames) {
    const std::vector<fs::path> files = simulate_kestrun(folder("rec"), decoder());
    ASSERT_EQ(files.size(), 2u);
    tab->set_dialog_driver([](QDialog& dialog) {
        auto& map = static_cast<BinaryMap&>(dialog);
        EXPECT_EQ(map.file_type(), std::nullopt);
        map.accept_button()->click();  // "Last Used" says "Kestrun Binary"
    });
    prompts.path_answers.push_back(files.back().string());
    app->load_arbitrary_binary_data();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    EXPECT_TRUE(titles().empty());
    EXPECT_EQ(tab->sorted_files(), files);
    EXPECT_EQ(app->default_folder_for("binary_folder"), folder("rec").string());
    EXPECT_EQ(app->data_loaded, "binary");

    // A name without "Hz.bin": the warning, and that file alone.
    const fs::path odd = folder("rec") / "simul_odd.bin";
    fs::copy_file(files.front(), odd);
    prompts.path_answers.push_back(odd.string());
    app->load_arbitrary_binary_data();
    EXPECT_EQ(titles(), std::vector<std::string>{"Filename Warning"});
    EXPECT_EQ(tab->sorted_files(), std::vector<fs::path>{odd});

    // Cancel keeps the recording without a word.
    prompts.records.clear();
    tab->set_dialog_driver(
        [](QDialog& dialog) { static_cast<BinaryMap&>(dialog).cancel_button()->click(); });
    prompts.path_answers.push_back(files.front().string());
    app->load_arbitrary_binary_data();
    EXPECT_TRUE(prompts.records.size() == 1 && prompts.records[0].kind == Kind::OpenFile);
    EXPECT_EQ(tab->sorted_files(), std::vector<fs::path>{odd});

    // Closed by its title bar: the picked file alone with the layout last saved.
    tab->set_dialog_driver([](QDialog& dialog) {
        dialog.show();
        dialog.close();
    });
    prompts.path_answers.push_back(files.front().string());
    app->load_arbitrary_binary_data();
    EXPECT_EQ(tab->sorted_files(), std::vector<fs::path>{files.front()});
}

test::Abf2Channel channel(const char* name, const char* units, float scale = 0.01f) {
    test::Abf2Channel c;
    c.name = name;
    c.units = units;
    c.instrument_scale = scale;
    return c;
}

fs::path write_abf(const fs::path& path, std::vector<test::Abf2Channel> channels,
                   const std::string& signature = "ABF2") {
    test::Abf2Fixture fixture;
    fixture.signature = signature;
    fixture.channels = std::move(channels);
    // 1000 samples per channel of a small ramp, interleaved 16-bit integers.
    for (int k = 0; k < 1000; ++k)
        for (std::size_t c = 0; c < fixture.channels.size(); ++c)
            test::append_value(fixture.data, static_cast<std::int16_t>(k % 100 + 100 * c));
    test::write_bytes(path, test::build_abf2(fixture));
    return path;
}

TEST_F(DecoderDialogsTest, Abf2MapGuessesTheCurrentChannel) {
    const struct {
        const char* name;
        std::vector<test::Abf2Channel> channels;
        int guess;
        const char* units;
    } table[] = {
        {"pA beats mV", {channel("Vm", "mV"), channel("Im", "pA")}, 1, "pA"},
        {"a later unit wins", {channel("I1", "nA"), channel("I2", "pA")}, 0, "nA"},
        {"micro sign",
         {channel("Vm", "mV"), channel("Iu",
                                       "\xB5"
                                       "A")},
         1,
         "uA"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ABF2Map dialog(nullptr, prompts, write_abf(folder("a.abf"), row.channels), decoder());
        ASSERT_TRUE(dialog.supported());
        EXPECT_EQ(dialog.windowTitle(), "ABF File Decoder");
        EXPECT_EQ(dialog.channel_chooser()->currentIndex(), row.guess);
        EXPECT_EQ(dialog.units_label()->text(), row.units);
        EXPECT_EQ(dialog.warning_label(), nullptr);
        dialog.channel_chooser()->setCurrentIndex(1 - row.guess);
        EXPECT_EQ(dialog.units_label()->text().toStdString(),
                  row.channels[static_cast<std::size_t>(1 - row.guess)].units ==
                          "\xB5"
                          "A"
                      ? "uA"
                      : row.channels[static_cast<std::size_t>(1 - row.guess)].units);
    }
    // "nA" channel: its scale factor times 1000.
    ABF2Map dialog(nullptr, prompts, write_abf(folder("a.abf"), table[1].channels), decoder());
    dialog.accept_button()->click();
    EXPECT_EQ(dialog.file_type(), "abf2");
    const Result<DecoderSettings> saved = read_last_used(decoder());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->file_type, "abf2");
    EXPECT_EQ(saved->n_arrays, 2);
    EXPECT_EQ(saved->array_index, 0);
    EXPECT_EQ(saved->offset, 0.0);
    // 1 / 0.01 x range 10 / resolution 32768, x 1000 for nA.
    EXPECT_NEAR(saved->scale, 1.0 / 0.01f * 10.0 / 32768.0 * 1000.0, 1e-9);
}

TEST_F(DecoderDialogsTest, Abf2MapManualRowsAndRefusal) {
    ABF2Map voltage(nullptr, prompts, write_abf(folder("v.abf"), {channel("Vm", "mV")}), decoder());
    ASSERT_NE(voltage.warning_label(), nullptr);
    EXPECT_EQ(voltage.warning_label()->text(), "No current channel, rescale manually to pA");
    EXPECT_EQ(voltage.manual_scale_entry()->text(), "1.0");
    EXPECT_EQ(voltage.manual_offset_entry()->text(), "1.0");
    voltage.manual_scale_entry()->clear();
    voltage.accept_button()->click();
    EXPECT_EQ(titles(), std::vector<std::string>{"Input Error"});
    voltage.manual_scale_entry()->setText("2.0");
    voltage.accept_button()->click();
    const Result<DecoderSettings> saved = read_last_used(decoder());
    ASSERT_TRUE(saved);
    EXPECT_NEAR(saved->scale, 2.0 * (1.0 / 0.01f * 10.0 / 32768.0), 1e-9);
    EXPECT_EQ(saved->offset, 1.0);

    // Not ABF2: refused before any section is read, and counted as cancelled.
    prompts.records.clear();
    ABF2Map refused(nullptr, prompts, write_abf(folder("old.abf"), {channel("I", "pA")}, "ABF "),
                    decoder());
    EXPECT_FALSE(refused.supported());
    EXPECT_EQ(refused.cancel_flag(), true);
    EXPECT_EQ(titles(), std::vector<std::string>{"Unsupported Filetype"});
    EXPECT_EQ(prompts.last()->text,
              "ABF1 files are not supported. Contact Kestrun for more information");
    // Not ABF at all: refused the same way, without a word of ABF1.
    prompts.records.clear();
    ABF2Map other(nullptr, prompts, write_abf(folder("notes.abf"), {channel("I", "pA")}, "RIFF"),
                  decoder());
    EXPECT_FALSE(other.supported());
    EXPECT_EQ(titles(), std::vector<std::string>{"Unsupported Filetype"});
    EXPECT_EQ(prompts.last()->text,
              "This is not an ABF file: it does not start with an ABF signature");
}

TEST_F(DecoderDialogsTest, LoadAbf2ReadsTheChosenChannelAsBinary) {
    fs::create_directories(folder("abf"));
    const fs::path file =
        write_abf(folder("abf") / "cell.abf", {channel("Vm", "mV"), channel("Im", "pA")});
    tab->set_dialog_driver(
        [](QDialog& dialog) { static_cast<ABF2Map&>(dialog).accept_button()->click(); });
    tab->end_entry()->setText("0.002");
    prompts.path_answers.push_back(file.string());
    app->load_abf_data();
    ASSERT_TRUE(failures.empty()) << failures.front().message;
    EXPECT_TRUE(titles().empty()) << titles().front();
    EXPECT_EQ(app->data_loaded, "binary");
    EXPECT_EQ(prompts.records.front().text, ".");  // the start folder before any load
    EXPECT_EQ(app->default_folder_for("binary_folder"), folder("abf").string());
    ASSERT_TRUE(tab->timeseries_data());
    ASSERT_EQ(tab->timeseries_data()->size(), 500u);  // 2 ms at 250 kHz
    // Channel 1 holds 100 + k % 100 counts, scaled by the channel's factor.
    const double factor = 1.0 / 0.01f * 10.0 / 32768.0;
    EXPECT_NEAR((*tab->timeseries_data())[5], 105 * factor, 1e-9);
}

}  // namespace
}  // namespace tessaline
