#include "gui/workbench/WorkbenchResources.h"

#include "core/common/RuntimePaths.h"

namespace tessaline {

namespace {

std::filesystem::path& resource_dir_setting() {
    static std::filesystem::path dir = runtime_paths().data_file("modules/db_filter");
    return dir;
}

}  // namespace

std::filesystem::path dbfilter_resource_dir() {
    return resource_dir_setting();
}

void set_dbfilter_resource_dir(std::filesystem::path dir) {
    resource_dir_setting() = std::move(dir);
}

QPixmap workbench_pixmap(const std::string& file_name) {
    QPixmap pixmap;
    pixmap.load(QString::fromStdString((dbfilter_resource_dir() / file_name).string()));
    return pixmap;
}

QIcon workbench_icon(const std::string& file_name) {
    const QPixmap pixmap = workbench_pixmap(file_name);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

std::string folder_of(const std::string& file_path) {
    return std::filesystem::path(file_path).parent_path().string();
}

std::string with_default_extension(const std::string& file_path, const std::string& extension) {
    // Anything after a last inner dot counts as an extension: "run.1" stays as it is, while "run"
    // with ".csv" becomes "run.csv". The extension must bring its own dot.
    if (std::filesystem::path(file_path).has_extension()) return file_path;
    return file_path + extension;
}

}  // namespace tessaline
