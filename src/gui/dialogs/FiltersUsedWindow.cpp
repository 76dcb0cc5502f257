/*
 * Fills a grid of text labels once, in the constructor, and keeps no reference to the history, so
 * the caller's vectors may go away afterwards. A header row comes first, then one row per history
 * entry, with the same local helper making each label.
 */
#include "gui/dialogs/FiltersUsedWindow.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tessaline {

FiltersUsedWindow::FiltersUsedWindow(QWidget* parent, const std::string& dataset_name,
                                     const std::string& subset_name,
                                     const std::vector<std::vector<std::string>>& history)
    : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Filters Used");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    auto* frame = new QGroupBox(QString::fromStdString(dataset_name + ": " + subset_name), this);
    outer->addWidget(frame);
    auto* grid = new QGridLayout(frame);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);

    const auto cell = [&](const std::string& text, int row, int column, bool wraps = false) {
        auto* label = new QLabel(QString::fromStdString(text), frame);
        // Plain text keeps a filter such as "a < 5" from being read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setContentsMargins(5, 5, 5, 5);
        if (wraps) {
            // Long filter texts wrap at 500 pixels.
            label->setWordWrap(true);
            label->setMaximumWidth(500);
        }
        grid->addWidget(label, row, column, Qt::AlignLeft | Qt::AlignTop);
    };
    const char* const headers[] = {"Filter operation", "Parent set/subset name", "Filter string",
                                   "Result subset name"};
    for (int column = 0; column < 4; ++column) cell(headers[column], 0, column);
    for (std::size_t index = 0; index < history.size(); ++index) {
        const int row = static_cast<int>(index) + 1;
        // Steps count from 0 but their grid rows from 1, since row 0 holds the headers.
        cell(std::to_string(index), row, 0);
        for (std::size_t field = 0; field < 3; ++field) {
            // An entry with fewer than three fields leaves its remaining cells blank.
            const std::string text = field < history[index].size() ? history[index][field] : "";
            cell(text, row, static_cast<int>(field) + 1, field == 1);
        }
    }
    // The empty row below the last entry takes the spare height, so the entries stay packed at the
    // top: with two entries, row 3 stretches.
    grid->setRowStretch(static_cast<int>(history.size()) + 1, 1);
}

}  // namespace tessaline
