#include "gui/prompts/ScriptedUserPrompts.h"

#include <algorithm>

namespace tessaline {

void ScriptedUserPrompts::error(const std::string& title, const std::string& text) {
    records.push_back({Kind::Error, title, text});
}

void ScriptedUserPrompts::warning(const std::string& title, const std::string& text) {
    records.push_back({Kind::Warning, title, text});
}

void ScriptedUserPrompts::info(const std::string& title, const std::string& text) {
    records.push_back({Kind::Info, title, text});
}

bool ScriptedUserPrompts::ask_yes_no(const std::string& title, const std::string& text) {
    records.push_back({Kind::YesNo, title, text});
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedUserPrompts::next_path() {
    if (path_answers.empty()) return std::nullopt;
    auto answer = path_answers.front();
    path_answers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedUserPrompts::ask_open_file(const std::string& title,
                                                              const std::string& start_folder,
                                                              const std::string& /*filter*/) {
    records.push_back({Kind::OpenFile, title, start_folder});
    return next_path();
}

std::vector<std::string> ScriptedUserPrompts::ask_open_files(const std::string& title,
                                                             const std::string& start_folder,
                                                             const std::string& /*filter*/) {
    records.push_back({Kind::OpenFiles, title, start_folder});
    if (paths_answers.empty()) return {};
    auto answer = paths_answers.front();
    paths_answers.pop_front();
    return answer;
}

std::optional<std::string> ScriptedUserPrompts::ask_save_file(const std::string& title,
                                                              const std::string& start_folder,
                                                              const std::string& /*filter*/) {
    records.push_back({Kind::SaveFile, title, start_folder});
    return next_path();
}

std::optional<std::string> ScriptedUserPrompts::ask_directory(const std::string& title,
                                                              const std::string& start_folder) {
    records.push_back({Kind::Directory, title, start_folder});
    return next_path();
}

bool ScriptedUserPrompts::confirm_overwrite(const std::string& message) {
    records.push_back({Kind::Overwrite, "User Confirmation", message});
    if (overwrite_answers.empty()) return false;
    const bool answer = overwrite_answers.front();
    overwrite_answers.pop_front();
    return answer;
}

std::size_t ScriptedUserPrompts::count(Kind kind) const {
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(), [kind](const Record& r) { return r.kind == kind; }));
}

std::vector<std::string> ScriptedUserPrompts::failure_titles() const {
    std::vector<std::string> out;
    for (const Record& record : records)
        if (record.kind == Kind::Error || record.kind == Kind::Warning) out.push_back(record.title);
    return out;
}

}  // namespace tessaline
