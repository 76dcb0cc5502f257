#pragma once
// A UserPrompts for the tests and the screenshot driver (never the program's own): records what
// would have been shown and answers from queues.
// An empty queue answers like a user who cancels (no, absent path, no overwrite).
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "gui/prompts/UserPrompts.h"

namespace tessaline {

class ScriptedUserPrompts : public UserPrompts {
  public:
    enum class Kind {
        Error,
        Warning,
        Info,
        YesNo,
        OpenFile,
        OpenFiles,
        SaveFile,
        Directory,
        Overwrite
    };

    struct Record {
        Kind kind;
        std::string title;
        std::string text;  // the message, or the start folder for file and folder dialogs
    };

    void error(const std::string& title, const std::string& text) override;
    void warning(const std::string& title, const std::string& text) override;
    void info(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    std::optional<std::string> ask_open_file(const std::string& title,
                                             const std::string& start_folder,
                                             const std::string& filter) override;
    std::vector<std::string> ask_open_files(const std::string& title,
                                            const std::string& start_folder,
                                            const std::string& filter) override;
    std::optional<std::string> ask_save_file(const std::string& title,
                                             const std::string& start_folder,
                                             const std::string& filter) override;
    std::optional<std::string> ask_directory(const std::string& title,
                                             const std::string& start_folder) override;
    bool confirm_overwrite(const std::string& message) override;

    // Answers, consumed front first.
    std::deque<bool> yes_no_answers;
    std::deque<std::optional<std::string>> path_answers;  // open file, save file, directory
    std::deque<std::vector<std::string>> paths_answers;   // open files
    std::deque<bool> overwrite_answers;

    std::vector<Record> records;
    const Record* last() const { return records.empty() ? nullptr : &records.back(); }
    std::size_t count(Kind kind) const;
    // The titles of the errors and warnings shown, in order.
    std::vector<std::string> failure_titles() const;

  private:
    std::optional<std::string> next_path();
};

}  // namespace tessaline
