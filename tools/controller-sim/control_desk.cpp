/*
 * Runs the simulator's run-time control commands. Each line is one JSON object, and its "cmd"
 * picks a handler. A handler reads its arguments, changes the shared controller state (scenario,
 * failure counters, session and connection tables) and pushes the news through the messenger to
 * live sessions, ending sessions through the dialogue where asked. Targets chooses the logged-in,
 * connected sessions (optionally one user's), and QrSessions chooses those waiting on a QR code.
 * The reply is {"ok":true,...} with the handler's fields, or {"ok":false,"error":...}.
 */
#include "control_desk.h"

#include "answer_content.h"
#include "answer_text.h"
#include "controller_codes.h"
#include "json_value.h"
#include "totp.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace controller_sim {
namespace {

using hxwire::EventCode;
using hxwire::JsonPtr;

// Lists of run-time control commands read from a file.
constexpr off_t kMaxListFileBytes = 64 * 1024 * 1024;

// Gives the stage's name for the status list; a value outside the known stages shows as "?".
const char *StageName(hxwire::Stage stage)
{
    switch (stage) {
    case hxwire::kStagePreLogin:
        return "pre_login";
    case hxwire::kStageQrCode:
        return "qrcode";
    case hxwire::kStageSecondFactor:
        return "second_factor";
    case hxwire::kStageDeviceBinding:
        return "device_binding";
    case hxwire::kStageLoggedIn:
        return "logged_in";
    }
    return "?";
}

// These are the notice actions that ask the client for a code.
bool IsChallengeAction(const std::string &action)
{
    return action == "challengeV2" || action == "otp" || action == "sms" || action == "email";
}

// Every failed command answers in this shape: {"ok":false,"error":"..."}.
std::string Failure(const std::string &error)
{
    JsonPtr failure(cJSON_CreateObject());
    cJSON_AddBoolToObject(failure.get(), "ok", false);
    cJSON_AddStringToObject(failure.get(), "error", error.c_str());
    return hxwire::PrintJson(failure.get());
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
        // A missing, special or oversized file leaves list empty, and so does text that does not
        // parse. Both cases end in the same error below.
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
    // The list is copied, so the caller owns it and can free it or move it into a new tree (as
    // ReplaceGroups does) without touching the command's tree.
    return JsonPtr(cJSON_Duplicate(list, true));
}

} // namespace

std::string ControlDesk::Handle(const std::string &line)
{
    // Names are looked up by a linear scan and compared exactly, so "Status" is an unknown
    // command.
    static const std::pair<const char *, Command> kCommands[] = {
        {"status", &ControlDesk::Status},
        {"push", &ControlDesk::Push},
        {"notice", &ControlDesk::Notice},
        {"gateway", &ControlDesk::Gateway},
        {"gateways", &ControlDesk::Gateways},
        {"drop", &ControlDesk::Drop},
        {"qr_scan", &ControlDesk::QrScan},
        {"qr_expire", &ControlDesk::QrExpire},
        {"qr_confirm", &ControlDesk::QrConfirm},
        {"otp", &ControlDesk::Otp},
        {"tunnel_fail", &ControlDesk::TunnelFail},
        {"captcha", &ControlDesk::Captcha},
        {"reset_failures", &ControlDesk::ResetFailures},
        {"unanswered", &ControlDesk::Unanswered},
        {"resources", &ControlDesk::ReplaceResources},
        {"groups", &ControlDesk::ReplaceGroups},
        {"visible_resources", &ControlDesk::ReplaceVisibleResources},
        {"applications", &ControlDesk::ListApplications},
        {"decide", &ControlDesk::DecideApplication},
        {"fail_answer", &ControlDesk::FailAnswer},
    };
    JsonPtr command = hxwire::ParseJson(line);
    // Arrays, numbers and broken text are refused before any handler runs.
    if (!command || !cJSON_IsObject(command.get())) {
        return Failure("a command is one JSON object");
    }
    const std::string name = hxwire::JsonStringOr(command.get(), "cmd");
    for (const auto &entry : kCommands) {
        if (name == entry.first) {
            // Every answer starts as {"ok":true}, and the handler adds its own fields to it, such
            // as the count of sessions reached.
            JsonPtr answer(cJSON_CreateObject());
            cJSON_AddBoolToObject(answer.get(), "ok", true);
            const std::string error = (this->*entry.second)(command.get(), answer.get());
            // A non-empty error throws away the fields added so far and answers with the failure
            // instead.
            return error.empty() ? hxwire::PrintJson(answer.get()) : Failure(error);
        }
    }
    return Failure("unknown command \"" + name + "\"");
}

// Only logged-in sessions with a live, non-zero connection qualify. Without "user" every such
// session is a target; with it, only that user's sessions are.
std::vector<Session *> ControlDesk::Targets(const cJSON *command)
{
    std::string user;
    const bool one_user = hxwire::JsonString(command, "user", &user);
    std::vector<Session *> targets;
    for (auto &entry : state_->sessions) {
        Session &session = entry.second;
        if (session.stage == hxwire::kStageLoggedIn && session.connection != 0 &&
            (!one_user || session.user == user)) {
            targets.push_back(&session);
        }
    }
    return targets;
}

// A session qualifies while it is at the QR-code stage, connected and still holding a token;
// "token" narrows this to one session.
std::vector<Session *> ControlDesk::QrSessions(const cJSON *command)
{
    std::string token;
    const bool one = hxwire::JsonString(command, "token", &token);
    std::vector<Session *> found;
    for (auto &entry : state_->sessions) {
        Session &session = entry.second;
        if (session.stage == hxwire::kStageQrCode && session.connection != 0 &&
            !session.qr_token.empty() && (!one || session.qr_token == token)) {
            found.push_back(&session);
        }
    }
    return found;
}

std::string ControlDesk::Status(const cJSON *, cJSON *answer)
{
    cJSON *list = cJSON_AddArrayToObject(answer, "sessions");
    for (const auto &entry : state_->sessions) {
        const Session &session = entry.second;
        cJSON *item = cJSON_CreateObject();
        // Only the first eight characters of the id are shown; substr copes with shorter ids.
        cJSON_AddStringToObject(item, "session", session.id.substr(0, 8).c_str());
        cJSON_AddStringToObject(item, "user", session.user.c_str());
        cJSON_AddStringToObject(item, "stage", StageName(session.stage));
        cJSON_AddBoolToObject(item, "connected", session.connection != 0);
        cJSON_AddBoolToObject(item, "tunnel", session.tunnel_on);
        cJSON_AddStringToObject(item, "qrcode", session.qr_token.c_str());
        cJSON_AddItemToArray(list, item);
    }
    return std::string();
}

std::string ControlDesk::Push(const cJSON *command, cJSON *answer)
{
    int event = 0;
    std::string text;
    // The event number and text go out as they are, with no envelope, straight to each target's
    // connection.
    if (!hxwire::JsonInt(command, "event", &event) || !hxwire::JsonString(command, "text", &text)) {
        return "push needs \"event\" (number) and \"text\" (string)";
    }
    const auto targets = Targets(command);
    for (Session *session : targets) {
        messenger_->RawEvent(session->connection, event, text);
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string ControlDesk::Notice(const cJSON *command, cJSON *answer)
{
    std::string notice;
    if (!hxwire::JsonString(command, "command", &notice) || notice.empty()) {
        return "notice needs \"command\"";
    }
    const cJSON *content = cJSON_GetObjectItemCaseSensitive(command, "content");
    // The result falls back to kResultOk. The content, when given, is printed here and parsed
    // again by Envelope.
    const std::string text =
        Envelope(notice, hxwire::JsonIntOr(command, "result", kResultOk),
                 hxwire::JsonStringOr(command, "nextcmd"), hxwire::JsonStringOr(command, "comment"),
                 content != nullptr ? hxwire::PrintJson(content) : "");
    // An "offline_notify" ends the sessions unless "end_session" says otherwise; any other notice
    // ends them only when asked.
    const bool end = hxwire::JsonBoolOr(command, "end_session", notice == "offline_notify");
    const std::string action = hxwire::JsonStringOr(content, "action");
    const auto targets = Targets(command);
    std::vector<std::string> ended;
    for (Session *session : targets) {
        messenger_->Push(*session, EventCode::kCommandAnswer, text);
        if (IsChallengeAction(action)) {
            session->challenge = action; // the next code answers this challenge
        }
        if (end) {
            ended.push_back(session->id);
        }
    }
    // Sessions are ended only after every push is done, so ending one cannot disturb the target
    // list while it is being walked.
    for (const std::string &id : ended) {
        dialogue_->EndSession(id, true);
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string ControlDesk::Gateway(const cJSON *command, cJSON *)
{
    int index = -1;
    bool up = false;
    auto &gateways = state_->scenario.gateways;
    // The index must name an existing gateway: with three gateways, 0 to 2 are accepted and 3 is
    // refused.
    if (!hxwire::JsonInt(command, "index", &index) || !hxwire::JsonBool(command, "up", &up) ||
        index < 0 || static_cast<size_t>(index) >= gateways.size()) {
        return "gateway needs \"index\" of a listed gateway and \"up\" (true or false)";
    }
    // The scenario changes for everyone; "user" only narrows who is told. Only sessions with the
    // tunnel on get the up or down event, which carries the index as text.
    gateways[static_cast<size_t>(index)].up = up;
    for (Session *session : Targets(command)) {
        if (session->tunnel_on) {
            messenger_->Push(*session, up ? EventCode::kGatewayUp : EventCode::kGatewayDown,
                             std::to_string(index));
        }
    }
    return std::string();
}

std::string ControlDesk::Gateways(const cJSON *command, cJSON *answer)
{
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(command, "gateways");
    std::vector<ScenarioGateway> gateways;
    std::string error;
    // On any read error the scenario keeps its old gateways, because they are replaced only after
    // the whole list has been read.
    if (!cJSON_IsArray(list) || !ReadGateways(list, "gateways", &gateways, &error)) {
        return "gateways needs \"gateways\", an array of gateways" +
               (error.empty() ? std::string() : ": " + error);
    }
    Scenario &scenario = state_->scenario;
    scenario.gateways = std::move(gateways);
    // Sent as "network" to the sessions; those with the tunnel on learn each
    // gateway's state at once.
    const std::string network = Envelope("network", kResultOk, "", "", NetworkContent(scenario));
    const auto targets = Targets(command);
    for (Session *session : targets) {
        messenger_->Push(*session, EventCode::kCommandAnswer, network);
        // After the network answer, each session with the tunnel on gets one up or down event per
        // gateway, numbered from 0.
        for (size_t index = 0; session->tunnel_on && index < scenario.gateways.size(); ++index) {
            messenger_->Push(*session,
                             scenario.gateways[index].up ? EventCode::kGatewayUp
                                                         : EventCode::kGatewayDown,
                             std::to_string(index));
        }
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string ControlDesk::Drop(const cJSON *command, cJSON *answer)
{
    // A drop is resumable unless "resume" is false.
    const bool resume = hxwire::JsonBoolOr(command, "resume", true);
    const auto targets = Targets(command);
    std::vector<std::string> forgotten;
    for (Session *session : targets) {
        const uint64_t connection = session->connection;
        if (!resume) {
            forgotten.push_back(session->id);
        }
        // Before the close, the connection's record keeps the session id when resuming and is
        // emptied otherwise.
        state_->connections[connection].session = resume ? session->id : std::string();
        messenger_->Close(connection);
    }
    // Non-resumable sessions are ended only after all their connections are closed.
    for (const std::string &id : forgotten) {
        dialogue_->EndSession(id, false);
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string ControlDesk::QrScanOrExpire(const cJSON *command, cJSON *answer, bool scan)
{
    const auto found = QrSessions(command);
    // Scan and expiry send the same answer, differing only in the state code and the comment.
    const std::string state = std::to_string(scan ? kQrStateScanned : kQrStateExpired);
    for (Session *session : found) {
        messenger_->Push(*session, EventCode::kCommandAnswer,
                         Envelope("authorityresultV2", kResultOk, "",
                                  scan ? "已扫码" : "二维码已过期", "{\"state\":" + state + "}"));
        // An expired code loses its token, so QrSessions skips the session from then on, and a
        // later scan, expire or confirm cannot reach it.
        if (!scan) {
            session->qr_token.clear();
        }
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(found.size()));
    return std::string();
}

std::string ControlDesk::QrScan(const cJSON *command, cJSON *answer)
{
    return QrScanOrExpire(command, answer, true);
}

std::string ControlDesk::QrExpire(const cJSON *command, cJSON *answer)
{
    return QrScanOrExpire(command, answer, false);
}

std::string ControlDesk::QrConfirm(const cJSON *command, cJSON *answer)
{
    // The scanning user must be in the scenario. "token" may pick one waiting session; otherwise
    // every waiting session is confirmed as this user.
    const ScenarioUser *user = state_->FindUser(hxwire::JsonStringOr(command, "user"));
    if (user == nullptr) {
        return "qr_confirm needs the \"user\" who scanned";
    }
    const auto found = QrSessions(command);
    for (Session *session : found) {
        dialogue_->ConfirmQrCode(*session, *user);
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(found.size()));
    return std::string();
}

std::string ControlDesk::Otp(const cJSON *command, cJSON *answer)
{
    constexpr int kStepSeconds = 30;
    const ScenarioUser *user = state_->FindUser(hxwire::JsonStringOr(command, "user"));
    const int step = hxwire::JsonIntOr(command, "step", 0);
    // Step 1 gives the code for 30 s ahead and step -1 the code from 30 s ago.
    if (user == nullptr || user->otp_key.empty() || step < -1 || step > 1) {
        return "otp needs a \"user\" with a one-time-password secret, and \"step\" -1 to 1";
    }
    // A code serves once; the next step's code, still within the drift the
    // controller allows, lets a test answer twice in one step.
    cJSON_AddStringToObject(answer, "code",
                            Totp(user->otp_key, state_->Now() + step * kStepSeconds).c_str());
    return std::string();
}

std::string ControlDesk::TunnelFail(const cJSON *command, cJSON *)
{
    bool fails = false;
    if (!hxwire::JsonBool(command, "fail", &fails)) {
        return "tunnel_fail needs \"fail\" (true or false)";
    }
    // Only the scenario's flag changes; no session is told.
    state_->scenario.controller.tunnel_start_fails = fails;
    return std::string();
}

std::string ControlDesk::Captcha(const cJSON *command, cJSON *)
{
    std::string user;
    bool required = false;
    if (!hxwire::JsonString(command, "user", &user) || user.empty() ||
        !hxwire::JsonBool(command, "required", &required)) {
        return "captcha needs \"user\" and \"required\" (true or false)";
    }
    if (required) {
        // When required, the user's password failures are raised to the captcha threshold without
        // adding a wait. When not required, those failures and any captcha kept for the user are
        // dropped.
        state_->password_failures.RaiseTo(user, state_->scenario.controller.captcha_after_failures,
                                          Clock::now());
    } else {
        state_->password_failures.Forget(user);
        state_->captchas.erase(user);
    }
    return std::string();
}

std::string ControlDesk::ResetFailures(const cJSON *, cJSON *)
{
    // All three failure counters and every stored captcha are cleared, for all keys.
    state_->password_failures.Clear();
    state_->code_failures.Clear();
    state_->source_failures.Clear();
    state_->captchas.clear();
    return std::string();
}

std::string ControlDesk::Unanswered(const cJSON *command, cJSON *)
{
    int kind = -1;
    bool on = false;
    const hxwire::RequestKindInfo *info =
        hxwire::JsonInt(command, "kind", &kind) ? hxwire::FindRequestKind(kind) : nullptr;
    // Only kinds that are allowed before login may go unanswered; an unknown kind is refused in
    // the same way as one that needs a session.
    if (info == nullptr || !hxwire::AllowedIn(*info, hxwire::kStagePreLogin) ||
        !hxwire::JsonBool(command, "on", &on)) {
        return "unanswered needs \"kind\" of a request without a session and \"on\"";
    }
    if (on) {
        // This is a set, so turning a kind on twice, or off when it is not on, changes nothing.
        state_->unanswered_kinds.insert(kind);
    } else {
        state_->unanswered_kinds.erase(kind);
    }
    return std::string();
}

std::string ControlDesk::ReplaceResources(const cJSON *command, cJSON *answer)
{
    std::string error;
    JsonPtr list = ListArgument(command, "resources", &error);
    std::vector<ScenarioResource> resources;
    // On a bad list the scenario keeps its resources, because LoadResources fills a separate
    // vector first.
    if (!list || !LoadResources(list.get(), &resources, &error)) {
        return "resources " + error;
    }
    Scenario &scenario = state_->scenario;
    scenario.resources = std::move(resources);
    // "resapplyauth" keeps its current value unless the command gives one.
    scenario.resapplyauth = hxwire::JsonBoolOr(command, "resapplyauth", scenario.resapplyauth);
    messenger_->Write("resources replaced: " + std::to_string(scenario.resources.size()));
    // Each user sees the list with the common flags of their own.
    const auto targets = Targets(command);
    for (Session *session : targets) {
        // A session whose user is not in the scenario gets no push, but it is still counted in
        // "sessions".
        if (const ScenarioUser *user = state_->FindUser(session->user)) {
            messenger_->Push(
                *session, EventCode::kCommandAnswer,
                Envelope("resource", kResultOk, "", "", ResourceContent(scenario, *user)));
        }
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string ControlDesk::ReplaceGroups(const cJSON *command, cJSON *answer)
{
    std::string error;
    JsonPtr list = ListArgument(command, "groups", &error);
    if (!list) {
        return "groups " + error;
    }
    const cJSON *group = nullptr;
    // Every item must carry a string "groupid". An item that is not an object has none, and one
    // bad item refuses the whole list.
    cJSON_ArrayForEach(group, list.get())
    {
        if (!cJSON_IsString(cJSON_GetObjectItemCaseSensitive(group, "groupid"))) {
            return "groups: every group needs \"groupid\" (a string)";
        }
    }
    JsonPtr content(cJSON_CreateObject());
    // release hands the list over to content, which frees it along with the rest of the tree.
    cJSON_AddItemToObject(content.get(), "resgroups", list.release());
    const std::string text = hxwire::PrintJson(content.get());
    // Later logins get the new groups with the other pushes.
    auto &pushes = state_->scenario.pushes;
    // An existing "resgroup" push is replaced where it stands among the pushes; otherwise it is
    // added at the end.
    auto pushed = std::find_if(pushes.begin(), pushes.end(),
                               [](const auto &push) { return push.first == "resgroup"; });
    if (pushed != pushes.end()) {
        pushed->second = text;
    } else {
        pushes.emplace_back("resgroup", text);
    }
    const auto targets = Targets(command);
    for (Session *session : targets) {
        messenger_->Push(*session, EventCode::kCommandAnswer,
                         Envelope("resgroup", kResultOk, "", "", text));
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string ControlDesk::ReplaceVisibleResources(const cJSON *command, cJSON *answer)
{
    std::string error;
    JsonPtr list = ListArgument(command, "resources", &error);
    std::vector<VisibleResource> resources;
    // The scenario keeps its old list unless the whole new one loads.
    if (!list || !LoadVisibleResources(list.get(), &resources, &error)) {
        return "visible_resources " + error;
    }
    state_->scenario.visible_resources = std::move(resources);
    const auto targets = Targets(command);
    for (Session *session : targets) {
        // Every target gets the same list; unlike resources, it does not depend on the user.
        messenger_->Push(
            *session, EventCode::kCommandAnswer,
            Envelope("visibleres", kResultOk, "", "", VisibleContent(state_->scenario)));
    }
    cJSON_AddNumberToObject(answer, "sessions", static_cast<double>(targets.size()));
    return std::string();
}

std::string ControlDesk::ListApplications(const cJSON *, cJSON *answer)
{
    cJSON *list = cJSON_AddArrayToObject(answer, "applications");
    // Lists every visible resource with its status, whether it is waiting or not.
    for (const VisibleResource &resource : state_->scenario.visible_resources) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "resid", resource.resid.c_str());
        cJSON_AddStringToObject(item, "status", resource.status.c_str());
        cJSON_AddItemToArray(list, item);
    }
    return std::string();
}

std::string ControlDesk::DecideApplication(const cJSON *command, cJSON *)
{
    std::string resid;
    bool approve = false;
    if (!hxwire::JsonString(command, "resid", &resid) ||
        !hxwire::JsonBool(command, "approve", &approve)) {
        return "decide needs \"resid\" and \"approve\" (true or false)";
    }
    Scenario &scenario = state_->scenario;
    auto waiting =
        std::find_if(scenario.visible_resources.begin(), scenario.visible_resources.end(),
                     [&](const VisibleResource &resource) { return resource.resid == resid; });
    // Only status "1" counts as waiting. An unknown resid is refused here, and so is one refused
    // earlier, which has status "2".
    if (waiting == scenario.visible_resources.end() || waiting->status != "1") {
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
        // The fields are copied before the erase, because the erase invalidates waiting.
        scenario.resources.push_back(granted);
        scenario.visible_resources.erase(waiting);
    } else {
        // A refusal keeps the resource visible, with status "2" and a message taken from "msg" or
        // the default.
        waiting->status = "2";
        waiting->msg = hxwire::JsonStringOr(command, "msg", "申请被拒绝");
    }
    messenger_->Write("application for " + resid + (approve ? " approved" : " refused"));
    return std::string();
}

std::string ControlDesk::FailAnswer(const cJSON *command, cJSON *)
{
    const std::string name = hxwire::JsonStringOr(command, "command");
    // Only these three answers can be made to fail.
    if (name != "addcomresV2" && name != "delcomresV2" && name != "applyres") {
        return "fail_answer needs \"command\": addcomresV2, delcomresV2 or applyres";
    }
    FailedAnswer failure;
    // Without "result", "comment" or "times", the failure uses kResultRefused, a stock comment and
    // one time.
    failure.result = hxwire::JsonIntOr(command, "result", kResultRefused);
    failure.comment = hxwire::JsonStringOr(command, "comment", "操作失败");
    failure.times = hxwire::JsonIntOr(command, "times", 1);
    // A result of kResultOk or kResultAccepted would not fail, so both are refused.
    if (failure.result == kResultOk || failure.result == kResultAccepted || failure.times < 0) {
        return "fail_answer needs a failing \"result\" and \"times\" of 0 or more";
    }
    // Zero times removes the rule for that command; any other count replaces the earlier rule for
    // it.
    if (failure.times == 0) {
        state_->failed_answers.erase(name);
    } else {
        state_->failed_answers[name] = failure;
    }
    return std::string();
}

} // namespace controller_sim
