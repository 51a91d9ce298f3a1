/*
 * Opens the login window's secondary dialogs modally, each placed at the window's position through
 * HXPlaceDialog. The tools menu is built on first use and kept from then on. Its actions only emit
 * signals, and the window answers them by calling RunNetworkTest or RunPasswordReset.
 */
#include "hxlogindialogs.h"

#include <QMenu>
#include <QWidget>

#include "hxdialogplacement.h"
#include "hxloginmutilnodewidget.h"
#include "hxnetworktestdialog.h"
#include "hxserverconfigdialog.h"
#include "resetpasswdtokenauthwidget.h"

namespace {

const char kDefaultNodePort[] = "55860";

} // namespace

bool HXAddressChanged(const LoginParam &before, const LoginParam &after)
{
    // Only ip and backupip are compared; a change of port or user does not count.
    return after.ip != before.ip || after.backupip != before.backupip;
}

HXLoginDialogs::HXLoginDialogs(QWidget &window, HXContext &context, HXIServer *server,
                               HXConfig &config)
    : QObject(&window), window_(window), context_(context), server_(server), config_(config)
{
}

void HXLoginDialogs::PopToolsMenu(QWidget &button)
{
    if (toolsMenu_ == nullptr) {
        // Parented to the window, so the menu lives as long as the window does.
        toolsMenu_ = new QMenu(&window_);
        toolsMenu_->addAction(QStringLiteral("连接测试"), this, &HXLoginDialogs::networkTestChosen);
        resetAction_ = toolsMenu_->addAction(QStringLiteral("重置密码"), this,
                                             &HXLoginDialogs::passwordResetChosen);
    }
    // Set on every pop, so a SetResetAllowed call made after the menu was built still takes
    // effect.
    resetAction_->setVisible(resetAllowed_);
    // Mapping (0, height) puts the menu's top-left corner at the button's bottom-left corner.
    toolsMenu_->popup(button.mapToGlobal(QPoint(0, button.height())));
}

void HXLoginDialogs::AskForFirstNode()
{
    ServerNode record;
    record.serverPort = QLatin1String(kDefaultNodePort);
    HXServerConfigDialog dialog(record, config_, &window_);
    HXPlaceDialog(dialog, window_.pos());
    if (dialog.exec() == QDialog::Accepted) {
        config_.AppendNode(dialog.Node());
        // The new node is appended last, so its index is the count minus one. A rejected dialog
        // stores nothing.
        config_.SetSelectedIndex(config_.GetNodeCount() - 1);
    }
}

HXNodeChange HXLoginDialogs::RunNodeList()
{
    // Taken before the dialog runs so its edits can be compared afterwards. The result of exec is
    // ignored; only Changed and the addresses count.
    const LoginParam before = config_.GetLoginParam();
    HXLoginMutilNodeWidget dialog(config_, &window_);
    HXPlaceDialog(dialog, window_.pos());
    dialog.exec();
    HXNodeChange change;
    change.formChanged = dialog.Changed();
    change.addressChanged = HXAddressChanged(before, config_.GetLoginParam());
    return change;
}

void HXLoginDialogs::RunNetworkTest(const QString &user, const QString &password)
{
    HXNetworkTestDialog dialog(user, password, context_, server_, config_, &window_);
    HXPlaceDialog(dialog, window_.pos());
    dialog.exec();
}

void HXLoginDialogs::RunPasswordReset(const QString &user)
{
    ResetPasswdTokenAuthWidget dialog(user, context_, server_, &window_);
    HXPlaceDialog(dialog, window_.pos());
    dialog.exec();
}
