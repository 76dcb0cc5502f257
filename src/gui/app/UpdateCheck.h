#pragma once
// The update check at start-up: asks our product-data service for the release record and, when
// it is newer than this program, shows the update window.
#include <QString>
#include <functional>

#include "core/update/UpdateRelease.h"

namespace tessaline {

class UpdateHandler;
class UserPrompts;

struct UpdateCheckOptions {
    // Shows a folder in the platform's file browser; the desktop's own when empty.
    std::function<void(const QString&)> open_folder;
    // Called once the update window is shown (tests drive it from here).
    std::function<void(UpdateHandler&)> on_window_shown;
    int record_timeout_ms = 10000;
};

// True when an update was downloaded and verified, so start-up must end. No address set means
// no check; an unreachable service or an unusable record is logged and offers no update.
bool check_version(const UpdateSettings& settings, UserPrompts& prompts,
                   const UpdateCheckOptions& options = {});

// The release record from the service, or why there is none. The token goes in an
// Authorization header and nowhere else.
Result<ReleaseRecord> fetch_release_record(const UpdateSettings& settings, int timeout_ms);

}  // namespace tessaline
