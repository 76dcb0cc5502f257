// The update check against a local HTTP server: which releases show the window, and every way
// a download can end.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "LocalHttpServer.h"
#include "core/common/Version.h"
#include "gui/app/UpdateCheck.h"
#include "gui/dialogs/UpdateHandler.h"
#include "gui/prompts/ScriptedUserPrompts.h"
#include "gui/support/GuiTestSupport.h"

namespace tessaline {
namespace {

QByteArray installer_bytes(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray record_json(int code, const QString& download_url, const QString& digest) {
    return QString(
               R"({"data_objects": [{"text": "0.1.28", "integer": %1}, {"text": "%2", "integer": 0},)"
               R"( {"text": "%3", "integer": 0}, {"text": "-a-b", "integer": 0}]})")
        .arg(code)
        .arg(download_url, digest)
        .toUtf8();
}

class UpdateCheckTest : public ::testing::Test {
  protected:
    UpdateCheckTest() {
        settings.address = server.url("/release.json").toStdString();
        settings.access_token = "tok-7f3e";
        settings.allow_local_test_server = true;
        options.open_folder = [this](const QString& folder) { opened_folders.push_back(folder); };
        options.on_window_shown = [this](UpdateHandler& handler) {
            ++windows_shown;
            shown_heading = handler.heading_label()->text();
            if (act) act(handler);
        };
        options.record_timeout_ms = 5000;
    }

    void serve_release(int code, const QByteArray& installer, const QString& digest) {
        server.set("/release.json", {200, record_json(code, server.url("/installer.zip"), digest)});
        server.set("/installer.zip", {200, installer});
    }

    // An update window made directly, for the download's outcomes.
    std::unique_ptr<UpdateHandler> handler_for(const QString& digest) {
        return std::make_unique<UpdateHandler>(QUrl(server.url("/installer.zip")), digest, "0.1.28",
                                               "-a-b", flag, prompts, options.open_folder);
    }

    static void wait_for_download(UpdateHandler& handler) {
        QSignalSpy ended(&handler, &UpdateHandler::download_ended);
        handler.download->click();
        // A guard against a hang only; the download ends long before on any machine.
        ASSERT_TRUE(ended.count() > 0 || ended.wait(120000));
    }

    test::ScratchWorkingDir scratch;
    test::LocalHttpServer server;
    ScriptedUserPrompts prompts;
    UpdateSettings settings;
    UpdateCheckOptions options;
    Flag flag;
    std::function<void(UpdateHandler&)> act;
    int windows_shown = 0;
    QString shown_heading;
    std::vector<QString> opened_folders;
};

TEST_F(UpdateCheckTest, SameVersionShowsNoWindow) {
    serve_release(VERSION_CODE, installer_bytes(10), sha256_hex(installer_bytes(10)));
    EXPECT_FALSE(check_version(settings, prompts, options));
    EXPECT_EQ(windows_shown, 0);
    // The token travels as a bearer token.
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_TRUE(server.requests[0].contains("Authorization: Bearer tok-7f3e"));
}

TEST_F(UpdateCheckTest, NewerVersionShowsWhatsNewAndMaybeLaterContinues) {
    serve_release(VERSION_CODE + 1, installer_bytes(10), sha256_hex(installer_bytes(10)));
    act = [](UpdateHandler& handler) { handler.skip->click(); };
    EXPECT_FALSE(check_version(settings, prompts, options));
    EXPECT_EQ(windows_shown, 1);
    EXPECT_EQ(shown_heading.toStdString(),
              "Tessaline Version 0.1.28 is available for download. What's New:\n\n- a\n- b");
    EXPECT_TRUE(opened_folders.empty());
}

TEST_F(UpdateCheckTest, VerifiedDownloadEndsStartUpAfterOpeningTheFolder) {
    const QByteArray installer = installer_bytes(10000);
    serve_release(VERSION_CODE + 1, installer, sha256_hex(installer));
    const std::filesystem::path folder = scratch.path() / "downloads";
    std::filesystem::create_directories(folder);
    prompts.path_answers.push_back(folder.string());
    std::vector<qint64> chunks;
    int bar_maximum = 0;
    act = [&](UpdateHandler& handler) {
        QObject::connect(&handler, &UpdateHandler::download_ended, [&] {
            chunks = handler.chunk_sizes();
            bar_maximum = handler.progress_bar()->maximum();
        });
        handler.download->click();
    };

    EXPECT_TRUE(check_version(settings, prompts, options));
    ASSERT_EQ(opened_folders.size(), 1u);
    EXPECT_EQ(std::filesystem::path(opened_folders[0].toStdString()), folder);
    EXPECT_EQ(test::read_text(folder / "Kestrun_Tessaline_Installer_0.1.28.zip"),
              installer.toStdString());
    EXPECT_EQ(chunks, (std::vector<qint64>{4096, 4096, 1808}));
    EXPECT_EQ(bar_maximum, 10000);
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].title, "Choose a location for the update");
}

TEST_F(UpdateCheckTest, DownloadOutcomesShownInTheWindow) {
    const QByteArray installer = installer_bytes(10000);
    const struct {
        const char* name;
        test::CannedResponse response;
        QString digest;
        const char* message;
        bool buttons_enabled;
        bool file_written;  // an installer that failed its checks never reaches its name
    } cases[] = {
        {"wrong digest",
         {200, installer},
         QString(64, 'a'),
         "Hash verification failed, try again or contact Kestrun for support",
         true,
         false},
        {"short body",
         {200, installer.left(5000), 10000},
         sha256_hex(installer),
         "Download failed, try again or contact Kestrun for support",
         true,
         false},
        {"no length",
         {200, installer, std::nullopt, false},
         sha256_hex(installer),
         "Downloader server unresponse or file missing",
         false,
         false},
        {"file missing",
         {404, "gone"},
         sha256_hex(installer),
         "Downloader server unresponse or file missing",
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set("/installer.zip", c.response);
        const std::filesystem::path folder = scratch.path() / c.name;
        std::filesystem::create_directories(folder);
        prompts.path_answers.push_back(folder.string());
        auto handler = handler_for(c.digest);
        wait_for_download(*handler);
        EXPECT_EQ(handler->message_label()->text().toStdString(), c.message);
        EXPECT_FALSE(handler->message_label()->isHidden());
        EXPECT_EQ(handler->download->isEnabled(), c.buttons_enabled);
        EXPECT_EQ(handler->skip->isEnabled(), c.buttons_enabled);
        EXPECT_EQ(std::filesystem::exists(folder / "Kestrun_Tessaline_Installer_0.1.28.zip"),
                  c.file_written);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                std::filesystem::directory_iterator()),
                  c.file_written ? 1 : 0);  // no temporary file either
        EXPECT_FALSE(flag.flag);
        EXPECT_TRUE(opened_folders.empty());
    }
}

TEST_F(UpdateCheckTest, CancelledFolderDialogCancelsTheDownload) {
    server.set("/installer.zip", {200, installer_bytes(100)});
    auto handler = handler_for(sha256_hex(installer_bytes(100)));
    handler->download->click();  // no folder answer queued: the dialog is cancelled
    EXPECT_TRUE(handler->download->isEnabled());
    EXPECT_TRUE(handler->skip->isEnabled());
    EXPECT_TRUE(handler->message_label()->isHidden());
    // A second download that does go ahead is the first request the server sees: a request of
    // the cancelled one, had it been sent, would have reached the server before it.
    prompts.path_answers.push_back(scratch.path().string());
    wait_for_download(*handler);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_TRUE(server.requests[0].startsWith("GET /installer.zip"));
}

TEST_F(UpdateCheckTest, NoUsableRecordMeansNoUpdateAndALogLine) {
    test::CapturedLog log;
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"no address", [&] { settings.address.clear(); }},
        {"malformed record",
         [&] {
             server.set("/release.json", {200, "{\"data_objects\": 3}"});
         }},
        {"service error",
         [&] {
             server.set("/release.json", {500, "boom"});
         }},
        {"plain http refused", [&] { settings.allow_local_test_server = false; }},
        {"unreachable", [&] { settings.address = "http://127.0.0.1:1/release.json"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.address = server.url("/release.json").toStdString();
        settings.allow_local_test_server = true;
        serve_release(VERSION_CODE + 1, installer_bytes(10), sha256_hex(installer_bytes(10)));
        c.prepare();
        EXPECT_FALSE(check_version(settings, prompts, options));
        EXPECT_EQ(windows_shown, 0);
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("no service address set"), std::string::npos);
    EXPECT_NE(text.find("no \"data_objects\" list"), std::string::npos) << text;
    EXPECT_NE(text.find("HTTP 500"), std::string::npos);
    EXPECT_NE(text.find("only https:// addresses are accepted"), std::string::npos);
    EXPECT_NE(text.find("service unreachable"), std::string::npos);
    // The token is a secret: never in the log.
    EXPECT_EQ(text.find("tok-7f3e"), std::string::npos);
}

}  // namespace
}  // namespace tessaline
