#pragma once
// Base of the notebook's tabs (App::tab_table() lists them): a plain container holding a titled
// control frame (left, grid column 0, in a scroll area so its rows keep their height in a low
// window) and a titled plot frame (right, grid column 1). The tab fills both itself.
#include <QWidget>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QGroupBox;
class QScrollArea;
class QVBoxLayout;

namespace tessaline {

class TabWidget : public QWidget {
    Q_OBJECT
  public:
    // frame_below_controls: a frame will come under the controls (add_below_controls) and take
    // the column's spare height; otherwise the control frame takes it.
    TabWidget(const QString& plot_title, const QString& control_title, bool frame_below_controls,
              QWidget* parent = nullptr);

    QGroupBox* plot_frame() const { return plot_frame_; }
    QGroupBox* control_frame() const { return control_frame_; }
    QGridLayout* plot_grid() const;
    QGridLayout* control_grid() const;
    QScrollArea* control_scroll() const { return control_scroll_; }
    // A second frame under the controls, in the same scrolled column; it takes the spare height.
    void add_below_controls(QWidget* widget);
    // The control frame exactly width wide; the column as wide as its widest frame.
    void set_control_width(int width);

    // App calls these on every tab once the first analysis load has run the first-load hooks.
    // The active dataset's subsets changed: replace the entries of the tab's subset chooser (the
    // shown choice stays, even when it names a subset that is gone).
    virtual void update_subset_choices(const std::vector<std::string>& /*subset_names*/) {}
    // A new analysis replaced the dataset; the tab keeps its controls as they are.
    virtual void analysis_replaced() {}

  protected:
    // Replaces a chooser's entries without firing its signals; the shown text stays, even when
    // it is no longer among the entries.
    static void replace_entries(QComboBox* chooser, const std::vector<std::string>& entries);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fit_column_width();

    QGroupBox* plot_frame_;
    QGroupBox* control_frame_;
    QScrollArea* control_scroll_;
    QVBoxLayout* column_layout_;
};

}  // namespace tessaline
