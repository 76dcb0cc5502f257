#pragma once
// "Binary File Decoder": the modal dialog that describes an arbitrary binary recording's layout
// (header, rate, record width, current field, value size, type, order, bit mask, scale, offset)
// over the decoder settings file. Presets are its sections; "Accept" rewrites "Last Used", which
// the data map reads. The texts and translations are core's (DecoderForm).
#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/IniFile.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tessaline {

class UserPrompts;
struct DecoderForm;

class BinaryMap : public QDialog {
    Q_OBJECT
  public:
    // Reads the decoder settings file; a missing file or one without "Last Used" throws (the
    // caller's unexpected-error report).
    BinaryMap(QWidget* parent, UserPrompts& prompts,
              std::filesystem::path settings_path = "configs/binary_decoder.ini");

    // After the dialog closed: true for "Cancel", false for "Accept", absent when it was closed
    // by its title bar; the file type is set by "Accept" only.
    std::optional<bool> cancel_flag() const { return cancel_flag_; }
    const std::optional<std::string>& file_type() const { return accepted_type_; }

    void update_preset(const std::string& preset);
    void update_array_indices();
    void update_bitmask();
    void toggle_bitmask();
    void save_and_exit();
    void cancel();

    QComboBox* preset_chooser() const { return preset_; }
    QLineEdit* header_entry() const { return header_; }
    QLineEdit* samplerate_entry() const { return samplerate_; }
    QLineEdit* n_arrays_entry() const { return n_arrays_; }
    QComboBox* array_chooser() const { return array_index_; }
    QComboBox* size_chooser() const { return data_size_; }
    QComboBox* type_chooser() const { return data_type_; }
    QComboBox* order_chooser() const { return data_order_; }
    QLineEdit* bitmask_entry() const { return bitmask_; }
    QLineEdit* scale_entry() const { return scale_; }
    QLineEdit* offset_entry() const { return offset_; }
    QPushButton* accept_button() const { return accept_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void layout();
    void set_fields_enabled(bool custom);
    void show_form(const DecoderForm& form);
    // Shows index, adding it to the list when the list does not offer it.
    void select_array_index(std::int64_t index);

    UserPrompts& prompts_;
    std::filesystem::path path_;
    IniFile file_;
    std::string file_type_;
    std::optional<bool> cancel_flag_;
    std::optional<std::string> accepted_type_;

    QComboBox* preset_ = nullptr;
    QLineEdit* header_ = nullptr;
    QLineEdit* samplerate_ = nullptr;
    QLineEdit* n_arrays_ = nullptr;
    QComboBox* array_index_ = nullptr;
    QComboBox* data_size_ = nullptr;
    QComboBox* data_type_ = nullptr;
    QComboBox* data_order_ = nullptr;
    QLineEdit* bitmask_ = nullptr;
    QLineEdit* scale_ = nullptr;
    QLineEdit* offset_ = nullptr;
    QPushButton* accept_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace tessaline
