/*
 * Builds the reachability test dialog. The constructor shows the stored login logo or a default
 * one, writes the configured controller address into both address labels, and routes the context's
 * testSendSpa signal to slotTestSendSpaResult. The SPA button sends a knock and stays disabled
 * until that result arrives. The TCP button blocks for up to a second on a plain connection
 * attempt. Every message goes through AppendLog.
 */
#include "hxnetworktestdialog.h"
#include "ui_hxnetworktestdialog.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QTcpSocket>

#include "core/eventtrack.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "core/hxlogostore.h"
#include "hxframelessdrag.h"
#include "session/hxiserver.h"

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kSpaAccepted = 100;
const char kLogo[] = "border-image: url(:/images/style/grey/login/logo.png);";

} // namespace

HXNetworkTestDialog::HXNetworkTestDialog(const QString &user, const QString &password,
                                         HXContext &context, HXIServer *server, HXConfig &config,
                                         QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXNetworkTestDialog), server_(server), config_(config),
      user_(user), password_(password)
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    HXFramelessDrag::Install(this);

    const HXConfig::Folders &folders = config_.GetFolders();
    // When the logo store returns nothing visible, the style-sheet default is used; otherwise the
    // image is scaled to the label's size, keeping its aspect ratio.
    const QImage logo = HXLogoStore(folders.program, folders.data).LoadLoginLogo();
    if (!HXLogoStore::ShowsSomething(logo)) {
        ui_->label_logo->setStyleSheet(QLatin1String(kLogo));
    } else {
        ui_->label_logo->setPixmap(QPixmap::fromImage(
            logo.scaled(ui_->label_logo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    const LoginParam param = config_.GetLoginParam();
    // With no configured IP, both address labels keep the text they were created with.
    if (!param.ip.empty()) {
        const QString address =
            QStringLiteral("%1 : %2").arg(QString::fromStdString(param.ip)).arg(param.port);
        ui_->label_server_addr->setText(address);
        ui_->label_server_spa->setText(address);
    }
    ui_->textEdit_test_log->clear();
    connect(&context, &HXContext::testSendSpa, this, &HXNetworkTestDialog::slotTestSendSpaResult);
}

HXNetworkTestDialog::~HXNetworkTestDialog() = default;

void HXNetworkTestDialog::AppendLog(const QString &message)
{
    QTextCursor cursor(ui_->textEdit_test_log->document());
    // Each entry is inserted at the start with a leading newline, so the newest entry is on top.
    // For example, running test A and then B reads "\n<time B>: B\n<time A>: A".
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(
        QStringLiteral("\n%1: %2")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                 message));
}

void HXNetworkTestDialog::on_button_spa_test_clicked()
{
    // The event is tracked before the credential check, so attempts refused for empty fields are
    // counted too.
    EventTrack::Instance().Track(HXEvent::kTestSpa);
    if (user_.isEmpty() || password_.isEmpty()) {
        AppendLog(QStringLiteral("用户名或密码不能为空!"));
        return;
    }
    // A negative return means nothing was sent; the button stays enabled for another try.
    // Otherwise it is disabled here, and only slotTestSendSpaResult enables it again.
    const int sent = server_->Knock(user_, password_);
    if (sent < 0) {
        AppendLog(QStringLiteral("连接失败 :%1").arg(sent));
        return;
    }
    ui_->button_spa_test->setEnabled(false);
}

void HXNetworkTestDialog::slotTestSendSpaResult(int code, const QString &comment)
{
    // Only code 100 counts as accepted; any other code logs the controller's comment instead of
    // the code.
    if (code == kSpaAccepted) {
        AppendLog(QStringLiteral("SPA 发送成功,动态防火墙开启!"));
    } else {
        AppendLog(QStringLiteral("连接失败 :%1").arg(comment));
    }
    ui_->button_spa_test->setEnabled(true);
}

void HXNetworkTestDialog::on_button_tcp_test_clicked()
{
    EventTrack::Instance().Track(HXEvent::kTestTcp);
    const LoginParam param = config_.GetLoginParam();
    // The socket lives on the stack, so any connection it made ends when the handler returns.
    QTcpSocket socket;
    const AgentConfig &agent = param.agent;
    // An empty agent IP means no proxy. NoProxy is set explicitly, so the application-wide proxy
    // setting is not used for this test either.
    if (agent.ip.empty()) {
        socket.setProxy(QNetworkProxy::NoProxy);
    } else {
        socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QString::fromStdString(agent.ip),
                                      static_cast<quint16>(agent.port),
                                      QString::fromStdString(agent.user),
                                      QString::fromStdString(agent.password)));
    }
    socket.connectToHost(QString::fromStdString(param.ip), static_cast<quint16>(param.port),
                         QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // This blocks the UI thread for up to kConnectTimeoutMs (1000 ms).
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        AppendLog(QStringLiteral("连接成功!"));
        // Only reachability matters, so the connection is dropped at once without sending
        // anything.
        socket.abort();
        return;
    }
    AppendLog(QStringLiteral("连接失败，SDP采用单包授权技术，先认证，后连接!"));
}

void HXNetworkTestDialog::on_button_close_clicked()
{
    accept();
}
