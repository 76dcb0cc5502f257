#pragma once

class QFrame;
class QWidget;

namespace tessaline {

// A sunken horizontal rule between groups of controls.
QFrame* separator(QWidget* parent);

}  // namespace tessaline
