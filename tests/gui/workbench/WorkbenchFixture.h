#pragma once
// A filter module over the data store's five-event fixture, with one empty filter shown in a
// query builder whose prompts are scripted; helpers that type into the workbench as a user does.
#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "core/datastore/AnalysisLoader.h"
#include "core/datastore/DBDataManager.h"
#include "core/filter/DBFilter.h"
#include "core/filter/DBFilterManager.h"
#include "core/filter/DBFilterModuleInterface.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"
#include "gui/workbench/DBFilterPhraseBuilder.h"
#include "gui/workbench/DBFilterPhraseFrame.h"
#include "gui/workbench/DBFilterPhraseModifier.h"
#include "gui/workbench/DBFilterQueryBuilder.h"
#include "gui/workbench/WorkbenchCombo.h"

namespace tessaline::test {

// One operation phrase as typed into the OP row.
struct OpFields {
    std::string prefix;
    std::string first;
    std::string binary;
    std::string second;
};

// Types text into a combo box and commits it with Return.
inline void enter(WorkbenchCombo* combo, const std::string& text) {
    combo->setEditText(QString::fromStdString(text));
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
}

inline void fill(DBFilterPhraseBuilderBase& row, const std::string& label, const OpFields& fields) {
    row.toggle_command_frames("OP");
    row.label_entry()->setText(QString::fromStdString(label));
    enter(row.prefix_combo(), fields.prefix);
    enter(row.first_operand_combo(), fields.first);
    enter(row.binary_combo(), fields.binary);
    enter(row.second_operand_combo(), fields.second);
}

class WorkbenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto analysis =
            std::filesystem::path(TESSALINE_TEST_DATA_DIR) / "datastore" / "analysis_small";
        auto loaded = load_analysis_dataset(analysis, *registry, logger);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        module = std::make_unique<DBFilterModuleInterface>(logger, scratch.path() / "settings.ini");
        module->set_data(registry, "eventsdb");
        filter_name = module->context()->filter_manager->add_filter();
        builder = std::make_unique<DBFilterQueryBuilder>(module->context(), filter_name, nullptr,
                                                         &prompts);
    }
    void TearDown() override {
        builder.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    DBFilterPhraseBuilder& phrase_builder() { return *builder->phrase_builder(); }
    std::shared_ptr<DBFilter> filter() { return builder->filter(); }

    // Adds an OP phrase under the offered label (or the given one); the feedback on refusal.
    std::string add(const OpFields& fields, const std::string& label = {}) {
        fill(phrase_builder(), label.empty() ? phrase_builder().label_text() : label, fields);
        QTest::mouseClick(phrase_builder().submit_button(), Qt::LeftButton);
        return phrase_builder().feedback_shown() ? phrase_builder().feedback_text() : "";
    }
    std::string add_custom(const std::string& text, const std::string& label = {}) {
        phrase_builder().toggle_command_frames("CU");
        if (!label.empty()) phrase_builder().label_entry()->setText(QString::fromStdString(label));
        phrase_builder().custom_entry()->setText(QString::fromStdString(text));
        QTest::mouseClick(phrase_builder().submit_button(), Qt::LeftButton);
        return phrase_builder().feedback_shown() ? phrase_builder().feedback_text() : "";
    }
    DBFilterPhraseFrame& frame(const std::string& label) {
        DBFilterPhraseFrame* found = builder->phrase_frame(label);
        if (!found) throw std::runtime_error("no phrase frame " + label);
        return *found;
    }
    std::string frame_text(const std::string& label) { return frame(label).phrase(); }
    DBFilterPhraseModifier& open_modifier(const std::string& label) {
        QTest::mouseClick(frame(label).modify_button(), Qt::LeftButton);
        DBFilterPhraseModifier* modifier = frame(label).modifier();
        if (!modifier) throw std::runtime_error("no modifier for " + label);
        return *modifier;
    }
    std::string root_shown() { return builder->root_combo()->currentText().toStdString(); }
    std::string query() { return builder->query_text(); }

    LoggerPtr logger =
        std::make_shared<spdlog::logger>("quiet", std::make_shared<spdlog::sinks::null_sink_st>());
    ScratchWorkingDir scratch;
    std::shared_ptr<DBDataManager> registry = std::make_shared<DBDataManager>(logger);
    std::unique_ptr<DBFilterModuleInterface> module;
    std::string filter_name;
    ScriptedUserPrompts prompts;
    std::unique_ptr<DBFilterQueryBuilder> builder;
};

}  // namespace tessaline::test
