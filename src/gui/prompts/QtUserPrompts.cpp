#include "gui/prompts/QtUserPrompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "gui/prompts/ConfirmDialog.h"

namespace tessaline {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::optional<std::string> chosen(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace

void QtUserPrompts::error(const std::string& title, const std::string& text) {
    QMessageBox::critical(parent_, qs(title), qs(text));
}

void QtUserPrompts::warning(const std::string& title, const std::string& text) {
    QMessageBox::warning(parent_, qs(title), qs(text));
}

void QtUserPrompts::info(const std::string& title, const std::string& text) {
    QMessageBox::information(parent_, qs(title), qs(text));
}

bool QtUserPrompts::ask_yes_no(const std::string& title, const std::string& text) {
    // Deleting and replacing cannot be undone: Return answers No.
    return QMessageBox::question(parent_, qs(title), qs(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtUserPrompts::ask_open_file(const std::string& title,
                                                        const std::string& start_folder,
                                                        const std::string& filter) {
    return chosen(QFileDialog::getOpenFileName(parent_, qs(title), qs(start_folder), qs(filter)));
}

std::vector<std::string> QtUserPrompts::ask_open_files(const std::string& title,
                                                       const std::string& start_folder,
                                                       const std::string& filter) {
    // On a cancel Qt returns an empty list, so the loop adds nothing and the caller gets an empty
    // vector.
    std::vector<std::string> paths;
    for (const QString& path :
         QFileDialog::getOpenFileNames(parent_, qs(title), qs(start_folder), qs(filter)))
        paths.push_back(path.toStdString());
    return paths;
}

std::optional<std::string> QtUserPrompts::ask_save_file(const std::string& title,
                                                        const std::string& start_folder,
                                                        const std::string& filter) {
    return chosen(QFileDialog::getSaveFileName(parent_, qs(title), qs(start_folder), qs(filter)));
}

std::optional<std::string> QtUserPrompts::ask_directory(const std::string& title,
                                                        const std::string& start_folder) {
    return chosen(QFileDialog::getExistingDirectory(parent_, qs(title), qs(start_folder)));
}

bool QtUserPrompts::confirm_overwrite(const std::string& message) {
    // Starts false, so the answer stays "do not overwrite" unless the flag is set while the dialog
    // runs.
    bool overwrite_flag = false;
    ConfirmDialog dialog(parent_, overwrite_flag, qs(message));
    dialog.run();
    return overwrite_flag;
}

}  // namespace tessaline
