#include "controller.h"
#include "random_hex.h"

#include "json_value.h"
#include "totp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <openssl/rand.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace controller_sim {
namespace {

using hxwire::JsonPtr;
using hxwire::WireMessage;
namespace op = hxwire::op;

// Event codes the controller sends.
constexpr int kEventLoginStep = 0;
constexpr int kEventChallenge = 1;
constexpr int kEventConnected = 2;
constexpr int kEventDisconnected = 3;
constexpr int kEventGatewayUp = 5;
constexpr int kEventGatewayDown = 6;
constexpr int kEventProfile = 9;
constexpr int kEventAccessKey = 10;
constexpr int kEventAnswer = 11;
constexpr int kEventCaptcha = 13;
constexpr int kEventLoginConfig = 14;
constexpr int kEventToken = 15;
constexpr int kEventResetPassword = 16;
constexpr int kEventMultiauthConfig = 17;
constexpr int kEventRequestFailed = 18;
constexpr int kEventTunnelFailed = 19;

constexpr int kStepLoggedIn = 2;
// Reported after a successful login, so that the client can light its last
// stage ("登录成功") as well.
constexpr int kStepComplete = 3;
constexpr int kResultOk = 100;
constexpr int kResultAccepted = 110;
constexpr int kResultRefused = 101;
constexpr int kResultBadRequest = 400;
constexpr int kResultNotLoggedIn = 401;

// Login failures reported as negative results of the last login step.
constexpr int kLoginBadParameters = -100;
constexpr int kLoginBadPassword = -101;
constexpr int kLoginCaptchaMissing = -102;
constexpr int kLoginCaptchaWrong = -103;
constexpr int kLoginExternalRefused = -104;
constexpr int kLoginBadDevice = -105;

constexpr int kQrStateScanned = 1;
constexpr int kQrStateConfirmed = 2;
constexpr int kQrStateExpired = 3;
constexpr int kResetTokenSeconds = 300;
constexpr size_t kMaxDeviceId = 36;
// Lists of run-time control commands read from a file.
constexpr off_t kMaxListFileBytes = 64 * 1024 * 1024;
// The profile's "passwordstate" of a password that needs no change.
constexpr int kPasswordStateGood = 2;

std::string RandomCaptcha()
{
    // No 0/O, 1/I: the captcha is read by people.
    static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char raw[4];
    if (RAND_bytes(raw, sizeof(raw)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    std::string text;
    for (unsigned char c : raw) {
        text.push_back(kLetters[c % (sizeof(kLetters) - 1)]);
    }
    return text;
}

bool ValidDeviceId(const std::string &id)
{
    return !id.empty() && id.size() <= kMaxDeviceId &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
           });
}

bool SameIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Timestamp(int64_t unix_time)
{
    const std::time_t when = static_cast<std::time_t>(unix_time);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Envelope(const std::string &command, int result, const std::string &nextcmd,
                     const std::string &comment, const std::string &content_json)
{
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", command.c_str());
    cJSON_AddNumberToObject(root.get(), "result", result);
    cJSON_AddStringToObject(root.get(), "nextcmd", nextcmd.c_str());
    cJSON_AddStringToObject(root.get(), "comment", comment.c_str());
    if (!content_json.empty()) {
        if (cJSON *content = cJSON_Parse(content_json.c_str())) {
            cJSON_AddItemToObject(root.get(), "content", content);
        }
    }
    return hxwire::PrintJson(root.get());
}

std::string ObjectText(std::initializer_list<std::pair<const char *, std::string>> fields)
{
    JsonPtr object(cJSON_CreateObject());
    for (const auto &field : fields) {
        cJSON_AddStringToObject(object.get(), field.first, field.second.c_str());
    }
    return hxwire::PrintJson(object.get());
}

// Each string of an array; non-strings are skipped.
std::vector<std::string> Strings(const cJSON *array)
{
    std::vector<std::string> values;
    const cJSON *item = nullptr;
    if (cJSON_IsArray(array)) {
        cJSON_ArrayForEach(item, array)
        {
            if (cJSON_IsString(item)) {
                values.emplace_back(item->valuestring);
            }
        }
    }
    return values;
}

// The list a control command carries under `key`, or the JSON array in the
// file that its "file" names (lists too long for one control line).
JsonPtr ListArgument(const cJSON *command, const char *key, std::string *error)
{
    std::string path;
    if (hxwire::JsonString(command, "file", &path)) {
        // Only a regular file of a sane size: a device or a pipe could keep
        // the controller reading for ever.
        struct stat status {};
        JsonPtr list;
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size <= kMaxListFileBytes) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            list = hxwire::ParseJson(text.str());
        }
        if (!list || !cJSON_IsArray(list.get())) {
            *error = "\"file\" must name a readable file holding a JSON array: " + path;
            return JsonPtr();
        }
        return list;
    }
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(command, key);
    if (!cJSON_IsArray(list)) {
        *error = std::string("needs \"") + key + "\" (an array) or \"file\"";
        return JsonPtr();
    }
    return JsonPtr(cJSON_Duplicate(list, true));
}

const char *RequestCommand(int kind)
{
    switch (kind) {
    case 0:
        return "modifypwd";
    case 1:
    case 2:
        return "devicebind";
    case 3:
        return "offline";
    case 4:
        return "addcomresV2";
    case 5:
        return "resource";
    case 7:
    case 8:
        return "applyres";
    case 9:
        return "visibleres";
    case 10:
        return "devicelist";
    case 11:
    case 12:
        return "tunnel";
    case 13:
        return "appinstall";
    case 14:
        return "ssoV2";
    case 15:
        return "challenge";
    case 18:
        return "location";
    case 19:
        return "captcha";
    case 22:
    case 23:
        return "servergroup";
    case 24:
        return "token";
    case 25:
        return "resetpasswd";
    default:
        return "request";
    }
}

bool IsSessionlessKind(int kind)
{
    return kind == 19 || kind == 22 || kind == 23 || kind == 24 || kind == 25;
}

const char *StageName(int stage)
{
    static const char *const kNames[] = {"second_factor", "device_binding", "qrcode", "logged_in"};
    return kNames[stage];
}

void Redact(cJSON *item)
{
    static const char *const kSecrets[] = {"password",   "oldpwd",    "newpwd",    "code",
                                           "captcha",    "token",     "accesskey", "sharedkey",
                                           "refreshkey", "resume_key"};
    cJSON *child = nullptr;
    cJSON_ArrayForEach(child, item)
    {
        if (child->string != nullptr && cJSON_IsString(child)) {
            for (const char *secret : kSecrets) {
                if (std::strcmp(child->string, secret) == 0 && child->valuestring[0] != '\0') {
                    cJSON_SetValuestring(child, "***");
                }
            }
        }
        Redact(child);
    }
}

} // namespace

std::string RedactForLog(const std::string &text)
{
    JsonPtr root = hxwire::ParseJson(text);
    if (!root || (!cJSON_IsObject(root.get()) && !cJSON_IsArray(root.get()))) {
        return "<" + std::to_string(text.size()) + " bytes>";
    }
    Redact(root.get());
    return hxwire::PrintJson(root.get());
}

Controller::Controller(Scenario scenario, Outbox *outbox, Log log)
    : scenario_(std::move(scenario)), outbox_(outbox), log_(std::move(log)),
      wall_clock_([] { return static_cast<int64_t>(time(nullptr)); })
{
    if (!scenario_.controller.knock_secret.empty()) {
        installation_key_ = hxwire::DeriveInstallationKnockKey(scenario_.controller.knock_secret);
        has_installation_key_ = true;
    }
    for (const ScenarioUser &user : scenario_.users) {
        user_keys_[user.user] = hxwire::DeriveUserKnockKey(user.user, user.password);
    }
}

Controller::~Controller() = default;

bool Controller::KnockKey(hxwire::KnockKind kind, const std::string &identity,
                          hxwire::KnockKey *key) const
{
    switch (kind) {
    case hxwire::KnockKind::kUser: {
        const auto found = user_keys_.find(identity);
        if (found == user_keys_.end()) {
            return false;
        }
        *key = found->second;
        return true;
    }
    case hxwire::KnockKind::kInstallation:
        *key = installation_key_;
        return has_installation_key_;
    case hxwire::KnockKind::kResume: {
        const auto found = sessions_.find(identity);
        if (found == sessions_.end() || found->second.stage != Stage::kLoggedIn) {
            return false;
        }
        *key = found->second.resume_key;
        return true;
    }
    }
    return false;
}

void Controller::NoteRefusedKnock(hxwire::KnockKind kind, const std::string &identity)
{
    if (kind == hxwire::KnockKind::kUser && FindUser(identity) != nullptr) {
        ++failures_[identity];
    }
}

ScenarioUser *Controller::FindUser(const std::string &name)
{
    for (ScenarioUser &user : scenario_.users) {
        if (user.user == name) {
            return &user;
        }
    }
    return nullptr;
}

Controller::Session *Controller::SessionOf(uint64_t connection)
{
    const auto found = connections_.find(connection);
    if (found == connections_.end() || found->second.session.empty()) {
        return nullptr;
    }
    const auto session = sessions_.find(found->second.session);
    return session == sessions_.end() ? nullptr : &session->second;
}

void Controller::SendEvent(uint64_t connection, int code, const std::string &text)
{
    outbox_->Send(connection, hxwire::MakeEvent(code, text));
}

void Controller::SendAnswer(uint64_t connection, int code, const std::string &command, int result,
                            const std::string &comment, const std::string &content_json,
                            const std::string &nextcmd)
{
    SendEvent(connection, code, Envelope(command, result, nextcmd, comment, content_json));
}

void Controller::SendStep(uint64_t connection, int step, int result, const std::string &comment)
{
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "loginstep");
    cJSON *content = cJSON_AddObjectToObject(root.get(), "content");
    cJSON_AddNumberToObject(content, "type", step);
    cJSON_AddNumberToObject(content, "result", result);
    cJSON_AddStringToObject(content, "comment", comment.c_str());
    SendEvent(connection, kEventLoginStep, hxwire::PrintJson(root.get()));
}

void Controller::Push(Session &session, int code, const std::string &text)
{
    if (session.connection != 0) {
        SendEvent(session.connection, code, text);
    }
}

void Controller::OnConnect(uint64_t connection, const std::string &peer)
{
    connections_[connection] = Connection{peer, std::string()};
}

void Controller::OnDisconnect(uint64_t connection)
{
    const auto found = connections_.find(connection);
    if (found == connections_.end()) {
        return;
    }
    const std::string id = found->second.session;
    connections_.erase(found);
    const auto session = sessions_.find(id);
    if (session == sessions_.end()) {
        return;
    }
    if (session->second.stage == Stage::kLoggedIn) {
        // Kept for a while so that the client can resume it.
        session->second.connection = 0;
        session->second.lost_since = Clock::now();
        Write("session " + id.substr(0, 8) + " of " + session->second.user +
              " lost its connection");
    } else {
        Write("unfinished login of " +
              (session->second.user.empty() ? "a QR code" : session->second.user) + " abandoned");
        sessions_.erase(session);
    }
}

void Controller::OnMessage(uint64_t connection, const WireMessage &message)
{
    if (connections_.count(connection) == 0) {
        return;
    }
    if (message.op == op::kLogin) {
        HandleLogin(connection, message);
    } else if (message.op == op::kResume) {
        HandleResume(connection, message);
    } else if (message.op == op::kRequest) {
        HandleRequest(connection, message);
    } else if (message.op == op::kLogout) {
        if (Session *session = SessionOf(connection)) {
            Write("logout of " + session->user);
            EndSession(session->id, false);
        }
        outbox_->Close(connection);
    } else if (message.op == op::kPing) {
        WireMessage pong;
        pong.op = op::kPong;
        outbox_->Send(connection, pong);
    } else {
        Write("unexpected \"" + message.op + "\" from a client; connection closed");
        outbox_->Close(connection);
    }
}

void Controller::FailLogin(uint64_t connection, int result, const std::string &comment)
{
    Write("login refused: " + comment);
    SendStep(connection, kStepLoggedIn, result, comment);
    if (Session *session = SessionOf(connection)) {
        sessions_.erase(session->id);
    }
    connections_[connection].session.clear();
    WireMessage bye;
    bye.op = op::kBye;
    bye.comment = comment;
    outbox_->Send(connection, bye);
    outbox_->Close(connection);
}

void Controller::HandleLogin(uint64_t connection, const WireMessage &message)
{
    if (Session *previous = SessionOf(connection)) {
        EndSession(previous->id, false);
    }
    JsonPtr root = hxwire::ParseJson(message.param);
    const cJSON *content = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "content") : nullptr;
    if (!cJSON_IsObject(content)) {
        FailLogin(connection, kLoginBadParameters, "登录参数无效");
        return;
    }
    if (!ValidDeviceId(message.device)) {
        FailLogin(connection, kLoginBadDevice, "设备标识无效");
        return;
    }
    Session session;
    session.id = RandomHex(16);
    hxwire::KnockKeyFromHex(RandomHex(32), &session.resume_key);
    session.device = message.device;
    session.osversion = hxwire::JsonStringOr(content, "osversion");
    session.peer = connections_[connection].peer;
    session.connection = connection;
    const std::string name = hxwire::JsonStringOr(content, "user");
    Write("login type " + std::to_string(message.number) + " from " + session.peer +
          (name.empty() ? std::string() : " as " + name) + ", location \"" + message.location +
          "\"");

    if (message.number == 0) {
        ScenarioUser *user = FindUser(name);
        const int threshold = scenario_.controller.captcha_after_failures;
        if (failures_[name] >= threshold) {
            const std::string typed = hxwire::JsonStringOr(content, "captcha");
            const auto shown = captchas_.find(name);
            const bool matches = shown != captchas_.end() && SameIgnoringCase(shown->second, typed);
            captchas_.erase(name); // every captcha serves one attempt
            if (typed.empty()) {
                FailLogin(connection, kLoginCaptchaMissing, "请输入验证码");
                return;
            }
            if (!matches) {
                ++failures_[name];
                FailLogin(connection, kLoginCaptchaWrong, "验证码错误");
                return;
            }
        }
        if (user == nullptr || hxwire::JsonStringOr(content, "password") != user->password) {
            ++failures_[name];
            FailLogin(connection, kLoginBadPassword, "用户名或密码错误");
            return;
        }
        failures_.erase(name);
        session.user = name;
    } else if (message.number == 2) {
        session.stage = Stage::kQrCode;
        session.qr_token = RandomHex(16);
        session.qr_expires =
            Clock::now() + std::chrono::seconds(scenario_.controller.qrcode_expire_seconds);
    } else if (message.number == 3) {
        const std::string code = hxwire::JsonStringOr(content, "code");
        const auto found = scenario_.controller.external_codes.find(code);
        const std::string name = found != scenario_.controller.external_codes.end()
                                     ? found->second
                                     : (redeem_code_ ? redeem_code_(code) : std::string());
        if (name.empty() || FindUser(name) == nullptr) {
            FailLogin(connection, kLoginExternalRefused, "第三方登录失败");
            return;
        }
        session.user = name;
    } else {
        FailLogin(connection, kLoginBadParameters, "不支持的登录方式");
        return;
    }

    const std::string id = session.id;
    connections_[connection].session = id;
    Session &stored = sessions_[id] = std::move(session);
    if (message.number == 2) {
        SendAnswer(connection, kEventAnswer, "qrcode", kResultOk, "",
                   ObjectText({{"token", stored.qr_token}}));
    } else if (message.number == 3) {
        AfterSecondFactor(connection, stored);
    } else {
        AfterFirstFactor(connection, stored);
    }
}

void Controller::AfterFirstFactor(uint64_t connection, Session &session)
{
    const ScenarioUser *user = FindUser(session.user);
    if (user->otp_key.empty()) {
        AfterSecondFactor(connection, session);
        return;
    }
    session.stage = Stage::kSecondFactor;
    session.challenge = user->challenge;
    JsonPtr content(cJSON_CreateObject());
    if (user->announce == "access") {
        cJSON_AddStringToObject(content.get(), "action", "");
    }
    cJSON_AddStringToObject(content.get(), "multiauth", user->multiauth.c_str());
    cJSON_AddBoolToObject(content.get(), "status", user->otp_bound);
    cJSON_AddStringToObject(content.get(), "sharedkey",
                            user->otp_bound ? "" : user->otp_secret.c_str());
    cJSON_AddNumberToObject(content.get(), "checktimeout", user->checktimeout);
    cJSON_AddItemToObject(content.get(), "apmainacctlist", cJSON_Parse(user->approvers.c_str()));
    const std::string text = hxwire::PrintJson(content.get());
    if (user->announce == "access") {
        SendAnswer(connection, kEventAnswer, "access", kResultOk, "", text, user->challenge);
    } else {
        SendAnswer(connection, kEventAnswer, "verifyV2", kResultOk, "", text, user->challenge);
        SendEvent(connection, kEventChallenge, "");
    }
    Write("second factor (" + user->challenge + ") asked of " + user->user);
}

ScenarioDevice &Controller::DeviceFor(const Session &session)
{
    for (ScenarioDevice &device : scenario_.devices) {
        if (device.user == session.user && device.entityid == session.device) {
            return device;
        }
    }
    ScenarioDevice device;
    device.user = session.user;
    device.name = "Linux 终端";
    device.entityid = session.device;
    device.ip = session.peer;
    device.osverion = session.osversion;
    device.platform = "linux";
    scenario_.devices.push_back(device);
    return scenario_.devices.back();
}

void Controller::AfterSecondFactor(uint64_t connection, Session &session)
{
    const ScenarioUser *user = FindUser(session.user);
    if (user->device_binding && !DeviceFor(session).bind) {
        session.stage = Stage::kDeviceBinding;
        SendAnswer(connection, kEventAnswer, "access", kResultOk, "", ObjectText({{"action", ""}}),
                   "devicebind");
        Write("device binding asked of " + user->user);
        return;
    }
    CompleteLogin(session);
}

void Controller::ClearPasswordState(ScenarioUser *user)
{
    // A changed password is a good one: later logins no longer ask to change it.
    JsonPtr profile(cJSON_Parse(user->profile.c_str()));
    if (!cJSON_IsObject(profile.get())) {
        profile.reset(cJSON_CreateObject());
    }
    cJSON_DeleteItemFromObjectCaseSensitive(profile.get(), "passwordstate");
    cJSON_DeleteItemFromObjectCaseSensitive(profile.get(), "statecomment");
    cJSON_AddNumberToObject(profile.get(), "passwordstate", kPasswordStateGood);
    cJSON_AddStringToObject(profile.get(), "statecomment", "");
    user->profile = hxwire::PrintJson(profile.get());
}

std::string Controller::ProfileText(const Session &session, const ScenarioUser &user) const
{
    cJSON *content = cJSON_Parse(user.profile.c_str());
    if (!cJSON_IsObject(content)) {
        cJSON_Delete(content);
        content = cJSON_CreateObject();
    }
    // The address alone: the client compares it with the node's addresses
    // to remember which of them answered.
    const std::pair<const char *, std::string> fixed[] = {{"ctrladdr", scenario_.controller.listen},
                                                          {"localip", session.peer},
                                                          {"entityid", session.device},
                                                          {"user", user.user},
                                                          {"userid", user.userid}};
    for (const auto &field : fixed) {
        cJSON_DeleteItemFromObjectCaseSensitive(content, field.first);
        cJSON_AddStringToObject(content, field.first, field.second.c_str());
    }
    if (!cJSON_HasObjectItem(content, "passwordstate")) {
        cJSON_AddNumberToObject(content, "passwordstate", kPasswordStateGood);
    }
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "userinfo");
    cJSON_AddItemToObject(root.get(), "content", content);
    return hxwire::PrintJson(root.get());
}

std::string Controller::NetworkContent() const
{
    JsonPtr list(cJSON_CreateArray());
    for (const ScenarioGateway &gateway : scenario_.gateways) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "gwhost", gateway.gwhost.c_str());
        cJSON_AddStringToObject(item, "gwname", gateway.gwname.c_str());
        cJSON_AddItemToArray(list.get(), item);
    }
    return hxwire::PrintJson(list.get());
}

std::string Controller::ResourceContent(const ScenarioUser &user) const
{
    JsonPtr content(cJSON_CreateObject());
    cJSON_AddBoolToObject(content.get(), "resapplyauth", scenario_.resapplyauth);
    cJSON *services = cJSON_AddArrayToObject(content.get(), "services");
    for (const ScenarioResource &resource : scenario_.resources) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "resid", resource.resid.c_str());
        cJSON_AddStringToObject(item, "name", resource.name.c_str());
        cJSON_AddStringToObject(item, "groupid", resource.groupid.c_str());
        cJSON_AddStringToObject(item, "mark", resource.mark.c_str());
        cJSON_AddStringToObject(item, "icon", resource.icon.c_str());
        cJSON_AddStringToObject(item, "link", resource.link.c_str());
        cJSON_AddBoolToObject(item, "common", user.common.count(resource.resid) != 0);
        cJSON_AddStringToObject(item, "appcode", resource.appcode.c_str());
        cJSON_AddStringToObject(item, "ssourl", resource.ssourl.c_str());
        cJSON_AddBoolToObject(item, "issso", resource.issso);
        cJSON_AddItemToArray(services, item);
    }
    return hxwire::PrintJson(content.get());
}

std::string Controller::VisibleContent() const
{
    JsonPtr content(cJSON_CreateObject());
    cJSON *resources = cJSON_AddArrayToObject(content.get(), "resources");
    for (const VisibleResource &resource : scenario_.visible_resources) {
        cJSON *item = cJSON_CreateObject();
        for (const auto &field :
             {std::make_pair("resid", &resource.resid), std::make_pair("name", &resource.name),
              std::make_pair("groupid", &resource.groupid), std::make_pair("mark", &resource.mark),
              std::make_pair("icon", &resource.icon), std::make_pair("link", &resource.link),
              std::make_pair("status", &resource.status), std::make_pair("msg", &resource.msg)}) {
            cJSON_AddStringToObject(item, field.first, field.second->c_str());
        }
        cJSON_AddItemToArray(resources, item);
    }
    return hxwire::PrintJson(content.get());
}

std::string Controller::DeviceListContent(const std::string &user_name) const
{
    JsonPtr list(cJSON_CreateArray());
    const ScenarioUser *user = nullptr;
    for (const ScenarioUser &candidate : scenario_.users) {
        user = candidate.user == user_name ? &candidate : user;
    }
    for (const ScenarioDevice &device : scenario_.devices) {
        if (device.user != user_name) {
            continue;
        }
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "name", device.name.c_str());
        cJSON_AddStringToObject(item, "entityid", device.entityid.c_str());
        cJSON_AddBoolToObject(item, "enable", device.enable);
        cJSON_AddBoolToObject(item, "bind", device.bind);
        cJSON_AddStringToObject(item, "userid", user != nullptr ? user->userid.c_str() : "");
        cJSON_AddStringToObject(item, "ip", device.ip.c_str());
        cJSON_AddStringToObject(item, "mac", device.mac.c_str());
        cJSON_AddStringToObject(item, "osverion", device.osverion.c_str());
        cJSON_AddStringToObject(item, "logintime", device.logintime.c_str());
        cJSON_AddStringToObject(item, "online", device.online ? "on" : "off");
        cJSON_AddStringToObject(item, "platform", device.platform.c_str());
        cJSON_AddItemToArray(list.get(), item);
    }
    return hxwire::PrintJson(list.get());
}

void Controller::CompleteLogin(Session &session)
{
    const ScenarioUser *user = FindUser(session.user);
    session.stage = Stage::kLoggedIn;
    session.challenge.clear();
    session.access_key = RandomHex(16);
    ScenarioDevice &device = DeviceFor(session);
    device.online = true;
    device.ip = session.peer;
    device.logintime = Timestamp(Now());

    const uint64_t connection = session.connection;
    SendEvent(connection, kEventProfile, ProfileText(session, *user));
    SendEvent(connection, kEventAccessKey, session.access_key);
    for (const auto &push : scenario_.pushes) {
        SendAnswer(connection, kEventAnswer, push.first, kResultOk, "", push.second);
    }
    SendAnswer(connection, kEventAnswer, "network", kResultOk, "", NetworkContent());
    SendAnswer(connection, kEventAnswer, "resource", kResultOk, "", ResourceContent(*user));
    WireMessage established;
    established.op = op::kSession;
    established.session = session.id;
    established.resume_key = hxwire::KnockKeyToHex(session.resume_key);
    outbox_->Send(connection, established);
    SendStep(connection, kStepLoggedIn, 0, "登录成功");
    SendStep(connection, kStepComplete, 0, "登录成功");
    Write("login of " + user->user + " complete (session " + session.id.substr(0, 8) + ")");
}

void Controller::EndSession(const std::string &id, bool close_connection)
{
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) {
        return;
    }
    Session &session = found->second;
    if (session.stage == Stage::kLoggedIn) {
        DeviceFor(session).online = false;
    }
    if (session.connection != 0) {
        connections_[session.connection].session.clear();
        if (close_connection) {
            WireMessage bye;
            bye.op = op::kBye;
            bye.comment = "会话已结束";
            outbox_->Send(session.connection, bye);
            outbox_->Close(session.connection);
        }
    }
    sessions_.erase(found);
}

void Controller::HandleResume(uint64_t connection, const WireMessage &message)
{
    const auto found = sessions_.find(message.session);
    if (found == sessions_.end() || found->second.stage != Stage::kLoggedIn ||
        found->second.connection != 0 || found->second.device != message.device) {
        WireMessage refused;
        refused.op = op::kRefused;
        refused.comment = "会话已失效";
        outbox_->Send(connection, refused);
        outbox_->Close(connection);
        Write("resume refused");
        return;
    }
    Session &session = found->second;
    session.connection = connection;
    session.peer = connections_[connection].peer;
    connections_[connection].session = session.id;
    WireMessage resumed;
    resumed.op = op::kResumed;
    outbox_->Send(connection, resumed);
    Write("session " + session.id.substr(0, 8) + " of " + session.user + " resumed");
}

void Controller::HandleRequest(uint64_t connection, const WireMessage &message)
{
    const int kind = message.number;
    JsonPtr root = hxwire::ParseJson(message.text);
    const cJSON *content = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "content") : nullptr;
    Session *session = SessionOf(connection);
    Write("request " + std::to_string(kind) + " (" + RequestCommand(kind) + ") " +
          (session != nullptr ? "from " + session->user : std::string("without a session")) + ": " +
          RedactForLog(message.text));
    if (session == nullptr) {
        if (IsSessionlessKind(kind) && unanswered_kinds_.count(kind) != 0) {
            // Left open: the client gives up on its own time limit.
            Write("request " + std::to_string(kind) + " left unanswered as told");
            return;
        }
        if (IsSessionlessKind(kind)) {
            HandleSessionlessRequest(connection, kind, content);
            WireMessage done;
            done.op = op::kDone;
            outbox_->Send(connection, done);
        } else {
            WireMessage refused;
            refused.op = op::kRefused;
            refused.comment = "未登录";
            outbox_->Send(connection, refused);
        }
        outbox_->Close(connection);
        return;
    }
    HandleSessionRequest(connection, *session, kind, message.text,
                         cJSON_IsObject(content) ? content : nullptr);
}

void Controller::HandleSessionlessRequest(uint64_t connection, int kind, const cJSON *content)
{
    if (!cJSON_IsObject(content)) {
        SendAnswer(connection, kEventRequestFailed, RequestCommand(kind), kResultBadRequest,
                   "请求格式错误");
        return;
    }
    switch (kind) {
    case 19:
        AnswerCaptcha(connection, content);
        break;
    case 22: {
        const std::string config =
            "{\"thirdauthconfig\":" + scenario_.controller.thirdauthconfig + "}";
        SendAnswer(connection, kEventLoginConfig, "servergroup", kResultAccepted, "", config);
        break;
    }
    case 23:
        SendAnswer(connection, kEventMultiauthConfig, "servergroup",
                   scenario_.controller.reset_password_allowed ? kResultAccepted : kResultOk,
                   scenario_.controller.reset_password_allowed ? "允许重置密码" : "未开启重置密码");
        break;
    case 24:
        AnswerToken(connection, content);
        break;
    case 25:
        AnswerResetPassword(connection, content);
        break;
    default:
        break;
    }
}

void Controller::AnswerCaptcha(uint64_t connection, const cJSON *content)
{
    const std::string name = hxwire::JsonStringOr(content, "username");
    const int threshold = scenario_.controller.captcha_after_failures;
    const int failures = failures_.count(name) != 0 ? failures_[name] : 0;
    const bool needed = failures >= threshold;
    const std::string captcha = needed ? RandomCaptcha() : std::string();
    if (needed) {
        captchas_[name] = captcha;
    }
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
    SendEvent(connection, kEventCaptcha, hxwire::PrintJson(root.get()));
}

void Controller::AnswerToken(uint64_t connection, const cJSON *content)
{
    const ScenarioUser *user = FindUser(hxwire::JsonStringOr(content, "username"));
    const std::string code = hxwire::JsonStringOr(content, "code");
    if (user == nullptr || user->otp_key.empty() || !VerifyTotp(user->otp_key, code, Now())) {
        SendAnswer(connection, kEventToken, "token", kResultRefused, "账号或令牌错误");
        return;
    }
    const std::string token = RandomHex(16);
    reset_tokens_[token] =
        ResetToken{user->user, Clock::now() + std::chrono::seconds(kResetTokenSeconds)};
    SendAnswer(connection, kEventToken, "token", kResultAccepted, "验证成功",
               ObjectText({{"token", token}}));
}

void Controller::AnswerResetPassword(uint64_t connection, const cJSON *content)
{
    const std::string password = hxwire::JsonStringOr(content, "password");
    const auto found = reset_tokens_.find(hxwire::JsonStringOr(content, "token"));
    ScenarioUser *user = found != reset_tokens_.end() ? FindUser(found->second.user) : nullptr;
    if (user == nullptr || found->second.expires < Clock::now()) {
        SendAnswer(connection, kEventResetPassword, "resetpasswd", kResultRefused,
                   "令牌无效或已过期");
        return;
    }
    if (password.empty()) {
        SendAnswer(connection, kEventResetPassword, "resetpasswd", kResultRefused,
                   "新密码不能为空");
        return;
    }
    reset_tokens_.erase(found);
    user->password = password;
    user_keys_[user->user] = hxwire::DeriveUserKnockKey(user->user, password);
    failures_.erase(user->user);
    SendAnswer(connection, kEventResetPassword, "resetpasswd", kResultAccepted, "重置密码成功");
    Write("password of " + user->user + " reset");
}

bool Controller::IdentityMatches(const Session &session, const cJSON *content) const
{
    const ScenarioUser *user = nullptr;
    for (const ScenarioUser &candidate : scenario_.users) {
        user = candidate.user == session.user ? &candidate : user;
    }
    return user != nullptr && hxwire::JsonStringOr(content, "userid") == user->userid &&
           hxwire::JsonStringOr(content, "username") == user->user &&
           hxwire::JsonStringOr(content, "accesskey") == session.access_key;
}

void Controller::AnswerTunnel(uint64_t connection, Session &session, bool on)
{
    if (!on) {
        session.tunnel_on = false;
        SendEvent(connection, kEventDisconnected, "");
        return;
    }
    if (scenario_.controller.tunnel_start_fails) {
        SendEvent(connection, kEventTunnelFailed, "");
        return;
    }
    session.tunnel_on = true;
    SendEvent(connection, kEventConnected,
              scenario_.controller.listen + ":" + std::to_string(scenario_.controller.port));
    for (size_t index = 0; index < scenario_.gateways.size(); ++index) {
        SendEvent(connection, scenario_.gateways[index].up ? kEventGatewayUp : kEventGatewayDown,
                  std::to_string(index));
    }
}

bool Controller::IsApprover(const ScenarioUser &user, const std::string &id) const
{
    // An approval challenge is answered with the chosen approver's account
    // id; the simulated approver approves at once.
    JsonPtr approvers = hxwire::ParseJson(user.approvers);
    const cJSON *approver = nullptr;
    cJSON_ArrayForEach(approver, approvers.get())
    {
        if (!id.empty() && hxwire::JsonStringOr(approver, "mainacctid") == id) {
            return true;
        }
    }
    return false;
}

void Controller::AnswerChallengeCode(uint64_t connection, Session &session, const std::string &code)
{
    const ScenarioUser *user = FindUser(session.user);
    const std::string kind =
        session.challenge.empty() ? (user != nullptr ? user->challenge : "otp") : session.challenge;
    if (user == nullptr || user->otp_key.empty() ||
        (session.stage == Stage::kLoggedIn && session.challenge.empty())) {
        SendAnswer(connection, kEventAnswer, kind, kResultRefused, "当前无需二次认证");
        return;
    }
    if (!(kind == "goldbank" ? IsApprover(*user, code) : VerifyTotp(user->otp_key, code, Now()))) {
        SendAnswer(connection, kEventAnswer, kind, kResultRefused, "动态口令错误");
        Write("wrong second-factor code from " + user->user);
        return;
    }
    if (session.stage == Stage::kLoggedIn) {
        session.challenge.clear();
        SendAnswer(connection, kEventAnswer, kind, kResultOk, "认证成功");
        return;
    }
    if (user->device_binding && !DeviceFor(session).bind) {
        session.stage = Stage::kDeviceBinding;
        SendAnswer(connection, kEventAnswer, kind, kResultOk, "", "", "devicebind");
        return;
    }
    SendAnswer(connection, kEventAnswer, kind, kResultOk, "认证成功");
    CompleteLogin(session);
}

void Controller::HandleSessionRequest(uint64_t connection, Session &session, int kind,
                                      const std::string &text, const cJSON *content)
{
    const bool allowed = session.stage == Stage::kLoggedIn || IsSessionlessKind(kind) ||
                         (session.stage == Stage::kSecondFactor && kind == 15) ||
                         (session.stage == Stage::kDeviceBinding && kind == 1);
    if (!allowed) {
        SendAnswer(connection, kEventRequestFailed, RequestCommand(kind), kResultNotLoggedIn,
                   "未登录");
        return;
    }
    ScenarioUser *user = FindUser(session.user);
    const bool needs_content = kind == 0 || kind == 4 || kind == 5 || kind == 7 || kind == 8 ||
                               kind == 9 || kind == 10 || kind == 14 || IsSessionlessKind(kind);
    if (needs_content && content == nullptr) {
        SendAnswer(connection, kEventRequestFailed, RequestCommand(kind), kResultBadRequest,
                   "请求格式错误");
        return;
    }
    switch (kind) {
    case 0: {
        const std::string old_password = hxwire::JsonStringOr(content, "oldpwd");
        const std::string new_password = hxwire::JsonStringOr(content, "newpwd");
        if (old_password != user->password) {
            SendAnswer(connection, kEventAnswer, "modifypwd", kResultRefused, "原密码错误");
        } else if (new_password.empty() || new_password == old_password) {
            SendAnswer(connection, kEventAnswer, "modifypwd", kResultRefused, "新密码无效");
        } else {
            user->password = new_password;
            user_keys_[user->user] = hxwire::DeriveUserKnockKey(user->user, new_password);
            ClearPasswordState(user);
            SendAnswer(connection, kEventAnswer, "modifypwd", kResultOk, "修改密码成功");
            Write("password of " + user->user + " changed");
        }
        break;
    }
    case 1:
        DeviceFor(session).bind = true;
        SendAnswer(connection, kEventAnswer, "devicebind", kResultOk, "",
                   ObjectText({{"entityid", session.device}}));
        Write("device of " + user->user + " bound");
        CompleteLogin(session);
        break;
    case 2:
    case 3: {
        ScenarioDevice *device = nullptr;
        for (ScenarioDevice &candidate : scenario_.devices) {
            device =
                candidate.user == session.user && candidate.entityid == text ? &candidate : device;
        }
        const char *command = kind == 2 ? "devicebind" : "offline";
        if (device == nullptr) {
            SendAnswer(connection, kEventAnswer, command, kResultRefused, "设备不存在",
                       ObjectText({{"entityid", text}}));
            break;
        }
        (kind == 2 ? device->bind : device->online) = false;
        SendAnswer(connection, kEventAnswer, command, kResultOk, "",
                   ObjectText({{"entityid", text}}));
        if (kind == 3) {
            // The device's own sessions are ended with a notice.
            std::vector<std::string> ended;
            for (auto &entry : sessions_) {
                if (entry.second.user == session.user && entry.second.device == text) {
                    Push(entry.second, kEventAnswer,
                         Envelope("offline_notify", kResultOk, "", "",
                                  ObjectText({{"message", "设备已下线"}})));
                    ended.push_back(entry.first);
                }
            }
            for (const std::string &id : ended) {
                EndSession(id, true);
            }
        }
        break;
    }
    case 4: {
        std::string command;
        JsonPtr root = hxwire::ParseJson(text);
        hxwire::JsonString(root.get(), "command", &command);
        if (command != "addcomresV2" && command != "delcomresV2") {
            SendAnswer(connection, kEventRequestFailed, "addcomresV2", kResultBadRequest,
                       "请求格式错误");
            break;
        }
        int failure = 0;
        std::string comment;
        if (TakeFailedAnswer(command, &failure, &comment)) {
            SendAnswer(connection, kEventAnswer, command, failure, comment);
            break;
        }
        for (const std::string &resid :
             Strings(cJSON_GetObjectItemCaseSensitive(content, "resid"))) {
            if (command == "addcomresV2") {
                user->common.insert(resid);
            } else {
                user->common.erase(resid);
            }
        }
        SendAnswer(connection, kEventAnswer, command, kResultOk, "");
        break;
    }
    case 5:
    case 7:
    case 8:
    case 9:
    case 10: {
        const char *command = RequestCommand(kind);
        if (!IdentityMatches(session, content)) {
            SendAnswer(connection, kEventAnswer, command, kResultNotLoggedIn, "访问密钥无效");
            break;
        }
        if (kind == 5) {
            SendAnswer(connection, kEventAnswer, command, kResultOk, "", ResourceContent(*user));
        } else if (kind == 9) {
            SendAnswer(connection, kEventAnswer, command, kResultOk, "", VisibleContent());
        } else if (kind == 10) {
            SendAnswer(connection, kEventAnswer, command, kResultOk, "",
                       DeviceListContent(session.user));
        } else {
            int failure = 0;
            std::string comment;
            if (TakeFailedAnswer(command, &failure, &comment)) {
                SendAnswer(connection, kEventAnswer, command, failure, comment);
                break;
            }
            // Applying moves a resource to "waiting"; the other action
            // withdraws a waiting application or repeats a refused one.
            for (const std::string &resid :
                 Strings(cJSON_GetObjectItemCaseSensitive(content, "resid"))) {
                for (VisibleResource &resource : scenario_.visible_resources) {
                    if (resource.resid != resid) {
                        continue;
                    }
                    if (kind == 8 || resource.status == "2") {
                        resource.status = "1";
                    } else if (resource.status == "1") {
                        resource.status = "0";
                    }
                }
            }
            SendAnswer(connection, kEventAnswer, command, kResultOk, "操作成功");
        }
        break;
    }
    case 11:
    case 12:
        AnswerTunnel(connection, session, kind == 12);
        break;
    case 13:
        SendAnswer(connection, kEventAnswer, "appinstall", kResultOk, "");
        break;
    case 14: {
        const std::string resid = hxwire::JsonStringOr(content, "resid");
        const ScenarioResource *found = nullptr;
        for (const ScenarioResource &resource : scenario_.resources) {
            found = resource.resid == resid ? &resource : found;
        }
        if (found == nullptr || (!found->issso && found->ssourl.empty())) {
            SendAnswer(connection, kEventAnswer, "ssoV2", kResultRefused, "该资源不支持单点登录");
            break;
        }
        std::string link = found->ssourl.empty() ? found->link : found->ssourl;
        link += (link.find('?') == std::string::npos ? "?" : "&") + std::string("ticket=") +
                RandomHex(8);
        SendAnswer(connection, kEventAnswer, "ssoV2", kResultOk, "", ObjectText({{"link", link}}));
        break;
    }
    case 15:
        AnswerChallengeCode(connection, session, text);
        break;
    case 18:
        Write("location of " + user->user + ": " + text);
        break;
    case 19:
    case 22:
    case 23:
    case 24:
    case 25:
        HandleSessionlessRequest(connection, kind, content);
        break;
    default:
        SendAnswer(connection, kEventRequestFailed, "request", kResultBadRequest, "未知的请求类型");
        break;
    }
}

void Controller::Tick(Clock::time_point now)
{
    std::vector<std::string> expired;
    for (auto &entry : sessions_) {
        Session &session = entry.second;
        if (session.stage == Stage::kLoggedIn && session.connection == 0 &&
            now - session.lost_since >=
                std::chrono::seconds(scenario_.controller.session_resume_seconds)) {
            expired.push_back(entry.first);
        }
        if (session.stage == Stage::kQrCode && !session.qr_token.empty() &&
            now >= session.qr_expires) {
            session.qr_token.clear();
            Push(session, kEventAnswer,
                 Envelope("authorityresultV2", kResultOk, "", "二维码已过期", "{\"state\":3}"));
        }
    }
    for (const std::string &id : expired) {
        Write("lost session " + id.substr(0, 8) + " expired");
        EndSession(id, false);
    }
}

Controller::Clock::time_point Controller::NextDeadline() const
{
    auto next = Clock::time_point::max();
    for (const auto &entry : sessions_) {
        const Session &session = entry.second;
        if (session.stage == Stage::kLoggedIn && session.connection == 0) {
            next = std::min(next,
                            session.lost_since +
                                std::chrono::seconds(scenario_.controller.session_resume_seconds));
        }
        if (session.stage == Stage::kQrCode && !session.qr_token.empty()) {
            next = std::min(next, session.qr_expires);
        }
    }
    return next;
}

std::vector<Controller::Session *> Controller::Targets(const cJSON *command)
{
    std::string user;
    const bool one_user = hxwire::JsonString(command, "user", &user);
    std::vector<Session *> targets;
    for (auto &entry : sessions_) {
        Session &session = entry.second;
        if (session.stage == Stage::kLoggedIn && session.connection != 0 &&
            (!one_user || session.user == user)) {
            targets.push_back(&session);
        }
    }
    return targets;
}

std::string Controller::Control(const std::string &line)
{
    JsonPtr command = hxwire::ParseJson(line);
    if (!command || !cJSON_IsObject(command.get())) {
        return "{\"ok\":false,\"error\":\"a command is one JSON object\"}";
    }
    return ControlCommand(command.get());
}

std::string Controller::ControlCommand(const cJSON *command)
{
    const std::string name = hxwire::JsonStringOr(command, "cmd");
    JsonPtr answer(cJSON_CreateObject());
    cJSON_AddBoolToObject(answer.get(), "ok", true);
    auto fail = [](const std::string &error) {
        JsonPtr failure(cJSON_CreateObject());
        cJSON_AddBoolToObject(failure.get(), "ok", false);
        cJSON_AddStringToObject(failure.get(), "error", error.c_str());
        return hxwire::PrintJson(failure.get());
    };
    // Sessions waiting for a QR scan, all or the one with the given token.
    auto qr_sessions = [&]() {
        std::string token;
        const bool one = hxwire::JsonString(command, "token", &token);
        std::vector<Session *> found;
        for (auto &entry : sessions_) {
            Session &session = entry.second;
            if (session.stage == Stage::kQrCode && session.connection != 0 &&
                !session.qr_token.empty() && (!one || session.qr_token == token)) {
                found.push_back(&session);
            }
        }
        return found;
    };

    using RunTimeCommand = std::string (Controller::*)(const cJSON *, cJSON *);
    static const std::map<std::string, RunTimeCommand> kRunTimeCommands = {
        {"resources", &Controller::ReplaceResources},
        {"groups", &Controller::ReplaceGroups},
        {"visible_resources", &Controller::ReplaceVisibleResources},
        {"applications", &Controller::ListApplications},
        {"decide", &Controller::DecideApplication},
        {"fail_answer", &Controller::FailAnswer},
    };
    const auto runTime = kRunTimeCommands.find(name);
    if (runTime != kRunTimeCommands.end()) {
        const std::string error = (this->*runTime->second)(command, answer.get());
        return error.empty() ? hxwire::PrintJson(answer.get()) : fail(error);
    }

    if (name == "status") {
        cJSON *list = cJSON_AddArrayToObject(answer.get(), "sessions");
        for (const auto &entry : sessions_) {
            const Session &session = entry.second;
            cJSON *item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "session", session.id.substr(0, 8).c_str());
            cJSON_AddStringToObject(item, "user", session.user.c_str());
            cJSON_AddStringToObject(item, "stage", StageName(static_cast<int>(session.stage)));
            cJSON_AddBoolToObject(item, "connected", session.connection != 0);
            cJSON_AddBoolToObject(item, "tunnel", session.tunnel_on);
            cJSON_AddStringToObject(item, "qrcode", session.qr_token.c_str());
            cJSON_AddItemToArray(list, item);
        }
    } else if (name == "push") {
        int event = 0;
        std::string text;
        if (!hxwire::JsonInt(command, "event", &event) ||
            !hxwire::JsonString(command, "text", &text)) {
            return fail("push needs \"event\" (number) and \"text\" (string)");
        }
        const auto targets = Targets(command);
        for (Session *session : targets) {
            Push(*session, event, text);
        }
        cJSON_AddNumberToObject(answer.get(), "sessions", static_cast<double>(targets.size()));
    } else if (name == "notice") {
        std::string notice;
        if (!hxwire::JsonString(command, "command", &notice) || notice.empty()) {
            return fail("notice needs \"command\"");
        }
        const cJSON *content = cJSON_GetObjectItemCaseSensitive(command, "content");
        const std::string text = Envelope(notice, hxwire::JsonIntOr(command, "result", kResultOk),
                                          hxwire::JsonStringOr(command, "nextcmd"),
                                          hxwire::JsonStringOr(command, "comment"),
                                          content != nullptr ? hxwire::PrintJson(content) : "");
        const bool end = hxwire::JsonBoolOr(command, "end_session", notice == "offline_notify");
        const std::string action = hxwire::JsonStringOr(content, "action");
        const bool challenge =
            action == "challengeV2" || action == "otp" || action == "sms" || action == "email";
        const auto targets = Targets(command);
        std::vector<std::string> ended;
        for (Session *session : targets) {
            Push(*session, kEventAnswer, text);
            if (challenge) {
                session->challenge = action; // the next code answers this challenge
            }
            if (end) {
                ended.push_back(session->id);
            }
        }
        for (const std::string &id : ended) {
            EndSession(id, true);
        }
        cJSON_AddNumberToObject(answer.get(), "sessions", static_cast<double>(targets.size()));
    } else if (name == "gateway") {
        int index = -1;
        bool up = false;
        if (!hxwire::JsonInt(command, "index", &index) || !hxwire::JsonBool(command, "up", &up) ||
            index < 0 || static_cast<size_t>(index) >= scenario_.gateways.size()) {
            return fail("gateway needs \"index\" of a listed gateway and \"up\" (true or false)");
        }
        scenario_.gateways[static_cast<size_t>(index)].up = up;
        for (Session *session : Targets(command)) {
            if (session->tunnel_on) {
                Push(*session, up ? kEventGatewayUp : kEventGatewayDown, std::to_string(index));
            }
        }
    } else if (name == "gateways") {
        // A new gateway list: sent as "network" to the sessions, and those
        // with the tunnel on learn each gateway's state at once.
        const cJSON *list = cJSON_GetObjectItemCaseSensitive(command, "gateways");
        std::vector<ScenarioGateway> gateways;
        std::string error;
        if (!cJSON_IsArray(list) || !ReadGateways(list, "gateways", &gateways, &error)) {
            return fail("gateways needs \"gateways\", an array of gateways" +
                        (error.empty() ? std::string() : ": " + error));
        }
        scenario_.gateways = std::move(gateways);
        const std::string network = Envelope("network", kResultOk, "", "", NetworkContent());
        const auto targets = Targets(command);
        for (Session *session : targets) {
            Push(*session, kEventAnswer, network);
            for (size_t index = 0; session->tunnel_on && index < scenario_.gateways.size();
                 ++index) {
                Push(*session, scenario_.gateways[index].up ? kEventGatewayUp : kEventGatewayDown,
                     std::to_string(index));
            }
        }
        cJSON_AddNumberToObject(answer.get(), "sessions", static_cast<double>(targets.size()));
    } else if (name == "drop") {
        const bool resume = hxwire::JsonBoolOr(command, "resume", true);
        const auto targets = Targets(command);
        std::vector<std::string> forgotten;
        for (Session *session : targets) {
            const uint64_t connection = session->connection;
            if (!resume) {
                forgotten.push_back(session->id);
            }
            connections_[connection].session = resume ? session->id : std::string();
            outbox_->Close(connection);
        }
        for (const std::string &id : forgotten) {
            EndSession(id, false);
        }
        cJSON_AddNumberToObject(answer.get(), "sessions", static_cast<double>(targets.size()));
    } else if (name == "qr_scan" || name == "qr_expire") {
        const bool scan = name == "qr_scan";
        const auto found = qr_sessions();
        for (Session *session : found) {
            Push(*session, kEventAnswer,
                 Envelope("authorityresultV2", kResultOk, "", scan ? "已扫码" : "二维码已过期",
                          "{\"state\":" + std::to_string(scan ? kQrStateScanned : kQrStateExpired) +
                              "}"));
            if (!scan) {
                session->qr_token.clear();
            }
        }
        cJSON_AddNumberToObject(answer.get(), "sessions", static_cast<double>(found.size()));
    } else if (name == "qr_confirm") {
        const ScenarioUser *user = FindUser(hxwire::JsonStringOr(command, "user"));
        if (user == nullptr) {
            return fail("qr_confirm needs the \"user\" who scanned");
        }
        const auto found = qr_sessions();
        for (Session *session : found) {
            session->user = user->user;
            session->qr_token.clear();
            JsonPtr content(cJSON_CreateObject());
            cJSON_AddNumberToObject(content.get(), "state", kQrStateConfirmed);
            cJSON_AddStringToObject(content.get(), "userid", user->userid.c_str());
            cJSON_AddStringToObject(content.get(), "username", user->user.c_str());
            cJSON_AddStringToObject(content.get(), "refreshkey", "");
            Push(*session, kEventAnswer,
                 Envelope("authorityresultV2", kResultOk, "", "已确认",
                          hxwire::PrintJson(content.get())));
            Write("QR code confirmed by " + user->user);
            AfterSecondFactor(session->connection, *session);
        }
        cJSON_AddNumberToObject(answer.get(), "sessions", static_cast<double>(found.size()));
    } else if (name == "otp") {
        const ScenarioUser *user = FindUser(hxwire::JsonStringOr(command, "user"));
        if (user == nullptr || user->otp_key.empty()) {
            return fail("otp needs a \"user\" with a one-time-password secret");
        }
        cJSON_AddStringToObject(answer.get(), "code", Totp(user->otp_key, Now()).c_str());
    } else if (name == "captcha") {
        std::string user;
        bool required = false;
        if (!hxwire::JsonString(command, "user", &user) || user.empty() ||
            !hxwire::JsonBool(command, "required", &required)) {
            return fail("captcha needs \"user\" and \"required\" (true or false)");
        }
        if (required) {
            failures_[user] =
                std::max(failures_[user], scenario_.controller.captcha_after_failures);
        } else {
            failures_.erase(user);
            captchas_.erase(user);
        }
    } else if (name == "reset_failures") {
        failures_.clear();
        captchas_.clear();
    } else if (name == "unanswered") {
        int kind = -1;
        bool on = false;
        if (!hxwire::JsonInt(command, "kind", &kind) || !IsSessionlessKind(kind) ||
            !hxwire::JsonBool(command, "on", &on)) {
            return fail("unanswered needs \"kind\" of a request without a session and \"on\"");
        }
        if (on) {
            unanswered_kinds_.insert(kind);
        } else {
            unanswered_kinds_.erase(kind);
        }
    } else if (name == "tunnel_fail") {
        bool fails = false;
        if (!hxwire::JsonBool(command, "fail", &fails)) {
            return fail("tunnel_fail needs \"fail\" (true or false)");
        }
        scenario_.controller.tunnel_start_fails = fails;
    } else {
        return fail("unknown command \"" + name + "\"");
    }
    return hxwire::PrintJson(answer.get());
}

std::string Controller::ReplaceResources(const cJSON *command, cJSON *answer)
{
    std::string error;
    JsonPtr list = ListArgument(command, "resources", &error);
    std::vector<ScenarioResource> resources;
    if (!list || !LoadResources(list.get(), &resources, &error)) {
        return "resources " + error;
    }
    scenario_.resources = std::move(resources);
    scenario_.resapplyauth = hxwire::JsonBoolOr(command, "resapplyauth", scenario_.resapplyauth);
    Write("resources replaced: " + std::to_string(scenario_.resources.size()));
    // Each user sees the list with the common flags of their own.
    const auto targets = Targets(command);
    for (Session *session : targets) {
        if (const ScenarioUser *user = FindUser(session->user)) {
            Push(*session, kEventAnswer,
                 Envelope("resource", kResultOk, "", "", ResourceContent(*user)));
        }
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string Controller::ReplaceGroups(const cJSON *command, cJSON *answer)
{
    std::string error;
    JsonPtr list = ListArgument(command, "groups", &error);
    if (!list) {
        return "groups " + error;
    }
    const cJSON *group = nullptr;
    cJSON_ArrayForEach(group, list.get())
    {
        if (!cJSON_IsString(cJSON_GetObjectItemCaseSensitive(group, "groupid"))) {
            return "groups: every group needs \"groupid\" (a string)";
        }
    }
    JsonPtr content(cJSON_CreateObject());
    cJSON_AddItemToObject(content.get(), "resgroups", list.release());
    const std::string text = hxwire::PrintJson(content.get());
    // Later logins get the new groups with the other pushes.
    auto pushed = std::find_if(scenario_.pushes.begin(), scenario_.pushes.end(),
                               [](const auto &push) { return push.first == "resgroup"; });
    if (pushed != scenario_.pushes.end()) {
        pushed->second = text;
    } else {
        scenario_.pushes.emplace_back("resgroup", text);
    }
    const auto targets = Targets(command);
    for (Session *session : targets) {
        Push(*session, kEventAnswer, Envelope("resgroup", kResultOk, "", "", text));
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string Controller::ReplaceVisibleResources(const cJSON *command, cJSON *answer)
{
    std::string error;
    JsonPtr list = ListArgument(command, "resources", &error);
    std::vector<VisibleResource> resources;
    if (!list || !LoadVisibleResources(list.get(), &resources, &error)) {
        return "visible_resources " + error;
    }
    scenario_.visible_resources = std::move(resources);
    const auto targets = Targets(command);
    for (Session *session : targets) {
        Push(*session, kEventAnswer, Envelope("visibleres", kResultOk, "", "", VisibleContent()));
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string Controller::ListApplications(const cJSON *, cJSON *answer)
{
    cJSON *list = cJSON_AddArrayToObject(answer, "applications");
    for (const VisibleResource &resource : scenario_.visible_resources) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "resid", resource.resid.c_str());
        cJSON_AddStringToObject(item, "status", resource.status.c_str());
        cJSON_AddItemToArray(list, item);
    }
    return std::string();
}

std::string Controller::DecideApplication(const cJSON *command, cJSON *)
{
    std::string resid;
    bool approve = false;
    if (!hxwire::JsonString(command, "resid", &resid) ||
        !hxwire::JsonBool(command, "approve", &approve)) {
        return "decide needs \"resid\" and \"approve\" (true or false)";
    }
    auto waiting =
        std::find_if(scenario_.visible_resources.begin(), scenario_.visible_resources.end(),
                     [&](const VisibleResource &resource) { return resource.resid == resid; });
    if (waiting == scenario_.visible_resources.end() || waiting->status != "1") {
        return "no application for \"" + resid + "\" is waiting for approval";
    }
    if (approve) {
        // The resource is granted: it leaves the list to apply from.
        ScenarioResource granted;
        granted.resid = waiting->resid;
        granted.name = waiting->name;
        granted.groupid = waiting->groupid;
        granted.mark = waiting->mark;
        granted.icon = waiting->icon;
        granted.link = waiting->link;
        scenario_.resources.push_back(granted);
        scenario_.visible_resources.erase(waiting);
    } else {
        waiting->status = "2";
        waiting->msg = hxwire::JsonStringOr(command, "msg", "申请被拒绝");
    }
    Write("application for " + resid + (approve ? " approved" : " refused"));
    return std::string();
}

std::string Controller::FailAnswer(const cJSON *command, cJSON *)
{
    const std::string name = hxwire::JsonStringOr(command, "command");
    if (name != "addcomresV2" && name != "delcomresV2" && name != "applyres") {
        return "fail_answer needs \"command\": addcomresV2, delcomresV2 or applyres";
    }
    FailedAnswer failure;
    failure.result = hxwire::JsonIntOr(command, "result", kResultRefused);
    failure.comment = hxwire::JsonStringOr(command, "comment", "操作失败");
    failure.times = hxwire::JsonIntOr(command, "times", 1);
    if (failure.result == kResultOk || failure.result == kResultAccepted || failure.times < 0) {
        return "fail_answer needs a failing \"result\" and \"times\" of 0 or more";
    }
    if (failure.times == 0) {
        failed_answers_.erase(name);
    } else {
        failed_answers_[name] = failure;
    }
    return std::string();
}

bool Controller::TakeFailedAnswer(const std::string &command, int *result, std::string *comment)
{
    auto found = failed_answers_.find(command);
    if (found == failed_answers_.end() || found->second.times <= 0) {
        return false;
    }
    *result = found->second.result;
    *comment = found->second.comment;
    if (--found->second.times == 0) {
        failed_answers_.erase(found);
    }
    Write(command + " answered with failure " + std::to_string(*result));
    return true;
}

} // namespace controller_sim
