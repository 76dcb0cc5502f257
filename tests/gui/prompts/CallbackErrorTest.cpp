// Failures escaping a GUI handler are logged and shown, and the window stays usable.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <stdexcept>

#include "core/common/TraceScope.h"
#include "gui/app/App.h"
#include "gui/app/FlashableLabel.h"
#include "gui/app/RootWindow.h"
#include "gui/prompts/CallbackError.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"

namespace tessaline {
namespace {

const char* const TITLE = "Error has been logged to logfile";
const char* const LEAD = "Unhandled callback exception. Please submit a bug report.\n";

class ThrowingObject : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("boom");
        return QObject::event(event);
    }
};

class CallbackErrorTest : public ::testing::Test {
  protected:
    CallbackErrorTest() : root(new RootWindow) {
        app = new App(*root, 127, prompts);
        set_callback_error_handler(
            [this](const CallbackFailure& failure) { callback_error(prompts, failure); });
    }
    ~CallbackErrorTest() override {
        set_callback_error_handler(nullptr);
        delete root.data();
    }

    void expect_error_box(const std::string& kind_and_message) {
        ASSERT_EQ(prompts.count(ScriptedUserPrompts::Kind::Error), 1u);
        const auto& shown = *prompts.last();
        EXPECT_EQ(shown.title, TITLE);
        EXPECT_EQ(shown.text.rfind(LEAD, 0), 0u) << shown.text;
        EXPECT_NE(shown.text.find(kind_and_message), std::string::npos) << shown.text;
    }

    test::ScratchWorkingDir scratch;
    ScriptedUserPrompts prompts;
    QPointer<RootWindow> root;
    App* app = nullptr;
};

TEST_F(CallbackErrorTest, ExceptionInAnEventHandlerIsCaughtByNotify) {
    ThrowingObject target;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    expect_error_box("std::runtime_error: boom");

    // Still usable: menus work and the window is open.
    app->set_status_string("after the failure");
    EXPECT_EQ(app->status_display->text(), "after the failure");
    EXPECT_TRUE(root->isVisible());
    app->menubar->actions().front()->menu()->actions().back()->trigger();  // File > Exit
    EXPECT_FALSE(root->isVisible());
}

TEST_F(CallbackErrorTest, ExceptionInAGuardedSlotIsRouted) {
    auto* button = new QPushButton("fail", app);
    QObject::connect(button, &QPushButton::clicked, app,
                     guarded("test.button", [] { throw std::invalid_argument("bad column"); }));
    button->click();
    expect_error_box("std::invalid_argument: bad column");
    EXPECT_NE(prompts.last()->text.find("test.button"), std::string::npos);
    button->click();
    EXPECT_EQ(prompts.count(ScriptedUserPrompts::Kind::Error), 2u);
}

// The record starts with tabs x (depth + 1); callback_error lowers depth by one for the scope
// the failure left raised.
TEST_F(CallbackErrorTest, LogsIndentedRecordAndLowersDepth) {
    test::CapturedLog log;
    reset_trace_counters();
    try {
        TESSALINE_TRACE("App.load_analysis");
        throw std::runtime_error("no events.csv");
    } catch (...) {
        route_current_exception("App.load_analysis");
    }
    EXPECT_EQ(trace_counters().depth, -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("\n\t\tUnhandled callback exception\n"), std::string::npos) << text;
    EXPECT_NE(text.find("std::runtime_error: no events.csv"), std::string::npos) << text;
    expect_error_box("std::runtime_error: no events.csv");
}

}  // namespace
}  // namespace tessaline
