// Views of the filter workbench's windows.
#include <QLineEdit>
#include <QPushButton>

#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "gui/app/App.h"
#include "gui/app/RootWindow.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/screens/ScreenViews.h"
#include "gui/workbench/DBFilterPhraseBuilder.h"
#include "gui/workbench/DBFilterQueryBuilder.h"
#include "gui/workbench/WorkbenchCombo.h"

namespace tessaline {

namespace {
// Sets a combo's text and then emits committed() by hand, standing in for the user confirming the
// entry; each operand and operator below goes through it.
void enter(WorkbenchCombo* combo, const QString& text) {
    combo->setEditText(text);
    emit combo->committed();
}
}  // namespace

void type_two_phrase_filter(DBFilterQueryBuilder& builder) {
    DBFilterPhraseBuilder& phrases = *builder.phrase_builder();
    enter(phrases.first_operand_combo(), "duration_us");
    enter(phrases.binary_combo(), ">");
    enter(phrases.second_operand_combo(), "1000");
    phrases.submit_button()->click();
    phrases.toggle_command_frames("CU");
    // Refers to the comparison just submitted, duration_us > 1000, by its placeholder <op_0>. That
    // phrase must therefore be submitted first, and the builder must start without phrases or the
    // numbering would differ.
    phrases.custom_entry()->setText("<op_0> AND n_levels > 3");
    phrases.submit_button()->click();
    phrases.toggle_command_frames("OP");
    // The second phrase is <op_1>. As root it gives duration_us > 1000 AND n_levels > 3, whereas
    // <op_0> would leave out the level condition.
    builder.choose_root("<op_1>");
}

}  // namespace tessaline

namespace {

using tessaline::ScreenSession;

// The query builder of a new filter with the two-phrase filter typed in.
void show_query_builder(ScreenSession& session) {
    tessaline::App& app = session.app();
    const auto& context = app.dbfilter_module->context();
    const std::string name = context->filter_manager->add_filter();
    auto* builder =
        new tessaline::DBFilterQueryBuilder(context, name, &app.root(), &session.prompts());
    // The builder is given the main window as parent; this flag makes it a window of its own
    // instead of a widget drawn inside that parent.
    builder->setWindowFlag(Qt::Window);
    builder->setWindowTitle("Query builder");
    builder->resize(1200, 560);
    builder->show();

    tessaline::type_two_phrase_filter(*builder);
    session.settle(200);
    // Makes the driver save this window; without it the picture would show the main window.
    session.capture(builder);
}

const tessaline::ScreenViewRegistrar views{{
    {"workbench-query-builder", show_query_builder},
}};

}  // namespace
