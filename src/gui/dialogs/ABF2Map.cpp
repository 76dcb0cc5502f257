#include "gui/dialogs/ABF2Map.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <stdexcept>

#include "core/common/TraceScope.h"
#include "core/raw/ABF2Header.h"
#include "core/raw/ABF2Import.h"
#include "core/raw/DecoderForm.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/RawMessages.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

ABF2Map::ABF2Map(QWidget* parent, UserPrompts& prompts, const std::filesystem::path& file,
                 std::filesystem::path settings_path)
    : QDialog(parent), prompts_(prompts), settings_path_(std::move(settings_path)) {
    TESSALINE_TRACE("ABF2Map.__init__");
    Result<ABF2Header> header = ABF2Header::read(file);
    if (!header) throw std::runtime_error(file.string() + ": " + header.error());
    if (!header->is_supported()) {
        prompts_.error(std::string(raw_messages::UNSUPPORTED_FILETYPE_TITLE),
                       abf2_refusal_text(*header));
        cancel_flag_ = true;
        return;
    }
    header_ = std::make_unique<ABF2Header>(header.take());
    if (header_->get_num_channels() == 0)
        throw std::runtime_error(file.string() + ": the header lists no channel");
    supported_ = true;
    layout();
}

// Defined here because the class definition sees ABF2Header only as a forward declaration, and
// unique_ptr needs the complete type to delete it.
ABF2Map::~ABF2Map() = default;

void ABF2Map::layout() {
    setWindowTitle("ABF File Decoder");
    auto* grid = new QGridLayout(this);
    channel_ = new QComboBox(this);
    for (const std::string& name : header_->get_channels())
        channel_->addItem(QString::fromStdString(name));
    units_ = new QLabel(this);
    grid->addWidget(new QLabel("Channel", this), 0, 0);
    grid->addWidget(channel_, 0, 1);
    grid->addWidget(new QLabel("Channel Units:", this), 1, 0);
    grid->addWidget(units_, 1, 1);

    const std::optional<std::size_t> guess = guess_current_channel(*header_);
    channel_->setCurrentIndex(static_cast<int>(guess.value_or(0)));
    int row = 2;
    if (!guess) {
        warning_ = new QLabel(
            QString::fromUtf8(raw_messages::NO_CURRENT_CHANNEL_TEXT.data(),
                              static_cast<int>(raw_messages::NO_CURRENT_CHANNEL_TEXT.size())),
            this);
        grid->addWidget(warning_, row++, 0, 1, 2);
        manual_scale_ = new QLineEdit("1.0", this);
        manual_offset_ = new QLineEdit("1.0", this);
        manual_scale_->setValidator(check_validator(&is_decimal_entry, manual_scale_));
        manual_offset_->setValidator(check_validator(&is_decimal_entry, manual_offset_));
        grid->addWidget(new QLabel("Manual Scale", this), row, 0);
        grid->addWidget(manual_scale_, row++, 1);
        grid->addWidget(new QLabel("Manual Offset", this), row, 0);
        grid->addWidget(manual_offset_, row++, 1);
    }
    accept_button_ = new QPushButton("Accept", this);
    cancel_button_ = new QPushButton("Cancel", this);
    accept_button_->setAutoDefault(false);
    cancel_button_->setAutoDefault(false);
    grid->addWidget(accept_button_, row, 0);
    grid->addWidget(cancel_button_, row, 1);
    show_units();

    connect(channel_, &QComboBox::currentIndexChanged, this,
            guarded("ABF2Map.show_units", [this] { show_units(); }));
    connect(accept_button_, &QPushButton::clicked, this,
            guarded("ABF2Map.save_and_exit", [this] { save_and_exit(); }));
    connect(cancel_button_, &QPushButton::clicked, this,
            guarded("ABF2Map.cancel", [this] { cancel(); }));
}

void ABF2Map::show_units() {
    // currentIndex() is -1 when nothing is selected, which would become a huge std::size_t; it is
    // raised to 0.
    const int index = std::max(0, channel_->currentIndex());
    units_->setText(
        QString::fromStdString(header_->get_channel_units(static_cast<std::size_t>(index))));
}

void ABF2Map::save_and_exit() {
    TESSALINE_TRACE("ABF2Map.save_and_exit");
    std::optional<ManualScaling> manual;
    if (manual_scale_ != nullptr) {
        // An empty or non-numeric manual entry blocks "Accept" as the binary dialog's fields do.
        Result<ManualScaling> parsed = parse_manual_scaling(manual_scale_->text().toStdString(),
                                                            manual_offset_->text().toStdString());
        if (!parsed) {
            prompts_.error(std::string(raw_messages::INPUT_ERROR_TITLE), parsed.error());
            return;
        }
        manual = *parsed;
    }
    const auto channel = static_cast<std::size_t>(std::max(0, channel_->currentIndex()));
    const DecoderSettings layout = abf2_layout(*header_, channel, manual);
    // Saving comes before the result is set, so after a failed write the dialog stays open,
    // file_type_ stays absent and "Accept" can be pressed again.
    if (const Status saved = save_last_used(settings_path_, layout); !saved) {
        prompts_.error("File System Error", settings_path_.string() + ": " + saved.message());
        return;
    }
    file_type_ = "abf2";
    cancel_flag_ = false;
    accept();
}

void ABF2Map::cancel() {
    cancel_flag_ = true;
    reject();
}

}  // namespace tessaline
