/*
 * Runs the controller's half of the login exchange over a shared ControllerState and a Messenger.
 * Login builds a Session, lets one Start method check the proof and name the user, and stores the
 * session under a fresh id. It then moves on through AfterFirstFactor, AfterSecondFactor and
 * Complete; AnswerCode, AcceptDeviceBinding and ConfirmQrCode pick up that path from later
 * requests. The session's stage records what it waits for, and only logged-in sessions sit in the
 * knock book with their device online. Disconnected detaches logged-in sessions, Resume reattaches
 * them, and Tick ends those not resumed in time and expires QR codes, at the times NextDeadline
 * reports.
 */
#include "login_dialogue.h"

#include "answer_content.h"
#include "answer_text.h"
#include "controller_codes.h"
#include "json_value.h"
#include "log_text.h"
#include "random_hex.h"
#include "totp.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace controller_sim {
namespace {

using hxwire::EventCode;
using hxwire::JsonPtr;
using hxwire::WireMessage;
namespace op = hxwire::op;

constexpr int kLoginTypePassword = 0;
constexpr int kLoginTypeQrCode = 2;
constexpr int kLoginTypeExternal = 3;
constexpr size_t kMaxDeviceId = 36;

bool ValidDeviceId(const std::string &id)
{
    return !id.empty() && id.size() <= kMaxDeviceId &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
           });
}

} // namespace

void LoginDialogue::Fail(uint64_t connection, int result, const std::string &comment)
{
    // Reports the refusal as the logged-in step's result, drops any session stored for the
    // connection and sends bye. During Login the new session is not stored yet, so only the
    // connection's link is cleared.
    messenger_->Note("login refused: " + comment);
    messenger_->Step(connection, kStepLoggedIn, result, comment);
    if (Session *session = state_->SessionOf(connection)) {
        state_->sessions.erase(session->id);
    }
    state_->connections[connection].session.clear();
    messenger_->Bye(connection, comment);
}

void LoginDialogue::Login(uint64_t connection, const WireMessage &message)
{
    // A connection holds at most one session, so a login on it ends the earlier one first, without
    // bye, since the connection stays open.
    if (Session *previous = state_->SessionOf(connection)) {
        EndSession(previous->id, false);
    }
    JsonPtr root = hxwire::ParseJson(message.param);
    const cJSON *content = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "content") : nullptr;
    if (!cJSON_IsObject(content)) {
        Fail(connection, kLoginBadParameters, "登录参数无效");
        return;
    }
    if (!ValidDeviceId(message.device)) {
        Fail(connection, kLoginBadDevice, "设备标识无效");
        return;
    }
    Session session;
    session.id = RandomHex(16);
    // The resume key is random; Complete registers it in the knock book and sends it to the client
    // in hex, and Resume checks proofs against it.
    hxwire::KnockKeyFromHex(RandomHex(32), &session.resume_key);
    session.device = message.device;
    session.osversion = hxwire::JsonStringOr(content, "osversion");
    session.peer = state_->PeerOf(connection);
    session.connection = connection;
    const std::string name = hxwire::JsonStringOr(content, "user");
    // The user name and location come from the client, so they are escaped before they reach the
    // log line.
    messenger_->Note("login type " + std::to_string(message.number) + " from " + session.peer +
                     (name.empty() ? std::string() : " as " + EscapeForLog(name)) +
                     ", location \"" + EscapeForLog(message.location) + "\"");

    if (message.number == kLoginTypePassword) {
        if (!StartPasswordLogin(connection, content, &session)) {
            return;
        }
    } else if (message.number == kLoginTypeQrCode) {
        StartQrLogin(&session);
    } else if (message.number == kLoginTypeExternal) {
        if (!StartExternalLogin(connection, content, &session)) {
            return;
        }
    } else {
        Fail(connection, kLoginBadParameters, "不支持的登录方式");
        return;
    }

    // The session is stored only once its proof has passed, so a refused login leaves no session
    // behind; `stored` refers to the entry in state_->sessions from here on.
    const std::string id = session.id;
    state_->connections[connection].session = id;
    Session &stored = state_->sessions[id] = std::move(session);
    // A QR login answers only with the token to show and waits for the phone. An external login
    // counts as both factors, and a password login may still need the second one.
    if (message.number == kLoginTypeQrCode) {
        messenger_->CommandAnswer(connection, "qrcode", kResultOk, "",
                                  ObjectText({{"token", stored.qr_token}}));
    } else if (message.number == kLoginTypeExternal) {
        AfterSecondFactor(connection, stored);
    } else {
        AfterFirstFactor(connection, stored);
    }
}

bool LoginDialogue::StartPasswordLogin(uint64_t connection, const cJSON *content, Session *session)
{
    const std::string name = hxwire::JsonStringOr(content, "user");
    if (name.empty() || name.size() > hxwire::kMaxKnockIdentity) {
        Fail(connection, kLoginBadParameters, "用户名无效");
        return false;
    }
    // Guessing is throttled per name and connection before the captcha or the password is looked
    // at.
    const auto wait = state_->GuessWait(state_->password_failures, name, connection);
    if (wait.count() > 0) {
        Fail(connection, kLoginTooManyAttempts, TooManyAttempts(wait));
        return false;
    }
    const int threshold = state_->scenario.controller.captcha_after_failures;
    // Once the name has collected captcha_after_failures failures, the attempt must also carry the
    // captcha last shown for that name, compared without regard to case; with a threshold of 3,
    // every attempt after three failures needs one.
    if (state_->password_failures.Failures(name, Clock::now()) >= threshold) {
        const std::string typed = hxwire::JsonStringOr(content, "captcha");
        const auto shown = state_->captchas.find(name);
        const bool matches =
            shown != state_->captchas.end() && SameIgnoringCase(shown->second, typed);
        state_->captchas.erase(name); // every captcha serves one attempt
        // A missing captcha is refused without counting as a wrong guess; a wrong one counts.
        if (typed.empty()) {
            Fail(connection, kLoginCaptchaMissing, "请输入验证码");
            return false;
        }
        if (!matches) {
            state_->WrongGuess(&state_->password_failures, name, connection);
            Fail(connection, kLoginCaptchaWrong, "验证码错误");
            return false;
        }
    }
    // A password login follows the user's own knock from this source; an
    // installation knock opens the requests before a login only.
    const ScenarioUser *user = state_->FindUser(name);
    const auto &grants = state_->connections[connection].facts.grants;
    const bool knocked = grants.count(UserGrant(name)) != 0;
    // An unknown user, no knock for this user on the connection and a wrong password all give the
    // same answer and count as one wrong guess, so the reply does not tell them apart.
    if (user == nullptr || !knocked ||
        hxwire::JsonStringOr(content, "password") != user->password) {
        state_->WrongGuess(&state_->password_failures, name, connection);
        Fail(connection, kLoginBadPassword, "用户名或密码错误");
        return false;
    }
    // Success clears the name's failure count, which also lifts the captcha requirement.
    state_->password_failures.Forget(name);
    session->user = name;
    return true;
}

void LoginDialogue::StartQrLogin(Session *session)
{
    session->stage = hxwire::kStageQrCode;
    session->qr_token = RandomHex(16);
    // The token is valid for qrcode_expire_seconds; once that time passes, Tick clears it and
    // tells the client.
    session->qr_expires =
        Clock::now() + std::chrono::seconds(state_->scenario.controller.qrcode_expire_seconds);
}

bool LoginDialogue::StartExternalLogin(uint64_t connection, const cJSON *content, Session *session)
{
    const auto &codes = state_->scenario.controller.external_codes;
    const std::string code = hxwire::JsonStringOr(content, "code");
    const auto found = codes.find(code);
    // Codes listed in the scenario come first; other codes go to redeem_code when one is set. An
    // unknown code, or a name that is not a scenario user, is refused.
    const std::string name =
        found != codes.end() ? found->second
                             : (state_->redeem_code ? state_->redeem_code(code) : std::string());
    if (name.empty() || state_->FindUser(name) == nullptr) {
        Fail(connection, kLoginExternalRefused, "第三方登录失败");
        return false;
    }
    session->user = name;
    return true;
}

void LoginDialogue::AfterFirstFactor(uint64_t connection, Session &session)
{
    const ScenarioUser *user = state_->FindUser(session.user);
    // The only caller has checked that session.user is a scenario user, so user is not null here;
    // without an OTP key there is no second factor.
    if (user->otp_key.empty()) {
        AfterSecondFactor(connection, session);
        return;
    }
    session.stage = hxwire::kStageSecondFactor;
    session.challenge = user->challenge;
    JsonPtr content(cJSON_CreateObject());
    // With announce "access" the challenge comes as an access answer carrying an empty action;
    // otherwise it comes as a verifyV2 answer followed by a challenge event.
    if (user->announce == "access") {
        cJSON_AddStringToObject(content.get(), "action", "");
    }
    cJSON_AddStringToObject(content.get(), "multiauth", user->multiauth.c_str());
    cJSON_AddBoolToObject(content.get(), "status", user->otp_bound);
    // The shared key is sent only while status reports the OTP as unbound; a bound user gets an
    // empty value.
    cJSON_AddStringToObject(content.get(), "sharedkey",
                            user->otp_bound ? "" : user->otp_secret.c_str());
    cJSON_AddNumberToObject(content.get(), "checktimeout", user->checktimeout);
    cJSON_AddItemToObject(content.get(), "apmainacctlist", cJSON_Parse(user->approvers.c_str()));
    const std::string text = hxwire::PrintJson(content.get());
    if (user->announce == "access") {
        messenger_->CommandAnswer(connection, "access", kResultOk, "", text, user->challenge);
    } else {
        messenger_->CommandAnswer(connection, "verifyV2", kResultOk, "", text, user->challenge);
        messenger_->Event(connection, EventCode::kChallenge, "");
    }
    messenger_->Write("second factor (" + user->challenge + ") asked of " + user->user);
}

void LoginDialogue::AfterSecondFactor(uint64_t connection, Session &session)
{
    const ScenarioUser *user = state_->FindUser(session.user);
    // Once AcceptDeviceBinding has set bind for the device, later logins from it go straight to
    // Complete.
    if (user->device_binding && !state_->DeviceFor(session).bind) {
        session.stage = hxwire::kStageDeviceBinding;
        messenger_->CommandAnswer(connection, "access", kResultOk, "", ObjectText({{"action", ""}}),
                                  "devicebind");
        messenger_->Write("device binding asked of " + user->user);
        return;
    }
    Complete(session);
}

void LoginDialogue::Complete(Session &session)
{
    const ScenarioUser *user = state_->FindUser(session.user);
    // Older sessions of the user are ended before this one counts as logged in.
    MakeRoomForSession(session);
    session.stage = hxwire::kStageLoggedIn;
    session.logged_in_at = Clock::now();
    session.challenge.clear();
    // From here the session is in the knock book; EndSession drops it again under the same
    // logged-in test.
    state_->knock_book->AddSession(session.id, session.user, session.resume_key);
    session.access_key = RandomHex(16);
    ScenarioDevice &device = state_->DeviceFor(session);
    device.online = true;
    device.ip = session.peer;
    device.logintime = Timestamp(state_->Now());

    const uint64_t connection = session.connection;
    const Scenario &scenario = state_->scenario;
    // The client receives its profile, access key, the scenario's pushes, and the network and
    // resource contents. Only then does the session message with id and resume key go out,
    // followed by the two step results.
    messenger_->Event(connection, EventCode::kUserProfile, ProfileText(scenario, session, *user));
    messenger_->Event(connection, EventCode::kAccessKey, session.access_key);
    for (const auto &push : scenario.pushes) {
        messenger_->CommandAnswer(connection, push.first, kResultOk, "", push.second);
    }
    messenger_->CommandAnswer(connection, "network", kResultOk, "", NetworkContent(scenario));
    messenger_->CommandAnswer(connection, "resource", kResultOk, "",
                              ResourceContent(scenario, *user));
    WireMessage established;
    established.op = op::kSession;
    established.session = session.id;
    established.resume_key = hxwire::KnockKeyToHex(session.resume_key);
    messenger_->Send(connection, established);
    messenger_->Step(connection, kStepLoggedIn, 0, "登录成功");
    messenger_->Step(connection, kStepComplete, 0, "登录成功");
    // The tunnel starts on with the session: the client learns each
    // gateway's state at once, as it does when it switches the tunnel on.
    for (size_t index = 0; session.tunnel_on && index < scenario.gateways.size(); ++index) {
        messenger_->Event(connection,
                          scenario.gateways[index].up ? EventCode::kGatewayUp
                                                      : EventCode::kGatewayDown,
                          std::to_string(index));
    }
    messenger_->Write("login of " + user->user + " complete (session " + session.id.substr(0, 8) +
                      ")");
}

bool LoginDialogue::IsApprover(const ScenarioUser &user, const std::string &id) const
{
    // An approval challenge is answered with the chosen approver's account
    // id; the simulated approver approves at once.
    JsonPtr approvers = hxwire::ParseJson(user.approvers);
    const cJSON *approver = nullptr;
    cJSON_ArrayForEach(approver, approvers.get())
    {
        // An empty id never matches, whatever the approver entries contain.
        if (!id.empty() && hxwire::JsonStringOr(approver, "mainacctid") == id) {
            return true;
        }
    }
    return false;
}

void LoginDialogue::AnswerCode(uint64_t connection, Session &session, const std::string &code)
{
    const ScenarioUser *user = state_->FindUser(session.user);
    // The answer is named after the pending challenge, else the user's challenge kind, else otp
    // when the user is unknown.
    const std::string kind =
        session.challenge.empty() ? (user != nullptr ? user->challenge : "otp") : session.challenge;
    // The code is refused when there is no such user or no OTP key, or when a logged-in session
    // has no re-authentication pending.
    if (user == nullptr || user->otp_key.empty() ||
        (session.stage == hxwire::kStageLoggedIn && session.challenge.empty())) {
        messenger_->CommandAnswer(connection, kind, kResultRefused, "当前无需二次认证");
        return;
    }
    const auto wait = state_->GuessWait(state_->code_failures, user->user, connection);
    if (wait.count() > 0) {
        messenger_->CommandAnswer(connection, kind, kResultRefused, TooManyAttempts(wait));
        return;
    }
    // For goldbank the code is an approver's account id; for every other kind, TakeCode checks it.
    const bool right = kind == "goldbank" ? IsApprover(*user, code) : state_->TakeCode(*user, code);
    if (!right) {
        state_->WrongGuess(&state_->code_failures, user->user, connection);
        messenger_->CommandAnswer(connection, kind, kResultRefused, "动态口令错误");
        messenger_->Note("wrong second-factor code from " + user->user);
        return;
    }
    state_->code_failures.Forget(user->user);
    // A re-authentication only clears the challenge, while the login path goes on to device
    // binding or Complete.
    if (session.stage == hxwire::kStageLoggedIn) {
        session.challenge.clear();
        messenger_->CommandAnswer(connection, kind, kResultOk, "认证成功");
        return;
    }
    if (user->device_binding && !state_->DeviceFor(session).bind) {
        session.stage = hxwire::kStageDeviceBinding;
        // The answer names devicebind as the next step; AcceptDeviceBinding completes the login
        // once the client agrees.
        messenger_->CommandAnswer(connection, kind, kResultOk, "", "", "devicebind");
        return;
    }
    messenger_->CommandAnswer(connection, kind, kResultOk, "认证成功");
    Complete(session);
}

void LoginDialogue::AcceptDeviceBinding(uint64_t connection, Session &session)
{
    state_->DeviceFor(session).bind = true;
    messenger_->CommandAnswer(connection, "devicebind", kResultOk, "",
                              ObjectText({{"entityid", session.device}}));
    messenger_->Write("device of " + session.user + " bound");
    Complete(session);
}

void LoginDialogue::ConfirmQrCode(Session &session, const ScenarioUser &user)
{
    // The confirming phone decides the user; clearing the token stops Tick and NextDeadline from
    // treating the code as pending.
    session.user = user.user;
    session.qr_token.clear();
    JsonPtr content(cJSON_CreateObject());
    cJSON_AddNumberToObject(content.get(), "state", kQrStateConfirmed);
    cJSON_AddStringToObject(content.get(), "userid", user.userid.c_str());
    cJSON_AddStringToObject(content.get(), "username", user.user.c_str());
    cJSON_AddStringToObject(content.get(), "refreshkey", "");
    messenger_->Push(
        session, EventCode::kCommandAnswer,
        Envelope("authorityresultV2", kResultOk, "", "已确认", hxwire::PrintJson(content.get())));
    messenger_->Write("QR code confirmed by " + user.user);
    // A QR login skips both the password and the OTP step and goes straight to the device-binding
    // check.
    AfterSecondFactor(session.connection, session);
}

void LoginDialogue::MakeRoomForSession(const Session &session)
{
    std::vector<const Session *> others;
    for (const auto &entry : state_->sessions) {
        const Session &other = entry.second;
        if (other.user == session.user && other.stage == hxwire::kStageLoggedIn &&
            other.id != session.id) {
            others.push_back(&other);
        }
    }
    // With limit 3 and four other logged-in sessions, the loop below ends two, leaving two plus
    // the new one. Lost sessions (connection 0) sort first, then the oldest logins.
    const size_t limit = static_cast<size_t>(state_->scenario.controller.max_sessions_per_user);
    if (others.size() < limit) {
        return;
    }
    std::sort(others.begin(), others.end(), [](const Session *a, const Session *b) {
        return std::make_tuple(a->connection != 0, a->logged_in_at) <
               std::make_tuple(b->connection != 0, b->logged_in_at);
    });
    // The ids are copied out before any session is ended, because EndSession erases entries from
    // state_->sessions.
    std::vector<std::string> ending;
    for (size_t i = 0; i + limit <= others.size(); ++i) {
        ending.push_back(others[i]->id);
    }
    for (const std::string &id : ending) {
        messenger_->Write("session " + id.substr(0, 8) + " of " + session.user +
                          " ended: the user has " + std::to_string(limit) + " sessions");
        EndSession(id, true);
    }
}

void LoginDialogue::EndSession(const std::string &id, bool close_connection)
{
    const auto found = state_->sessions.find(id);
    if (found == state_->sessions.end()) {
        return;
    }
    Session &session = found->second;
    // Only a logged-in session has a knock-book entry and an online device to undo; an unfinished
    // login just disappears.
    if (session.stage == hxwire::kStageLoggedIn) {
        state_->DeviceFor(session).online = false;
        state_->knock_book->DropSession(id);
    }
    // A lost session (connection 0) has no connection record to unlink.
    if (session.connection != 0) {
        state_->connections[session.connection].session.clear();
        if (close_connection) {
            messenger_->Bye(session.connection, "会话已结束");
        }
    }
    state_->sessions.erase(found);
}

void LoginDialogue::Resume(uint64_t connection, const WireMessage &message)
{
    // Resuming takes the resume key twice: in the knock that opened the port
    // to this source, and in a proof bound to this very connection.
    const ConnectionFacts &facts = state_->connections[connection].facts;
    const auto found = state_->sessions.find(message.session);
    // The proof needs the session to exist, a knock for it granted on this connection, keying
    // material from the connection, and a resume proof over both that matches.
    const bool proven =
        found != state_->sessions.end() && facts.grants.count(SessionGrant(message.session)) != 0 &&
        !facts.keying_material.empty() &&
        hxwire::ResumeProof(found->second.resume_key, message.session, facts.keying_material) ==
            message.proof;
    // The session must also be logged in, detached from any connection and resumed from the same
    // device. One refusal covers every case, and then the connection closes.
    if (!proven || found->second.stage != hxwire::kStageLoggedIn || found->second.connection != 0 ||
        found->second.device != message.device) {
        WireMessage refused;
        refused.op = op::kRefused;
        refused.comment = "会话已失效";
        messenger_->Send(connection, refused);
        messenger_->Close(connection);
        messenger_->Note("resume refused");
        return;
    }
    Session &session = found->second;
    // Setting connection again stops Tick and NextDeadline from counting the session as lost, and
    // the peer is updated to the new source.
    session.connection = connection;
    session.peer = facts.peer;
    state_->connections[connection].session = session.id;
    WireMessage resumed;
    resumed.op = op::kResumed;
    messenger_->Send(connection, resumed);
    messenger_->Write("session " + session.id.substr(0, 8) + " of " + session.user + " resumed");
}

void LoginDialogue::Logout(uint64_t connection)
{
    // The session ends without bye, and the connection is closed even when it had no session.
    if (Session *session = state_->SessionOf(connection)) {
        messenger_->Write("logout of " + session->user);
        EndSession(session->id, false);
    }
    messenger_->Close(connection);
}

void LoginDialogue::Disconnected(uint64_t connection)
{
    const auto found = state_->connections.find(connection);
    if (found == state_->connections.end()) {
        return;
    }
    const std::string id = found->second.session;
    state_->connections.erase(found);
    const auto session = state_->sessions.find(id);
    if (session == state_->sessions.end()) {
        return;
    }
    // A logged-in session survives the loss for session_resume_seconds, waiting for Resume. An
    // unfinished login is dropped at once; a QR login that is not yet confirmed has no user.
    if (session->second.stage == hxwire::kStageLoggedIn) {
        session->second.connection = 0;
        session->second.lost_since = Clock::now();
        messenger_->Write("session " + id.substr(0, 8) + " of " + session->second.user +
                          " lost its connection");
    } else {
        messenger_->Note("unfinished login of " +
                         (session->second.user.empty() ? "a QR code" : session->second.user) +
                         " abandoned");
        state_->sessions.erase(session);
    }
}

void LoginDialogue::Tick(Clock::time_point now)
{
    const auto keep = std::chrono::seconds(state_->scenario.controller.session_resume_seconds);
    // Ids are collected during the scan and ended afterwards, since EndSession erases from the map
    // being walked.
    std::vector<std::string> expired;
    for (auto &entry : state_->sessions) {
        Session &session = entry.second;
        if (session.stage == hxwire::kStageLoggedIn && session.connection == 0 &&
            now - session.lost_since >= keep) {
            expired.push_back(entry.first);
        }
        if (session.stage == hxwire::kStageQrCode && !session.qr_token.empty() &&
            now >= session.qr_expires) {
            // Clearing the token makes the expiry answer go out once and takes the code out of
            // NextDeadline.
            session.qr_token.clear();
            messenger_->Push(session, EventCode::kCommandAnswer,
                             Envelope("authorityresultV2", kResultOk, "", "二维码已过期",
                                      "{\"state\":" + std::to_string(kQrStateExpired) + "}"));
        }
    }
    for (const std::string &id : expired) {
        messenger_->Write("lost session " + id.substr(0, 8) + " expired");
        EndSession(id, false);
    }
}

Clock::time_point LoginDialogue::NextDeadline() const
{
    const auto keep = std::chrono::seconds(state_->scenario.controller.session_resume_seconds);
    // The loop repeats Tick's two tests; time_point::max means nothing is waiting.
    auto next = Clock::time_point::max();
    for (const auto &entry : state_->sessions) {
        const Session &session = entry.second;
        if (session.stage == hxwire::kStageLoggedIn && session.connection == 0) {
            next = std::min(next, session.lost_since + keep);
        }
        if (session.stage == hxwire::kStageQrCode && !session.qr_token.empty()) {
            next = std::min(next, session.qr_expires);
        }
    }
    return next;
}

} // namespace controller_sim
