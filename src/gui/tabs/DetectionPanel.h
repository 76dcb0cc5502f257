#pragma once
// The detection setup panel ("CUSUM Analysis Setup Controls") below the Raw Data controls: one
// section of the detection settings at a time as rows of label, field and unit, the settings kept
// in step with every accepted edit, and the dependent fields switched on and off. The settings
// model and its checks are core (DetectionSettings); the Raw Data tab owns both and acts on
// the panel's buttons and on fields that lose the focus (overlays of the trace).
#include <QGroupBox>
#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tessaline {

class DetectionSettings;

class DetectionPanel : public QGroupBox {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void()> fit_baseline;          // "Fit Baseline"
        std::function<void()> load_previous_config;  // "Load Previous Config"
        std::function<void()> save_and_run;          // "Save and Run Analysis"
        // An entry lost the focus; field_name is the display name in lower case.
        std::function<void(const std::string& field_name)> field_left;
        std::function<void()> clear_status;
    };

    DetectionPanel(DetectionSettings& settings, Actions actions, QWidget* parent = nullptr);

    // Builds the fixed controls (section chooser, buttons, "Advanced") for the settings' sections.
    void layout_config_control_frame();
    // Lays out the rows of a section; the chooser shows it.
    void layout_dictionary(const std::string& section);
    void toggle_advanced_config();
    // Stores the edit variable of a setting in every section holding it (while passing on) and
    // switches the fields that depend on it.
    void save_config_var(const std::string& display_name);

    // Edit variables (one per setting of the table, whether on show or not). Setting one shows
    // it in its field and stores it as an edit would.
    void set_var(const std::string& display_name, const std::string& text);
    void set_flag(const std::string& display_name, bool on);
    std::string var(const std::string& display_name) const;
    bool flag(const std::string& display_name) const;

    // While off, edits do not reach the settings ("New Analysis" building them, layouts).
    bool save_vars() const { return save_vars_; }
    void set_save_vars(bool on) { save_vars_ = on; }
    const std::string& current_section() const { return section_; }

    // Controls, for the tab and the tests; fields by display name, null when not on show.
    QComboBox* section_chooser() const { return section_chooser_; }
    QCheckBox* advanced_button() const { return advanced_button_; }
    QPushButton* fit_button() const { return fit_button_; }
    QPushButton* load_button() const { return load_button_; }
    QPushButton* run_button() const { return run_button_; }
    QLineEdit* entry(const std::string& display_name) const;
    QCheckBox* check(const std::string& display_name) const;
    QLabel* unit_label(const std::string& display_name) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static bool is_on_off(const std::string& display_name);
    void clear_rows();
    void set_field_enabled(const std::string& display_name, bool on);
    void show_var(const std::string& display_name);

    DetectionSettings& settings_;
    Actions actions_;
    bool save_vars_ = true;
    std::string section_;
    std::map<std::string, std::string> text_vars_;
    std::map<std::string, bool> flag_vars_;

    QComboBox* section_chooser_ = nullptr;
    QPushButton* fit_button_ = nullptr;
    QCheckBox* advanced_button_ = nullptr;
    QPushButton* load_button_ = nullptr;
    QPushButton* run_button_ = nullptr;
    std::map<std::string, QLabel*> labels_;
    std::map<std::string, QWidget*> fields_;
    std::map<std::string, QLabel*> units_;
};

}  // namespace tessaline
