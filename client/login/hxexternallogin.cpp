/*
 * Decides whether the web login strip is shown, keeps a record on the selected node of whether its
 * controller offers a web login, and runs the web login dialog. RefreshConfig clears the context's
 * feature texts and asks the server for the login configuration. The answer comes back through
 * OnFeatureConfig, which stores the offer on the node and updates the strip. configRequested_
 * stays true from the request until that answer arrives, so AddressOrAsk does not send a second
 * request while one is outstanding.
 */
#include "hxexternallogin.h"

#include <QCursor>
#include <QFile>
#include <QToolTip>
#include <QUrl>

#include "base/hxlog.h"
#include "core/hxconfig.h"
#include "core/hxcontext.h"
#include "hxdialogplacement.h"
#include "hxloginlayout.h"
#include "hxmessageboxwidget.h"
#include "hxweblogincode.h"
#include "hxweblogindialog.h"
#include "session/hxiserver.h"

namespace {

// The controller's feature text that holds the web login address.
constexpr int kLoginAddressText = 0;

} // namespace

// available_ is fixed here from whether the web view library file exists; while it is false,
// RefreshConfig sends nothing and UpdateStrip keeps the strip hidden.
HXExternalLogin::HXExternalLogin(QWidget &window, HXLoginLayout &layout, HXContext &context,
                                 HXIServer *server, HXConfig &config)
    : window_(window), layout_(layout), context_(context), server_(server), config_(config),
      available_(QFile::exists(HXWebLoginDialog::LibraryPath()))
{
}

void HXExternalLogin::UpdateStrip()
{
    // Both must hold: with the library present but wechatLogin false on the node, the strip stays
    // hidden.
    layout_.ShowStrip(available_ && config_.GetSelectedNode().wechatLogin);
}

void HXExternalLogin::RefreshConfig()
{
    if (!available_) {
        return;
    }
    configRequested_ = true;
    // Cleared first, so that AddressOrAsk finds no stale address while the new answer is awaited.
    context_.ClearFeatureTexts();
    // With no controller address no request goes out, although configRequested_ has already been
    // set above.
    if (!config_.GetLoginParam().ip.empty()) {
        server_->RequestLoginConfig();
    }
}

void HXExternalLogin::OnFeatureConfig(bool timeout)
{
    configRequested_ = false;
    // A timeout only ends the wait; the node keeps whatever flag it had.
    if (timeout) {
        return;
    }
    ServerNode node = config_.GetSelectedNode();
    const bool offered = !context_.GetFeatureText(kLoginAddressText).isEmpty();
    // The node is rewritten only when the flag changes. For example, an address that is present
    // while wechatLogin is false sets the flag to true and stores the node.
    if (node.wechatLogin != offered) {
        node.wechatLogin = offered;
        config_.ReplaceSelectedNode(node);
    }
    UpdateStrip();
}

QString HXExternalLogin::AddressOrAsk()
{
    const QString address = context_.GetFeatureText(kLoginAddressText);
    if (!address.isEmpty()) {
        return address;
    }
    if (!configRequested_) {
        RefreshConfig();
    }
    // The tooltip shows at the cursor, telling the user to wait while the address is fetched.
    QToolTip::showText(QCursor::pos(), QStringLiteral("未获取到配置，请稍候"), &window_);
    return QString();
}

QString HXExternalLogin::Run(const QString &address)
{
    layout_.NoteStripShown();
    // When HXWebLoginCanFinish rejects the address, the user is told and no dialog opens.
    if (!HXWebLoginCanFinish(QUrl(address))) {
        HXLOG_WARN("web login address without a redirect address");
        HXMessageBoxWidget::Show(QStringLiteral("登录地址未指明回调地址，无法完成网页登录，"
                                                "请联系管理员"),
                                 false, &window_);
        return QString();
    }
    HXWebLoginDialog dialog(&window_);
    HXPlaceDialog(dialog, window_.pos());
    dialog.Load(address);
    // A rejected or closed dialog yields an empty code, the same as a cancel.
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    // The code is a credential: it stays out of the log.
    HXLOG_INFO("web login sucess: ***");
    return dialog.Result();
}
