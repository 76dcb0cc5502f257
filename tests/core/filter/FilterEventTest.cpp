/*
 * Checks events that run their bound handlers in binding order, and a data event that first asks
 * one source handler for a value and then hands just that value to its listeners. A handler is
 * identified by owner address and name, not by the function inside, so a newly built callback can
 * unbind an older one. Exceptions from handlers end up in the log and do not reach the caller. The
 * last test covers the base class of UI elements: values stored by name, and a teardown that runs
 * once.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "core/filter/DBFilterEvent.h"
#include "core/filter/UIElementBase.h"

namespace tessaline {
namespace {

// Records its calls; several handlers of one recorder differ by name.
struct Recorder {
    // One entry for each call, written as the handler's name, a colon and the first argument as
    // text, such as "on_change:s1".
    std::vector<std::string> calls;
    // The recorder passes itself as owner, so two calls with the same name build callbacks that
    // count as the same handler. The lambda keeps a pointer to the recorder, which therefore has
    // to stay in place while it is bound.
    DBFilterCallback handler(const std::string& name) {
        return DBFilterCallback(this, name, [this, name](const EventArgs& args) {
            calls.push_back(name + ":" + event_arg_text(args, 0));
        });
    }
};

TEST(FilterEventTest, BindTwiceRunsOnceAndUnbindComparesIdentity) {
    testing::CapturedLog log;
    DBFilterEvent event("subsets_modified", log.logger());
    Recorder a, b;
    EXPECT_TRUE(event.bind(a.handler("on_change")));
    // Binding the same identity again is refused and logged, so the handler runs once for each
    // call of the event.
    EXPECT_FALSE(event.bind(a.handler("on_change")));
    EXPECT_TRUE(log.contains("DBFilterEvent > bind: callback already exists, did not bind"));
    // Same name of another object, and another name of the same object, are other handlers.
    EXPECT_TRUE(event.bind(b.handler("on_change")));
    EXPECT_TRUE(event.bind(a.handler("other")));
    // A plain event has no separate source: the handler joins the ordinary list and runs third
    // among those of a.
    EXPECT_TRUE(event.bind_source(a.handler("third")));
    EXPECT_EQ(event.get_callbacks().size(), 4u);

    event.call({std::string("s1")});
    EXPECT_EQ(a.calls, (std::vector<std::string>{"on_change:s1", "other:s1", "third:s1"}));
    EXPECT_EQ(b.calls, std::vector<std::string>{"on_change:s1"});
    EXPECT_TRUE(log.contains("DBFilterEvent > call: Event [ subsets_modified ] triggered"));

    // A fresh callback object with the same identity unbinds the bound one.
    EXPECT_TRUE(event.unbind(DBFilterCallback(&a, "on_change", [](const EventArgs&) {})));
    EXPECT_TRUE(event.unbind_source(a.handler("not bound")));
    // Four handlers less one. The unbind_source call above reported success although its handler
    // was not bound, and took nothing away.
    ASSERT_EQ(event.get_callbacks().size(), 3u);
    // The rest keep their order, so b's handler moves up to the front.
    EXPECT_EQ(event.get_callbacks()[0].owner(), &b);
    EXPECT_TRUE(event.clear());
    EXPECT_TRUE(event.get_callbacks().empty());
    // A callback without a function is refused at binding, so it does not come up later during a
    // call.
    EXPECT_FALSE(event.bind(DBFilterCallback{}));
}

TEST(FilterEventTest, FailingHandlerIsLoggedAndTheNextStillRuns) {
    testing::CapturedLog log;
    DBFilterEvent event("update_plot", log.logger());
    // Only the address of this variable matters: it is the identity of the handlers, and its value
    // is not read.
    int owner = 0;
    std::vector<std::string> order;
    event.bind(DBFilterCallback(&owner, "fails", [&](const EventArgs&) {
        order.push_back("fails");
        throw std::runtime_error("handler broke");
    }));
    event.bind(
        DBFilterCallback(&owner, "after", [&](const EventArgs&) { order.push_back("after"); }));
    // The event catches what the handler throws, so the code that fires it needs no try block of
    // its own.
    EXPECT_NO_THROW(event.call());
    EXPECT_EQ(order, (std::vector<std::string>{"fails", "after"}));
    EXPECT_TRUE(
        log.contains("DBFilterEvent > call: Event [ update_plot ] caught exception on a "
                     "callback: "));
    EXPECT_TRUE(log.contains("handler broke"));
}

TEST(FilterEventTest, HandlerMayUnbindItselfWhileTheEventRuns) {
    DBFilterEvent event("window_closed", testing::quiet_logger());
    int owner = 0, runs = 0;
    const DBFilterCallback once(&owner, "once", [&](const EventArgs&) {
        ++runs;
        // This changes the handler list while call is going through it, so call must not rely on
        // that list staying as it was.
        event.unbind(DBFilterCallback(&owner, "once", [](const EventArgs&) {}));
    });
    event.bind(once);
    event.call();
    event.call();
    // The second call found no handler, as the first run had removed it.
    EXPECT_EQ(runs, 1);
}

TEST(FilterEventTest, DataEventPassesTheSourceResultToListeners) {
    testing::CapturedLog log;
    DBFilterDataEvent event("filter_ui_gets_plot_state_info", log.logger());
    int owner = 0;
    std::vector<bool> states;
    // Listeners get one argument, the source's result, and not the arguments the event was fired
    // with.
    const DBFilterCallback listener(&owner, "set_check", [&](const EventArgs& args) {
        ASSERT_EQ(args.size(), 1u);
        states.push_back(event_value_truth(args[0]));
    });
    EXPECT_TRUE(event.bind(listener));
    EXPECT_FALSE(event.bind(listener));

    // No source: nobody hears anything.
    event.call({std::string("eventsdb"), std::string("s1")});
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(
        log.contains("DBFilterDataEvent > call: DataEvent [ filter_ui_gets_plot_state_info "
                     "] caught exception on the source callback: "));

    // Reads the second argument, so "on" gives 1 and anything else 0; the listener then turns that
    // number into true or false.
    const DBFilterCallback source(&owner, "plot_state", [](const EventArgs& args) -> EventValue {
        return std::int64_t{event_arg_text(args, 1) == "on" ? 1 : 0};
    });
    EXPECT_TRUE(event.bind_source(source));
    // The same source again is refused, but a different one, as bound further down, takes the
    // place of the old one: there is a single source slot.
    EXPECT_FALSE(event.bind_source(source));
    ASSERT_TRUE(event.get_source_callback().has_value());
    event.call({std::string("eventsdb"), std::string("on")});
    event.call({std::string("eventsdb"), std::string("off")});
    EXPECT_EQ(states, (std::vector<bool>{true, false}));

    // A failing source stops the call; a failing listener does not stop the next one.
    int failing_owner = 0;
    event.bind_source(DBFilterCallback(
        &failing_owner, "plot_state",
        [](const EventArgs&) -> EventValue { throw std::runtime_error("no such subset"); }));
    // The throwing source yields no value, so the listeners are not run and states keeps its two
    // entries.
    event.call({});
    EXPECT_EQ(states.size(), 2u);
    event.bind_source(source);
    // The listener is taken out and bound again after the broken one, so that it is the one to run
    // after the failure.
    event.unbind(listener);
    event.bind(DBFilterCallback(&failing_owner, "broken", [](const EventArgs&) {
        throw std::logic_error("listener broke");
    }));
    event.bind(listener);
    event.call({std::string("eventsdb"), std::string("on")});
    EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(log.contains("caught exception on a destination callback: "));

    // unbind_source drops the source whatever is named; clear drops everything.
    EXPECT_TRUE(event.unbind_source(listener));
    EXPECT_FALSE(event.get_source_callback().has_value());
    // A source is bound again so that clear has both a source and listeners to drop.
    event.bind_source(source);
    EXPECT_TRUE(event.clear());
    EXPECT_FALSE(event.get_source_callback().has_value());
    EXPECT_TRUE(event.get_callbacks().empty());
}

TEST(FilterEventTest, EventValueTruthAndArgumentReaders) {
    // Numbers are true when they are not zero, -3 included. Text is true when it is not empty, so
    // "0" counts as true, and a value that holds nothing is false.
    const std::vector<std::pair<EventValue, bool>> cases = {
        {EventValue{}, false},    {true, true}, {false, false}, {std::int64_t{0}, false},
        {std::int64_t{-3}, true}, {0.0, false}, {0.5, true},    {std::string(), false},
        {std::string("0"), true}};
    for (const auto& [value, truth] : cases) EXPECT_EQ(event_value_truth(value), truth);
    const EventArgs args{std::string("eventsdb"), std::int64_t{1}, true};
    EXPECT_EQ(event_arg_text(args, 0), "eventsdb");
    // The text reader does not convert: a number and a position past the end both give an empty
    // string.
    EXPECT_EQ(event_arg_text(args, 1), "");
    EXPECT_EQ(event_arg_text(args, 7), "");
    EXPECT_EQ(event_arg_int(args, 1), 1);
    // A bool can be read as an integer, true as 1, whereas text is not parsed and gives the
    // fallback, here -1.
    EXPECT_EQ(event_arg_int(args, 2), 1);
    EXPECT_EQ(event_arg_int(args, 0, -1), -1);
}

// An element that counts its teardowns, as a phrase modifier closed twice would.
class CountingElement : public UIElementBase {
  public:
    using UIElementBase::UIElementBase;
    int teardowns = 0;

  protected:
    // The hook for a subclass's own teardown. destroy calls it the first time only, so it need not
    // guard against a second run.
    void on_destroy() override { ++teardowns; }
};

TEST(UIElementBaseTest, DestroyTwiceIsHarmlessAndElementsAreNamed) {
    auto context = std::make_shared<DBFilterContext>();
    context->logger = testing::quiet_logger();
    CountingElement root(context);
    CountingElement child(context, &root, &root);
    EXPECT_EQ(child.root_element(), &root);
    EXPECT_EQ(child.parent_element(), &root);
    EXPECT_EQ(child.logger(), context->logger);

    // An unknown name gives an empty value instead of an exception, and so does removing the same
    // name twice.
    EXPECT_FALSE(root.get_element("btn_submit").has_value());
    root.set_element("btn_submit", 1);
    // Setting a name again replaces its value and does not add a second key.
    root.set_element("btn_submit", 2);
    root.set_element("phraseframe_<op_0>", &child);
    EXPECT_EQ(std::any_cast<int>(root.get_element("btn_submit")), 2);
    EXPECT_EQ(root.keys(), (std::vector<std::string>{"btn_submit", "phraseframe_<op_0>"}));
    // any_cast needs the exact type that was stored. &child went in as CountingElement*, so asking
    // for a UIElementBase* would throw.
    EXPECT_EQ(std::any_cast<CountingElement*>(root.remove_element("phraseframe_<op_0>")), &child);
    EXPECT_FALSE(root.remove_element("phraseframe_<op_0>").has_value());
    EXPECT_EQ(root.keys(), std::vector<std::string>{"btn_submit"});

    EXPECT_FALSE(child.destroyed());
    child.destroy();
    child.destroy();
    EXPECT_TRUE(child.destroyed());
    EXPECT_EQ(child.teardowns, 1);
    // The base operations do nothing and need no context.
    UIElementBase bare(nullptr);
    bare.create();
    bare.update();
    bare.destroy();
    bare.destroy();
    // Even with a null context there is a usable logger, so elements can log without checking for
    // one.
    EXPECT_NE(bare.logger(), nullptr);
}

}  // namespace
}  // namespace tessaline
