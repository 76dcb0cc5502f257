#include "core/filter/DBFilterManager.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/common/ReplaceFile.h"
#include "core/filter/FilterFileReader.h"
#include "core/filter/FilterFileWriter.h"

namespace tessaline {
namespace {

std::vector<std::string> split_at_points(const std::string& version) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(version);
    while (std::getline(in, part, '.')) parts.push_back(part);
    // getline yields nothing after a final point, so the empty last part is added here: "0.3."
    // gives "0", "3" and "", three parts. An empty version gives none.
    if (!version.empty() && version.back() == '.') parts.emplace_back();
    return parts;
}

}  // namespace

DBFilterManager::DBFilterManager(LoggerPtr logger)
    : logger_(logger ? std::move(logger) : FakeLog::create()) {}

void DBFilterManager::debug(const std::string& operation, const std::string& message) const {
    log_at(logger_, LogLevel::Debug, "DBFilterManager > " + operation + ": " + message);
}

Failure DBFilterManager::refuse(const std::string& operation, const std::string& message) const {
    debug(operation, message);
    return Failure{message};
}

std::string DBFilterManager::add_filter(const std::optional<std::string>& filter_name) {
    std::string name;
    if (!filter_name || filter_name->empty()) {
        // The lowest free number wins: with Filter1 and Filter3 present the new one is Filter2.
        for (int n = 1;; ++n) {
            name = "Filter" + std::to_string(n);
            if (!filter_exists(name)) break;
        }
    } else if (filter_exists(*filter_name)) {
        // The suffix goes on the name as asked for, so a second clash on "A" gives "A_dup2", not
        // "A_dup1_dup1".
        for (int n = 1;; ++n) {
            name = *filter_name + "_dup" + std::to_string(n);
            if (!filter_exists(name)) break;
        }
    } else {
        name = *filter_name;
    }
    filters_.emplace_back(name, std::make_shared<DBFilter>(logger_));
    return name;
}

std::shared_ptr<DBFilter> DBFilterManager::get_filter(const std::string& filter_name) const {
    for (const auto& [name, filter] : filters_) {
        if (name == filter_name) return filter;
    }
    return nullptr;
}

std::vector<std::string> DBFilterManager::get_filter_list() const {
    std::vector<std::string> names;
    for (const auto& entry : filters_) names.push_back(entry.first);
    return names;
}

std::shared_ptr<DBFilter> DBFilterManager::remove_filter(const std::string& filter_name) {
    auto it = std::find_if(filters_.begin(), filters_.end(),
                           [&](const auto& entry) { return entry.first == filter_name; });
    if (it == filters_.end()) {
        debug("remove_filter", "filter [ " + filter_name + " ] does not exist");
        return nullptr;
    }
    // Taken before the erase, which destroys the entry and its pointer.
    auto filter = it->second;
    filters_.erase(it);
    return filter;
}

Status DBFilterManager::rename_filter(const std::string& current_name,
                                      const std::string& new_name) {
    // Renaming a filter to its own name is refused too, since that name is taken.
    if (!filter_exists(current_name) || filter_exists(new_name)) {
        return refuse(
            "rename_filter",
            "could not rename filter [ " + current_name + " ] to [ " + new_name + " ]: " +
                (filter_exists(current_name) ? "the new name is taken" : "no such filter"));
    }
    // The same filter object goes back in under the new name, so pointers handed out earlier still
    // refer to it.
    auto filter = remove_filter(current_name);
    filters_.emplace_back(new_name, std::move(filter));
    return Status::success();
}

Result<std::string> DBFilterManager::duplicate_filter(const std::string& filter_name) {
    auto filter = get_filter(filter_name);
    if (!filter) return refuse("duplicate_filter", "filter [ " + filter_name + " ] does not exist");
    std::string name = "dup_" + filter_name;
    while (filter_exists(name)) name = "dup_" + name;
    filters_.emplace_back(name, filter->deep_copy());
    return name;
}

bool DBFilterManager::filter_exists(const std::string& filter_name) const {
    return get_filter(filter_name) != nullptr;
}

Status DBFilterManager::save_filter_to_file(
    const std::optional<std::string>& filter_name,
    const std::optional<std::filesystem::path>& file_path,
    const std::shared_ptr<const DBFilter>& filter_object) const {
    const std::string name = filter_name.value_or("None");
    if (!file_path || file_path->empty()) {
        return refuse("save_filter_to_file", "No file name specified to save [ " + name + " ]");
    }
    std::shared_ptr<const DBFilter> filter = filter_object;
    if (!filter && filter_name) filter = get_filter(*filter_name);
    if (!filter) {
        return refuse("save_filter_to_file", "filter [ " + name + " ] does not exist. Not saved.");
    }
    const std::string text = write_filter_document(*filter, name);
    if (Status written = replace_file_text(*file_path, text); !written) {
        return refuse("save_filter_to_file", "Could not open/read [ " + file_path->string() +
                                                 " ]. Fitler [ " + name + " ] Not saved.");
    }
    debug("save_filter_to_file",
          "saving filter [ " + name + " ] to file [ " + file_path->string() + " ]");
    return Status::success();
}

bool DBFilterManager::version_compatible(const std::string& file_version) const {
    const auto file_parts = split_at_points(file_version);
    const auto own_parts = split_at_points(version_);
    // The size is tested first, so the file's parts are not indexed out of range. Parts are
    // compared as text and the third is ignored: against 0.3.0, "0.3.7" passes while "0.4.0" and
    // "0.3" do not.
    return file_parts.size() == 3 && file_parts[0] == own_parts[0] && file_parts[1] == own_parts[1];
}

Result<std::string> DBFilterManager::load_filter_from_file(
    const std::optional<std::filesystem::path>& file_path) {
    if (!file_path || file_path->empty()) {
        return refuse("load_filter_from_file", "No file name specified to load");
    }
    // Bounded before it is read whole.
    std::error_code ec;
    const auto size = std::filesystem::file_size(*file_path, ec);
    if (!ec && size > MAX_FILTER_FILE_BYTES) {
        return refuse("load_filter_from_file",
                      "Filter file [ " + file_path->string() + " ] not loaded: larger than " +
                          std::to_string(MAX_FILTER_FILE_BYTES >> 20) + " MiB, no filter file");
    }
    std::ifstream in(*file_path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        return refuse("load_filter_from_file",
                      "Could not open/read [ " + file_path->string() + " ]");
    }
    return load_filter_from_text(text.str(), file_path->string());
}

Result<std::string> DBFilterManager::load_filter_from_text(const std::string& text,
                                                           const std::string& file_label) {
    auto document = parse_filter_document(text);
    if (!document) {
        return refuse("load_filter_from_file",
                      "Filter file [ " + file_label + " ] not loaded: " + document.error());
    }
    if (!version_compatible(document->filter_version)) {
        const auto own = split_at_points(version_);
        return refuse("load_filter_from_file",
                      "Filter not loaded d/t filter version mismatch: " + document->filter_version +
                          " Compatibility: " + own[0] + "." + own[1] + ".x");
    }
    // The document's name may be taken, so only the returned name is used from here: a file naming
    // "A" loads as "A_dup1" when "A" exists. The filter was just added, so get_filter finds it.
    const std::string name = add_filter(document->filter_name);
    build_filter_from_document(*document, *get_filter(name), [this](const std::string& message) {
        debug("load_filter_from_file", message);
    });
    return name;
}

}  // namespace tessaline
