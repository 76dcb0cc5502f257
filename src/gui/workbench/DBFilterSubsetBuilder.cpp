#include "gui/workbench/DBFilterSubsetBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterSubsetManager.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

namespace {

// Runs a handler when the watched widget loses the keyboard focus.
class FocusOutWatcher : public QObject {
  public:
    // The parent owns the watcher, so it lives as long as the combo box it was made for.
    FocusOutWatcher(QObject* parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}

  protected:
    // The handler runs before the watched widget gets the event. The base result is returned so
    // that the event still goes on to the widget, which needs it for its own focus handling.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) handler_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> handler_;
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Replaces a combo box's entries and keeps what its entry shows.
void set_combo_values(QComboBox* combo, const std::vector<std::string>& values) {
    // Null until create has run, and again once Qt has deleted the widget.
    if (!combo) return;
    // Clearing an editable combo box empties its entry, and the first item added then becomes
    // current. With "s9" typed and values "s1" and "s2", the entry would end up showing "s1";
    // restoring the text brings back "s9", even though it is not in the list.
    const QString text = combo->currentText();
    const QSignalBlocker block(combo);
    combo->clear();
    for (const std::string& value : values) combo->addItem(QString::fromStdString(value));
    combo->setEditText(text);
}

// No phrase (a disabled root selects every event of the reference): said as the data store
// says a subset made without filtering.
constexpr const char* NO_PHRASE = "<No filtering operations>";

}  // namespace

// The context parameter has been moved into the base by the time the members are set, so the
// stored one is read through this->context(). The prompts are kept by reference and must outlive
// this object. An event the context lacks is skipped.
DBFilterSubsetBuilder::DBFilterSubsetBuilder(std::shared_ptr<DBFilterContext> context,
                                             UserPrompts& prompts, UIElementBase* root_element,
                                             UIElementBase* parent_element, QWidget* parent_widget)
    : UIElementBase(std::move(context), root_element, parent_element),
      prompts_(prompts),
      subset_manager_(this->context()->subset_manager),
      parent_widget_(parent_widget) {
    update_ref_lists();
    if (const auto event = this->context()->external_event("filter_ui_gets_plot_state_info"))
        event->bind(plot_state_listener());
    if (const auto event = this->context()->internal_event("active_filter_tab_change"))
        event->bind(tab_change_listener());
    // This is the internal event; make_subset fires an external event of the same name, which is
    // looked up separately.
    if (const auto event = this->context()->internal_event("subsets_modified"))
        event->bind(subsets_modified_listener());
}

// Virtual calls reach this class's on_destroy only while this destructor runs; in the base
// destructor it would be too late.
DBFilterSubsetBuilder::~DBFilterSubsetBuilder() {
    // Bound handlers point at this object; a builder dropped without destroy must not stay bound.
    destroy();
}

// Each call builds a new callback, so binding and unbinding use separate objects with the same
// owner and name. Keep both the same for the two uses. No arguments count as plotting switched
// off.
DBFilterCallback DBFilterSubsetBuilder::plot_state_listener() {
    return DBFilterCallback(this, "update_subset_plot_status", [this](const EventArgs& args) {
        update_subset_plot_status(!args.empty() && event_value_truth(args[0]));
    });
}

DBFilterCallback DBFilterSubsetBuilder::tab_change_listener() {
    return DBFilterCallback(this, "set_filter_name", [this](const EventArgs& args) {
        set_filter_name(event_arg_text(args, 0));
    });
}

DBFilterCallback DBFilterSubsetBuilder::subsets_modified_listener() {
    return DBFilterCallback(this, "update_all_combos",
                            [this](const EventArgs&) { update_all_combos(); });
}

// Mirrors the constructor: a listener bound there needs its unbind here.
void DBFilterSubsetBuilder::on_destroy() {
    if (const auto event = context()->external_event("filter_ui_gets_plot_state_info"))
        event->unbind(plot_state_listener());
    if (const auto event = context()->internal_event("active_filter_tab_change"))
        event->unbind(tab_change_listener());
    if (const auto event = context()->internal_event("subsets_modified"))
        event->unbind(subsets_modified_listener());
}

// Null before create, and also after Qt has deleted the frame along with its parent widget.
QWidget* DBFilterSubsetBuilder::base_element() const {
    return frame_.data();
}

QPushButton* DBFilterSubsetBuilder::button(const std::string& name) const {
    const std::any element = get_element(name);
    // any_cast matches the exact stored type, so only elements stored as QWidget* are found. An
    // unknown name or an element that is not a push button, such as "chk_auto_update", gives null.
    if (const auto* widget = std::any_cast<QWidget*>(&element))
        return qobject_cast<QPushButton*>(*widget);
    return nullptr;
}

QPushButton* DBFilterSubsetBuilder::add_button(QWidget* parent, const std::string& name,
                                               const std::string& text, const std::string& image,
                                               const std::string& tool_tip) {
    auto* button = new QPushButton(workbench_icon(image), QString::fromStdString(text), parent);
    button->setIconSize(QSize(24, 24));
    button->setToolTip(QString::fromStdString(tool_tip));
    // The cast to QWidget* is needed: stored as QPushButton*, the element would not be found by
    // button().
    set_element(name, static_cast<QWidget*>(button));
    return button;
}

// Builds the widgets under parent_widget_, connects them and fills the lists last. The members are
// QPointers, so they turn null by themselves when Qt deletes the widgets.
void DBFilterSubsetBuilder::create() {
    frame_ = new QGroupBox("Manage subsets:", parent_widget_);
    set_element("frame_main", static_cast<QWidget*>(frame_.data()));
    auto* grid = new QGridLayout(frame_);

    auto editable_combo = [this](QWidget* parent, const std::string& name) {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // Return on typed text must not add it to the list, which should hold only names the
        // manager knows.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMinimumContentsLength(16);
        set_element(name, static_cast<QWidget*>(combo));
        return combo;
    };

    // Left: make a subset from the active filter.
    auto* left = new QWidget(frame_);
    auto* left_grid = new QGridLayout(left);
    // The labels are made without a parent; adding them to the layout gives them to the panel that
    // owns it.
    left_grid->addWidget(new QLabel("Apply filter to set/subset:"), 0, 0);
    reference_combo_ = editable_combo(left, "cb_ref_subset");
    left_grid->addWidget(reference_combo_, 0, 1, 1, 2);
    left_grid->addWidget(new QLabel("and save subset as:"), 1, 0);
    new_subset_combo_ = editable_combo(left, "cb_new_subset");
    left_grid->addWidget(new_subset_combo_, 1, 1, 1, 2);
    QPushButton* make = add_button(left, "btn_make_subset", "Save Subset", "add-file-32x32.png",
                                   "filter and make subset");
    QPushButton* plot = add_button(left, "btn_update_plot", "Update plot", "heat-map-32x32.png",
                                   "manually update plot");
    auto_update_check_ = new QCheckBox("Auto-update plot", left);
    auto_update_check_->setToolTip("automatically updates plots upon subset changes");
    set_element("chk_auto_update", static_cast<QWidget*>(auto_update_check_.data()));
    left_grid->addWidget(make, 2, 0);
    left_grid->addWidget(plot, 2, 1);
    left_grid->addWidget(auto_update_check_, 2, 2);

    // Right: act on a chosen subset.
    auto* right = new QWidget(frame_);
    auto* right_grid = new QGridLayout(right);
    right_grid->addWidget(new QLabel("Select subset:"), 0, 0);
    selection_combo_ = editable_combo(right, "cb_select_subset");
    right_grid->addWidget(selection_combo_, 0, 1, 1, 4);
    auto* buttons = new QGridLayout;
    QPushButton* reset = add_button(right, "btn_reset_subset", "Reset Subset",
                                    "clear-filters-32x32.png", "reset subset");
    QPushButton* remove = add_button(right, "btn_delete_subset", "Delete Subset",
                                     "delete-file-32x32.png", "delete subset");
    QPushButton* show = add_button(right, "btn_show_filters", "Show Filters", "view-file-32x32.png",
                                   "show subset filters");
    QPushButton* save =
        add_button(right, "btn_save_subset", "Save Subset", "save2-32x32.png", "save subset");
    QPushButton* load = add_button(right, "btn_load_subsets", "Load Subsets",
                                   "opened-folder-32x32.png", "load subsets");
    enable_plot_check_ = new QCheckBox("Enable plot", right);
    enable_plot_check_->setToolTip("enable or diable plotting of subset");
    set_element("chk_enable_plot", static_cast<QWidget*>(enable_plot_check_.data()));
    // Two rows, so both halves of the panel fit the window's width.
    buttons->addWidget(reset, 0, 0);
    buttons->addWidget(remove, 0, 1);
    buttons->addWidget(show, 0, 2);
    buttons->addWidget(save, 1, 0);
    buttons->addWidget(load, 1, 1);
    buttons->addWidget(enable_plot_check_, 1, 2);
    right_grid->addLayout(buttons, 1, 0, 1, 5);

    status_label_ = new QLabel(frame_);
    status_label_->setStyleSheet("QLabel { background-color: black; color: white; }");
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long message wraps within the maximum width instead of widening the window.
    status_label_->setWordWrap(true);
    status_label_->setMaximumWidth(1000);
    // Keeps room for one line of text plus 6 pixels, so the row does not collapse while the status
    // is empty.
    status_label_->setMinimumHeight(status_label_->fontMetrics().height() + 6);
    set_element("label_status", static_cast<QWidget*>(status_label_.data()));

    grid->addWidget(left, 0, 0, Qt::AlignTop);
    grid->addWidget(right, 0, 1, Qt::AlignTop);
    grid->addWidget(status_label_, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    const auto connect_button = [this](QPushButton* button, const char* where, auto handler) {
        QObject::connect(button, &QPushButton::clicked, &slots_, guarded(where, handler));
    };
    connect_button(make, "DBFilterSubsetBuilder.make_subset", [this] { make_subset(); });
    connect_button(plot, "DBFilterSubsetBuilder.update_plot", [this] { update_plot(); });
    connect_button(reset, "DBFilterSubsetBuilder.reset_subset", [this] { reset_subset(); });
    connect_button(remove, "DBFilterSubsetBuilder.delete_subset", [this] { delete_subset(); });
    connect_button(show, "DBFilterSubsetBuilder.show_subset_filter",
                   [this] { show_subset_filter(); });
    connect_button(save, "DBFilterSubsetBuilder.save_subset", [this] { save_subset(); });
    connect_button(load, "DBFilterSubsetBuilder.load_subsets", [this] { load_subsets(); });
    // clicked is sent for user actions only, unlike toggled. When update_subset_plot_status sets
    // the box from outside, toggle_plot therefore does not run and no event is sent back.
    QObject::connect(enable_plot_check_, &QCheckBox::clicked, &slots_,
                     guarded("DBFilterSubsetBuilder.toggle_plot", [this] { toggle_plot(); }));

    // Picked from the list, Return, or focus lost. Return on a listed text also counts as a pick,
    // so a handler may run twice for one entry; both handlers give the same result when repeated.
    const auto watch = [this](QComboBox* combo, const char* where, auto handler) {
        const auto checked = guarded(where, handler);
        QObject::connect(combo, &QComboBox::activated, &slots_, checked);
        // The line edit exists only because editable_combo made the box editable.
        QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, &slots_, checked);
        combo->lineEdit()->installEventFilter(new FocusOutWatcher(combo, checked));
    };
    watch(reference_combo_, "DBFilterSubsetBuilder.check_reference_entry",
          [this] { check_reference_entry(); });
    watch(selection_combo_, "DBFilterSubsetBuilder.check_selection_entry",
          [this] { check_selection_entry(); });

    // The entries are still empty here and filling keeps their text, so no set or subset is
    // preselected.
    update_all_combos();
}

// The text is kept even without a label, so status_text() also works before create.
void DBFilterSubsetBuilder::set_status(const std::string& text) {
    status_text_ = text;
    if (status_label_) status_label_->setText(QString::fromStdString(text));
}

// An event the context does not have is silently ignored, and callers set their status either way.
void DBFilterSubsetBuilder::fire(const std::string& event, const EventArgs& args) {
    if (const auto target = context()->external_event(event)) target->call(args);
}

bool DBFilterSubsetBuilder::auto_update() const {
    return auto_update_check_ && auto_update_check_->isChecked();
}

void DBFilterSubsetBuilder::set_filter_name(const std::string& name) {
    filter_name_ = name;
}

// Takes the manager from the context again, so a replaced one is picked up. The first set becomes
// the current one, and only its subsets are listed. Sets "A" and "B" with subset "s1" in "A" give
// the reference values "A*", "B*" and "s1"; the star tells a whole set from a subset. Without a
// manager or sets, the lists are empty.
void DBFilterSubsetBuilder::update_ref_lists() {
    subset_manager_ = context()->subset_manager;
    const std::vector<std::string> sets =
        subset_manager_ ? subset_manager_->get_set_list() : std::vector<std::string>{};
    current_set_ = sets.empty() ? "" : sets.front();
    reference_set_names_.clear();
    for (const std::string& set : sets) reference_set_names_.push_back(set + "*");
    subset_names_ = subset_manager_ && !current_set_.empty()
                        ? subset_manager_->get_subset_list(current_set_)
                        : std::vector<std::string>{};
    reference_values_ = reference_set_names_;
    reference_values_.insert(reference_values_.end(), subset_names_.begin(), subset_names_.end());
}

// Rereads the lists first, so this and the two methods below can each be called alone.
void DBFilterSubsetBuilder::update_ref_subset_combo() {
    update_ref_lists();
    set_combo_values(reference_combo_, reference_values_);
}

void DBFilterSubsetBuilder::update_new_subset_combo() {
    update_ref_lists();
    set_combo_values(new_subset_combo_, subset_names_);
}

void DBFilterSubsetBuilder::update_selection_subset_combo() {
    update_ref_lists();
    set_combo_values(selection_combo_, subset_names_);
}

void DBFilterSubsetBuilder::update_all_combos() {
    update_ref_lists();
    update_ref_subset_combo();
    update_new_subset_combo();
    update_selection_subset_combo();
}

// Compares with the values cached at the last refresh. The star is part of the name: with "A*"
// listed, a typed "A" is cleared.
void DBFilterSubsetBuilder::check_reference_entry() {
    if (!reference_combo_) return;
    if (!contains(reference_values_, reference_combo_->currentText().toStdString()))
        reference_combo_->setEditText("");
}

// An unknown or empty name clears the entry and fires nothing; a known one asks for its plot
// state.
void DBFilterSubsetBuilder::check_selection_entry() {
    if (!selection_combo_) return;
    const std::string name = selection_combo_->currentText().toStdString();
    if (!contains(subset_names_, name)) {
        selection_combo_->setEditText("");
        return;
    }
    fire("filter_ui_gets_plot_state_info", {current_set_, name});
}

// Uses the filter of the active tab. The reference "A*" means the whole set "A", while "s1" means
// a subset of the current set.
void DBFilterSubsetBuilder::make_subset() {
    std::string reference = reference_combo_ ? reference_combo_->currentText().toStdString() : "";
    // back() is undefined on an empty string, so emptiness is tested first.
    const bool whole_set = !reference.empty() && reference.back() == '*';
    if (whole_set) reference.pop_back();
    const std::string new_name =
        new_subset_combo_ ? new_subset_combo_->currentText().toStdString() : "";
    // The star is already gone, so an entry of just "*" is refused here as well.
    if (reference.empty() || new_name.empty()) {
        set_status("Subset Creation Error: Select/type in valid set names");
        return;
    }
    // The question is asked only when the name is already in the list. Declining leaves the
    // existing subset as it is and clears the old status.
    if (contains(subset_names_, new_name) &&
        !prompts_.ask_yes_no("Replace Subset",
                             "Subset already exists. Replace subset " + new_name + "?")) {
        set_status("");
        return;
    }
    // A whole set is named by the reference itself and may differ from the current set; a subset
    // needs current_set_ to say where it belongs.
    const Result<std::string> made =
        whole_set ? subset_manager_->create_subset_from_set(reference, new_name, filter_name_)
                  : subset_manager_->create_subset_from_subset(current_set_, reference, new_name,
                                                               filter_name_);
    if (!made) {
        set_status(
            "Subset Creation Error: Make sure filter is completely defined/applies to correct "
            "dataset and columns");
    } else {
        // Stays in use when there is no filter manager, no filter of that name or no phrase in it.
        // A filter "F" without a phrase is then announced as "Filter: F: <No filtering
        // operations>".
        std::string phrase = NO_PHRASE;
        if (const auto& filters = context()->filter_manager) {
            if (const auto filter = filters->get_filter(filter_name_)) {
                if (const auto text = filter->phrase()) phrase = *text;
            }
        }
        // Sends the name the manager returned, not the typed one, and does so before the plot
        // update so that listeners hear of the subset first.
        fire("subsets_modified", {*made, "Filter: " + filter_name_ + ": " + phrase});
        if (auto_update()) fire("update_plot");
        set_status("Created subset '" + *made + "' from '" + reference + "'");
    }
    // Runs after a failure too; the typed entries are kept, so the user can correct them and try
    // again.
    update_all_combos();
}

// Rereads the lists before checking, so a subset removed elsewhere is noticed. Callers stop on "",
// as the status already gives the reason.
std::string DBFilterSubsetBuilder::selected_subset(const std::string& empty_status) {
    update_ref_lists();
    const std::string name =
        selection_combo_ ? selection_combo_->currentText().toStdString() : std::string();
    if (name.empty()) {
        set_status(empty_status);
        return "";
    }
    if (!contains(subset_names_, name)) {
        set_status("Subset '" + current_set_ + ": " + name + "' does not exist");
        return "";
    }
    return name;
}

void DBFilterSubsetBuilder::reset_subset() {
    const std::string name = selected_subset("Select subset to reset");
    if (name.empty()) return;
    fire("reset_subset", {current_set_, name});
    set_status("Resetting subset '" + current_set_ + ": " + name + "'");
    // Fires the event directly, since calling update_plot() would replace the status just set.
    if (auto_update()) fire("update_plot");
}

void DBFilterSubsetBuilder::delete_subset() {
    const std::string name = selected_subset("Select subset to delete");
    if (name.empty()) return;
    // A copy, because handlers run by the event may refresh the lists and so change current_set_
    // before the status is written.
    const std::string set = current_set_;
    fire("delete_subset", {set, name});
    set_status("Deleting subset '" + set + ": " + name + "'");
    update_all_combos();
    // Refreshing keeps the entry's text, so the deleted name would stay visible; it has to be
    // cleared after the refresh.
    if (selection_combo_) selection_combo_->setEditText("");
    if (auto_update()) fire("update_plot");
}

void DBFilterSubsetBuilder::show_subset_filter() {
    const std::string name = selected_subset("Select subset to show filter");
    if (name.empty()) return;
    fire("show_subset_filter", {current_set_, name});
    set_status("Showing filters for '" + current_set_ + ": " + name + "'");
}

void DBFilterSubsetBuilder::save_subset() {
    const std::string name = selected_subset("Select subset to save");
    if (name.empty()) return;
    fire("save_subset", {current_set_, name});
    set_status("Saving subset '" + current_set_ + ": " + name + "'");
}

// Needs no selected subset, unlike the other actions of the right half.
void DBFilterSubsetBuilder::load_subsets() {
    fire("load_subsets");
    set_status("Loading subsets");
}

void DBFilterSubsetBuilder::toggle_plot() {
    const std::string name = selected_subset("Select subset to toggle plot");
    if (name.empty()) return;
    // The box has already changed when clicked arrives, so this is the new state: ticking it sends
    // 1, unticking it sends 0.
    const bool state = enable_plot_check_ && enable_plot_check_->isChecked();
    fire("subset_plot_toggle", {current_set_, name, std::int64_t{state ? 1 : 0}});
    set_status("Toggling plot for subset '" + current_set_ + ": " + name + "'");
    if (auto_update()) fire("update_plot");
}

void DBFilterSubsetBuilder::update_subset_plot_status(bool status) {
    if (enable_plot_check_) enable_plot_check_->setChecked(status);
}

// The manual update, which works whether or not auto-update is ticked.
void DBFilterSubsetBuilder::update_plot() {
    set_status("Updating plot");
    fire("update_plot");
}

}  // namespace tessaline
