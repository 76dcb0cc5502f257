#include "gui/workbench/DBFilterQueryBuilder.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/filter/CustomAtomicOP.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/FilterQueryPreview.h"
#include "gui/prompts/QtUserPrompts.h"
#include "gui/workbench/DBFilterPhraseBuilder.h"
#include "gui/workbench/DBFilterPhraseFrame.h"
#include "gui/workbench/WorkbenchCombo.h"
#include "gui/workbench/WorkbenchResources.h"

namespace tessaline {

namespace {

// The element is registered under its label, so a rename has to remove the old name and register
// the new one, as modify_phrase() does.
std::string frame_element_name(const std::string& label) {
    return "phraseframe_" + label;
}

}  // namespace

DBFilterQueryBuilder::DBFilterQueryBuilder(std::shared_ptr<DBFilterContext> context,
                                           std::string filter_name, QWidget* parent,
                                           UserPrompts* prompts, UIElementBase* root_element,
                                           UIElementBase* parent_element)
    : QWidget(parent),
      UIElementBase(std::move(context), root_element, parent_element),
      prompts_(prompts),
      filter_name_(std::move(filter_name)) {
    // Without prompts from the caller the widget makes and owns its own; after this prompts_ is
    // set in both cases, so later code uses it without a test.
    if (!prompts_) {
        own_prompts_ = std::make_unique<QtUserPrompts>(this);
        prompts_ = own_prompts_.get();
    }
    create();
    set_name(filter_name_);
}

// Defined here, where QtUserPrompts is a complete type, which the owning pointer needs to delete
// it.
DBFilterQueryBuilder::~DBFilterQueryBuilder() = default;

void DBFilterQueryBuilder::create() {
    if (created_) return;
    created_ = true;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* main_frame = new QGroupBox("Make filter:");
    outer->addWidget(main_frame);
    auto* layout = new QVBoxLayout(main_frame);

    phrase_builder_ = new DBFilterPhraseBuilder(context(), root_element(), this);
    phrase_builder_->assign_phrase_callback(
        [this](const std::string& label, const NodePtr& node, bool custom) {
            return add_phrase(label, node, custom);
        });
    layout->addWidget(phrase_builder_);
    set_element("phrasebuilder_main", phrase_builder_);

    auto* review = new QGroupBox("2. Review filtering operations");
    auto* review_layout = new QVBoxLayout(review);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    frames_area_ = new QWidget;
    frames_layout_ = new QVBoxLayout(frames_area_);
    frames_layout_->addStretch(1);
    scroll->setWidget(frames_area_);
    review_layout->addWidget(scroll);
    layout->addWidget(review, 1);
    set_element("frame_review", review);

    auto* root_frame = new QGroupBox("3. Select root operation to build a filter");
    auto* root_row = new QHBoxLayout(root_frame);
    root_row->addWidget(new QLabel("Root operation:"));
    cb_query_root_ = new WorkbenchCombo(nullptr, false);
    root_row->addWidget(cb_query_root_);
    auto* refresh = new QPushButton(workbench_icon("refresh-16x16.png"), "Refresh");
    root_row->addWidget(refresh);
    entry_query_result_ = new QLineEdit;
    entry_query_result_->setReadOnly(true);
    root_row->addWidget(entry_query_result_, 1);
    layout->addWidget(root_frame);
    connect(cb_query_root_, &QComboBox::activated, this,
            [this](int index) { choose_root(cb_query_root_->itemText(index).toStdString()); });
    connect(refresh, &QPushButton::clicked, this, [this] { update_query_entry(); });
    set_element("frame_root", root_frame);
    set_element("cb_query_root", cb_query_root_);
    set_element("btn_refresh", refresh);
    set_element("entry_query_result", entry_query_result_);
}

void DBFilterQueryBuilder::assign_filter_object(const std::string& filter_name) {
    const auto& ctx = context();
    // A missing context or manager gives a null filter_, which the other methods treat as having
    // no filter.
    filter_ = ctx && ctx->filter_manager ? ctx->filter_manager->get_filter(filter_name) : nullptr;
    // The preview SELECT is a node of the filter it was made in.
    preview_select_.reset();
}

void DBFilterQueryBuilder::set_name(const std::string& filter_name) {
    filter_name_ = filter_name;
    assign_filter_object(filter_name);
    phrase_builder_->set_name(filter_name);
    delete_all_phrase_frames();
    load_phrases_from_filter(filter_name);
    update_phrase_builder_phrases();
    update_phrasebuilder_label();
    const NodePtr root = filter_ ? filter_->root() : nullptr;
    // Taken from the filter itself, so a root chosen for the previous filter is not carried over;
    // no root or an unlabelled one gives an empty label.
    root_label_ = root ? root->label().value_or("") : std::string();
    update_query_root_list();
    update_query_entry();
}

std::string DBFilterQueryBuilder::query_text() const {
    return entry_query_result_ ? entry_query_result_->text().toStdString() : std::string();
}

// A null node gives false, because dynamic_cast of a null pointer is null.
bool DBFilterQueryBuilder::is_custom(const NodePtr& node) const {
    return dynamic_cast<const CustomAtomicOP*>(node.get()) != nullptr;
}

DBFilterPhraseFrame* DBFilterQueryBuilder::phrase_frame(const std::string& label) const {
    const auto found = frames_.find(label);
    return found == frames_.end() ? nullptr : found->second;
}

// An existing label keeps its position and only gets the new node; a new one goes to the end until
// the list is next rebuilt in sorted order.
void DBFilterQueryBuilder::set_phrase_entry(const std::string& label, const NodePtr& node) {
    for (auto& entry : phrases_) {
        if (entry.first == label) {
            entry.second = node;
            return;
        }
    }
    phrases_.emplace_back(label, node);
}

// The filter is asked first, and if it refuses the node nothing here has changed. On success the
// phrase is offered as a root, but the query text is left as it was.
bool DBFilterQueryBuilder::add_phrase(const std::string& label, const NodePtr& node,
                                      bool custom_phrase) {
    if (!node || !filter_) return false;
    if (!filter_->add_node(node, label)) return false;
    set_phrase_entry(label, node);
    add_phrase_frame(label, node, custom_phrase);
    update_query_root_list();
    update_phrase_builder_phrases();
    return true;
}

void DBFilterQueryBuilder::add_phrase_frame(const std::string& label, const NodePtr& node,
                                            bool custom_phrase) {
    // A row already shown under this label is replaced, so a label has one row.
    delete_phrase_frame(label);
    auto* frame = new DBFilterPhraseFrame(context(), root_element(), this, *prompts_);
    frame->create();
    // Index count - 1 is the place just before the stretch: with two rows the layout counts 3
    // items, and the new row goes in at 2.
    frames_layout_->insertWidget(frames_layout_->count() - 1, frame);
    frames_[label] = frame;
    set_element(frame_element_name(label), frame);
    frame->set_custom_phrase_status(custom_phrase);
    frame->set_label(label);
    frame->set_name(filter_name_);
    frame->set_phrase(node ? node->str() : std::string("<None>"));
    // Needs the label set above, since the row leaves its own phrase out of the list.
    frame->update_phrases(phrases_);
    frame->assign_toggle_command(
        [this](const std::string& phrase_label, int value) { toggle_phrase(phrase_label, value); });
    frame->assign_modify_command(
        [this](const std::string& old_label, const std::string& new_label, bool custom) {
            modify_phrase(old_label, new_label, custom);
        });
    frame->assign_delete_command(
        [this](const std::string& phrase_label) { delete_phrase(phrase_label); });
    frame->assign_enable_all_command([this] { enable_all_phrase_frame_controls(); });
    frame->assign_disable_all_command([this] { disable_all_phrase_frame_controls(); });
    frame->assign_convert_command(
        [this](const std::string& phrase_label) { convert_to_custom_phrase(phrase_label); });
    frame->set_enabled(node && node->enabled() ? 1 : 0);
    frame->show();
    update_phrasebuilder_label();
    // The rows made earlier also have to learn of the new phrase, so their modifiers can offer it.
    update_all_phrase_frame_phrases();
}

void DBFilterQueryBuilder::delete_phrase_frame(const std::string& label) {
    const auto found = frames_.find(label);
    if (found == frames_.end()) return;
    DBFilterPhraseFrame* frame = found->second;
    frames_.erase(found);
    remove_element(frame_element_name(label));
    frames_layout_->removeWidget(frame);
    // The row must be out of frames_ by now: destroying it with an open modifier calls
    // enable_all_phrase_frame_controls(), which walks that map.
    frame->destroy();
}

void DBFilterQueryBuilder::delete_all_phrase_frames() {
    while (!frames_.empty()) delete_phrase_frame(frames_.begin()->first);
}

void DBFilterQueryBuilder::toggle_phrase(const std::string& label, int value) {
    if (!filter_ || !filter_->node_exists(label)) {
        prompts_->error("Phrase toggle error", "Can not toggle phrase that does not exist");
        return;
    }
    if (const NodePtr node = filter_->get_node(label)) node->set_enabled(value > 0);
    update_query_entry();
    // Phrases can contain other phrases, so switching one may change the text of several rows, not
    // just its own.
    update_all_phrase_frames();
}

void DBFilterQueryBuilder::delete_phrase(const std::string& label) {
    if (!filter_ || !filter_->node_exists(label)) {
        prompts_->error("Phrase delete error", "Can not delete phrase that does not exist");
        return;
    }
    filter_->remove_node(label);
    std::erase_if(phrases_, [&](const auto& entry) { return entry.first == label; });
    delete_phrase_frame(label);
    update_phrasebuilder_label();
    update_phrase_builder_phrases();
    // root_label_ may still name the deleted phrase here, which leaves the box without a
    // selection; update_query_entry() then takes the root the preview settles on.
    update_query_root_list();
    update_query_entry();
    update_all_phrase_frames();
}

void DBFilterQueryBuilder::modify_phrase(const std::string& label, const std::string& new_label,
                                         bool custom_phrase) {
    if (!filter_) return;
    // The modifier has already put its new node into the filter, so phrases_ may still point to
    // the replaced one and is read again before anything uses it.
    update_phrases_from_filter(filter_name_);
    std::string shown_label = label;
    // On success the row is kept and moved to the new key, along with its element name and, if it
    // was the root, root_label_. If renaming A to B is refused, shown_label stays A and the row is
    // refreshed under A.
    if (filter_->relabel_node(label, new_label)) {
        update_phrases_from_filter(filter_name_);
        if (const auto found = frames_.find(label); found != frames_.end()) {
            DBFilterPhraseFrame* frame = found->second;
            frames_.erase(found);
            frames_[new_label] = frame;
            remove_element(frame_element_name(label));
            set_element(frame_element_name(new_label), frame);
        }
        shown_label = new_label;
        if (root_label_ == label) root_label_ = new_label;
    } else if (const NodePtr node = filter_->get_node(label)) {
        // The modifier gave the new head the label it asked for; a phrase keeps the label it is
        // stored under, or label searches and saved files would name it wrongly.
        node->set_label(label);
    }
    if (DBFilterPhraseFrame* frame = phrase_frame(shown_label)) {
        const NodePtr node = filter_->get_node(shown_label);
        frame->set_custom_phrase_status(custom_phrase);
        frame->set_label(shown_label);
        frame->set_phrase(node ? node->str() : std::string("<None>"));
        frame->set_name(filter_name_);
        frame->update_phrases(phrases_);
    }
    update_phrasebuilder_label();
    update_phrase_builder_phrases();
    update_query_root_list();
    update_query_entry();
    // Other phrases may contain the changed one, so each row's text and phrase list is renewed,
    // not only this row's.
    update_all_phrase_frames();
}

void DBFilterQueryBuilder::convert_to_custom_phrase(const std::string& label) {
    if (!filter_) return;
    const NodePtr node = filter_->get_node(label);
    if (!node) return;
    // A switched-off phrase has no text of its own; convert the text it has when on, and keep
    // it off.
    const bool enabled = node->enabled();
    node->set_enabled(true);
    const std::string text = node->phrase().value_or("");
    node->set_enabled(enabled);
    NodeArgs args;
    args.op = text;
    args.label = label;
    const NodePtr custom = filter_->make_node("CustomAtomicOP", args);
    custom->set_enabled(enabled);
    const auto check = filter_->validate_node(custom, label, true);
    if (!check.ok() || !filter_->substitute_node_branch(label, custom)) {
        log_at(
            logger(), LogLevel::Debug,
            "DBFilterQueryBuilder > convert_to_custom_phrase: could not convert [ " + label + " ]");
        return;
    }
    modify_phrase(label, label, true);
}

// The suggestion is worked out from the labels in phrases_, so it has to be renewed after that
// list changes.
void DBFilterQueryBuilder::update_phrasebuilder_label() {
    std::vector<std::string> labels;
    for (const auto& entry : phrases_) labels.push_back(entry.first);
    phrase_builder_->set_label(next_free_phrase_label(labels));
}

void DBFilterQueryBuilder::update_query_root_combo() {
    std::vector<std::string> values;
    for (const auto& entry : phrases_) values.push_back(entry.first);
    // This label is not a stored phrase, so it is listed only while it is the current root;
    // otherwise the box could not show the selection.
    if (root_label_ == CUSTOM_ROOT_LABEL) values.push_back(root_label_);
    const QSignalBlocker quiet(cb_query_root_);
    cb_query_root_->clear();
    cb_query_root_->addItems(to_qstrings(values));
    // If root_label_ is empty or not in the list, findText() gives -1 and the box shows no
    // selection.
    cb_query_root_->setCurrentIndex(cb_query_root_->findText(QString::fromStdString(root_label_)));
}

void DBFilterQueryBuilder::update_query_root_list() {
    update_query_root_combo();
}

// The label is a request: the preview receives it and returns the root that is then shown, which
// may differ.
void DBFilterQueryBuilder::choose_root(const std::string& label) {
    root_label_ = label;
    update_query_entry();
}

void DBFilterQueryBuilder::update_query_entry() {
    if (!filter_) {
        root_label_.clear();
        entry_query_result_->clear();
        update_query_root_combo();
        return;
    }
    const QueryPreview preview = preview_filter_query(*filter_, preview_select_, root_label_);
    if (preview.refused_query) {
        entry_query_result_->setText(QString::fromStdString(*preview.refused_query));
        prompts_->warning(
            "Filter syntax check failed",
            "Filter update errors: " + join_validation_messages(preview.check.messages));
    }
    root_label_ = preview.root_label;
    update_query_root_combo();
    entry_query_result_->setText(QString::fromStdString(preview.query));
}

void DBFilterQueryBuilder::update_phrase_builder_phrases() {
    phrase_builder_->update_phrases(phrases_);
}

void DBFilterQueryBuilder::update_all_phrase_frames() {
    for (auto& [label, frame] : frames_) {
        const NodePtr node = filter_ ? filter_->get_node(label) : nullptr;
        frame->set_phrase(node ? node->str() : std::string("<None>"));
        frame->set_name(filter_name_);
        frame->update_phrases(phrases_);
    }
}

// Renews the lists only and leaves the phrase texts alone, which is enough when a phrase was added
// and no node changed.
void DBFilterQueryBuilder::update_all_phrase_frame_phrases() {
    for (auto& [label, frame] : frames_) frame->update_phrases(phrases_);
}

// While one phrase is being modified, the other rows and the phrase builder are off too, so
// phrases are not added, deleted or switched through them meanwhile.
void DBFilterQueryBuilder::disable_all_phrase_frame_controls() {
    for (auto& [label, frame] : frames_) frame->disable_modify_controls();
    phrase_builder_->disable();
}

void DBFilterQueryBuilder::enable_all_phrase_frame_controls() {
    for (auto& [label, frame] : frames_) frame->enable_modify_controls();
    phrase_builder_->enable();
}

void DBFilterQueryBuilder::update_phrases_from_filter(const std::string& filter_name) {
    // A name other than the current one empties the list, so phrases of another filter are not
    // shown under this one.
    if (filter_name != filter_name_ || !filter_) {
        phrases_.clear();
        return;
    }
    phrases_ = sorted_phrase_list(*filter_);
}

void DBFilterQueryBuilder::load_phrases_from_filter(const std::string& filter_name) {
    update_phrases_from_filter(filter_name);
    // Adding rows reads phrases_ but must not change it, since this loop is walking it. The custom
    // mark comes from the node's type, as no callback supplies it on loading.
    for (const auto& [label, node] : phrases_) add_phrase_frame(label, node, is_custom(node));
}

void DBFilterQueryBuilder::on_destroy() {
    delete_all_phrase_frames();
    // The phrase builder goes after the rows, because closing a row's open modifier still calls
    // enable() on it.
    if (phrase_builder_) phrase_builder_->destroy();
    hide();
    deleteLater();
}

}  // namespace tessaline
