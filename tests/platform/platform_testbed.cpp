/*
 * Provides the test bed for the platform tests. ControllerFixture prepares TLS keys, installs a
 * client data folder that trusts them, loads a scenario and starts a controller simulator whose
 * log lines it keeps. EventLog queues the events the library delivers, from whatever thread
 * delivers them, and lets a test wait for them in order under a mutex and condition variable.
 * Helpers build the request texts a client would send and read fields out of JSON texts by dotted
 * path.
 */
#include "platform_testbed.h"

#include "json_value.h"
#include "scenario.h"
#include "test_time.h"
#include "tls_folder.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform_test {

// The knock secret here must equal the one that InstallClient receives in the fixture constructor
// and the text that ShortWindowScenario searches for. Users differ in their one-time password
// secrets, challenges, approvers and device binding, so each login test picks the user whose path
// it needs.
std::string TestScenario()
{
    return R"json({
  "controller": {"knock_secret": "test-installation-secret", "captcha_after_failures": 2,
                 "session_resume_seconds": 30, "qrcode_expire_seconds": 60, "reset_password_allowed": true,
                 "thirdauthconfig": [{"type": "wechat", "loginurl": "http://127.0.0.1:1/login"}],
                 "external_codes": {"good-code": "alice"}},
  "users": [
    {"user": "alice", "password": "alice-pw", "userid": "u-alice", "common": ["r-mail"],
     "profile": {"email": "alice@example.com", "passwordstate": 1, "statecomment": "expired"}},
    {"user": "otto", "password": "otto-pw", "userid": "u-otto", "otp_secret": "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"},
    {"user": "ada", "password": "ada-pw", "otp_secret": "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "announce": "access",
     "challenge": "challengeV2", "otp_bound": false, "device_binding": true},
    {"user": "bea", "password": "bea-pw", "device_binding": true},
    {"user": "gina", "password": "gina-pw", "otp_secret": "GEZDGNBV", "challenge": "goldbank",
     "approvers": [{"mainacctid": "mgr-1", "name": "Manager"}]}
  ],
  "devices": [{"user": "alice", "name": "phone", "entityid": "dev-phone", "bind": true, "online": "on", "platform": "ios"}],
  "resources": [
    {"resid": "r-mail", "name": "Mail", "groupid": "g1", "link": "http://127.0.0.1:1/mail"},
    {"resid": "r-oa", "name": "OA", "groupid": "g1", "link": "http://127.0.0.1:1/oa", "ssourl": "http://127.0.0.1:1/sso", "issso": true}
  ],
  "resapplyauth": true,
  "visible_resources": [{"resid": "r-crm", "name": "CRM", "status": "0"}, {"resid": "r-hr", "name": "HR", "status": "2"}],
  "gateways": [{"gwhost": "127.0.0.1:1", "gwname": "gw-up", "up": true}, {"gwhost": "127.0.0.1:2", "gwname": "gw-down", "up": false}],
  "pushes": {
    "menu": {"menus": [{"menuid": 1, "menunamezh": "首页", "menuname_en": "Home", "sortname": 1}]},
    "resgroup": {"resgroups": [{"groupid": "g1", "groupname": "Office"}]},
    "watermark": {"switch": true, "color": "rgba(255, 0, 0, 0.5)", "size": 12}
  }
})json";
}

// Inserts the members right after the opening brace of "controller" and follows them with ", " so
// the existing members still parse. For example, "\"reset_password_allowed\": false" gives
// {"controller": {"reset_password_allowed": false, "knock_secret": ... .
std::string TestScenarioWith(const std::string &controller_members)
{
    std::string scenario = TestScenario();
    const std::string opening = "\"controller\": {";
    scenario.insert(scenario.find(opening) + opening.size(), controller_members + ", ");
    return scenario;
}

ControllerFixture::ControllerFixture(const std::string &scenario_text,
                                     const FixtureOptions &fixture)
{
    const std::string &listen = fixture.listen;
    const std::string &certificate_address = fixture.certificate_address;
    // The client's own subfolder of the data folder, where platformsdk.conf is written at the end.
    const std::string own = DataFolder() + "/platform";
    std::string error;
    bool made = false;
    controller_sim::ControllerKeys keys;
    // With no certificate_address set, the certificate names the listen address. Setting a
    // different one makes the certificate name an address the client does not connect to. A
    // failure in either step throws with the error text, so no fixture exists afterwards.
    if (!controller_sim::PrepareTlsFolder(
            TlsFolder(), certificate_address.empty() ? listen : certificate_address, &keys, &made,
            &error) ||
        !controller_sim::InstallClient(keys, "test-installation-secret", DataFolder(), &error)) {
        throw std::runtime_error(error);
    }
    controller_sim::Scenario scenario;
    if (!controller_sim::LoadScenario(scenario_text, Folder(), &scenario, &error)) {
        throw std::runtime_error("test scenario: " + error);
    }
    // The log callback appends under log_mutex_, the same lock LogLines copies under, so appending
    // and reading never overlap.
    server_ = std::make_unique<controller_sim::ControllerServer>(
        std::move(scenario), [this](const std::string &line) {
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_.push_back(line);
        });
    controller_sim::ServerOptions options;
    options.listen = listen;
    // Port 0 lets the system choose a free port. Port() reports the one chosen, and the
    // configuration file below depends on it.
    options.port = 0;
    options.keys = keys;
    options.replay_capacity = fixture.replay_capacity;
    // The control socket path is passed only when the options ask for it.
    if (fixture.control_socket) {
        options.control_path = ControlPath();
    }
    if (!server_->Start(options, &error)) {
        throw std::runtime_error("simulator: " + error);
    }
    // Short timings keep the tests fast; requests whose text names no port
    // go to the simulator's.
    const auto ms = [](int limit) {
        return std::to_string(hx_test::Scaled(std::chrono::milliseconds(limit)).count());
    };
    WriteFile(own + "/platformsdk.conf",
              "knock_timeout_ms = " + ms(500) + "\nconnect_timeout_ms = " + ms(1500) +
                  "\nrequest_timeout_ms = " + ms(3000) +
                  "\nreconnect_interval_ms = 50\nreconnect_attempts = 3\nkeepalive_interval_ms = " +
                  ms(5000) + "\ndefault_port = " + std::to_string(server_->Port()) + "\n");
}

ControllerFixture::~ControllerFixture()
{
    // server_ is always set here: every failure in the constructor throws before the constructor
    // completes, so the destructor never runs for a fixture without a server.
    server_->Stop();
}

std::vector<std::string> ControllerFixture::LogLines()
{
    std::lock_guard<std::mutex> lock(log_mutex_);
    // Returns a copy, so callers can iterate over it without holding the lock.
    return log_;
}

// Builds the "loginparam" object that the library's login and knock calls take. The version and OS
// are fixed, and the backup address, mode, code, location and agent members are always present
// with empty values.
std::string LoginText(int port, const std::string &user, const std::string &password,
                      const std::string &captcha, const std::string &ip)
{
    hxwire::JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "loginparam");
    cJSON *content = cJSON_AddObjectToObject(root.get(), "content");
    cJSON_AddStringToObject(content, "ip", ip.c_str());
    cJSON_AddStringToObject(content, "backupip", "");
    cJSON_AddNumberToObject(content, "port", port);
    cJSON_AddStringToObject(content, "mode", "");
    cJSON_AddStringToObject(content, "code", "");
    cJSON_AddStringToObject(content, "user", user.c_str());
    cJSON_AddStringToObject(content, "password", password.c_str());
    cJSON_AddStringToObject(content, "version", "3.8.1.0219");
    cJSON_AddStringToObject(content, "osversion", "linux");
    cJSON_AddStringToObject(content, "captcha", captcha.c_str());
    cJSON_AddStringToObject(cJSON_AddObjectToObject(content, "location"), "ipaddr", "");
    cJSON *agent = cJSON_AddObjectToObject(content, "agent");
    cJSON_AddStringToObject(agent, "ip", "");
    cJSON_AddNumberToObject(agent, "port", 0);
    cJSON_AddStringToObject(agent, "user", "");
    cJSON_AddStringToObject(agent, "password", "");
    return hxwire::PrintJson(root.get());
}

std::string ExternalLoginText(int port, const std::string &mode, const std::string &code)
{
    // Reuses LoginText with an empty user and password, then replaces its empty "mode" and "code"
    // strings.
    hxwire::JsonPtr root = hxwire::ParseJson(LoginText(port, "", ""));
    cJSON *content = cJSON_GetObjectItem(root.get(), "content");
    cJSON_ReplaceItemInObject(content, "mode", cJSON_CreateString(mode.c_str()));
    cJSON_ReplaceItemInObject(content, "code", cJSON_CreateString(code.c_str()));
    return hxwire::PrintJson(root.get());
}

std::string RequestText(const std::string &command, const std::string &content_json)
{
    // Plain concatenation: the command is not escaped, and content_json is inserted unchanged, so
    // it must already be JSON text.
    return "{\"command\":\"" + command + "\",\"content\":" + content_json + "}";
}

int EventLog::Callback(int code, const char *text, void *user)
{
    // user must be the EventLog that was registered with the callback. A null text is stored as an
    // empty string. The notify happens after the lock is released, and the function always returns
    // 0.
    auto *log = static_cast<EventLog *>(user);
    {
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->events_.push_back(
            Event{code, text != nullptr ? text : "", std::this_thread::get_id()});
    }
    log->arrived_.notify_all();
    return 0;
}

// Checks the events from taken_ onward each time the condition wakes. On a match, taken_ moves
// past the match, so earlier events that did not match are skipped by every later call. This lets
// a chain of Next calls prove the order in which events arrived.
EventLog::Event EventLog::Next(const std::function<bool(const Event &)> &match,
                               std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returned as is on a timeout, with code -1 and empty text, after the test has been marked
    // failed, so the checks that follow fail too.
    Event found{-1, std::string(), std::thread::id()};
    const bool arrived = arrived_.wait_for(lock, hx_test::Scaled(timeout), [&] {
        for (size_t i = taken_; i < events_.size(); ++i) {
            if (match(events_[i])) {
                found = events_[i];
                taken_ = i + 1;
                return true;
            }
        }
        return false;
    });
    if (!arrived) {
        std::string seen;
        // The failure message lists every event, including ones already taken, with each text cut
        // to 160 characters.
        for (const Event &event : events_) {
            seen += "\n  " + std::to_string(event.code) + " " + event.text.substr(0, 160);
        }
        ADD_FAILURE() << "expected event did not arrive; events so far:" << seen;
    }
    return found;
}

EventLog::Event EventLog::NextCode(int code, std::chrono::milliseconds timeout)
{
    return Next([code](const Event &event) { return event.code == code; }, timeout);
}

EventLog::Event EventLog::NextAnswer(const std::string &command, std::chrono::milliseconds timeout)
{
    return Next(
        [&](const Event &event) {
            // Answers arrive as event 11 and carry their "command" at the top level.
            return event.code == 11 && JsonStringAt(event.text, "command") == command;
        },
        timeout);
}

EventLog::Event EventLog::NextStep(int type, std::chrono::milliseconds timeout)
{
    return Next(
        [type](const Event &event) {
            // Login steps arrive as event 0 with the step number in content.type.
            return event.code == 0 && JsonIntAt(event.text, "content.type") == type;
        },
        timeout);
}

bool EventLog::NoneWithin(const std::function<bool(const Event &)> &match,
                          std::chrono::milliseconds time)
{
    // Sleeps for the whole period instead of waiting on arrived_, and the period is not scaled as
    // it is in Next. It only looks at untaken events and does not move taken_.
    std::this_thread::sleep_for(time);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = taken_; i < events_.size(); ++i) {
        if (match(events_[i])) {
            return false;
        }
    }
    return true;
}

std::vector<EventLog::Event> EventLog::All()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

namespace {

// Follows a dotted path ("content.type"); null when any step is missing.
const cJSON *At(const cJSON *root, const std::string &path)
{
    const cJSON *item = root;
    std::stringstream steps(path);
    std::string step;
    // Steps made only of digits index arrays, so "content.resources.0.status" reads element 0 of
    // "resources". An empty path yields no step, so root itself is returned.
    while (item != nullptr && std::getline(steps, step, '.')) {
        const bool index =
            !step.empty() && step.find_first_not_of("0123456789") == std::string::npos;
        item = index ? cJSON_GetArrayItem(item, std::stoi(step))
                     : cJSON_GetObjectItemCaseSensitive(item, step.c_str());
    }
    return item;
}

} // namespace

int JsonIntAt(const std::string &text, const std::string &path)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    const cJSON *item = root ? At(root.get(), path) : nullptr;
    // -999999 stands for text that does not parse, a missing field or a field that is not a
    // number.
    return cJSON_IsNumber(item) ? item->valueint : -999999;
}

std::string JsonStringAt(const std::string &text, const std::string &path)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    const cJSON *item = root ? At(root.get(), path) : nullptr;
    // Gives "<missing>" when the text does not parse or the field is missing or not a string.
    return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

bool JsonBoolAt(const std::string &text, const std::string &path)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    const cJSON *item = root ? At(root.get(), path) : nullptr;
    // False for a missing field as well as for a field that is false.
    return cJSON_IsTrue(item);
}

int JsonArraySizeAt(const std::string &text, const std::string &path)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    // An empty path means the document itself is checked. The result is -1 when the item is not an
    // array, including when the text does not parse.
    const cJSON *item = path.empty() ? root.get() : (root ? At(root.get(), path) : nullptr);
    return cJSON_IsArray(item) ? cJSON_GetArraySize(item) : -1;
}

} // namespace platform_test
