#include "core/filter/FilterQueryPreview.h"

#include "core/filter/DBFilter.h"

namespace tessaline {

QueryPreview preview_filter_query(DBFilter& filter, std::shared_ptr<SelectOP>& preview_select,
                                  const std::string& root_label) {
    QueryPreview preview;
    if (filter.has_custom_phrase()) {
        preview.query =
            std::string("SELECT * FROM ") + PREVIEW_TABLE + " WHERE " + filter.custom_phrase();
        preview.root_label = CUSTOM_ROOT_LABEL;
        return preview;
    }
    const NodePtr node = root_label.empty() ? nullptr : filter.get_node(root_label);
    filter.set_root(node);
    if (!node) return preview;

    if (!preview_select) {
        NodeArgs args;
        args.table = PREVIEW_TABLE;
        args.column_list = std::string("*");
        preview_select = std::static_pointer_cast<SelectOP>(filter.make_node("SelectOP", args));
    }
    preview_select->set_right(nullptr);
    preview_select->set_right(node);
    StatusList check = filter.validate_node(preview_select, std::nullopt, false);
    if (check.ok()) {
        preview.query = preview_select->str();
        preview.root_label = root_label;
    } else {
        // The filter's root stays on the node; only the display is cleared.
        preview.refused_query = preview_select->str();
        preview.check = std::move(check);
    }
    preview_select->set_right(nullptr);
    return preview;
}

}  // namespace tessaline
