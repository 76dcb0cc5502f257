#include "gui/dialogs/BinaryMap.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "core/common/TraceScope.h"
#include "core/raw/DecoderForm.h"
#include "core/raw/DecoderSettings.h"
#include "core/raw/RawMessages.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

namespace {

// Passes the length explicitly because a string_view need not end in a null character.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Selects the item with exactly this text. When the box does not list it, the current selection
// stays and nothing is reported.
void choose(QComboBox* box, const std::string& text) {
    const int index = box->findText(QString::fromStdString(text));
    if (index >= 0) box->setCurrentIndex(index);
}

}  // namespace

// A throw from here or from layout() means the dialog is not constructed, so the form is never
// shown without loaded settings.
BinaryMap::BinaryMap(QWidget* parent, UserPrompts& prompts, std::filesystem::path settings_path)
    : QDialog(parent), prompts_(prompts), path_(std::move(settings_path)) {
    TESSALINE_TRACE("BinaryMap.read_config");
    Result<IniFile> file = IniFile::from_file(path_);
    if (!file) throw std::runtime_error(path_.string() + ": " + file.error());
    file_ = file.take();
    if (!file_.has_section(std::string(LAST_USED_SECTION)))
        throw std::runtime_error(path_.string() + ": no section \"Last Used\"");
    // A section without this key gives an empty file type, which is kept until a preset is chosen.
    file_type_ = file_.get(std::string(LAST_USED_SECTION), "file_type").value_or("");
    layout();
}

void BinaryMap::layout() {
    setWindowTitle("Binary File Decoder");
    auto* grid = new QGridLayout(this);
    preset_ = new QComboBox(this);
    for (const std::string& name : decoder_preset_names(file_)) preset_->addItem(q(name));
    header_ = new QLineEdit(this);
    samplerate_ = new QLineEdit(this);
    n_arrays_ = new QLineEdit(this);
    array_index_ = new QComboBox(this);
    array_index_->addItem("0");
    data_size_ = new QComboBox(this);
    for (std::string_view choice : DATA_SIZE_CHOICES) data_size_->addItem(q(choice));
    data_type_ = new QComboBox(this);
    for (std::string_view choice : DATA_TYPE_CHOICES) data_type_->addItem(q(choice));
    data_order_ = new QComboBox(this);
    for (std::string_view choice : BYTE_ORDER_CHOICES) data_order_->addItem(q(choice));
    bitmask_ = new QLineEdit(this);
    scale_ = new QLineEdit(this);
    offset_ = new QLineEdit(this);
    header_->setValidator(check_validator(&is_digits_entry, header_));
    samplerate_->setValidator(check_validator(&is_decimal_entry, samplerate_));
    n_arrays_->setValidator(check_validator(&is_digits_entry, n_arrays_));
    bitmask_->setValidator(check_validator(&is_digits_entry, bitmask_));
    scale_->setValidator(check_validator(&is_decimal_entry, scale_));
    offset_->setValidator(check_validator(&is_decimal_entry, offset_));

    const std::pair<const char*, QWidget*> rows[] = {{"Load Preset", preset_},
                                                     {"Header Bytes", header_},
                                                     {"Sampling Rate (Hz)", samplerate_},
                                                     {"Number of Arrays", n_arrays_},
                                                     {"Array to Load", array_index_},
                                                     {"Data Size", data_size_},
                                                     {"Data Type", data_type_},
                                                     {"Bit Order", data_order_},
                                                     {"Bitmask (&)", bitmask_},
                                                     {"Scale Factor", scale_},
                                                     {"Offset", offset_}};
    int row = 0;
    for (const auto& [label, field] : rows) {
        auto* text = new QLabel(label, this);
        text->setTextFormat(Qt::PlainText);
        grid->addWidget(text, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    accept_button_ = new QPushButton("Accept", this);
    cancel_button_ = new QPushButton("Cancel", this);
    accept_button_->setAutoDefault(false);
    cancel_button_->setAutoDefault(false);
    grid->addWidget(accept_button_, row, 0);
    grid->addWidget(cancel_button_, row, 1);

    // The values of "Last Used", the fields off until "Custom" is chosen.
    const Result<DecoderSettings> last =
        decoder_settings_from_section(file_, std::string(LAST_USED_SECTION));
    if (!last) throw std::runtime_error(path_.string() + ": " + last.error());
    const DecoderForm form = decoder_form_from_settings(*last);
    show_form(form);
    choose(preset_, std::string(LAST_USED_SECTION));
    set_fields_enabled(false);

    n_arrays_->installEventFilter(this);
    connect(preset_, &QComboBox::activated, this,
            guarded("BinaryMap.update_preset",
                    [this](int index) { update_preset(preset_->itemText(index).toStdString()); }));
    connect(data_size_, &QComboBox::activated, this,
            guarded("BinaryMap.update_bitmask", [this] { update_bitmask(); }));
    connect(data_type_, &QComboBox::activated, this,
            guarded("BinaryMap.toggle_bitmask", [this] { toggle_bitmask(); }));
    connect(accept_button_, &QPushButton::clicked, this,
            guarded("BinaryMap.save_and_exit", [this] { save_and_exit(); }));
    connect(cancel_button_, &QPushButton::clicked, this,
            guarded("BinaryMap.cancel", [this] { cancel(); }));
}

void BinaryMap::show_form(const DecoderForm& form) {
    header_->setText(q(form.header_bytes));
    samplerate_->setText(q(form.samplerate));
    n_arrays_->setText(q(form.n_arrays));
    select_array_index(form.array_index);
    choose(data_size_, form.data_size);
    choose(data_type_, form.data_type);
    choose(data_order_, form.data_order);
    bitmask_->setText(q(form.bitmask));
    scale_->setText(q(form.scale));
    offset_->setText(q(form.offset));
}

// The preset box is left out so that another preset can be picked at any time. The bit mask needs
// two conditions: "Custom" and a data type that takes a mask. The type is read from its box, so
// that box must be set before this is called.
void BinaryMap::set_fields_enabled(bool custom) {
    for (QWidget* field : {static_cast<QWidget*>(header_), static_cast<QWidget*>(samplerate_),
                           static_cast<QWidget*>(n_arrays_), static_cast<QWidget*>(array_index_),
                           static_cast<QWidget*>(data_size_), static_cast<QWidget*>(data_type_),
                           static_cast<QWidget*>(data_order_), static_cast<QWidget*>(scale_),
                           static_cast<QWidget*>(offset_)})
        field->setEnabled(custom);
    bitmask_->setEnabled(custom && bitmask_enabled(data_type_->currentText().toStdString()));
}

void BinaryMap::update_preset(const std::string& preset) {
    TESSALINE_TRACE("BinaryMap.update_preset");
    file_type_ = file_type_for_preset(file_, preset);
    if (preset == CUSTOM_SECTION) {
        set_fields_enabled(true);
        return;
    }
    const Result<DecoderSettings> settings = decoder_settings_from_section(file_, preset);
    if (!settings) throw std::runtime_error(path_.string() + ": " + settings.error());
    const DecoderForm form = decoder_form_from_settings(*settings);
    show_form(form);
    // The index list follows the preset's array count; the chosen index stays.
    update_array_indices();
    set_fields_enabled(false);
}

void BinaryMap::update_array_indices() {
    // The chosen index stays, even when the new list no longer holds it.
    const QString chosen = array_index_->currentText();
    // Clearing also drops the selection, which is why its text was copied first. If nothing was
    // selected, the text is empty, toLongLong() gives 0 and index 0 is selected.
    array_index_->clear();
    for (std::int64_t index : array_index_choices(n_arrays_->text().toStdString()))
        array_index_->addItem(QString::number(index));
    select_array_index(chosen.toLongLong());
}

// findText() matches whole texts by default, so looking for 1 does not stop at 10. A missing index
// is appended at the end, not sorted in, and the second search finds its position.
void BinaryMap::select_array_index(std::int64_t index) {
    const QString text = QString::number(index);
    if (array_index_->findText(text) < 0) array_index_->addItem(text);
    array_index_->setCurrentIndex(array_index_->findText(text));
}

// Replaces whatever mask was in the entry, including one typed by hand, with the one for the
// chosen size.
void BinaryMap::update_bitmask() {
    bitmask_->setText(q(bitmask_for_size_label(data_size_->currentText().toStdString())));
}

// Does not test for "Custom" itself: the user can operate the type box only while the fields are
// on.
void BinaryMap::toggle_bitmask() {
    bitmask_->setEnabled(bitmask_enabled(data_type_->currentText().toStdString()));
}

// Disabled fields are read too, so accepting a preset unchanged saves its values as "Last Used".
// On a rejected form or a failed write the dialog stays open with its entries intact and no
// outcome set.
void BinaryMap::save_and_exit() {
    TESSALINE_TRACE("BinaryMap.save_and_exit");
    DecoderForm form;
    form.file_type = file_type_;
    form.header_bytes = header_->text().toStdString();
    form.samplerate = samplerate_->text().toStdString();
    form.n_arrays = n_arrays_->text().toStdString();
    form.array_index = array_index_->currentText().toLongLong();
    form.data_size = data_size_->currentText().toStdString();
    form.data_type = data_type_->currentText().toStdString();
    form.data_order = data_order_->currentText().toStdString();
    form.bitmask = bitmask_->text().toStdString();
    form.scale = scale_->text().toStdString();
    form.offset = offset_->text().toStdString();
    const Result<DecoderSettings> settings = accept_decoder_form(form);
    if (!settings) {
        prompts_.error(std::string(raw_messages::INPUT_ERROR_TITLE), settings.error());
        return;
    }
    // Works on a copy so that a failed write leaves file_ as it was. The copy holds the whole
    // file, so the other sections are written back along with the replaced one.
    IniFile updated = file_;
    put_decoder_section(updated, std::string(LAST_USED_SECTION), *settings);
    if (const Status written = updated.write_file(path_); !written) {
        prompts_.error("File System Error", path_.string() + ": " + written.message());
        return;
    }
    file_ = std::move(updated);
    // Copied only now, since file_type_ already changes while the user browses presets and must
    // not look like an accepted choice.
    accepted_type_ = file_type_;
    cancel_flag_ = false;
    accept();
}

void BinaryMap::cancel() {
    // Set before reject() so that code reacting to the close already sees it. Closing by the title
    // bar does not come through here, which leaves the flag absent.
    cancel_flag_ = true;
    reject();
}

bool BinaryMap::eventFilter(QObject* watched, QEvent* event) {
    // Leaving "Number of Arrays" rebuilds the "Array to Load" list.
    if (watched == n_arrays_ && event->type() == QEvent::FocusOut)
        guarded("BinaryMap.update_array_indices", [this] { update_array_indices(); })();
    // The event is passed on rather than consumed, so the entry still does its own focus-out
    // handling.
    return QDialog::eventFilter(watched, event);
}

}  // namespace tessaline
