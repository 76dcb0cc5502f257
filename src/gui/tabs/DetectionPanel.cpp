#include "gui/tabs/DetectionPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cctype>

#include "core/common/NumberFormat.h"
#include "core/common/StringUtils.h"
#include "core/common/TraceScope.h"
#include "core/detection/DetectionSettings.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/EntryCheck.h"

namespace tessaline {

namespace {

constexpr const char* IO = DetectionSettings::IO_SECTION;
constexpr const char* SEGMENTATION = DetectionSettings::SEGMENTATION_SECTION;

// The five settings shown as check buttons.
constexpr const char* ON_OFF_SETTINGS[] = {"Read Whole File", "Use Data Filter", "Use Event Filter",
                                           "Manual Baseline Override", "Attempt Recovery"};

// Tries text, then integer, and takes what remains as a double; std::get would throw if the
// variant held anything else.
std::string value_text(const SettingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    return format_double(std::get<double>(value), true);
}

// Any non-zero number counts as on, so integer 1 and double 1.0 both tick a box. A string is off
// whatever it says, even "1".
bool value_on(const SettingValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer != 0;
    if (const auto* number = std::get_if<double>(&value)) return *number != 0.0;
    return false;
}

}  // namespace

// The settings are held by reference, so they must outlive the panel. The grid layout installed
// here is the one both layout methods fetch back with an unchecked static_cast, so it has to stay
// a QGridLayout.
DetectionPanel::DetectionPanel(DetectionSettings& settings, Actions actions, QWidget* parent)
    : QGroupBox("CUSUM Analysis Setup Controls", parent),
      settings_(settings),
      actions_(std::move(actions)) {
    new QGridLayout(this);
    // A fresh set of edit variables, one per setting of the table.
    for (const SettingDefinition& setting : detection_setting_table()) {
        // Each setting goes into exactly one of the two maps, and set_var and set_flag use that to
        // reject names of the other kind. The values are blank until a layout reads the stored
        // ones or a setter is called.
        if (is_on_off(setting.display_name))
            flag_vars_[setting.display_name] = false;
        else
            text_vars_[setting.display_name] = "";
    }
}

bool DetectionPanel::is_on_off(const std::string& display_name) {
    return std::any_of(std::begin(ON_OFF_SETTINGS), std::end(ON_OFF_SETTINGS),
                       [&](const char* name) { return display_name == name; });
}

void DetectionPanel::layout_config_control_frame() {
    TESSALINE_TRACE("DetectionPanel.layout_config_control_frame");
    auto* grid = static_cast<QGridLayout*>(layout());
    section_chooser_ = new QComboBox(this);
    for (const auto& [section, entries] : settings_.cusum_config())
        section_chooser_->addItem(QString::fromStdString(section));
    fit_button_ = new QPushButton("Fit Baseline", this);
    advanced_button_ = new QCheckBox("Advanced", this);
    advanced_button_->setChecked(settings_.advanced());
    load_button_ = new QPushButton("Load Previous Config", this);
    grid->addWidget(section_chooser_, 0, 0);
    grid->addWidget(fit_button_, 0, 1);
    grid->addWidget(advanced_button_, 0, 2);
    grid->addWidget(load_button_, 1, 0, 1, 3);

    // activated fires only on a user's choice, so the setCurrentIndex call in layout_dictionary
    // does not come back here and start a second layout.
    connect(section_chooser_, &QComboBox::activated, this,
            guarded("App.layout_dictionary", [this](int index) {
                layout_dictionary(section_chooser_->itemText(index).toStdString());
            }));
    connect(advanced_button_, &QCheckBox::clicked, this,
            guarded("App.toggle_advanced_config", [this] { toggle_advanced_config(); }));
    // The callbacks are tested at click time because calling an empty std::function throws; an
    // action left unset makes its button do nothing.
    connect(fit_button_, &QPushButton::clicked, this, guarded("App.set_threshold", [this] {
                if (actions_.fit_baseline) actions_.fit_baseline();
            }));
    connect(load_button_, &QPushButton::clicked, this, guarded("App.get_config_path", [this] {
                if (actions_.load_previous_config) actions_.load_previous_config();
            }));
}

// Deleting a child widget also takes it out of its parent and the grid. The maps hold raw
// pointers, so they are emptied at once; otherwise later lookups by name would return dangling
// ones. The run button goes too, since its row depends on the section's length.
void DetectionPanel::clear_rows() {
    for (auto* map : {&labels_, &units_})
        for (auto& [name, widget] : *map) delete widget;
    for (auto& [name, widget] : fields_) delete widget;
    labels_.clear();
    units_.clear();
    fields_.clear();
    delete run_button_;
    run_button_ = nullptr;
}

void DetectionPanel::layout_dictionary(const std::string& section) {
    TESSALINE_TRACE("DetectionPanel.layout_dictionary");
    save_vars_ = false;
    clear_rows();
    section_ = section;
    if (section_chooser_ != nullptr) {
        const int index = section_chooser_->findText(QString::fromStdString(section));
        if (index >= 0) section_chooser_->setCurrentIndex(index);
    }
    auto* grid = static_cast<QGridLayout*>(layout());
    const SettingsSection* entries = nullptr;
    for (const auto& [name, values] : settings_.cusum_config())
        if (name == section) entries = &values;

    int row = 2;
    if (entries != nullptr) {
        for (const auto& [display_name, value] : *entries) {
            const int grid_row = row++;  // hidden settings keep their row
            const SettingDefinition* setting = find_setting_by_name(display_name);
            if (setting == nullptr || setting->visibility == SettingVisibility::Hidden) continue;
            auto* label = new QLabel(QString::fromStdString(display_name), this);
            grid->addWidget(label, grid_row, 0);
            labels_[display_name] = label;
            QWidget* field = nullptr;
            if (is_on_off(display_name)) {
                flag_vars_[display_name] = value_on(value);
                auto* box = new QCheckBox(this);
                box->setChecked(flag_vars_[display_name]);
                const std::string name = display_name;
                connect(box, &QCheckBox::toggled, this,
                        guarded("App.save_config_var", [this, name](bool on) {
                            flag_vars_[name] = on;
                            save_config_var(name);
                        }));
                field = box;
            } else {
                text_vars_[display_name] = value_text(value);
                auto* entry = new QLineEdit(QString::fromStdString(text_vars_[display_name]), this);
                entry->setObjectName(QString::fromStdString(ascii_lower(display_name)));
                if (setting->check == EntryCheck::Digits)
                    entry->setValidator(check_validator(&check_int, entry));
                else if (setting->check == EntryCheck::Decimal)
                    entry->setValidator(check_validator(&check_float, entry));
                entry->installEventFilter(this);
                const std::string name = display_name;
                connect(entry, &QLineEdit::textEdited, this,
                        guarded("App.save_config_var", [this, name](const QString& text) {
                            text_vars_[name] = text.toStdString();
                            save_config_var(name);
                        }));
                field = entry;
            }
            grid->addWidget(field, grid_row, 1);
            fields_[display_name] = field;
            auto* unit = new QLabel(QString::fromStdString(setting->unit), this);
            grid->addWidget(unit, grid_row, 2);
            units_[display_name] = unit;
            if (setting->visibility == SettingVisibility::Advanced && !settings_.advanced())
                field->setEnabled(false);
        }
    }
    // Only fields on show are touched; this may enable advanced fields with the view off.
    const auto on = [this](const char* in_section, const char* name) {
        const auto value = settings_.get(in_section, name);
        return value && value_on(*value);
    };
    if (section == IO && on(IO, "Read Whole File")) {
        set_field_enabled("Start Time", false);
        set_field_enabled("End Time", false);
    }
    if (section == SEGMENTATION) {
        const bool manual = on(SEGMENTATION, "Manual Baseline Override");
        set_field_enabled("Minimum Baseline", !manual);
        set_field_enabled("Maximum Baseline", !manual);
        set_field_enabled("Manual Baseline Mean", manual);
        set_field_enabled("Manual Baseline Stdev", manual);
    }

    save_vars_ = true;
    run_button_ = new QPushButton("Save and Run Analysis", this);
    grid->addWidget(run_button_, row, 0, 1, 3);
    connect(run_button_, &QPushButton::clicked, this, guarded("App.print_config", [this] {
                if (actions_.save_and_run) actions_.save_and_run();
            }));
}

void DetectionPanel::toggle_advanced_config() {
    TESSALINE_TRACE("DetectionPanel.toggle_advanced_config");
    // The settings hold the state, and the check box is made to follow, so the method also works
    // when called from code rather than by a click. The rows are then rebuilt, because the enabled
    // state of advanced fields is decided during layout.
    settings_.set_advanced(!settings_.advanced());
    if (advanced_button_ != nullptr) {
        const QSignalBlocker block(advanced_button_);
        advanced_button_->setChecked(settings_.advanced());
    }
    layout_dictionary(section_);
}

// Names not on show are ignored, so callers can switch dependent fields without knowing which
// section is laid out.
void DetectionPanel::set_field_enabled(const std::string& display_name, bool on) {
    const auto found = fields_.find(display_name);
    if (found != fields_.end()) found->second->setEnabled(on);
}

void DetectionPanel::show_var(const std::string& display_name) {
    const auto found = fields_.find(display_name);
    if (found == fields_.end()) return;
    // Without the blocker, setChecked would emit toggled and save a second time, since the setters
    // save explicitly after this call.
    const QSignalBlocker block(found->second);
    if (auto* box = qobject_cast<QCheckBox*>(found->second))
        box->setChecked(flag(display_name));
    else if (auto* entry = qobject_cast<QLineEdit*>(found->second))
        entry->setText(QString::fromStdString(var(display_name)));
}

// The variable is written first because show_var and save_config_var both read it from the map. A
// setting that is not on show is still stored; with save_vars_ off, only the variable and the
// field change.
void DetectionPanel::set_var(const std::string& display_name, const std::string& text) {
    if (!text_vars_.count(display_name)) return;
    text_vars_[display_name] = text;
    show_var(display_name);
    save_config_var(display_name);
}

void DetectionPanel::set_flag(const std::string& display_name, bool on) {
    if (!flag_vars_.count(display_name)) return;
    flag_vars_[display_name] = on;
    show_var(display_name);
    save_config_var(display_name);
}

std::string DetectionPanel::var(const std::string& display_name) const {
    const auto found = text_vars_.find(display_name);
    return found == text_vars_.end() ? std::string() : found->second;
}

bool DetectionPanel::flag(const std::string& display_name) const {
    const auto found = flag_vars_.find(display_name);
    return found != flag_vars_.end() && found->second;
}

void DetectionPanel::save_config_var(const std::string& display_name) {
    if (!save_vars_) return;
    const SettingDefinition* setting = find_setting_by_name(display_name);
    if (setting == nullptr) return;
    std::optional<SettingValue> value;
    if (is_on_off(display_name)) {
        const bool on = flag(display_name);
        // The number is stored in the setting's own type: 1.0 or 0.0 for a double, otherwise
        // integer 1 or 0. value_on reads either form back.
        value = setting->type == SettingType::Double ? SettingValue{on ? 1.0 : 0.0}
                                                     : SettingValue{std::int64_t{on ? 1 : 0}};
    } else {
        // A text that does not convert (an empty field) leaves the last good value.
        value = DetectionSettings::convert(*setting, var(display_name));
    }
    if (value) settings_.set_everywhere(display_name, *value);
    if (actions_.clear_status) actions_.clear_status();

    if (display_name == "Use Event Filter") {
        set_field_enabled("Event Filter Cutoff Frequency", flag(display_name));
        set_field_enabled("Event Filter Order", flag(display_name));
    } else if (display_name == "Use Data Filter") {
        set_field_enabled("Data Filter Cutoff Frequency", flag(display_name));
        set_field_enabled("Data Filter Order", flag(display_name));
    } else if (display_name == "Read Whole File") {
        const bool whole = flag(display_name);
        set_field_enabled("Start Time", !whole);
        set_field_enabled("End Time", !whole);
        // Ticking the box stores 0.0 for both times and shows "0" in their disabled fields.
        // Unticking only enables them again; the earlier times are not restored.
        if (whole) {
            settings_.set(IO, "Start Time", 0.0);
            settings_.set(IO, "End Time", 0.0);
            for (const char* name : {"Start Time", "End Time"}) {
                // show_var takes its text from the edit variable, so the variable is updated
                // first. It blocks signals, and the two values are already stored above, so no
                // further save follows.
                text_vars_[name] = std::string(1, '0');  // "0" trips a false GCC 12 warning
                show_var(name);
            }
        }
    } else if (display_name == "Manual Baseline Override") {
        const bool manual = flag(display_name);
        set_field_enabled("Manual Baseline Mean", manual);
        set_field_enabled("Manual Baseline Stdev", manual);
        set_field_enabled("Minimum Baseline", !manual);
        set_field_enabled("Maximum Baseline", !manual);
    }
}

// Only line edits are reported, and only while saving is on. The guarded callable is invoked on
// the spot, and the event then goes on to the base class, so the entry still handles its own loss
// of focus.
bool DetectionPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && save_vars_ && actions_.field_left) {
        if (auto* entry = qobject_cast<QLineEdit*>(watched)) {
            const std::string name = entry->objectName().toStdString();
            guarded("App.update_baseline_overlay", [this, name] { actions_.field_left(name); })();
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

// Gives null for an on/off setting too, since its field is a check box. The pointer is valid only
// until the next layout_dictionary, which deletes the rows.
QLineEdit* DetectionPanel::entry(const std::string& display_name) const {
    const auto found = fields_.find(display_name);
    return found == fields_.end() ? nullptr : qobject_cast<QLineEdit*>(found->second);
}

QCheckBox* DetectionPanel::check(const std::string& display_name) const {
    const auto found = fields_.find(display_name);
    return found == fields_.end() ? nullptr : qobject_cast<QCheckBox*>(found->second);
}

QLabel* DetectionPanel::unit_label(const std::string& display_name) const {
    const auto found = units_.find(display_name);
    return found == units_.end() ? nullptr : found->second;
}

}  // namespace tessaline
