#pragma once
// Every message box, question and file/folder dialog of the GUI goes through this interface, so
// the titles and texts the user sees can be asserted headless with the tests' scripted prompts.
#include <optional>
#include <string>
#include <vector>

namespace tessaline {

class UserPrompts {
  public:
    virtual ~UserPrompts() = default;

    virtual void error(const std::string& title, const std::string& text) = 0;
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void info(const std::string& title, const std::string& text) = 0;
    // true for "Yes"; the question box answers No to Return.
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;

    // filter uses the file dialog syntax: "Log files (*.log);;All files (*)".
    // Absent / empty when the user cancels.
    virtual std::optional<std::string> ask_open_file(const std::string& title,
                                                     const std::string& start_folder,
                                                     const std::string& filter) = 0;
    virtual std::vector<std::string> ask_open_files(const std::string& title,
                                                    const std::string& start_folder,
                                                    const std::string& filter) = 0;
    virtual std::optional<std::string> ask_save_file(const std::string& title,
                                                     const std::string& start_folder,
                                                     const std::string& filter) = 0;
    virtual std::optional<std::string> ask_directory(const std::string& title,
                                                     const std::string& start_folder) = 0;

    // The overwrite question (ConfirmDialog): true for "Overwrite", false for "Cancel" or a
    // dialog closed by its close button.
    virtual bool confirm_overwrite(const std::string& message) = 0;
};

}  // namespace tessaline
