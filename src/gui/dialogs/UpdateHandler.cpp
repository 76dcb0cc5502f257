#include "gui/dialogs/UpdateHandler.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <limits>

#include "core/common/Logging.h"
#include "core/update/UpdateRelease.h"
#include "gui/prompts/UserPrompts.h"

namespace tessaline {

namespace {

// Given to Qt as the transfer timeout, which restarts whenever bytes arrive, so it limits a stall
// of 30 seconds and not the length of the whole download.
constexpr int DOWNLOAD_STALL_TIMEOUT_MS = 30000;

void log_update(LogLevel level, const QString& text) {
    log_at(program_logger(), level, "UpdateHandler > " + text.toStdString());
}

}  // namespace

// flag and prompts are held by reference and must outlive the window. digest is later compared as
// it stands with lowercase hex, so it has to be passed in lowercase.
UpdateHandler::UpdateHandler(const QUrl& address, const QString& digest,
                             const QString& version_text, const QString& whats_new, Flag& flag,
                             UserPrompts& prompts, std::function<void(const QString&)> open_folder)
    : QWidget(nullptr),
      address_(address),
      digest_(digest),
      version_text_(version_text),
      flag_(flag),
      prompts_(prompts),
      open_folder_(std::move(open_folder)),
      network_(new QNetworkAccessManager(this)) {
    setWindowTitle("Update Tessaline");
    auto* grid = new QGridLayout(this);
    heading_label_ = new QLabel(QString::fromStdString(update_message_text(
                                    version_text.toStdString(), whats_new.toStdString())),
                                this);
    heading_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text shows the release notes literally, even if they contain markup.
    heading_label_->setTextFormat(Qt::PlainText);
    grid->addWidget(heading_label_, 0, 0, 1, 2, Qt::AlignLeft);

    download = new QPushButton("Download", this);
    skip = new QPushButton("Maybe Later", this);
    download->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(download, 1, 0);
    grid->addWidget(skip, 1, 1);
    grid->setColumnStretch(0, 1);
    connect(download, &QPushButton::clicked, this, [this] { download_update(); });
    connect(skip, &QPushButton::clicked, this, [this] { on_closing(); });

    // Row 2 shows either the bar or a message.
    progress_bar_ = new QProgressBar(this);
    progress_bar_->hide();
    grid->addWidget(progress_bar_, 2, 0, 1, 2);
    message_label_ = new QLabel(this);
    message_label_->hide();
    grid->addWidget(message_label_, 2, 0, 1, 2, Qt::AlignLeft);
}

UpdateHandler::~UpdateHandler() {
    // Detaches the reply while the members are still alive, so that no download handler runs
    // during teardown.
    drop_reply();
}

void UpdateHandler::closeEvent(QCloseEvent* event) {
    event->accept();
    on_closing();
}

void UpdateHandler::on_closing() {
    if (closing_) return;
    closing_ = true;
    drop_reply();
    discard_installer();
    hide();
    emit closed();
}

void UpdateHandler::discard_installer() {
    if (!installer_.isOpen()) return;
    installer_.cancelWriting();
    installer_.commit();  // after cancelWriting: removes the temporary file, writes nothing
}

void UpdateHandler::set_buttons_enabled(bool enabled) {
    download->setEnabled(enabled);
    skip->setEnabled(enabled);
}

void UpdateHandler::show_message(const QString& text, bool enable_buttons) {
    // The bar and the message share one grid cell, so the bar has to go before the message
    // appears.
    progress_bar_->hide();
    message_label_->setText(text);
    message_label_->show();
    set_buttons_enabled(enable_buttons);
}

void UpdateHandler::drop_reply() {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    // reply_ is cleared and the handlers are disconnected before abort(), because abort() emits
    // finished at once and would otherwise run handle_finished() on a reply being dropped.
    reply_ = nullptr;
    reply->disconnect(this);
    if (!reply->isFinished()) reply->abort();
    // Deletion is deferred because this can run inside a slot called by the reply itself.
    reply->deleteLater();
}

void UpdateHandler::download_update() {
    // Disabled buttons keep a second download from starting while the folder prompt or the
    // transfer is active.
    set_buttons_enabled(false);
    const std::optional<std::string> folder = prompts_.ask_directory(
        "Choose a location for the update", QDir::currentPath().toStdString());
    if (!folder || folder->empty()) {
        // No folder, no download: writing beside the program instead would surprise the user.
        log_update(LogLevel::Info, "download_update: no folder chosen, download cancelled");
        set_buttons_enabled(true);
        return;
    }
    folder_ = QFileInfo(QString::fromStdString(*folder)).absoluteFilePath();
    installer_path_ =
        folder_ + "/" + QString::fromStdString(installer_file_name(version_text_.toStdString()));

    // A retry after a failure reuses this object, so each per-download value starts afresh.
    // Without the hash reset, the digest would also cover the bytes of the previous attempt.
    headers_handled_ = false;
    refused_ = false;
    expected_length_ = 0;
    received_ = 0;
    chunk_sizes_.clear();
    hash_.reset();
    message_label_->hide();

    QNetworkRequest request(address_);
    // Follows redirects, except one that leads from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(DOWNLOAD_STALL_TIMEOUT_MS);
    reply_ = network_->get(request);
    log_update(LogLevel::Info,
               "download_update: downloading " + address_.toString() + " to " + installer_path_);
    // The headers are judged before any byte is read, since only handle_headers() opens the file;
    // a refusal there has already dropped the reply.
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        handle_headers();
        if (!refused_) read_chunks(false);
    });
    connect(reply_, &QNetworkReply::finished, this, [this] { handle_finished(); });
}

void UpdateHandler::handle_headers() {
    // Both readyRead and finished lead here, and only the first call of a download does the work.
    if (headers_handled_ || !reply_) return;
    headers_handled_ = true;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP status, as when the connection fails, the code is 0 and the response is
    // refused below.
    const int code = status.isValid() ? status.toInt() : 0;
    bool length_ok = false;
    const qint64 length =
        reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&length_ok);
    // A failed request or an error page is a missing file, not an installer.
    expected_length_ = (code >= 200 && code < 300 && length_ok && length > 0) ? length : 0;
    // A missing or zero Content-Length is refused even with status 200, because the bar's range
    // and the final length check both depend on it.
    if (expected_length_ == 0) {
        refused_ = true;
        log_update(LogLevel::Warning,
                   QString("download_update: no length from the server (HTTP %1, %2)")
                       .arg(code)
                       .arg(reply_->errorString()));
        drop_reply();
        // Both buttons stay disabled: only the window's close button remains.
        show_message("Downloader server unresponse or file missing", false);
        emit download_ended();
        return;
    }
    installer_.setFileName(installer_path_);
    if (!installer_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        refused_ = true;
        log_update(LogLevel::Error, "download_update: cannot write " + installer_path_ + ": " +
                                        installer_.errorString());
        drop_reply();
        show_message("Download failed, try again or contact Kestrun for support", true);
        emit download_ended();
        return;
    }
    progress_scale_ = 1;
    // Doubles the divisor until the length fits an int: 5,000,000,000 bytes need a scale of 4,
    // which gives a range of 1,250,000,000.
    while (expected_length_ / progress_scale_ > std::numeric_limits<int>::max())
        progress_scale_ *= 2;
    progress_bar_->setRange(0, static_cast<int>(expected_length_ / progress_scale_));
    progress_bar_->setValue(0);
    message_label_->hide();
    progress_bar_->show();
}

void UpdateHandler::read_chunks(bool until_end) {
    if (!reply_ || !installer_.isOpen()) return;
    // Whole chunks while the body streams in; the short remainder once it has ended.
    while (reply_->bytesAvailable() >= CHUNK_SIZE || (until_end && reply_->bytesAvailable() > 0)) {
        const QByteArray chunk = reply_->read(CHUNK_SIZE);
        if (chunk.isEmpty()) break;
        hash_.addData(chunk);
        if (installer_.write(chunk) != chunk.size()) {
            log_update(LogLevel::Error, "download_update: writing " + installer_path_ +
                                            " failed: " + installer_.errorString());
            refused_ = true;
            discard_installer();
            drop_reply();
            show_message("Download failed, try again or contact Kestrun for support", true);
            emit download_ended();
            return;
        }
        received_ += chunk.size();
        chunk_sizes_.push_back(chunk.size());
        progress_bar_->setValue(static_cast<int>(received_ / progress_scale_));
        progress_bar_->repaint();
    }
}

void UpdateHandler::handle_finished() {
    handle_headers();
    if (refused_ || !reply_) return;
    read_chunks(true);
    if (refused_ || !reply_) return;
    const QString network_error =
        reply_->error() == QNetworkReply::NoError ? QString() : reply_->errorString();
    reply_->deleteLater();
    reply_ = nullptr;

    if (received_ < expected_length_) {
        discard_installer();
        log_update(LogLevel::Warning, QString("download_update: %1 of %2 bytes arrived %3")
                                          .arg(received_)
                                          .arg(expected_length_)
                                          .arg(network_error));
        show_message("Download failed, try again or contact Kestrun for support", true);
        emit download_ended();
        return;
    }
    const QString computed = QString::fromLatin1(hash_.result().toHex()).toLower();
    if (computed != digest_) {
        discard_installer();
        log_update(LogLevel::Warning,
                   "download_update: digest " + computed + " differs from the release's");
        show_message("Hash verification failed, try again or contact Kestrun for support", true);
        emit download_ended();
        return;
    }
    // Only a complete installer with the release's digest reaches its name.
    if (!installer_.commit()) {
        log_update(LogLevel::Error, "download_update: cannot write " + installer_path_ + ": " +
                                        installer_.errorString());
        show_message("Download failed, try again or contact Kestrun for support", true);
        emit download_ended();
        return;
    }
    log_update(LogLevel::Info, "download_update: verified " + installer_path_);
    flag_.flag = true;
    if (open_folder_) open_folder_(folder_);
    emit download_ended();
    on_closing();
}

}  // namespace tessaline
