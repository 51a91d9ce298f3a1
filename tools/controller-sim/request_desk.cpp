/*
 * Serves client requests by kind. Handle logs each request, finds the kind's info and the
 * connection's session, and passes it on: without a session the kind must be allowed before login,
 * one handler runs and the connection ends with "done"; inside a session the session's stage
 * decides. Handlers are member pointers looked up in HandlerFor, and they change ControllerState
 * (users, devices, resources, tokens, failure counts) and reply through the Messenger. Password
 * changes run through state's asynchronous stretch and answer only when it calls back;
 * ResetPassword sets ends_later_ so that the connection stays open until then.
 */
#include "request_desk.h"

#include "answer_content.h"
#include "answer_text.h"
#include "controller_codes.h"
#include "gateway_passes.h"
#include "log_text.h"
#include "random_hex.h"
#include "totp.h"

#include <stdexcept>

namespace controller_sim {
namespace {

using hxwire::EventCode;
using hxwire::JsonPtr;
using hxwire::RequestKind;
using hxwire::WireMessage;
namespace op = hxwire::op;

// A token from Token stays usable for 300 seconds; ResetPassword refuses it after that.
constexpr int kResetTokenSeconds = 300;

} // namespace

RequestDesk::RequestDesk(ControllerState *state, const Messenger *messenger,
                         LoginDialogue *dialogue)
    : state_(state), messenger_(messenger), dialogue_(dialogue)
{
    // Every kind in the protocol table must have a handler, so the pointer dispatched later is
    // never null; a kind added to the table without one throws here, at construction.
    for (const hxwire::RequestKindInfo &info : hxwire::kRequestKinds) {
        if (HandlerFor(info.kind) == nullptr) {
            throw std::logic_error(std::string("no handler for request kind ") + info.name);
        }
    }
}

RequestDesk::Handler RequestDesk::HandlerFor(RequestKind kind)
{
    // A linear search over 21 entries; kResources, for instance, returns &RequestDesk::Resources.
    static const std::pair<RequestKind, Handler> kHandlers[] = {
        {RequestKind::kModifyPassword, &RequestDesk::ModifyPassword},
        {RequestKind::kAcceptDeviceBinding, &RequestDesk::AcceptDeviceBinding},
        {RequestKind::kUnbindDevice, &RequestDesk::UnbindDevice},
        {RequestKind::kDeviceOffline, &RequestDesk::DeviceOffline},
        {RequestKind::kCommonResources, &RequestDesk::CommonResources},
        {RequestKind::kResources, &RequestDesk::Resources},
        {RequestKind::kReapplyResources, &RequestDesk::ReapplyResources},
        {RequestKind::kApplyResources, &RequestDesk::ApplyResources},
        {RequestKind::kVisibleResources, &RequestDesk::VisibleResources},
        {RequestKind::kDeviceList, &RequestDesk::DeviceList},
        {RequestKind::kTunnelOff, &RequestDesk::TunnelOff},
        {RequestKind::kTunnelOn, &RequestDesk::TunnelOn},
        {RequestKind::kInstalledApps, &RequestDesk::InstalledApps},
        {RequestKind::kSso, &RequestDesk::Sso},
        {RequestKind::kSecondFactorCode, &RequestDesk::SecondFactorCode},
        {RequestKind::kLocationReport, &RequestDesk::LocationReport},
        {RequestKind::kCaptcha, &RequestDesk::Captcha},
        {RequestKind::kLoginConfig, &RequestDesk::LoginConfig},
        {RequestKind::kServerConfig, &RequestDesk::ServerConfig},
        {RequestKind::kToken, &RequestDesk::Token},
        {RequestKind::kResetPassword, &RequestDesk::ResetPassword},
    };
    for (const auto &entry : kHandlers) {
        if (entry.first == kind) {
            return entry.second;
        }
    }
    return nullptr;
}

void RequestDesk::Handle(uint64_t connection, const WireMessage &message)
{
    const hxwire::RequestKindInfo *info = hxwire::FindRequestKind(message.number);
    Session *session = state_->SessionOf(connection);
    // The request text is passed through RedactForLog before it reaches the log.
    const std::string line =
        "request " + std::to_string(message.number) + " (" +
        (info != nullptr ? info->name : "unknown") + ") " +
        (session != nullptr ? "from " + session->user : std::string("without a session")) + ": " +
        RedactForLog(message.text);
    // Only logged-in sessions write to the main log; other lines go to Note, which the server
    // limits, so input that is not yet proven cannot flood it.
    if (session != nullptr && session->stage == hxwire::kStageLoggedIn) {
        messenger_->Write(line);
    } else {
        messenger_->Note(line);
    }
    // An unknown kind refuses and closes a connection without a session, but in a session it only
    // fails with the generic command "request" and the connection stays.
    if (info == nullptr) {
        if (session == nullptr) {
            WireMessage refused;
            refused.op = op::kRefused;
            refused.comment = "未知的请求类型";
            messenger_->Send(connection, refused);
            messenger_->Close(connection);
        } else {
            messenger_->RequestFailed(connection, "request", kResultBadRequest, "未知的请求类型");
        }
        return;
    }
    if (session == nullptr) {
        HandleWithoutSession(connection, *info, message.text);
    } else {
        HandleInSession(connection, *session, *info, message.text);
    }
}

bool RequestDesk::ReadContent(uint64_t connection, const hxwire::RequestKindInfo &info,
                              const JsonPtr &root, const cJSON **content)
{
    *content = nullptr;
    // Kinds whose text is not JSON get a null content and go on; for JSON kinds a handler may rely
    // on content being an object.
    if (info.text != hxwire::RequestText::kJson) {
        return true;
    }
    const cJSON *found = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "content") : nullptr;
    // A parse failure gives a null root, and cJSON_IsObject is false for null, so bad JSON and a
    // missing or non-object "content" share this answer.
    if (!cJSON_IsObject(found)) {
        messenger_->RequestFailed(connection, info.command, kResultBadRequest, "请求格式错误");
        return false;
    }
    *content = found;
    return true;
}

void RequestDesk::HandleWithoutSession(uint64_t connection, const hxwire::RequestKindInfo &info,
                                       const std::string &text)
{
    // A connection without a session serves one request and ends, so a
    // request before login costs a knock and a handshake each.
    if (!hxwire::AllowedIn(info, hxwire::kStagePreLogin)) {
        WireMessage refused;
        refused.op = op::kRefused;
        refused.comment = "未登录";
        messenger_->Send(connection, refused);
        messenger_->Close(connection);
        return;
    }
    // Returns before EndWithoutSession, so neither an answer nor "done" is sent and the connection
    // stays open.
    if (state_->unanswered_kinds.count(hxwire::Code(info.kind)) != 0) {
        // Left open: the client gives up on its own time limit.
        messenger_->Note(std::string("request ") + info.name + " left unanswered as told");
        return;
    }
    const JsonPtr root = hxwire::ParseJson(text);
    const cJSON *content = nullptr;
    // Reset before each handler, because a handler that sets it takes over ending the connection
    // for this request only.
    ends_later_ = false;
    if (ReadContent(connection, info, root, &content)) {
        (this->*HandlerFor(info.kind))(Request{connection, nullptr, info, text, content});
    }
    // Without a deferral the connection gets "done" right after the handler's answer, or after the
    // failure ReadContent sent.
    if (!ends_later_) {
        EndWithoutSession(connection);
    }
}

void RequestDesk::EndWithoutSession(uint64_t connection)
{
    WireMessage done;
    done.op = op::kDone;
    messenger_->Send(connection, done);
    messenger_->Close(connection);
}

void RequestDesk::HandleInSession(uint64_t connection, Session &session,
                                  const hxwire::RequestKindInfo &info, const std::string &text)
{
    // In a session a kind not allowed at this stage fails with kResultNotLoggedIn, and the
    // connection stays open.
    if (!hxwire::AllowedIn(info, session.stage)) {
        messenger_->RequestFailed(connection, info.command, kResultNotLoggedIn, "未登录");
        return;
    }
    const JsonPtr root = hxwire::ParseJson(text);
    const cJSON *content = nullptr;
    if (ReadContent(connection, info, root, &content)) {
        (this->*HandlerFor(info.kind))(Request{connection, &session, info, text, content});
    }
}

bool RequestDesk::IdentityMatches(const Session &session, const cJSON *content) const
{
    const ScenarioUser *user = state_->FindUser(session.user);
    // userid, username and accesskey in the content must all match the scenario user and the
    // session's access key.
    return user != nullptr && hxwire::JsonStringOr(content, "userid") == user->userid &&
           hxwire::JsonStringOr(content, "username") == user->user &&
           hxwire::JsonStringOr(content, "accesskey") == session.access_key;
}

void RequestDesk::ModifyPassword(const Request &request)
{
    ScenarioUser *user = state_->FindUser(request.session->user);
    const std::string old_password = hxwire::JsonStringOr(request.content, "oldpwd");
    const std::string new_password = hxwire::JsonStringOr(request.content, "newpwd");
    // The old password is a guess like a login's, and counts with them.
    const auto wait = state_->GuessWait(state_->password_failures, user->user, request.connection);
    if (wait.count() > 0) {
        messenger_->CommandAnswer(request.connection, "modifypwd", kResultRefused,
                                  TooManyAttempts(wait));
        return;
    }
    if (old_password != user->password) {
        state_->WrongGuess(&state_->password_failures, user->user, request.connection);
        messenger_->CommandAnswer(request.connection, "modifypwd", kResultRefused, "原密码错误");
        return;
    }
    // An empty or unchanged new password is refused without counting as a wrong guess.
    if (new_password.empty() || new_password == old_password) {
        messenger_->CommandAnswer(request.connection, "modifypwd", kResultRefused, "新密码无效");
        return;
    }
    // Failures are forgotten once the old password is right, before the change itself has
    // finished.
    state_->password_failures.Forget(user->user);
    const uint64_t connection = request.connection;
    const std::string name = user->user;
    // The answer is sent only when the stretch calls back; false means a change for this user is
    // already running.
    if (!ChangePassword(name, new_password, [this, connection, name] {
            messenger_->CommandAnswer(connection, "modifypwd", kResultOk, "修改密码成功");
            messenger_->Write("password of " + name + " changed");
        })) {
        messenger_->CommandAnswer(connection, "modifypwd", kResultRefused, "密码正在修改");
    }
}

bool RequestDesk::ChangePassword(const std::string &user, const std::string &password,
                                 std::function<void()> answer)
{
    // The stretching set allows one change per user at a time; insert's second is false when the
    // name is already there.
    if (!state_->stretching.insert(user).second) {
        return false;
    }
    state_->stretch(user, password, [this, user, password, answer](const hxwire::KnockKey &key) {
        // The callback runs later, so it works from copies of the name and password and looks the
        // user up again; a user who is gone by then gets no change and no answer.
        state_->stretching.erase(user);
        ScenarioUser *found = state_->FindUser(user);
        if (found == nullptr) {
            return;
        }
        found->password = password;
        // The knock key made from the new password replaces the user's entry in the knock book
        // along with the password.
        state_->knock_book->SetUser(user, key);
        ClearPasswordState(found);
        answer();
    });
    return true;
}

void RequestDesk::AcceptDeviceBinding(const Request &request)
{
    dialogue_->AcceptDeviceBinding(request.connection, *request.session);
}

void RequestDesk::UnbindDevice(const Request &request)
{
    // The request text is the device's entityid, echoed back in both answers.
    ScenarioDevice *device = state_->FindDevice(request.session->user, request.text);
    if (device == nullptr) {
        messenger_->CommandAnswer(request.connection, "devicebind", kResultRefused, "设备不存在",
                                  ObjectText({{"entityid", request.text}}));
        return;
    }
    device->bind = false;
    messenger_->CommandAnswer(request.connection, "devicebind", kResultOk, "",
                              ObjectText({{"entityid", request.text}}));
}

void RequestDesk::DeviceOffline(const Request &request)
{
    const std::string user = request.session->user;
    ScenarioDevice *device = state_->FindDevice(user, request.text);
    if (device == nullptr) {
        messenger_->CommandAnswer(request.connection, "offline", kResultRefused, "设备不存在",
                                  ObjectText({{"entityid", request.text}}));
        return;
    }
    // The offline answer goes to the requester before any session is ended, which may include the
    // requester's own.
    device->online = false;
    messenger_->CommandAnswer(request.connection, "offline", kResultOk, "",
                              ObjectText({{"entityid", request.text}}));
    // The device's own sessions are ended with a notice.
    std::vector<std::string> ended;
    // Ids are gathered first and sessions ended after the loop, so ending them does not happen
    // while the sessions map is being walked.
    for (auto &entry : state_->sessions) {
        if (entry.second.user == user && entry.second.device == request.text) {
            messenger_->Push(entry.second, EventCode::kCommandAnswer,
                             Envelope("offline_notify", kResultOk, "", "",
                                      ObjectText({{"message", "设备已下线"}})));
            ended.push_back(entry.first);
        }
    }
    for (const std::string &id : ended) {
        dialogue_->EndSession(id, true);
    }
}

void RequestDesk::CommonResources(const Request &request)
{
    std::string command;
    const JsonPtr root = hxwire::ParseJson(request.text);
    // One kind serves two commands, chosen by the top-level "command" of the request text;
    // anything else is a bad request.
    hxwire::JsonString(root.get(), "command", &command);
    if (command != "addcomresV2" && command != "delcomresV2") {
        messenger_->RequestFailed(request.connection, request.info.command, kResultBadRequest,
                                  "请求格式错误");
        return;
    }
    // A failure set by control is answered in place of the change, and nothing in the user's list
    // is touched.
    if (AnswerSetFailure(request.connection, command)) {
        return;
    }
    ScenarioUser *user = state_->FindUser(request.session->user);
    for (const std::string &resid :
         Strings(cJSON_GetObjectItemCaseSensitive(request.content, "resid"))) {
        if (command == "addcomresV2") {
            // Adding an id already in the set, or removing one that is absent, changes nothing,
            // and the answer is still success.
            user->common.insert(resid);
        } else {
            user->common.erase(resid);
        }
    }
    messenger_->CommandAnswer(request.connection, command, kResultOk, "");
}

void RequestDesk::Resources(const Request &request)
{
    // A mismatch answers kResultNotLoggedIn but leaves the session as it is.
    if (!IdentityMatches(*request.session, request.content)) {
        messenger_->CommandAnswer(request.connection, "resource", kResultNotLoggedIn,
                                  "访问密钥无效");
        return;
    }
    messenger_->CommandAnswer(
        request.connection, "resource", kResultOk, "",
        ResourceContent(state_->scenario, *state_->FindUser(request.session->user)));
}

void RequestDesk::ChangeApplications(const Request &request, bool apply)
{
    if (!IdentityMatches(*request.session, request.content)) {
        messenger_->CommandAnswer(request.connection, "applyres", kResultNotLoggedIn,
                                  "访问密钥无效");
        return;
    }
    if (AnswerSetFailure(request.connection, "applyres")) {
        return;
    }
    // Applying moves a resource to "waiting"; the other action withdraws a
    // waiting application or repeats a refused one.
    for (const std::string &resid :
         Strings(cJSON_GetObjectItemCaseSensitive(request.content, "resid"))) {
        // Every visible resource with that resid is changed, not only the first one found.
        for (VisibleResource &resource : state_->scenario.visible_resources) {
            if (resource.resid != resid) {
                continue;
            }
            // Status "1" is waiting: applying sets "1" from any status; the other action turns a
            // refused "2" into "1" and a waiting "1" into "0", and leaves others alone.
            if (apply || resource.status == "2") {
                resource.status = "1";
            } else if (resource.status == "1") {
                resource.status = "0";
            }
        }
    }
    messenger_->CommandAnswer(request.connection, "applyres", kResultOk, "操作成功");
}

bool RequestDesk::AnswerSetFailure(uint64_t connection, const std::string &command)
{
    auto found = state_->failed_answers.find(command);
    // Commands without an entry, or with a count at zero or below, are answered normally.
    if (found == state_->failed_answers.end() || found->second.times <= 0) {
        return false;
    }
    // The failure is copied before the count drops, because erasing the entry would leave found
    // dangling: times 2 fails two answers, then the entry is gone.
    const FailedAnswer failure = found->second;
    if (--found->second.times == 0) {
        state_->failed_answers.erase(found);
    }
    messenger_->Write(command + " answered with failure " + std::to_string(failure.result));
    messenger_->CommandAnswer(connection, command, failure.result, failure.comment);
    return true;
}

void RequestDesk::ReapplyResources(const Request &request)
{
    ChangeApplications(request, false);
}

void RequestDesk::ApplyResources(const Request &request)
{
    ChangeApplications(request, true);
}

void RequestDesk::VisibleResources(const Request &request)
{
    if (!IdentityMatches(*request.session, request.content)) {
        messenger_->CommandAnswer(request.connection, "visibleres", kResultNotLoggedIn,
                                  "访问密钥无效");
        return;
    }
    messenger_->CommandAnswer(request.connection, "visibleres", kResultOk, "",
                              VisibleContent(state_->scenario));
}

void RequestDesk::DeviceList(const Request &request)
{
    if (!IdentityMatches(*request.session, request.content)) {
        messenger_->CommandAnswer(request.connection, "devicelist", kResultNotLoggedIn,
                                  "访问密钥无效");
        return;
    }
    messenger_->CommandAnswer(request.connection, "devicelist", kResultOk, "",
                              DeviceListContent(state_->scenario, request.session->user));
}

void RequestDesk::TunnelOff(const Request &request)
{
    // Only the session flag changes; the client is told through the disconnected event.
    request.session->tunnel_on = false;
    messenger_->Event(request.connection, EventCode::kDisconnected, "");
}

void RequestDesk::TunnelOn(const Request &request)
{
    const Scenario &scenario = state_->scenario;
    // The scenario can force every tunnel start to fail before any gateway passes are read.
    if (scenario.controller.tunnel_start_fails) {
        messenger_->Event(request.connection, EventCode::kTunnelFailed, "");
        return;
    }
    // Real gateways get the session's passes, read afresh so that a gateway
    // the controller made again is reached with its new keys.
    std::string error;
    const std::unique_ptr<GatewayPasses> passes = GatewayPasses::Load(scenario, &error);
    if (!passes) {
        messenger_->Write("tunnel of " + EscapeForLog(request.session->user) +
                          " cannot start: " + error);
        messenger_->Event(request.connection, EventCode::kTunnelFailed, "");
        return;
    }
    // The flag is set only after passes loaded, so a failed start leaves the session's tunnel off.
    request.session->tunnel_on = true;
    // The client's library starts the tunnel with these parameters and
    // reports the connection and the gateways itself.
    WireMessage answer;
    answer.op = op::kTunnel;
    answer.has_text = true;
    const Session &session = *request.session;
    // TunnelAnswerText builds the answer from the scenario and calls back to add this session's
    // gateway passes at the state's current time.
    answer.text = TunnelAnswerText(scenario, [&](cJSON *gateways) {
        passes->AddTo(gateways, session.user, session.id, state_->Now());
    });
    messenger_->Send(request.connection, answer);
}

void RequestDesk::InstalledApps(const Request &request)
{
    messenger_->CommandAnswer(request.connection, "appinstall", kResultOk, "");
}

void RequestDesk::Sso(const Request &request)
{
    const std::string resid = hxwire::JsonStringOr(request.content, "resid");
    const ScenarioResource *found = nullptr;
    for (const ScenarioResource &resource : state_->scenario.resources) {
        // Keeps scanning to the end, so with a duplicated resid the last match wins.
        found = resource.resid == resid ? &resource : found;
    }
    // A resource serves single sign-on when issso is set or it has an ssourl of its own.
    if (found == nullptr || (!found->issso && found->ssourl.empty())) {
        messenger_->CommandAnswer(request.connection, "ssoV2", kResultRefused,
                                  "该资源不支持单点登录");
        return;
    }
    std::string link = found->ssourl.empty() ? found->link : found->ssourl;
    // The ticket joins the query with the right separator: "app" becomes "app?ticket=<16 hex
    // digits>", "app?a=1" becomes "app?a=1&ticket=<16 hex digits>".
    link +=
        (link.find('?') == std::string::npos ? "?" : "&") + std::string("ticket=") + RandomHex(8);
    messenger_->CommandAnswer(request.connection, "ssoV2", kResultOk, "",
                              ObjectText({{"link", link}}));
}

void RequestDesk::SecondFactorCode(const Request &request)
{
    dialogue_->AnswerCode(request.connection, *request.session, request.text);
}

void RequestDesk::LocationReport(const Request &request)
{
    messenger_->Write("location of " + request.session->user + ": " + EscapeForLog(request.text));
}

void RequestDesk::Captcha(const Request &request)
{
    const std::string name = hxwire::JsonStringOr(request.content, "username");
    const int threshold = state_->scenario.controller.captcha_after_failures;
    const int failures = state_->password_failures.Failures(name, Clock::now());
    // With threshold 3 and one failure, no captcha is needed and remain is 2; a threshold of 0
    // asks for one every time.
    const bool needed = failures >= threshold;
    const std::string captcha = needed ? RandomCaptcha() : std::string();
    if (needed) {
        // A new captcha for the same name replaces the one kept before.
        state_->captchas[name] = captcha;
    }
    // Built by hand instead of through Envelope, because this answer also carries entityid and
    // remain at the top level.
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "captcha");
    cJSON_AddNumberToObject(root.get(), "result", kResultAccepted);
    cJSON_AddStringToObject(root.get(), "nextcmd", "");
    cJSON_AddStringToObject(root.get(), "comment", "");
    cJSON_AddStringToObject(root.get(), "entityid", "");
    cJSON_AddNumberToObject(root.get(), "remain", needed ? 0 : threshold - failures);
    cJSON *body = cJSON_AddObjectToObject(root.get(), "content");
    cJSON_AddNumberToObject(body, "flag", needed ? 1 : 0);
    cJSON_AddStringToObject(body, "captcha", captcha.c_str());
    messenger_->Event(request.connection, EventCode::kCaptchaAnswer, hxwire::PrintJson(root.get()));
}

void RequestDesk::LoginConfig(const Request &request)
{
    // The scenario's value is spliced in as raw JSON text, so it must itself be valid JSON.
    const std::string config =
        "{\"thirdauthconfig\":" + state_->scenario.controller.thirdauthconfig + "}";
    messenger_->Answer(request.connection, EventCode::kLoginConfig, "servergroup", kResultAccepted,
                       "", config);
}

void RequestDesk::ServerConfig(const Request &request)
{
    const bool allowed = state_->scenario.controller.reset_password_allowed;
    // The result code carries the setting: kResultAccepted when reset is allowed, kResultOk when
    // it is not.
    messenger_->Answer(request.connection, EventCode::kMultiauthConfig, "servergroup",
                       allowed ? kResultAccepted : kResultOk,
                       allowed ? "允许重置密码" : "未开启重置密码");
}

bool RequestDesk::ResetAllowed(const Request &request, hxwire::EventCode answer)
{
    if (state_->scenario.controller.reset_password_allowed) {
        return true;
    }
    // The refusal uses the event code of the caller's answer and the kind's own command.
    messenger_->Answer(request.connection, answer, request.info.command, kResultRefused,
                       "未开启重置密码");
    return false;
}

void RequestDesk::Token(const Request &request)
{
    if (!ResetAllowed(request, EventCode::kToken)) {
        return;
    }
    const std::string name = hxwire::JsonStringOr(request.content, "username");
    // Attempts are counted by the username given, whether or not such a user exists.
    const auto wait = state_->GuessWait(state_->code_failures, name, request.connection);
    if (wait.count() > 0) {
        messenger_->Answer(request.connection, EventCode::kToken, "token", kResultRefused,
                           TooManyAttempts(wait));
        return;
    }
    const ScenarioUser *user = state_->FindUser(name);
    const std::string code = hxwire::JsonStringOr(request.content, "code");
    // An unknown user, a user without an OTP key and a wrong code all count as one wrong guess
    // with the same answer, so the reply does not show which names exist.
    if (user == nullptr || user->otp_key.empty() || !state_->TakeCode(*user, code)) {
        state_->WrongGuess(&state_->code_failures, name, request.connection);
        messenger_->Answer(request.connection, EventCode::kToken, "token", kResultRefused,
                           "账号或令牌错误");
        return;
    }
    state_->code_failures.Forget(name);
    // 16 random bytes make a 32-digit token, valid for kResetTokenSeconds from now.
    const std::string token = RandomHex(16);
    state_->reset_tokens[token] =
        ResetToken{user->user, Clock::now() + std::chrono::seconds(kResetTokenSeconds)};
    messenger_->Answer(request.connection, EventCode::kToken, "token", kResultAccepted, "验证成功",
                       ObjectText({{"token", token}}));
}

void RequestDesk::ResetPassword(const Request &request)
{
    if (!ResetAllowed(request, EventCode::kResetPassword)) {
        return;
    }
    const auto now = Clock::now();
    const std::string &source = state_->PeerOf(request.connection);
    // Throttled by the peer's address, because the token, not a name, is what is being guessed.
    const auto wait = state_->source_failures.Wait(source, now);
    if (wait.count() > 0) {
        messenger_->Answer(request.connection, EventCode::kResetPassword, "resetpasswd",
                           kResultRefused, TooManyAttempts(wait));
        return;
    }
    const std::string password = hxwire::JsonStringOr(request.content, "password");
    const auto found = state_->reset_tokens.find(hxwire::JsonStringOr(request.content, "token"));
    ScenarioUser *user =
        found != state_->reset_tokens.end() ? state_->FindUser(found->second.user) : nullptr;
    // An expired token counts as a failure too.
    if (user == nullptr || found->second.expires < now) {
        // A token names nobody until it is right, so only its source counts.
        state_->source_failures.Fail(source, now);
        messenger_->Answer(request.connection, EventCode::kResetPassword, "resetpasswd",
                           kResultRefused, "令牌无效或已过期");
        return;
    }
    // An empty password is refused without counting against the source, and the token remains
    // usable.
    if (password.empty()) {
        messenger_->Answer(request.connection, EventCode::kResetPassword, "resetpasswd",
                           kResultRefused, "新密码不能为空");
        return;
    }
    const uint64_t connection = request.connection;
    const std::string name = user->user;
    if (!ChangePassword(name, password, [this, connection, name] {
            state_->password_failures.Forget(name);
            messenger_->Answer(connection, EventCode::kResetPassword, "resetpasswd",
                               kResultAccepted, "重置密码成功");
            messenger_->Write("password of " + name + " reset");
            // The connection ends only after this answer, from inside the callback, not from
            // HandleWithoutSession.
            EndWithoutSession(connection);
        })) {
        // A change already running for this user refuses the reset; the token stays and
        // ends_later_ stays false, so the caller ends the connection.
        messenger_->Answer(connection, EventCode::kResetPassword, "resetpasswd", kResultRefused,
                           "密码正在修改");
        return;
    }
    // Set only once the change has started, so HandleWithoutSession leaves the connection open for
    // the callback's answer.
    ends_later_ = true;
    // The token is erased once the change is under way, so it can start only one reset.
    state_->reset_tokens.erase(found);
}

} // namespace controller_sim
