#pragma once
// The update window: shows the new release and downloads its installer on request, streamed in
// 4096-byte chunks into the chosen folder and checked against the release's SHA-256 digest.
#include <QCryptographicHash>
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QPushButton;

namespace tessaline {

class UserPrompts;

// Set to true by the update window after a verified download.
struct Flag {
    bool flag = false;
};

class UpdateHandler : public QWidget {
    Q_OBJECT
  public:
    // Each read of the download's body takes at most this many bytes.
    static constexpr qint64 CHUNK_SIZE = 4096;

    // open_folder shows a folder in the platform's file browser (injected for tests).
    UpdateHandler(const QUrl& address, const QString& digest, const QString& version_text,
                  const QString& whats_new, Flag& flag, UserPrompts& prompts,
                  std::function<void(const QString&)> open_folder);
    ~UpdateHandler() override;

    void download_update();
    // Closes the window; any download in flight is abandoned.
    void on_closing();

    QPushButton* download = nullptr;
    QPushButton* skip = nullptr;

    // What the window shows, for tests.
    QLabel* heading_label() const { return heading_label_; }
    QLabel* message_label() const { return message_label_; }
    QProgressBar* progress_bar() const { return progress_bar_; }
    const std::vector<qint64>& chunk_sizes() const { return chunk_sizes_; }
    QString installer_path() const { return installer_path_; }

  signals:
    void closed();
    // A download ended in any way (verified, refused, failed).
    void download_ended();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void handle_headers();
    void read_chunks(bool until_end);
    void handle_finished();
    void show_message(const QString& text, bool enable_buttons);
    void set_buttons_enabled(bool enabled);
    // Drops a download in progress: nothing is left at the installer's name.
    void discard_installer();
    void drop_reply();

    QUrl address_;
    QString digest_;
    QString version_text_;
    Flag& flag_;
    UserPrompts& prompts_;
    std::function<void(const QString&)> open_folder_;

    QLabel* heading_label_ = nullptr;
    QLabel* message_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;

    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    bool headers_handled_ = false;
    bool refused_ = false;  // the response was turned down at its headers
    qint64 expected_length_ = 0;
    qint64 received_ = 0;
    int progress_scale_ = 1;  // divides byte counts when the length exceeds the bar's int range
    // Written beside its name and renamed over it once complete and verified.
    QSaveFile installer_;
    QString folder_;
    QString installer_path_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    std::vector<qint64> chunk_sizes_;
    bool closing_ = false;
};

}  // namespace tessaline
