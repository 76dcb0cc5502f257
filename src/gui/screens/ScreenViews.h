#pragma once
// Views the screenshot driver (tessaline-screens, run by scripts/screenshots.sh) shows and saves,
// one PNG each. A tab adds its views from its own file in this folder:
//
//   static tessaline::ScreenViewRegistrar views{{
//       {"clustering-gmm", [](tessaline::ScreenSession& session) {
//            session.show_tab(session.app().clustering_tab);
//            ...   // drive the tab's own controls, as a user would
//        }},
//   }};
//
// Views run in registration order, each on the same window after the demo analysis was loaded
// through File > "Load Analysis". A view drives the real widgets; it never redraws anything itself.
#include <QStringList>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace tessaline {

class App;
class DBFilterQueryBuilder;
class ScriptedUserPrompts;

// Types the pictures' two-phrase filter into a query builder as a user does: a comparison made
// from the combo boxes, a custom phrase that uses it, and the second chosen as the root.
void type_two_phrase_filter(DBFilterQueryBuilder& builder);

class ScreenSession {
  public:
    ScreenSession(App& app, ScriptedUserPrompts& prompts, std::filesystem::path analysis_dir,
                  std::filesystem::path out_dir = {});

    App& app() const { return app_; }
    ScriptedUserPrompts& prompts() const { return prompts_; }
    const std::filesystem::path& analysis_dir() const { return analysis_dir_; }
    // Where the pictures go; a view that catches a passing moment (a progress dialog) saves its
    // own extra picture there.
    const std::filesystem::path& out_dir() const { return out_dir_; }

    // Triggers a menu entry by its texts, e.g. {"File", "Load Analysis"}; throws when missing.
    void trigger_menu(const QStringList& path);
    // File > "Load Analysis" of folder, as a user picks it.
    void load_analysis(const std::filesystem::path& folder);
    void show_tab(QWidget* tab);
    // Lets the event loop run for a while so the window is painted.
    void settle(int milliseconds = 300);
    // A subset of the loaded dataset made by SQL, announced as the filter workbench does.
    void make_subset(const std::string& name, const std::string& sql);
    // The window this view saves instead of the main window (a window of its own, such as the
    // filter workbench); cleared before each view.
    void capture(QWidget* window) { capture_ = window; }
    QWidget* captured() const { return capture_; }
    // Run once this view's picture is saved (a view that loaded another analysis loads the
    // session's one back, so the views after it see what they expect); cleared before each view.
    void after_capture(std::function<void()> step) { after_capture_ = std::move(step); }
    std::function<void()> take_after_capture() { return std::exchange(after_capture_, {}); }

  private:
    App& app_;
    ScriptedUserPrompts& prompts_;
    std::filesystem::path analysis_dir_;
    std::filesystem::path out_dir_;
    QWidget* capture_ = nullptr;
    std::function<void()> after_capture_;
};

// Thrown by a view whose material is not on this machine (a real recording kept outside the
// repository): the view is left out with the reason, the others still run.
class ScreenViewSkipped : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ScreenView {
    std::string name;  // the PNG's file name without ".png"
    std::function<void(ScreenSession&)> show;
};

std::vector<ScreenView>& screen_views();

struct ScreenViewRegistrar {
    explicit ScreenViewRegistrar(std::vector<ScreenView> views) {
        for (ScreenView& view : views) screen_views().push_back(std::move(view));
    }
};

}  // namespace tessaline
