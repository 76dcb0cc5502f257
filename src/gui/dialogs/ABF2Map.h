#pragma once
// "ABF File Decoder": the modal dialog that picks the channel of an ABF2 recording and writes
// its layout (read from the header, scaled to pA) into "Last Used" of the decoder settings, so
// the recording is read as a binary one. A file that is not ABF2 is refused before it opens.
#include <QDialog>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaline {

class ABF2Header;
class UserPrompts;

class ABF2Map : public QDialog {
    Q_OBJECT
  public:
    // Reads the header; a file too short or with bad indices throws (unexpected-error report).
    ABF2Map(QWidget* parent, UserPrompts& prompts, const std::filesystem::path& file,
            std::filesystem::path settings_path = "configs/binary_decoder.ini");
    ~ABF2Map() override;

    // False when the file was refused ("Unsupported Filetype"): the dialog is not to be shown
    // and counts as cancelled.
    bool supported() const { return supported_; }
    // After the dialog closed: true for "Cancel" (or a refused file), false for "Accept",
    // absent when closed by its title bar; the file type "abf2" is set by "Accept" only.
    std::optional<bool> cancel_flag() const { return cancel_flag_; }
    const std::optional<std::string>& file_type() const { return file_type_; }

    void save_and_exit();
    void cancel();

    QComboBox* channel_chooser() const { return channel_; }
    QLabel* units_label() const { return units_; }
    QLabel* warning_label() const { return warning_; }  // null unless no current channel
    QLineEdit* manual_scale_entry() const { return manual_scale_; }
    QLineEdit* manual_offset_entry() const { return manual_offset_; }
    QPushButton* accept_button() const { return accept_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

  private:
    void layout();
    void show_units();

    UserPrompts& prompts_;
    std::filesystem::path settings_path_;
    std::unique_ptr<ABF2Header> header_;
    bool supported_ = false;
    std::optional<bool> cancel_flag_;
    std::optional<std::string> file_type_;

    QComboBox* channel_ = nullptr;
    QLabel* units_ = nullptr;
    QLabel* warning_ = nullptr;
    QLineEdit* manual_scale_ = nullptr;
    QLineEdit* manual_offset_ = nullptr;
    QPushButton* accept_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace tessaline
