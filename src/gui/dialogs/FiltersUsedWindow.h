#pragma once
// "Filters Used": the filter history of one subset as a table (step, parent, filter text,
// resulting subset), in a window of its own that deletes itself when closed.
#include <QWidget>
#include <string>
#include <vector>

namespace tessaline {

class FiltersUsedWindow : public QWidget {
    Q_OBJECT
  public:
    // history: one entry per filtering step, [parent set or subset, filter text, result subset].
    FiltersUsedWindow(QWidget* parent, const std::string& dataset_name,
                      const std::string& subset_name,
                      const std::vector<std::vector<std::string>>& history);
};

}  // namespace tessaline
