/*
 * Builds the bare frame of a tab, a control box beside a plot box, each with an empty grid layout
 * for the caller to fill.
 */
#include "gui/tabs/TabFrames.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QWidget>

namespace tessaline {

TabFrames make_tab_frames(const QString& plot_title, const QString& control_title,
                          bool plot_spans_two_rows, QWidget* parent) {
    TabFrames frames;
    frames.container = new QWidget(parent);
    auto* grid = new QGridLayout(frames.container);
    frames.control_frame = new QGroupBox(control_title, frames.container);
    frames.plot_frame = new QGroupBox(plot_title, frames.container);
    // A layout constructed with a widget installs itself there, so no pointer is kept.
    new QGridLayout(frames.control_frame);
    new QGridLayout(frames.plot_frame);
    frames.control_frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    frames.plot_frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->addWidget(frames.control_frame, 0, 0);
    grid->addWidget(frames.plot_frame, 0, 1, plot_spans_two_rows ? 2 : 1, 1);
    grid->setColumnStretch(1, 1);
    // Spare height goes to the lower row when the plot spans both rows, otherwise to the only row.
    grid->setRowStretch(plot_spans_two_rows ? 1 : 0, 1);
    return frames;
}

}  // namespace tessaline
