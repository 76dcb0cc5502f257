#include "gui/workbench/DBFilterTabFrame.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/common/StringUtils.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/workbench/DBFilterHelpWindow.h"
#include "gui/workbench/DBFilterQueryBuilder.h"
#include "gui/workbench/DBFilterTabs.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

namespace {

constexpr const char* ALPHANUMERIC_HINT =
    "Invalid alphanumeric entry detected. Acceptable: A-Za-z0-9_ ";

// Elements whose name starts (before the first "_") with one of these are not controls.
bool is_control_name(const std::string& name) {
    // A name without an underscore is compared whole, because find returns npos. "btn_save" gives
    // "btn" and counts as a control, "frame_main" gives "frame" and does not. Frames must stay
    // out: disabling frame_main would disable its children too, the query builder among them.
    const std::string prefix = name.substr(0, name.find('_'));
    return prefix != "frame" && prefix != "image" && prefix != "querybuilder" &&
           prefix != "subsetbuilder" && prefix != "tooltip";
}

}  // namespace

DBFilterTabFrame::DBFilterTabFrame(std::shared_ptr<DBFilterContext> context, UserPrompts& prompts,
                                   UIElementBase* root_element, UIElementBase* parent_element,
                                   QWidget* parent_widget)
    : UIElementBase(std::move(context), root_element, parent_element),
      prompts_(prompts),
      parent_widget_(parent_widget) {
    // The events are bound before create() has made any button, so the handlers have to cope with
    // button() returning null.
    bind_help_events();
}

DBFilterTabFrame::~DBFilterTabFrame() {
    // Handlers bound at construction point at this object; they go with it.
    destroy();
}

void DBFilterTabFrame::bind_help_events() {
    if (const auto opened = context()->internal_event("help_window_opened")) {
        // on_destroy() unbinds with the same owner pointer and name but an empty function, so a
        // name changed here must be changed there too.
        opened->bind(DBFilterCallback(this, "disable_help_button",
                                      [this](const EventArgs&) { disable_help_button(); }));
    }
    if (const auto closed = context()->internal_event("help_window_closed")) {
        closed->bind(DBFilterCallback(this, "enable_help_button",
                                      [this](const EventArgs&) { enable_help_button(); }));
    }
}

QWidget* DBFilterTabFrame::base_element() const {
    return page_.data();
}

// The pointer form of any_cast matches the exact stored type and gives null otherwise. A control
// therefore has to be registered as QWidget*, not as QPushButton*, which is why create() and
// add_button() cast before set_element. A widget that is no push button, such as entry_tab_rename,
// also gives null.
QPushButton* DBFilterTabFrame::button(const std::string& name) const {
    const std::any element = get_element(name);
    if (const auto* widget = std::any_cast<QWidget*>(&element))
        return qobject_cast<QPushButton*>(*widget);
    return nullptr;
}

// The part of the name after its first underscore also names the picture and the tool tip:
// btn_rename_toggle gives image_rename_toggle and tooltip_rename_toggle. The caller still has to
// put the returned button into the row.
QPushButton* DBFilterTabFrame::add_button(const std::string& name, const std::string& image,
                                          const std::string& tool_tip) {
    const QPixmap pixmap = workbench_pixmap(image);
    set_element("image_" + name.substr(name.find('_') + 1), pixmap);
    auto* button = new QPushButton(controls_);
    // The fallback text is the first word of the tool tip: "delete filter, use Open tab to reload"
    // gives "delete". A tip without a space, such as "settings", is used whole.
    if (pixmap.isNull()) {
        // Without the picture the button still says what it does.
        button->setText(QString::fromStdString(tool_tip.substr(0, tool_tip.find(' '))));
    } else {
        button->setIcon(QIcon(pixmap));
        button->setIconSize(QSize(24, 24));
    }
    button->setToolTip(QString::fromStdString(tool_tip));
    set_element(name, static_cast<QWidget*>(button));
    set_element("tooltip_" + name.substr(name.find('_') + 1), tool_tip);
    return button;
}

void DBFilterTabFrame::create() {
    page_ = new QWidget(parent_widget_);
    set_element("frame_main", page_.data());
    auto* page_layout = new QVBoxLayout(page_);
    controls_ = new QWidget(page_);
    set_element("frame_tab_controls", controls_.data());
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);

    rename_entry_ = new QLineEdit(controls_);
    QFont entry_font("calibre", 12);
    rename_entry_->setFont(entry_font);
    // Room for sixteen digits in the entry's font plus 12 pixels; with digits 8 pixels wide that
    // is 16 * 8 + 12 = 140.
    rename_entry_->setFixedWidth(QFontMetrics(entry_font).horizontalAdvance('0') * 16 + 12);
    set_element("entry_tab_rename", static_cast<QWidget*>(rename_entry_.data()));
    auto* rename = new QPushButton("Rename Filter", controls_);
    set_element("btn_rename", static_cast<QWidget*>(rename));
    row->addSpacing(10);
    row->addWidget(rename_entry_);
    row->addWidget(rename);
    row->addStretch(1);

    auto* hint = new QLabel("Filter controls:", controls_);
    hint->setContentsMargins(5, 0, 5, 0);
    set_element("label_controls_hint", static_cast<QWidget*>(hint));
    row->addWidget(hint);
    // Left to right; read from the right they are unload, help, settings, save, duplicate,
    // delete and rename.
    QPushButton* toggle = add_button("btn_rename_toggle", "rename-32x32.png", "rename filter");
    QPushButton* trash =
        add_button("btn_trash", "trash-32x32.png", "delete filter, use Open tab to reload");
    QPushButton* duplicate = add_button("btn_duplicate", "copy-32x32.png", "duplicate filter");
    QPushButton* save = add_button("btn_save", "save-32x32.png", "save filter");
    QPushButton* settings = add_button("btn_settings", "gear-32x32.png", "settings");
    QPushButton* help = add_button("btn_help", "help-32x32.png", "help");
    QPushButton* close =
        add_button("btn_close", "close-32x32.png", "close filter tab, use Reload tab to reload");
    set_element("image_checkmark", workbench_pixmap("checkmark-32x32.png"));
    for (QPushButton* button : {toggle, trash, duplicate, save, settings, help, close})
        row->addWidget(button);
    settings->setEnabled(false);  // no settings yet
    // A click flips the checked state by itself. show_rename_widgets() and hide_rename_widgets()
    // then set it explicitly, so that it agrees with what is shown.
    toggle->setCheckable(true);

    // The commands are copied before they run: unloading or deleting destroys this frame.
    auto run = [this](const char* where, Command DBFilterTabFrame::*command) {
        return guarded(where, [this, command] {
            // The member is read at the click, not when the connection is made, so commands
            // assigned after create() or replaced after a rename take effect. The copy also keeps
            // alive the filter name captured in the command, which DBFilterTabs receives by
            // reference.
            Command copy = this->*command;
            if (copy) copy();
        });
    };
    QObject::connect(close, &QPushButton::clicked, &slots_,
                     run("DBFilterTabFrame.close", &DBFilterTabFrame::close_command_));
    QObject::connect(trash, &QPushButton::clicked, &slots_,
                     run("DBFilterTabFrame.trash", &DBFilterTabFrame::trash_command_));
    QObject::connect(duplicate, &QPushButton::clicked, &slots_,
                     run("DBFilterTabFrame.duplicate", &DBFilterTabFrame::duplicate_command_));
    QObject::connect(save, &QPushButton::clicked, &slots_,
                     run("DBFilterTabFrame.save", &DBFilterTabFrame::save_command_));
    QObject::connect(
        toggle, &QPushButton::clicked, &slots_,
        guarded("DBFilterTabFrame.toggle_rename_widgets", [this] { toggle_rename_widgets(); }));
    QObject::connect(
        rename, &QPushButton::clicked, &slots_,
        guarded("DBFilterTabFrame.trigger_tab_rename", [this] { trigger_tab_rename(); }));
    QObject::connect(
        rename_entry_, &QLineEdit::returnPressed, &slots_,
        guarded("DBFilterTabFrame.trigger_tab_rename", [this] { trigger_tab_rename(); }));
    QObject::connect(help, &QPushButton::clicked, &slots_,
                     guarded("DBFilterTabFrame.trigger_tab_help", [this] { trigger_tab_help(); }));
    // Both start explicitly hidden, so the first toggle shows them.
    rename_entry_->hide();
    rename->hide();
    // A help window opened before this tab existed sent its event too early for this frame, so the
    // flag supplies the state.
    const auto& flags = context()->dbfilter_flags_internal;
    const auto open = flags.find("help_window_open");
    if (open != flags.end() && open->second) disable_help_button();

    page_layout->addWidget(controls_);
    make_query_builder();
}

// Runs at the end of create(), because the builder is a child of page_ and goes into the layout
// installed there; that layout is also what makes the static_cast valid. The stretch of 1 gives
// the builder the spare height.
void DBFilterTabFrame::make_query_builder() {
    // The query builder takes its filter from set_name.
    query_builder_ =
        new DBFilterQueryBuilder(context(), filter_name_, page_, &prompts_, root_element(), this);
    set_element("querybuilder_main", query_builder_.data());
    query_builder_->create();
    static_cast<QVBoxLayout*>(page_->layout())->addWidget(query_builder_, 1);
}

// Serves for the first name and again after a rename, where hiding the rename widgets closes the
// entry. Before create() the guarded pointers are null and the name is just stored for
// make_query_builder().
void DBFilterTabFrame::set_name(const std::string& filter_name) {
    filter_name_ = filter_name;
    if (rename_entry_) rename_entry_->setText(QString::fromStdString(filter_name));
    hide_rename_widgets();
    if (query_builder_) query_builder_->set_name(filter_name);
}

void DBFilterTabFrame::enable() {
    for (const std::string& name : keys()) {
        // btn_settings keeps the disabled state that create() gave it.
        if (!is_control_name(name) || name == "btn_settings") continue;
        const std::any element = get_element(name);
        if (const auto* widget = std::any_cast<QWidget*>(&element)) (*widget)->setEnabled(true);
    }
    // The loop has just enabled btn_help along with the rest, so an open help window must switch
    // it off again.
    const auto& flags = context()->dbfilter_flags_internal;
    const auto open = flags.find("help_window_open");
    if (open != flags.end() && open->second) disable_help_button();
}

// Names that pass the prefix test may hold something other than a widget, such as window_help with
// its shared pointer; the any_cast skips those.
void DBFilterTabFrame::disable() {
    for (const std::string& name : keys()) {
        if (!is_control_name(name)) continue;
        const std::any element = get_element(name);
        if (const auto* widget = std::any_cast<QWidget*>(&element)) (*widget)->setEnabled(false);
    }
}

void DBFilterTabFrame::show_rename_widgets() {
    if (QPushButton* rename = button("btn_rename")) rename->show();
    if (rename_entry_) {
        rename_entry_->show();
        rename_entry_->setFocus();
    }
    // setChecked does not emit clicked, so this does not run toggle_rename_widgets() again.
    if (QPushButton* toggle = button("btn_rename_toggle")) toggle->setChecked(true);
}

void DBFilterTabFrame::hide_rename_widgets() {
    if (QPushButton* rename = button("btn_rename")) rename->hide();
    if (rename_entry_) rename_entry_->hide();
    if (QPushButton* toggle = button("btn_rename_toggle")) {
        toggle->setChecked(false);
        toggle->setFocus();
    }
}

void DBFilterTabFrame::toggle_rename_widgets() {
    if (rename_widgets_hidden())
        show_rename_widgets();
    else
        hide_rename_widgets();
}

bool DBFilterTabFrame::rename_widgets_hidden() const {
    QPushButton* rename = button("btn_rename");
    // isHidden() tells whether the button itself was hidden, whereas isVisible() would also be
    // false while another tab is in front. A missing button counts as hidden.
    return !rename || rename->isHidden();
}

// An invalid name is reported and the entry goes back to the current name, with the rename widgets
// left open. An unchanged name just closes them; passed on, it would be refused as already
// existing.
void DBFilterTabFrame::trigger_tab_rename() {
    if (!rename_entry_) return;
    const std::string new_name = rename_entry_->text().toStdString();
    if (!string_is_alphanumeric(new_name)) {
        prompts_.error("Filter Rename Error", ALPHANUMERIC_HINT);
        rename_entry_->setText(QString::fromStdString(filter_name_));
        return;
    }
    if (new_name == filter_name_) {
        hide_rename_widgets();
        return;
    }
    // On success DBFilterTabs calls set_name() on this frame, so filter_name_, passed here by
    // reference, changes during the call.
    if (auto* tabs = dynamic_cast<DBFilterTabs*>(parent_element()))
        tabs->rename_filter(filter_name_, new_name);
}

std::shared_ptr<DBFilterHelpWindow> DBFilterTabFrame::help_window() const {
    const std::any element = get_element("window_help");
    if (const auto* window = std::any_cast<std::shared_ptr<DBFilterHelpWindow>>(&element))
        return *window;
    return nullptr;
}

void DBFilterTabFrame::trigger_tab_help() {
    // Switched off before the window is built, so that a second click does not open another one.
    disable_help_button();
    QWidget* owner = page_.data();
    // The widget registered as window_dbfilter in the root is preferred as owner; the page serves
    // when there is no root or no such widget.
    if (root_element()) {
        const std::any window = root_element()->get_element("window_dbfilter");
        if (const auto* widget = std::any_cast<QWidget*>(&window)) owner = *widget;
    }
    auto help =
        std::make_shared<DBFilterHelpWindow>(context(), prompts_, root_element(), this, owner);
    set_element("window_help", help);
    help->create();
}

void DBFilterTabFrame::enable_help_button() {
    if (QPushButton* help = button("btn_help")) help->setEnabled(true);
}

void DBFilterTabFrame::disable_help_button() {
    if (QPushButton* help = button("btn_help")) help->setEnabled(false);
}

void DBFilterTabFrame::on_destroy() {
    if (const auto opened = context()->internal_event("help_window_opened"))
        opened->unbind(DBFilterCallback(this, "disable_help_button", [](const EventArgs&) {}));
    if (const auto closed = context()->internal_event("help_window_closed"))
        closed->unbind(DBFilterCallback(this, "enable_help_button", [](const EventArgs&) {}));
    // The builder is a child of the page, so it is taken down first. Both pointers turn null if Qt
    // has already deleted the widgets with their parent.
    if (query_builder_) query_builder_->destroy();
    // Deletion is deferred because closing or deleting a filter gets here from the clicked signal
    // of a button on this very page.
    if (page_) page_->deleteLater();
}

}  // namespace tessaline
