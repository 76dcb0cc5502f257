#include "gui/workbench/DBFilterTabs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "core/common/StringUtils.h"
#include "core/filter/DBFilterManager.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/workbench/DBFilterTabFrame.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

namespace {

constexpr const char* FILTER_FILE_TYPES = "Tessaline filter files (*.tlf);;All files (*.*)";
// A filter "abc" has its frame under "tabframe_abc", which keeps filter names apart from fixed
// elements such as frame_tab_new.
constexpr const char* FRAME_PREFIX = "tabframe_";
constexpr const char* ALPHANUMERIC_HINT =
    "Invalid alphanumeric entry detected. Acceptable: A-Za-z0-9_ ";

// A tab bar that reports a left click after it has selected the tab, so the click handler sees
// the notebook as the user left it (and may then select another tab).
class FilterTabBar : public QTabBar {
  public:
    using QTabBar::QTabBar;
    std::function<void(int)> on_click;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        // The tab is looked up before the base class handles the press, since selecting it runs
        // the currentChanged handlers, which could alter the tabs. Other mouse buttons and clicks
        // beside the tabs give -1 and are not reported.
        const int index =
            event->button() == Qt::LeftButton ? tabAt(event->position().toPoint()) : -1;
        QTabBar::mousePressEvent(event);
        if (index >= 0 && on_click) on_click(index);
    }
};

class FilterNotebook : public QTabWidget {
  public:
    // setTabBar is protected in QTabWidget, hence the subclass, and it has to be called before the
    // first tab is added.
    explicit FilterNotebook(QWidget* parent) : QTabWidget(parent), bar_(new FilterTabBar(this)) {
        setTabBar(bar_);
    }
    FilterTabBar* bar() const { return bar_; }

  private:
    FilterTabBar* bar_;
};

}  // namespace

const std::vector<std::string>& DBFilterTabs::special_tab_names() {
    // The size of this list is used to find where the filter tabs end. Its length must match the
    // tabs added in create(), and their order must match the fixed offsets in handle_click().
    static const std::vector<std::string> names = {"New Filter", "Open Filter", "Reload Filter"};
    return names;
}

// The parameter context is moved into the base and hides the method of the same name, so the
// initializers and the body ask this->context() instead.
DBFilterTabs::DBFilterTabs(std::shared_ptr<DBFilterContext> context, UserPrompts& prompts,
                           UIElementBase* root_element, UIElementBase* parent_element,
                           QWidget* parent_widget)
    : UIElementBase(std::move(context), root_element, parent_element),
      prompts_(prompts),
      filter_manager_(this->context()->filter_manager),
      parent_widget_(parent_widget) {
    if (const auto event = this->context()->internal_event("open_loaded_filter")) {
        // The first event argument is the name of the filter to show. on_destroy() unbinds with
        // the same owner and name.
        event->bind(DBFilterCallback(
            this, "load_filter_from_memory",
            [this](const EventArgs& args) { load_filter_from_memory(event_arg_text(args, 0)); }));
    }
}

DBFilterTabs::~DBFilterTabs() {
    // Handlers bound at construction point at this object; they go with it.
    destroy();
}

QWidget* DBFilterTabs::base_element() const {
    return notebook_.data();
}

void DBFilterTabs::create() {
    set_element("image_tab_add", workbench_pixmap("plus-50x50.png"));
    set_element("image_tab_open", workbench_pixmap("folder-4-50x50.png"));
    set_element("image_tab_filter", workbench_pixmap("filter-50x50.png"));
    set_element("image_tab_reload", workbench_pixmap("reset-50x50.png"));

    auto* notebook = new FilterNotebook(parent_widget_);
    notebook_ = notebook;
    notebook->setIconSize(QSize(24, 24));
    set_element("ntbk_container", static_cast<QTabWidget*>(notebook));

    auto plain_page = [](const QString& text) {
        auto* page = new QWidget;
        auto* grid = new QGridLayout(page);
        grid->addWidget(new QLabel(text), 0, 0, Qt::AlignLeft | Qt::AlignTop);
        return page;
    };
    QWidget* new_page = plain_page("No filter selected");
    QWidget* open_page = plain_page("No filter selected");
    auto* reload_page = new QWidget;
    auto* grid = new QGridLayout(reload_page);
    grid->addWidget(new QLabel("Select closed filter to reload"), 0, 0, 1, 2, Qt::AlignLeft);
    reload_combo_ = new QComboBox(reload_page);
    // Editable so that a name can be typed; NoInsert keeps Enter from adding the typed text to the
    // list, which should hold just filters that can be reloaded.
    reload_combo_->setEditable(true);
    reload_combo_->setInsertPolicy(QComboBox::NoInsert);
    reload_combo_->setMinimumContentsLength(32);
    reload_button_ = new QPushButton("Reload filter", reload_page);
    grid->addWidget(reload_combo_, 1, 0);
    grid->addWidget(reload_button_, 1, 1, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(2, 1);
    // The casts take the raw pointers out of the QPointer members, because an any_cast finds an
    // element only under the exact type stored.
    set_element("cb_reload_filter", static_cast<QComboBox*>(reload_combo_));
    set_element("btn_reload_filter", static_cast<QPushButton*>(reload_button_));
    set_element("frame_tab_new", new_page);
    set_element("frame_tab_open", open_page);
    set_element("frame_tab_reload", reload_page);

    notebook->addTab(new_page, workbench_icon("plus-50x50.png"), "New Filter");
    notebook->addTab(open_page, workbench_icon("folder-4-50x50.png"), "Open Filter");
    notebook->addTab(reload_page, workbench_icon("reset-50x50.png"), "Reload Filter");

    // The handlers are attached after the special tabs were added, so adding those sends no
    // notification, and before the loop below, so reopened filters do announce themselves.
    notebook->bar()->on_click =
        guarded("DBFilterTabs.handle_click", [this](int index) { handle_click(index); });
    QObject::connect(notebook, &QTabWidget::tabBarDoubleClicked, &slots_,
                     guarded("DBFilterTabs.handle_double_click",
                             [this](int index) { handle_double_click(index); }));
    QObject::connect(notebook, &QTabWidget::currentChanged, &slots_,
                     guarded("DBFilterTabs.active_filter_changed_notify",
                             [this] { active_filter_changed_notify(); }));
    const auto reload = guarded("DBFilterTabs.reaload_filter_button_press",
                                [this] { reaload_filter_button_press(); });
    QObject::connect(reload_button_, &QPushButton::clicked, &slots_, reload);
    QObject::connect(reload_combo_->lineEdit(), &QLineEdit::returnPressed, &slots_, reload);

    // Reopens the tabs that on_destroy() noted in the context. Names whose filter is gone by now
    // are skipped by load_filter_from_memory().
    for (const std::string& name : context()->filter_tabs_open) load_filter_from_memory(name);
}

void DBFilterTabs::on_destroy() {
    // Destroying a frame does not take its name out of open_tabs_, so this list is the full set of
    // tabs that were open.
    context()->filter_tabs_open = get_active_filter_tabs();
    for (const std::string& name : get_active_filter_tabs()) {
        if (auto frame = tab_frame(name)) frame->destroy();
    }
    if (const auto event = context()->internal_event("open_loaded_filter")) {
        event->unbind(DBFilterCallback(this, "load_filter_from_memory", [](const EventArgs&) {}));
    }
}

// Null when the filter has no open tab, which callers use as the test for that.
std::shared_ptr<DBFilterTabFrame> DBFilterTabs::tab_frame(const std::string& filter_name) const {
    const std::any element = get_element(FRAME_PREFIX + filter_name);
    if (const auto* frame = std::any_cast<std::shared_ptr<DBFilterTabFrame>>(&element))
        return *frame;
    return nullptr;
}

std::string DBFilterTabs::last_open_dir() const {
    const auto& settings = context()->settings;
    if (!settings) return "";
    const auto found = settings->find("LastOpenDir");
    return found == settings->end() ? "" : setting_text(found->second);
}

void DBFilterTabs::set_last_open_dir(const std::string& file_path) {
    // Keeps the folder, not the file, and adds the setting if it was missing. Without settings the
    // folder is not remembered.
    if (context()->settings) (*context()->settings)["LastOpenDir"] = folder_of(file_path);
}

std::string DBFilterTabs::add_filter() {
    const std::string name = filter_manager_->add_filter();
    add_filter_tab(name);
    return name;
}

// The lambdas capture the name by value, so they have to be assigned again after a rename;
// otherwise the buttons would go on using the old name.
void DBFilterTabs::assign_commands(DBFilterTabFrame& frame, const std::string& filter_name) {
    frame.assign_trash_command([this, filter_name] { remove_filter(filter_name); });
    frame.assign_close_command([this, filter_name] { remove_filter_tab(filter_name); });
    frame.assign_duplicate_command([this, filter_name] { duplicate_filter(filter_name); });
    frame.assign_save_command([this, filter_name] { save_filter_to_file(filter_name); });
}

void DBFilterTabs::add_filter_tab(const std::string& filter_name) {
    if (!notebook_) return;
    // A filter has at most one tab: asking for an open one just brings it to the front.
    if (auto open = tab_frame(filter_name)) {
        notebook_->setCurrentWidget(open->base_element());
        return;
    }
    auto frame = std::make_shared<DBFilterTabFrame>(context(), prompts_, root_element(), this,
                                                    notebook_.data());
    set_element(FRAME_PREFIX + filter_name, frame);
    // create() comes before set_name(), which fills the rename entry and query builder that
    // create() makes.
    frame->create();
    assign_commands(*frame, filter_name);
    frame->set_name(filter_name);
    open_tabs_.push_back(filter_name);
    // The new tab goes behind the last filter and before "New Filter": with two filters open there
    // are 5 tabs, and 5 - 3 gives index 2.
    const int index = notebook_->count() - static_cast<int>(special_tab_names().size());
    notebook_->insertTab(index, frame->base_element(), workbench_icon("filter-50x50.png"),
                         QString::fromStdString(filter_name));
    notebook_->setCurrentIndex(index);
}

// An unknown name is ignored without a message, which suits both the event and the restoring of
// tabs in create().
void DBFilterTabs::load_filter_from_memory(const std::string& filter_name) {
    if (filter_manager_ && filter_manager_->filter_exists(filter_name)) add_filter_tab(filter_name);
}

void DBFilterTabs::load_filter_from_file(const std::string& filename) {
    const Result<std::string> name = filter_manager_->load_filter_from_file(filename);
    if (!name) {
        prompts_.error("Filter Load Error", "Could not load '" + filename +
                                                "'. Possible version mismatch or some other "
                                                "error. Check log.");
        return;
    }
    // The tab is named after what the filter manager returned, which need not match the file name.
    add_filter_tab(*name);
}

void DBFilterTabs::save_filter_to_file(const std::string& filter_name) {
    const std::optional<std::string> chosen =
        prompts_.ask_save_file("Save file", last_open_dir(), FILTER_FILE_TYPES);
    // A cancelled dialog and a blank path both end the save without a message.
    if (!chosen || QString::fromStdString(*chosen).trimmed().isEmpty()) return;
    const std::string path = with_default_extension(*chosen, ".tlf");
    // The folder is remembered before the save is tried, so it is kept even if the save fails.
    set_last_open_dir(path);
    if (!filter_manager_->save_filter_to_file(filter_name, std::filesystem::path(path))) {
        prompts_.error("File Save Error", "Could not save filter: " + filter_name);
    }
}

void DBFilterTabs::remove_filter(const std::string& filter_name) {
    auto frame = tab_frame(filter_name);
    // The controls are disabled while the question is open and enabled again if the answer is no.
    // A filter without a tab can be deleted too; then there is just nothing to disable.
    if (frame) frame->disable();
    if (prompts_.ask_yes_no("Delete Filter", "Delete " + filter_name + "?")) {
        filter_manager_->remove_filter(filter_name);
        active_filter_changed_notify();
        // Comes last: if the deleted filter's tab was current, removing it changes the selection,
        // and that reports the tab now in front.
        remove_filter_tab(filter_name);
    } else if (frame) {
        frame->enable();
    }
}

// Closes the tab but leaves the filter in the manager, so that it can be reloaded. The local
// shared pointer keeps the frame alive after remove_element, until destroy() has run.
void DBFilterTabs::remove_filter_tab(const std::string& filter_name) {
    auto frame = tab_frame(filter_name);
    if (!frame || !notebook_) return;
    const int index = notebook_->indexOf(frame->base_element());
    // removeTab does not delete the page; frame->destroy() below sees to that.
    if (index >= 0) notebook_->removeTab(index);
    // Index 0 is the first remaining filter, or "New Filter" if none is left. Selecting it from
    // code does not go through on_click, so no filter is created.
    notebook_->setCurrentIndex(0);
    remove_element(FRAME_PREFIX + filter_name);
    open_tabs_.erase(std::remove(open_tabs_.begin(), open_tabs_.end(), filter_name),
                     open_tabs_.end());
    frame->destroy();
}

// A name already in use is refused with a message, and the rename entry stays open with the typed
// text. If the manager itself declines, the tab is left as it was.
void DBFilterTabs::rename_filter(const std::string& current_name, const std::string& new_name) {
    if (filter_manager_->filter_exists(new_name)) {
        prompts_.error("Filter Rename Error", "Can't rename, filter name already exists");
        return;
    }
    if (filter_manager_->rename_filter(current_name, new_name)) {
        rename_filter_tab(current_name, new_name);
        active_filter_changed_notify();
    }
}

void DBFilterTabs::rename_filter_tab(const std::string& current_name, const std::string& new_name) {
    auto frame = tab_frame(current_name);
    if (!frame || !notebook_) return;
    const int index = notebook_->indexOf(frame->base_element());
    // The tab text is more than a label: active_filter_changed_notify() and handle_double_click()
    // read the filter name from it.
    if (index >= 0) notebook_->setTabText(index, QString::fromStdString(new_name));
    remove_element(FRAME_PREFIX + current_name);
    set_element(FRAME_PREFIX + new_name, frame);
    // The new name goes to the end of the list while the tab keeps its place: renaming a in a, b,
    // c to d gives b, c, d.
    open_tabs_.erase(std::remove(open_tabs_.begin(), open_tabs_.end(), current_name),
                     open_tabs_.end());
    open_tabs_.push_back(new_name);
    assign_commands(*frame, new_name);
    // Must stay last. When the rename comes from the frame's entry, current_name refers to the
    // frame's own filter_name_, which set_name() overwrites.
    frame->set_name(new_name);
}

void DBFilterTabs::duplicate_filter(const std::string& filter_name) {
    const Result<std::string> copy = filter_manager_->duplicate_filter(filter_name);
    if (!copy) {
        prompts_.error("Filter Duplicate Error", "Could not duplicate filter.");
        return;
    }
    add_filter_tab(*copy);
}

// Lists the filters known to the manager that have no open tab: with a, b and c known and b open,
// the list is a and c.
void DBFilterTabs::update_inactive_filter_combo() {
    if (!reload_combo_) return;
    const QString text = reload_combo_->currentText();
    reload_combo_->clear();
    for (const std::string& name : filter_manager_->get_filter_list()) {
        if (std::find(open_tabs_.begin(), open_tabs_.end(), name) == open_tabs_.end())
            reload_combo_->addItem(QString::fromStdString(name));
    }
    // clear() and addItem() change the edit text, so what the user had typed is put back at the
    // end.
    reload_combo_->setEditText(text);
}

void DBFilterTabs::reaload_filter_button_press() {
    if (!reload_combo_) return;
    const std::string name = reload_combo_->currentText().toStdString();
    if (name.empty()) return;
    if (!string_is_alphanumeric(name)) {
        prompts_.error("Filter Name Error", ALPHANUMERIC_HINT);
        return;
    }
    if (!filter_manager_->filter_exists(name)) {
        prompts_.error("Filter Load Error", "Filter does not exist");
        return;
    }
    // The list leaves out filters with an open tab, so an existing filter that is not found in it
    // is reported as loaded.
    const int entry = reload_combo_->findText(QString::fromStdString(name), Qt::MatchExactly);
    if (entry < 0) {
        prompts_.error("Filter Load Error", "Filter already loaded");
        return;
    }
    add_filter_tab(name);
    // The entry is removed by hand, because the list is rebuilt just when the "Reload Filter" tab
    // is clicked.
    reload_combo_->removeItem(reload_combo_->findText(QString::fromStdString(name)));
    reload_combo_->setEditText("");
}

std::vector<std::string> DBFilterTabs::get_active_filter_tabs() const {
    return open_tabs_;
}

// Sends the name of the filter in front, or an empty name for a special tab. With 5 tabs, indexes
// 0 and 1 are filters and 2 to 4 send the empty name.
void DBFilterTabs::active_filter_changed_notify() {
    if (!notebook_) return;
    const int index = notebook_->currentIndex();
    const int specials = static_cast<int>(special_tab_names().size());
    // Decided by place, not by text: a filter read from a file may carry any name.
    std::string name;
    if (index >= 0 && index < notebook_->count() - specials)
        name = notebook_->tabText(index).toStdString();
    if (const auto event = context()->internal_event("active_filter_tab_change"))
        event->call({name});
}

// The special tabs are told apart by their distance from the end: with two filters open, count is
// 5 and New, Open and Reload are 2, 3 and 4. A click on a filter tab needs nothing here, since the
// tab bar has already selected it.
void DBFilterTabs::handle_click(int index) {
    if (!notebook_) return;
    const int count = notebook_->count();
    if (index == count - 3) {
        add_filter();
        active_filter_changed_notify();
    } else if (index == count - 2) {
        const std::optional<std::string> chosen =
            prompts_.ask_open_file("Open file", last_open_dir(), FILTER_FILE_TYPES);
        // After a cancelled dialog the "Open Filter" page simply stays in front.
        if (!chosen || chosen->empty()) return;
        set_last_open_dir(*chosen);
        load_filter_from_file(*chosen);
    } else if (index == count - 1) {
        update_inactive_filter_combo();
    }
}

void DBFilterTabs::handle_double_click(int index) {
    if (!notebook_) return;
    const int specials = static_cast<int>(special_tab_names().size());
    if (index < 0 || index >= notebook_->count() - specials) return;
    // Acts just on the tab in front, whose page holds the rename widgets that are about to be
    // shown or hidden.
    if (index != notebook_->currentIndex()) return;
    if (auto frame = tab_frame(notebook_->tabText(index).toStdString()))
        frame->toggle_rename_widgets();
}

}  // namespace tessaline
