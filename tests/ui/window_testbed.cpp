/*
 * Test-bed helpers for the client's window tests. SimulatedClient runs the real platform library
 * against an in-process controller simulator on temporary folders. RecordingServer stands in for
 * that session when a test only needs to see what the windows ask for. The free functions drive
 * and inspect top-level widgets: message boxes, the login frame and main windows. PollUntil and
 * WhenShown act from the event loop, so a modal dialog's exec() can be answered while the test's
 * own call is blocked inside it.
 */
#include "window_testbed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include "core/hxplaceholdertint.h"
#include "json_value.h"
#include "login/hxloginframe.h"
#include "login/hxmessageboxwidget.h"
#include "main/hxmainwindow.h"
#include "platform_testbed.h"

namespace ui_test {

// Spliced unchanged into UiScenario as the otp_secret of otto and ada, so a test can compute the
// same authenticator codes the controller expects.
const char kSharedKey[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

void ApplyClientLook()
{
    // Taken from the Qt resource system, so it is found only when the client's resources are
    // linked into the test.
    QFile css(QStringLiteral(":/qss/style/grey.css"));
    if (css.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(css.readAll()));
        // The placeholder tint is installed only when the style sheet was applied.
        HXPlaceholderTint::Install();
    }
    // A font that fails to load gives id -1, whose family list is empty, so the application font
    // is then left as it was.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(HX_FONT_FILE));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamily(families.first());
        font.setPixelSize(15);
        QApplication::setFont(font);
    }
}

std::string UiScenario()
{
    // Wrapping the first piece in std::string makes every later + a string append, so kSharedKey
    // can be spliced in twice, once for otto and once for ada.
    return std::string(R"json({
  "controller": {"knock_secret": "test-installation-secret", "captcha_after_failures": 3,
                 "session_resume_seconds": 30, "qrcode_expire_seconds": 60,
                 "reset_password_allowed": true, "external_codes": {"wechat-code-of-bea": "bea"},
                 "web_login": {"port": 0, "user": "demo"}},
  "users": [
    {"user": "demo", "password": "Demo@2024", "userid": "u-demo"},
    {"user": "otto", "password": "Otto@2024", "otp_secret": ")json") +
           kSharedKey + R"json(", "checktimeout": 30},
    {"user": "ada", "password": "Ada@2024", "otp_secret": ")json" +
           kSharedKey +
           R"json(", "otp_bound": false, "announce": "access", "device_binding": true},
    {"user": "gina", "password": "Gina@2024", "otp_secret": "GEZDGNBV", "challenge": "goldbank",
     "approvers": [{"mainacctid": "mgr-1", "name": "Manager"}, {"mainacctid": "mgr-2", "name": "Deputy"}]},
    {"user": "bea", "password": "Bea@2024", "device_binding": true},
    {"user": "alice", "password": "Alice@2024", "userid": "u-alice",
     "profile": {"passwordstate": 1, "statecomment": "密码已过期"}}
  ],
  "devices": [{"user": "alice", "name": "phone", "entityid": "dev-phone", "bind": true, "online": "on", "platform": "ios"}],
  "resources": [{"resid": "r-mail", "name": "Mail", "groupid": "g1", "link": "http://127.0.0.1:1/mail"}],
  "gateways": [{"gwhost": "127.0.0.1:1", "gwname": "gw-up", "up": true}],
  "pushes": {
    "menu": {"menus": [{"menuid": 1, "menunamezh": "首页", "menuname_en": "Home", "sortname": 1}]},
    "resgroup": {"resgroups": [{"groupid": "g1", "groupname": "Office"}]}
  }
})json";
}

// Members are built in declaration order: the controller first, then the temporary program folder,
// then the configuration that reads both. Destruction runs the other way.
SimulatedClient::SimulatedClient(const std::string &scenario)
    : controller_(std::make_unique<platform_test::ControllerFixture>(scenario))
{
    // The public-address lookup fails at once instead of leaving the machine.
    const QString product = program_.path() + QStringLiteral("/extra/config/product.ini");
    // The extra/config folder does not exist yet in a fresh temporary directory.
    QDir().mkpath(QFileInfo(product).path());
    QFile file(product);
    file.open(QIODevice::WriteOnly);
    file.write("[main]\nqrcode=1\n[location]\nservice_url=http://127.0.0.1:1/cityjson\n");
    file.close();

    // The program folder is the temporary directory and the data folder is the simulator's. The
    // configuration therefore reads the product.ini written just above.
    config_ = std::make_unique<HXConfig>(
        HXConfig::Folders{program_.path(), QString::fromStdString(controller_->DataFolder())});
    config_->Load();
    ServerNode node;
    node.nodeName = QStringLiteral("simulator");
    node.serverAddr = QStringLiteral("127.0.0.1");
    node.serverPort = QString::number(controller_->Port());
    config_->AppendNode(node);
    // The simulator's node is appended last, so selecting the last index points the client at it
    // whatever nodes Load brought in.
    config_->SetSelectedIndex(config_->GetNodeCount() - 1);

    context_ = std::make_unique<HXContext>();
    // Any nonzero result stops the whole test run rather than leaving a client without a context.
    if (context_->Initialise(*config_) != 0) {
        qFatal("the platform library did not start");
    }
}

SimulatedClient::~SimulatedClient()
{
    // Finalise runs while the configuration and the controller are still alive, since the members
    // are destroyed only after this body returns.
    context_->Finalise();
}

std::string SimulatedClient::Control(const std::string &line)
{
    return controller_->Control(line);
}

std::string SimulatedClient::ControlField(const std::string &line, const std::string &field)
{
    // The simulator's answer is parsed and the named string field is returned from it.
    return platform_test::JsonStringAt(Control(line), field);
}

std::string SimulatedClient::WaitingQrToken()
{
    // A missing "sessions" item leaves the loop below with nothing to visit, so the result is
    // empty.
    hxwire::JsonPtr status = hxwire::ParseJson(Control(R"({"cmd":"status"})"));
    const cJSON *sessions = cJSON_GetObjectItemCaseSensitive(status.get(), "sessions");
    const cJSON *session = nullptr;
    cJSON_ArrayForEach(session, sessions)
    {
        // The first session that carries a nonempty qrcode wins.
        const std::string token = hxwire::JsonStringOr(session, "qrcode");
        if (!token.empty()) {
            return token;
        }
    }
    return std::string();
}

// ---- RecordingServer -----------------------------------------------------------------

int RecordingServer::Record(const QString &operation, const QStringList &arguments)
{
    // Each call is kept in order, and Clear empties this list again.
    calls_.append(Call{operation, arguments});
    // An operation with no set code answers 0. A code set with SetResult stays in force for every
    // later call until it is set again.
    return results_.value(operation, 0);
}

QList<RecordingServer::Call> RecordingServer::CallsOf(const QString &operation) const
{
    // The matching calls keep the order in which they were made.
    QList<Call> found;
    for (const Call &call : calls_) {
        if (call.operation == operation) {
            found.append(call);
        }
    }
    return found;
}

int RecordingServer::Knock(const QString &user, const QString &password)
{
    return Record("Knock", {user, password});
}

int RecordingServer::LoginWithCaptcha(int loginType, const QString &captcha)
{
    return Record("LoginWithCaptcha", {QString::number(loginType), captcha});
}

int RecordingServer::LoginWithCode(const QString &mode, const QString &code)
{
    return Record("LoginWithCode", {mode, code});
}

int RecordingServer::ResetPassword(const QString &newPassword)
{
    return Record("ResetPassword", {newPassword});
}

int RecordingServer::RequestToken(const QString &multiauth, const QString &username,
                                  const QString &code)
{
    return Record("RequestToken", {multiauth, username, code});
}

int RecordingServer::RequestCaptcha(const QString &username)
{
    return Record("RequestCaptcha", {username});
}

int RecordingServer::ModifyPassword(const QString &oldPassword, const QString &newPassword)
{
    return Record("ModifyPassword", {oldPassword, newPassword});
}

int RecordingServer::ChangeDeviceBinding(const QString &entityId, bool bound)
{
    // The flag is recorded as "1" or "0", so tests compare plain strings.
    return Record("ChangeDeviceBinding", {entityId, bound ? "1" : "0"});
}

int RecordingServer::TakeDeviceOffline(const QString &entityId)
{
    return Record("TakeDeviceOffline", {entityId});
}

int RecordingServer::SubmitAuthCode(const QString &code)
{
    return Record("SubmitAuthCode", {code});
}

int RecordingServer::RequestSso(const QString &appcode, const QString &link, const QString &resid)
{
    return Record("RequestSso", {appcode, link, resid});
}

int RecordingServer::ApplyResources(const QStringList &resourceIds, bool apply)
{
    // The resource ids come first and the apply flag is appended last.
    return Record("ApplyResources", QStringList(resourceIds) << (apply ? "1" : "0"));
}

int RecordingServer::ChangeCommonResources(bool add, const QStringList &resourceIds)
{
    // Here the direction comes first, as "add" or "remove", followed by the ids.
    return Record("ChangeCommonResources", QStringList(add ? "add" : "remove") << resourceIds);
}

// ---- Widgets -----------------------------------------------------------------------------

void PollUntil(std::function<bool()> step, int timeoutMs)
{
    constexpr int kPollMs = 20;
    auto *timer = new QTimer(qApp);
    // Shared by every copy of the lambda. With a timeout of 15000 ms, for example, it counts 750
    // ticks of 20 ms.
    auto remaining = std::make_shared<int>(timeoutMs / kPollMs);
    // The lambda holds its own copy of step, so the caller's function object may go away before
    // polling ends.
    QObject::connect(timer, &QTimer::timeout, [timer, step, remaining]() {
        // The timer stops on the first successful step or when the ticks run out. A timeout under
        // 20 ms leaves 0 ticks, so step runs exactly once.
        if (step() || --*remaining <= 0) {
            timer->stop();
            // The timer is parented to qApp and freed from the event loop, never from inside its
            // own timeout.
            timer->deleteLater();
        }
    });
    timer->start(kPollMs);
}

void DeleteMainWindows()
{
    // The windows are gathered first and deleted afterwards. A QPointer turns null if an earlier
    // deletion already destroyed its window, and deleting null does nothing.
    QList<QPointer<HXMainWindow>> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<HXMainWindow *>(widget)) {
            windows.append(window);
        }
    }
    for (const QPointer<HXMainWindow> &window : windows) {
        delete window.data();
    }
}

QStringList VisibleMessages()
{
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<HXMessageBoxWidget *>(widget);
        if (box != nullptr && box->isVisible()) {
            // Relies on each box having a child label named label_show_msg. Boxes are listed in
            // the order topLevelWidgets gives.
            texts << box->findChild<QLabel *>(QStringLiteral("label_show_msg"))->text();
        }
    }
    return texts;
}

void CloseMessages()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<HXMessageBoxWidget *>(widget);
        if (box != nullptr && box->isVisible()) {
            box->close();
        }
    }
}

bool AnswerMessage(bool ok)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<HXMessageBoxWidget *>(widget);
        // Only the first visible box found is answered. A second visible box needs another call.
        if (box != nullptr && box->isVisible()) {
            QTest::mouseClick(box->findChild<QPushButton *>(ok ? QStringLiteral("button_ok")
                                                               : QStringLiteral("button_cancel")),
                              Qt::LeftButton);
            return true;
        }
    }
    return false;
}

HXMainWindow *LogIn(HXLoginFrame &frame, const QString &user, const QString &password,
                    int timeoutMs)
{
    constexpr int kPollMs = 20;
    frame.findChild<QLineEdit *>(QStringLiteral("edit_username"))->setText(user);
    frame.findChild<QLineEdit *>(QStringLiteral("edit_password"))->setText(password);
    QTest::mouseClick(frame.findChild<QPushButton *>(QStringLiteral("button_login")),
                      Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    // qWait runs the event loop, which lets the login replies arrive and the frame open its main
    // window. The loop ends at the first window or once timeoutMs has passed.
    while (frame.MainWindow() == nullptr && waited.elapsed() < timeoutMs) {
        QTest::qWait(kPollMs);
    }
    return frame.MainWindow();
}

void Shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("HX_UI_SHOT_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    // grab renders the widget itself, so it need not be on screen.
    widget->grab().save(folder + QStringLiteral("/") + name + QStringLiteral(".png"));
}

bool HasQrDecoder()
{
    return !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
}

void AddStoredLogoRows()
{
    QTest::addColumn<QImage>("stored");
    QTest::addColumn<bool>("productLogo");
    constexpr int kSide = 16;
    // Both images are 16 by 16. The logo differs from the blank square only by a diagonal line, so
    // a check that treats an all-white square as "no logo" must tell the two apart.
    QImage blank(kSide, kSide, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QImage logo = blank;
    for (int x = 0; x < kSide; ++x) {
        logo.setPixelColor(x, x, QColor(61, 153, 255));
    }
    // A null image and a blank square both expect the product's own logo. Only the drawn image
    // expects the stored one.
    QTest::newRow("none sent") << QImage() << true;
    QTest::newRow("blank white square") << blank << true;
    QTest::newRow("a real logo") << logo << false;
}

bool StoreLogo(const QImage &image, const QString &dataFolder, const QString &name)
{
    // With nothing sent, nothing is stored, and that counts as success.
    if (image.isNull()) {
        return true;
    }
    const QString icons = dataFolder + "/res/icon";
    // The result is false when the res/icon folder cannot be made or the image cannot be saved.
    // QImage::save picks the format from the name's suffix.
    return QDir().mkpath(icons) && image.save(icons + "/" + name);
}

QString DecodeQr(const QImage &image)
{
    // The XXXXXX in the template is replaced by a unique part, and the file is removed when it
    // goes out of scope.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/qr-XXXXXX.png"));
    if (!file.open() || !image.save(&file, "PNG")) {
        return QString();
    }
    // Closing flushes the PNG before zbarimg reads the file by name.
    file.close();
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--quiet"), QStringLiteral("--raw"), file.fileName()});
    // --raw prints only the decoded data. When zbarimg is missing or times out after 10 s, the
    // output is empty and so is the result.
    zbar.waitForFinished(10000);
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace ui_test
