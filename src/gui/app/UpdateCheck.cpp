/*
 * Asks a service for the newest release and, if it is newer than this program, shows the update
 * window and waits until it closes. check_version fetches the record through fetch_release_record,
 * compares versions and returns the flag it shared with the window. Both functions block their
 * caller but run a local event loop, so Qt keeps handling events meanwhile. Failures to get a
 * record are logged and end the check without a window.
 */
#include "gui/app/UpdateCheck.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/common/Logging.h"
#include "gui/app/Version.h"
#include "gui/dialogs/UpdateHandler.h"

namespace tessaline {

namespace {

void log_check(LogLevel level, const std::string& text) {
    log_at(program_logger(), level, "check_version > " + text);
}

}  // namespace

Result<ReleaseRecord> fetch_release_record(const UpdateSettings& settings, int timeout_ms) {
    using Fail = Result<ReleaseRecord>;
    // The address is checked before any request is made, so a refused one causes no network
    // traffic and is never sent the access token.
    if (Status address = check_update_address(settings.address, settings.allow_local_test_server);
        !address)
        return Fail::failure("service address refused: " + address.message());

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromStdString(settings.address)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeout_ms);
    if (!settings.access_token.empty())
        request.setRawHeader("Authorization",
                             "Bearer " + QByteArray::fromStdString(settings.access_token));
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    bool too_large = false;
    // The size is checked as data arrives, so an oversized answer is cut off early. abort() also
    // finishes the reply, which ends the loop below.
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > static_cast<qint64>(MAX_RELEASE_RECORD_BYTES)) {
            too_large = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would not signal again, and the loop would never end.
    if (!reply->isFinished()) loop.exec();
    // Deletion waits for a later pass of an event loop, so the reply can still be read below.
    reply->deleteLater();

    // Tested first, because abort() also sets a network error that would be reported as an
    // unreachable service.
    if (too_large) return Fail::failure("release record too large");
    // An HTTP error status says more than the network error Qt derives from it.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is invalid when no HTTP answer arrived; that case falls through to the network
    // error.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300))
        return Fail::failure("service answered HTTP " + std::to_string(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        return Fail::failure("service unreachable: " + reply->errorString().toStdString());
    const QByteArray body = reply->readAll();
    return parse_release_record(
        std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
        settings.allow_local_test_server);
}

bool check_version(const UpdateSettings& settings, UserPrompts& prompts,
                   const UpdateCheckOptions& options) {
    if (settings.address.empty()) {
        log_check(LogLevel::Debug, "no service address set, no check");
        return false;
    }
    Result<ReleaseRecord> record = fetch_release_record(settings, options.record_timeout_ms);
    if (!record) {
        log_check(LogLevel::Warning, "no update offered: " + record.error());
        return false;
    }
    Flag flag;
    // An equal or older release ends here, with the flag in its initial state.
    if (!(VERSION_CODE < record->version_code)) {
        log_check(LogLevel::Info, "release " + record->version_text + " is not newer");
        return flag.flag;
    }
    log_check(LogLevel::Info, "release " + record->version_text + " offered");

    std::function<void(const QString&)> open_folder = options.open_folder;
    if (!open_folder)
        open_folder = [](const QString& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    UpdateHandler handler(QUrl(QString::fromStdString(record->download_address)),
                          QString::fromStdString(record->digest),
                          QString::fromStdString(record->version_text),
                          QString::fromStdString(record->whats_new), flag, prompts, open_folder);

    // Closing the update window must not end the application before the main window exists.
    const bool quit_on_last = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    QEventLoop loop;
    QObject::connect(&handler, &UpdateHandler::closed, &loop, &QEventLoop::quit);
    handler.show();
    // The zero timer fires once loop.exec() is running. The captured references stay valid because
    // this function does not return before the loop ends.
    if (options.on_window_shown)
        QTimer::singleShot(0, &handler, [&] { options.on_window_shown(handler); });
    loop.exec();
    // Puts back the value found earlier, which may have been false already.
    QApplication::setQuitOnLastWindowClosed(quit_on_last);
    return flag.flag;
}

}  // namespace tessaline
