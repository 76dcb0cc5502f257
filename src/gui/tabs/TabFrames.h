#pragma once
// One notebook tab: a plain container with a titled control frame (left, grid column 0) and a
// titled plot frame (right, grid column 1), both in grid row 0.
#include <QString>

class QGroupBox;
class QWidget;

namespace tessaline {

struct TabFrames {
    QWidget* container = nullptr;
    QGroupBox* plot_frame = nullptr;
    QGroupBox* control_frame = nullptr;
};

// plot_spans_two_rows leaves row 1 of the left column free below the controls (the Raw Data
// tab puts the detection setup there). Both frames get a QGridLayout.
TabFrames make_tab_frames(const QString& plot_title, const QString& control_title,
                          bool plot_spans_two_rows, QWidget* parent = nullptr);

}  // namespace tessaline
