#include "gui/workbench/DBFilterHelpWindow.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include "core/common/ReplaceFile.h"
#include "core/filter/DBFilterDataManager.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/UserPrompts.h"
#include "gui/workbench/WorkbenchResources.h"
#include "gui/workbench/WorkbenchWindow.h"

namespace tessaline {

namespace {

// Help texts are a few pages; anything far larger is not one of ours.
constexpr std::uintmax_t MAX_HELP_BYTES = 4u << 20;

QTextEdit* read_only_text(QWidget* parent) {
    auto* text = new QTextEdit(parent);
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setFont(QFont("Calibri", 12));
    text->document()->setDocumentMargin(10);
    return text;
}

}  // namespace

DBFilterHelpWindow::DBFilterHelpWindow(std::shared_ptr<DBFilterContext> context,
                                       UserPrompts& prompts, UIElementBase* root_element,
                                       UIElementBase* parent_element, QWidget* parent_widget)
    : UIElementBase(std::move(context), root_element, parent_element),
      prompts_(prompts),
      parent_widget_(parent_widget) {
    // Bound here rather than in create(), so on_destroy() has to unbind even for a window that was
    // not created.
    if (const auto event = this->context()->internal_event("main_window_closed"))
        event->bind(closer());
    usage_help_ = read_help("general_help.txt");
    sql_help_ = read_help("sql_help.txt");
}

DBFilterHelpWindow::~DBFilterHelpWindow() {
    // A help window dropped with its tab closes; its handlers must not outlive it.
    destroy();
}

// Builds a new callback on each call. The constructor binds one and on_destroy() unbinds another,
// so the owner and the name "destroy" have to stay the same in both uses.
DBFilterCallback DBFilterHelpWindow::closer() {
    return DBFilterCallback(this, "destroy", [this](const EventArgs&) { destroy(); });
}

QWidget* DBFilterHelpWindow::window() const {
    return window_.data();
}

// Returns the whole file, or MISSING_HELP_TEXT when its size cannot be read, it does not open or
// it exceeds the limit. A file of 4194304 bytes is still accepted, one of 4194305 is not. An empty
// file gives an empty string, not the missing text.
std::string DBFilterHelpWindow::read_help(const std::string& file_name) const {
    const std::filesystem::path path = dbfilter_resource_dir() / file_name;
    std::error_code ec;
    // The error_code overload reports a missing file through ec instead of throwing, which matters
    // as this runs inside the constructor.
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in || size > MAX_HELP_BYTES) {
        log_at(logger(), LogLevel::Debug,
               "DBFilterHelpWindow > read_help: Could not open/read [ " + path.string() + " ]");
        return MISSING_HELP_TEXT;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void DBFilterHelpWindow::create() {
    // Set before the opened event goes out, so that on_destroy() sends the matching closed event
    // and clears the flag. Handlers of the opened event run before help_window_open becomes true.
    created_ = true;
    if (const auto opened = context()->internal_event("help_window_opened")) opened->call();
    context()->dbfilter_flags_internal["help_window_open"] = true;

    window_ = new WorkbenchWindow(parent_widget_);
    window_->setWindowTitle("Filtering Help");
    window_->resize(800, 600);
    set_element("window_help", static_cast<QWidget*>(window_.data()));
    auto* layout = new QVBoxLayout(window_);
    notebook_ = new QTabWidget(window_);
    notebook_->setIconSize(QSize(24, 24));
    layout->addWidget(notebook_);

    QTextEdit* usage = read_only_text(notebook_);
    usage->setPlainText(QString::fromStdString(usage_help_));
    notebook_->addTab(usage, workbench_icon("flower-50x50.png"), "Filter usage");

    auto* reference_page = new QWidget(notebook_);
    auto* reference_layout = new QVBoxLayout(reference_page);
    auto* modes = new QHBoxLayout;
    auto* by_alias = new QRadioButton("Sort by alias", reference_page);
    auto* by_variable = new QRadioButton("Sort by variable", reference_page);
    // mode_ may have been set before creation, and the buttons start from it. The handlers below
    // listen to clicked, which setChecked() does not emit, so this does not rebuild the text.
    by_alias->setChecked(mode_ == VariableReferenceMode::Alias);
    by_variable->setChecked(mode_ == VariableReferenceMode::Variable);
    auto* group = new QButtonGroup(reference_page);
    group->addButton(by_alias);
    group->addButton(by_variable);
    modes->addWidget(by_alias);
    modes->addWidget(by_variable);
    modes->addStretch(1);
    reference_layout->addLayout(modes);
    reference_text_ = read_only_text(reference_page);
    // Lines are "name, four tabs, colon, tab, name": short tab stops keep them on one line each.
    reference_text_->setTabStopDistance(40);
    reference_text_->setLineWrapMode(QTextEdit::NoWrap);
    reference_layout->addWidget(reference_text_);
    set_element("radio_alias", static_cast<QWidget*>(by_alias));
    set_element("radio_variable", static_cast<QWidget*>(by_variable));
    notebook_->addTab(reference_page, workbench_icon("book-reading-50x50.png"),
                      "Variable reference");
    QObject::connect(by_alias, &QRadioButton::clicked, &slots_,
                     guarded("DBFilterHelpWindow.toggle_selected_display",
                             [this] { set_display_mode(VariableReferenceMode::Alias); }));
    QObject::connect(by_variable, &QRadioButton::clicked, &slots_,
                     guarded("DBFilterHelpWindow.toggle_selected_display",
                             [this] { set_display_mode(VariableReferenceMode::Variable); }));

    QTextEdit* sql = read_only_text(notebook_);
    sql->setPlainText(QString::fromStdString(sql_help_));
    notebook_->addTab(sql, workbench_icon("sql-50x50.png"), "SQL reference");

    auto* notepad = new QWidget(notebook_);
    auto* notepad_layout = new QGridLayout(notepad);
    auto* hint =
        new QLabel("Jot down whatever notes\nSupports copy (Ctrl-C), paste (Ctrl-V)", notepad);
    hint->setWordWrap(true);
    hint->setMaximumWidth(300);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* save = new QPushButton(workbench_icon("save-24x24.png"), "Save note", notepad);
    set_element("btn_save_note", static_cast<QWidget*>(save));
    note_ = new QPlainTextEdit(notepad);
    notepad_layout->addWidget(hint, 0, 0, Qt::AlignLeft);
    notepad_layout->addWidget(save, 0, 1, Qt::AlignLeft);
    notepad_layout->setColumnStretch(2, 1);
    notepad_layout->addWidget(note_, 1, 0, 1, 3);
    notebook_->addTab(notepad, workbench_icon("notepad-50x50.png"), "Notepad");
    QObject::connect(
        save, &QPushButton::clicked, &slots_,
        guarded("DBFilterHelpWindow.savebutton_pressed", [this] { savebutton_pressed(); }));

    toggle_selected_display();
    window_->set_close_handler([this] { destroy(); });
    window_->show();
    note_->setFocus();
}

// Can be called before create(): the mode is kept, and the text is skipped while there is no
// reference widget.
void DBFilterHelpWindow::set_display_mode(VariableReferenceMode mode) {
    mode_ = mode;
    toggle_selected_display();
}

// Reads tables, columns and aliases afresh at each call, so a changed dataset shows only after the
// next call. Without a data manager the text becomes empty, which clears an earlier reference.
void DBFilterHelpWindow::toggle_selected_display() {
    const auto& data = context()->data_manager;
    const std::string& dataset = context()->current_dataset_name;
    std::string text;
    if (data) {
        std::vector<std::pair<std::string, std::vector<std::string>>> tables;
        for (const std::string& table : data->get_dataset_table_list(dataset, true))
            tables.emplace_back(table, data->get_dataset_table_column_list(dataset, table, true));
        text =
            build_variable_reference(data->get_dataset_aliases(dataset), std::move(tables), mode_);
    }
    if (reference_text_) reference_text_->setPlainText(QString::fromStdString(text));
}

void DBFilterHelpWindow::savebutton_pressed() {
    const auto& settings = context()->settings;
    std::string start;
    if (settings) {
        const auto found = settings->find("LastOpenDir");
        if (found != settings->end()) start = setting_text(found->second);
    }
    const std::optional<std::string> chosen =
        prompts_.ask_save_file("Save file", start, "Text files (*.txt);;All files (*.*)");
    if (!chosen || QString::fromStdString(*chosen).trimmed().isEmpty()) {
        log_at(logger(), LogLevel::Debug, "DBFilterHelpWindow > savebutton_pressed: cancelled");
        return;
    }
    const std::string path = with_default_extension(*chosen, ".txt");
    if (settings) (*settings)["LastOpenDir"] = folder_of(path);
    const std::string text = (note_ ? note_->toPlainText().toStdString() : std::string()) + "\n";
    if (!replace_file_text(path, text)) {
        log_at(logger(), LogLevel::Debug,
               "DBFilterHelpWindow > savebutton_pressed: Could not open/read [ " + path +
                   " ]. Note not saved.");
    }
}

void DBFilterHelpWindow::on_destroy() {
    if (const auto event = context()->internal_event("main_window_closed")) event->unbind(closer());
    // A window that was never created sent no opened event and set no flag, so there is nothing
    // more to undo.
    if (!created_) return;
    if (const auto closed = context()->internal_event("help_window_closed")) closed->call();
    context()->dbfilter_flags_internal["help_window_open"] = false;
    // The QPointer is null if the parent widget has already deleted the window.
    if (window_) window_->dispose();
}

}  // namespace tessaline
