/*
 * Connects the client's session to the platform library in both directions. Request methods take
 * the login parameters, the identity and the looked-up location from the context, encode them and
 * send them through the library. A single static callback receives every library event on the
 * library's thread and routes it. Connection loss, token answers and command notices are handled
 * here. Other events, and commands that need none of this object's state, go through the route
 * tables, while disposal, access, challenge and single-sign-on answers also use the rechallenge_
 * and offlined_ flags. Init fills the handler map and sets the callback before it starts the first
 * location lookup, and the destructor finishes the library before it deletes the lookup thread and
 * clears the handlers.
 */
#include "hxwinserver.h"

#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <cstring>

#include "base/hxlog.h"
#include "cjsonobject.h"
#include "hxisessionsink.h"
#include "hxlocationthread.h"
#include "hxplatformcodes.h"
#include "hxprotocolpacket.h"
#include "hxsessionroutes.h"
#include "platformsdk.h"

using namespace HXProtocolPacket;
using namespace HXPlatformCodes;

namespace {

// The login type that LoginWithCode always passes to Login.
constexpr int kExternalLogin = 3;
// Passed to NotifyServerOffline when the connection drops while a re-challenge is pending.
const char kConnectionLostText[] = "与服务器断开连接";
// Reported by OnSSOResponse when the link is not an http or https address with a host.
const char kSsoNotWebLinkText[] = "单点登录地址无法用浏览器打开!";
// Reported from the GUI thread when the desktop refuses to open a link that passed the web-link
// check.
const char kSsoNotOpenedText[] = "无法打开单点登录地址:系统中没有可打开它的浏览器!";
// The result reported with a single-sign-on link the client could not open:
// the controller answered success, but the user must not read it so.
constexpr int kSsoNotOpened = -1;
// Shown in the log in place of keys, tokens and the query of a link.
const char kMasked[] = "***";

QString Text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

std::string Utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Keeps the order of the list, and reserves room first so that a long list does not regrow.
std::vector<std::string> Utf8List(const QStringList &texts)
{
    std::vector<std::string> list;
    list.reserve(static_cast<size_t>(texts.size()));
    for (const QString &text : texts) {
        list.push_back(Utf8(text));
    }
    return list;
}

// Every request that carries a body goes out here, and the request methods built on it return the
// library's result unchanged.
int Send(int kind, const std::string &text)
{
    return QRVSDPSendRequest(kind, text.c_str());
}

// For request kinds that carry no body: the library is given a null pointer, not an empty string.
int SendWithoutText(int kind)
{
    return QRVSDPSendRequest(kind, nullptr);
}

// A single-sign-on link can carry a ticket or token in its query, fragment
// or user information.
QString MaskedLink(const QString &link)
{
    // A link that QUrl cannot parse is logged as the mask alone, not in part.
    QUrl url(link);
    if (!url.isValid()) {
        return QString::fromLatin1(kMasked);
    }
    if (url.hasQuery()) {
        url.setQuery(QString::fromLatin1(kMasked));
    }
    if (url.hasFragment()) {
        url.setFragment(QString::fromLatin1(kMasked));
    }
    // Only the password of the user information is masked, and the user name stays as it was.
    if (!url.password().isEmpty()) {
        url.setPassword(QString::fromLatin1(kMasked));
    }
    return url.toString();
}

// Builds the log line for a single-sign-on answer. Text that is not JSON is logged only by its
// length, for example "unreadable answer of 12 bytes"; otherwise only content.link is masked and
// every other field is printed as it came.
std::string LoggableSsoAnswer(const std::string &text)
{
    CJsonObject root;
    if (!root.Parse(text)) {
        return "unreadable answer of " + std::to_string(text.size()) + " bytes";
    }
    CJsonObject content;
    std::string link;
    // An answer with no content or no link is logged unchanged, as reprinted by the JSON wrapper.
    if (root.Get("content", content) && content.Get("link", link)) {
        content.Replace("link", Utf8(MaskedLink(Text(link))));
        root.Replace("content", content);
    }
    return root.ToString();
}

} // namespace

bool HXIsWebLink(const QString &link)
{
    // QUrl keeps the scheme in lower case whatever the text had.
    const QUrl url(link.trimmed());
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

HXWinServer::HXWinServer(HXISessionSink *context) : context_(context) {}

HXWinServer::~HXWinServer()
{
    // The library is finished before the lookup thread and the handlers that its callbacks reach
    // are torn down.
    QRVSDPFini();
    HXLocationThread *last = nullptr;
    {
        std::lock_guard<std::mutex> locker(locationLock_);
        // The pointer is taken out under the lock and deleted outside it, as in
        // StartLocationThread.
        std::swap(last, locationThread_);
    }
    delete last;
    handlers_.clear();
}

void HXWinServer::Release()
{
    // Ends the object through the interface, so no caller may use the pointer afterwards.
    delete this;
}

int HXWinServer::Init()
{
    const HXSessionSettings settings = context_->SessionSettings();
    const QByteArray dataFolder = settings.dataFolder.toLocal8Bit();
    // A nonzero result from the library is returned as it is, and then no handlers, callback or
    // lookup have been set up.
    const int result = QRVSDPInit(dataFolder.constData(), settings.logLevel);
    if (result != 0) {
        return result;
    }
    // Everything an event handler reads is in place before events can come.
    locationUrl_ = settings.locationUrl;
    FillHandlers();
    // this is the user value that EventCallBack casts back to the object.
    QRVSDPSetEventCallBack(&HXWinServer::EventCallBack, this);
    StartLocationThread();
    return 0;
}

// ---- Requests -------------------------------------------------------------------

LoginParam HXWinServer::CurrentLoginParam() const
{
    return context_->GetLoginParam();
}

// Combines the context's user id and name with the access key, which the device-list and resource
// requests send.
AccessIdentity HXWinServer::CurrentIdentity() const
{
    const UserInfo user = context_->GetUserInfo();
    AccessIdentity identity;
    identity.userid = user.userid;
    identity.username = user.user;
    identity.accesskey = Utf8(context_->GetAccessKey());
    return identity;
}

// Returns an empty text while no lookup thread exists.
QString HXWinServer::CurrentLocation() const
{
    std::lock_guard<std::mutex> locker(locationLock_);
    return locationThread_ != nullptr ? locationThread_->Location() : QString();
}

QString HXWinServer::GetDeviceId()
{
    // The buffer is zero-filled and strnlen stops one byte before its end, so the text is bounded
    // even if the library writes no terminator.
    char buffer[QRVSDP_DEVICE_ID_SIZE] = {};
    if (QRVSDPDeviceId(buffer, QRVSDP_DEVICE_ID_SIZE) != 0) {
        return QString();
    }
    return QString::fromUtf8(buffer, static_cast<int>(strnlen(buffer, QRVSDP_DEVICE_ID_SIZE - 1)));
}

// Sends the current login parameters with this user, password and location; unlike Login, it does
// not forget the previous user.
int HXWinServer::Knock(const QString &user, const QString &password)
{
    LoginParam param = CurrentLoginParam();
    param.user = Utf8(user);
    param.password = Utf8(password);
    param.ipaddr = Utf8(CurrentLocation());
    return QRVSDPKnock(Encode_LoginParam(param).c_str());
}

int HXWinServer::Login(int loginType, LoginParam param)
{
    // A new login, by any means, starts from nothing of the previous user,
    // and takes the controller's disposals again after a forced offline.
    offlined_ = false;
    context_->ForgetUser();
    // The location is read at send time, so it is empty if no lookup thread exists.
    param.ipaddr = Utf8(CurrentLocation());
    return QRVSDPLogin(loginType, Encode_LoginParam(param).c_str());
}

int HXWinServer::LoginWithCaptcha(int loginType, const QString &captcha)
{
    LoginParam param = CurrentLoginParam();
    param.captcha = Utf8(captcha);
    return Login(loginType, std::move(param));
}

// The user and password are cleared, so that only the mode and the code identify the user.
int HXWinServer::LoginWithCode(const QString &mode, const QString &code)
{
    LoginParam param = CurrentLoginParam();
    param.user.clear();
    param.password.clear();
    param.mode = Utf8(mode);
    param.code = Utf8(code);
    return Login(kExternalLogin, std::move(param));
}

int HXWinServer::Logout()
{
    // The user is forgotten before the library is told, whatever result the library then returns.
    context_->ForgetUser();
    return QRVSDPLogout();
}

// Both configuration requests send only the primary address, the backup address and the agent from
// the current login parameters.
int HXWinServer::RequestServerConfig()
{
    const LoginParam param = CurrentLoginParam();
    return Send(kServerConfigRequest, Encode_ServerGroup({param.ip, param.backupip, param.agent}));
}

int HXWinServer::RequestLoginConfig()
{
    const LoginParam param = CurrentLoginParam();
    return Send(kLoginConfigRequest, Encode_ServerGroup({param.ip, param.backupip, param.agent}));
}

int HXWinServer::ResetPassword(const QString &newPassword)
{
    const LoginParam param = CurrentLoginParam();
    ResetPasswordInfo reset;
    reset.password = Utf8(newPassword);
    {
        // token_ is written by OnTokenAnswer on the library's thread, which is why the lock is
        // taken. It is empty if no token has arrived or the last answer failed its header check.
        std::lock_guard<std::mutex> locker(tokenLock_);
        reset.token = token_;
    }
    reset.ip = param.ip;
    reset.backupip = param.backupip;
    reset.agent = param.agent;
    return Send(kResetPasswordRequest, Encode_ResetPassword(reset));
}

int HXWinServer::RequestToken(const QString &multiauth, const QString &username,
                              const QString &code)
{
    const LoginParam param = CurrentLoginParam();
    TokenInfo token;
    token.username = Utf8(username);
    token.multiauth = Utf8(multiauth);
    token.code = Utf8(code);
    token.ip = param.ip;
    token.backupip = param.backupip;
    token.agent = param.agent;
    return Send(kTokenRequest, Encode_Token(token));
}

int HXWinServer::RequestCaptcha(const QString &username)
{
    const LoginParam param = CurrentLoginParam();
    CaptchaRequest request;
    request.ip = param.ip;
    request.backupip = param.backupip;
    request.agent = param.agent;
    request.username = Utf8(username);
    return Send(kCaptchaRequest, Encode_Captcha(request));
}

int HXWinServer::ModifyPassword(const QString &oldPassword, const QString &newPassword)
{
    return Send(kModifyPasswordRequest,
                Encode_ModifyPassword(Utf8(oldPassword), Utf8(newPassword)));
}

int HXWinServer::AcceptDeviceBinding()
{
    return SendWithoutText(kAcceptBindingRequest);
}

// The second argument is ignored, and the request carries only the entity id.
int HXWinServer::ChangeDeviceBinding(const QString &entityId, bool)
{
    return Send(kUnbindDeviceRequest, Utf8(entityId));
}

int HXWinServer::TakeDeviceOffline(const QString &entityId)
{
    return Send(kDeviceOfflineRequest, Utf8(entityId));
}

int HXWinServer::SubmitAuthCode(const QString &code)
{
    return Send(kAuthCodeRequest, Utf8(code));
}

int HXWinServer::RequestDeviceList()
{
    const AccessIdentity identity = CurrentIdentity();
    // The debug log gets a copy with the access key masked, while the real identity is what is
    // sent.
    AccessIdentity shown = identity;
    shown.accesskey = kMasked;
    HXLOG_DEBUG("%s", Encode_DeviceList(shown).c_str());
    return Send(kDeviceListRequest, Encode_DeviceList(identity));
}

int HXWinServer::RequestResources()
{
    return Send(kResourcesRequest, Encode_Resources(CurrentIdentity()));
}

int HXWinServer::RequestVisibleResources()
{
    return Send(kVisibleResourcesRequest, Encode_VisibleResources(CurrentIdentity()));
}

int HXWinServer::RequestSso(const QString &appcode, const QString &link, const QString &resid)
{
    // The controller knows the user from the session.
    SsoRequest request;
    request.appcode = Utf8(appcode);
    request.link = Utf8(link);
    request.resid = Utf8(resid);
    return Send(kSsoRequest, Encode_Sso(request));
}

int HXWinServer::ApplyResources(const QStringList &resourceIds, bool apply)
{
    const AccessIdentity identity = CurrentIdentity();
    ResourceApply request;
    request.userid = identity.userid;
    request.username = identity.username;
    request.accesskey = identity.accesskey;
    request.resid = Utf8List(resourceIds);
    // Type "0" goes with the apply request kind and "1" with the reapply kind.
    request.type = apply ? "0" : "1";
    return Send(apply ? kApplyResourcesRequest : kReapplyResourcesRequest,
                Encode_ApplyResources(request));
}

int HXWinServer::ChangeCommonResources(bool add, const QStringList &resourceIds)
{
    CommonResourceChange change;
    change.userid = context_->GetUserInfo().userid;
    change.resid = Utf8List(resourceIds);
    return Send(kCommonResourcesRequest, Encode_CommonResources(add, change));
}

int HXWinServer::ReportInstalledApps()
{
    const std::vector<InstalledApp> apps = context_->GetInstalledApps();
    // With no installed apps nothing is sent, and 0 is returned as if a send had succeeded.
    if (apps.empty()) {
        return 0;
    }
    return Send(kInstalledAppsRequest,
                Encode_InstalledApps(context_->GetUserInfo().entityid, apps));
}

int HXWinServer::ConnectTunnel()
{
    return SendWithoutText(kTunnelOnRequest);
}

int HXWinServer::DisconnectTunnel()
{
    return SendWithoutText(kTunnelOffRequest);
}

void HXWinServer::StartLocationThread()
{
    HXLOG_DEBUG("Start to query the location!");
    // The lookup uses the URL copied at Init, so this must not run before Init has stored it.
    auto *thread = new HXLocationThread(locationUrl_);
    // Sent from the lookup thread as it finishes; a lookup cut short by a
    // newer one or by the end of the session has nothing to report.
    connect(
        thread, &QThread::finished, thread,
        [thread] {
            if (!thread->IsStopping()) {
                // Because of the direct connection, this runs on the finished lookup thread
                // itself, and it reports the result to the library from there.
                QRVSDPSendRequest(kLocationReport, thread->Location().toUtf8().constData());
            }
        },
        Qt::DirectConnection);
    thread->start(QThread::InheritPriority);

    // Runs on the GUI thread and on the library's thread (connection lost):
    // the swap is guarded, and the replaced lookup is cancelled outside the lock.
    HXLocationThread *previous = thread;
    {
        std::lock_guard<std::mutex> locker(locationLock_);
        std::swap(previous, locationThread_);
    }
    // Deleting the replaced lookup is what cancels it. On the first call previous is null and the
    // delete does nothing.
    delete previous;
}

// ---- Events ---------------------------------------------------------------------

int HXWinServer::EventCallBack(int event, const char *text, void *user)
{
    // A null text from the library becomes an empty string, so no handler ever sees null.
    return static_cast<HXWinServer *>(user)->OnEventCallBack(event, text != nullptr ? text : "");
}

int HXWinServer::OnEventCallBack(int event, const std::string &text)
{
    // Three events are handled here because they need this object's state. Any other code runs
    // every route that has the same event, in table order, and a code that no route names is
    // ignored.
    switch (event) {
    case kConnectionLostEvent:
        OnConnectionLost();
        break;
    case kCommandEvent:
        Dispatch(text);
        break;
    case kTokenEvent:
        OnTokenAnswer(text);
        break;
    default:
        for (const HXSessionRoutes::EventRoute &route : HXSessionRoutes::EventRoutes()) {
            if (route.event == event) {
                route.action(*context_, text);
            }
        }
        break;
    }
    return 0;
}

void HXWinServer::OnConnectionLost()
{
    // If an auth-scene re-challenge is pending, the flag is cleared and the loss is reported as
    // going offline, without a new lookup. Otherwise the context is told of a disconnection and
    // the location is looked up again.
    if (rechallenge_.exchange(false)) {
        context_->NotifyServerOffline(QString::fromUtf8(kConnectionLostText));
        return;
    }
    context_->NotifyServerDisconnected();
    StartLocationThread();
}

void HXWinServer::OnTokenAnswer(const std::string &text)
{
    ResponseHeader header;
    std::string token;
    // Decode_Token repeats the header check; run it only when that passes,
    // so that a failure is logged once.
    if (Decode_ResponseHeader(text, header)) {
        Decode_Token(text, token);
    }
    {
        std::lock_guard<std::mutex> locker(tokenLock_);
        // The token is stored even when it is empty, so a failed answer clears any earlier token.
        token_ = token;
    }
    // When the header check fails, the result and the comment keep their initial values.
    context_->NotifyKnockTokenResult(header.result == controller_results::kPassed,
                                     Text(header.comment));
}

// ---- Command answers and notices (event 11) ---------------------------------------

void HXWinServer::AddHandler(const std::string &command, Handler handler)
{
    // emplace keeps the first handler registered for a command, so a later entry with the same
    // name is dropped.
    handlers_.emplace(command, std::move(handler));
}

void HXWinServer::Dispatch(const std::string &text)
{
    std::string command;
    // A command with no handler is dropped without a log entry.
    CJsonObject(text).Get("command", command);
    const auto found = handlers_.find(command);
    if (found != handlers_.end()) {
        found->second(text);
    }
}

void HXWinServer::FillHandlers()
{
    // Each lambda captures the context pointer and the route's action by value, and none of them
    // refers to the table row afterwards.
    HXISessionSink *const context = context_;
    for (const HXSessionRoutes::CommandRoute &route : HXSessionRoutes::CommandRoutes()) {
        const HXSessionRoutes::Action action = route.action;
        AddHandler(route.command,
                   [context, action](const std::string &text) { action(*context, text); });
    }
    // Because AddHandler keeps the first entry, a route row with one of these names would take the
    // place of the handler here.
    AddHandler("disposal", [this](const std::string &text) { OnDisposal(text); });
    AddHandler("access", [this](const std::string &text) { OnAccess(text); });
    // The four challenge commands share one handler.
    for (const char *challenge : {"challengeV2", "otp", "sms", "email"}) {
        AddHandler(challenge, [this](const std::string &text) { OnChallengeResponse(text); });
    }
    AddHandler("ssoV2", [this](const std::string &text) { OnSSOResponse(text); });
}

void HXWinServer::CheckChallenge(const std::string &text)
{
    // The challenge is always decoded, but it is stored and announced only when nextcmd names a
    // challenge kind.
    ChallengeInfo challenge;
    Decode_Challenge(text, challenge);
    if (IsChallengeKind(challenge.nextcmd)) {
        context_->SetChallengeInfo(challenge);
        context_->NotifyChallengeAuth();
    }
}

void HXWinServer::OnDisposal(const std::string &text)
{
    // After an offline disposal, every later disposal is ignored until Login clears the flag.
    if (offlined_) {
        return;
    }
    DisposalInfo disposal;
    Decode_Disposal(text, disposal);
    // A challenge disposal stores the decoded challenge, with nextcmd taken from the disposal's
    // action. Only the auth scene also sets rechallenge_, which OnConnectionLost and a successful
    // challenge answer clear.
    if (IsChallengeKind(disposal.action)) {
        ChallengeInfo challenge;
        Decode_Challenge(text, challenge);
        challenge.nextcmd = disposal.action;
        context_->SetChallengeInfo(challenge);
        if (disposal.scene == "auth") {
            rechallenge_ = true;
        }
    }
    if (disposal.action == "offline") {
        offlined_ = true;
    }
    // The raw text goes to the context for every disposal that is not skipped, whether it is a
    // challenge, an offline or neither.
    context_->SetAccessPolicyAnswer(Text(text));
}

void HXWinServer::OnAccess(const std::string &text)
{
    ResponseHeader header;
    // Unlike a disposal, an access answer that fails its header check is dropped entirely.
    if (!Decode_ResponseHeader(text, header)) {
        return;
    }
    DisposalInfo disposal;
    Decode_Disposal(text, disposal);
    context_->SetAccessPolicyAnswer(Text(text));
    CheckChallenge(text);
    // A device binding is asked for only when the same answer does not also take the device
    // offline.
    if (header.nextcmd == "devicebind" && disposal.action != "offline") {
        context_->NotifyNeedBindDevice();
    }
}

void HXWinServer::OnChallengeResponse(const std::string &text)
{
    ResponseHeader header;
    // The decoder's outcome is not tested, so the result field alone decides what follows.
    Decode_ResponseHeader(text, header);
    if (header.result != controller_results::kSuccess) {
        context_->NotifyChallengeAuthResult(0, Text(header.comment));
        return;
    }
    // A successful answer ends any pending re-challenge, so a later connection loss is reported as
    // a disconnection.
    if (rechallenge_.exchange(false)) {
        HXLOG_DEBUG("rechallenge is successed!");
    }
    if (header.nextcmd == "otp") {
        CheckChallenge(text);
    } else if (header.nextcmd == "devicebind") {
        context_->NotifyNeedBindDevice();
    }
}

void HXWinServer::OnSSOResponse(const std::string &text)
{
    // The answer is logged before it is decoded, with its link masked.
    HXLOG_DEBUG("%s", LoggableSsoAnswer(text).c_str());
    SsoAnswer answer;
    if (!Decode_SsoAnswer(text, answer)) {
        // After a failed decode, the context gets the result and the comment as the decoder left
        // them.
        context_->NotifySsoResult(answer.result, Text(answer.comment));
        return;
    }
    const QString link = Text(answer.link).trimmed();
    // A link that is not http or https with a host is refused, and kSsoNotOpened is reported
    // instead of the controller's success.
    if (!HXIsWebLink(link)) {
        HXLOG_ERROR("not opening single sign-on link %s", MaskedLink(link).toUtf8().constData());
        context_->NotifySsoResult(kSsoNotOpened, QString::fromUtf8(kSsoNotWebLinkText));
        return;
    }
    // The desktop's handler belongs to the GUI thread, where this object lives.
    QMetaObject::invokeMethod(
        this,
        [this, url = QUrl(link)] {
            // The URL is copied into the lambda, which runs later on the GUI thread's event loop.
            // Only a failed open is reported; a successful one sends no result.
            if (!QDesktopServices::openUrl(url)) {
                HXLOG_ERROR("the desktop did not open the single sign-on link");
                context_->NotifySsoResult(kSsoNotOpened, QString::fromUtf8(kSsoNotOpenedText));
            }
        },
        Qt::QueuedConnection);
}

// Compiled here rather than with the library's other meta-object code, so that
// programs using other parts of the library need not link the platform library.
#include "moc_hxwinserver.cpp"
