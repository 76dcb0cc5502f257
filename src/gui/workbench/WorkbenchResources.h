#pragma once
// Where the workbench finds its pictures and help texts ("modules/db_filter/" of the program's
// read-only data), and the small helpers every workbench window uses to load them.
#include <QIcon>
#include <QPixmap>
#include <filesystem>
#include <string>

namespace tessaline {

std::filesystem::path dbfilter_resource_dir();
// Tests run in scratch folders and point this at the staged runtime.
void set_dbfilter_resource_dir(std::filesystem::path dir);

// A missing picture gives an empty icon (the button shows its text instead), never a failure.
QPixmap workbench_pixmap(const std::string& file_name);
QIcon workbench_icon(const std::string& file_name);

// The folder of a chosen file, as the "LastOpenDir" setting keeps it.
std::string folder_of(const std::string& file_path);
// A save-dialog answer without an extension gets the dialog's default one.
std::string with_default_extension(const std::string& file_path, const std::string& extension);

}  // namespace tessaline
