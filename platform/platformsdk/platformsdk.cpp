// The exported interface: argument checks, the library's one instance, and
// the hand-over to the network thread.
#include "platformsdk.h"

#include "device_identity.h"
#include "event_dispatcher.h"
#include "platform_client.h"
#include "sdk_codes.h"
#include "sdk_log.h"
#include "sdk_settings.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace platformsdk;

// Files of the library inside the data folder.
constexpr char kOwnFolder[] = "/platform";
constexpr char kSettingsFile[] = "/platformsdk.conf";
constexpr char kDeviceIdFile[] = "/device-id";
constexpr char kLogFile[] = "/platformsdk.log";
constexpr char kTrustFile[] = "/controller-ca.pem";
constexpr char kKnockSecretFile[] = "/knock.secret";
constexpr char kKnockKeyFile[] = "/controller-knock.pub";
// Installed beside the program: "<program folder>/../etc/".
constexpr char kInstalledFolder[] = "/../etc";

struct Instance {
    std::unique_ptr<SdkLog> log;
    std::unique_ptr<EventDispatcher> events;
    std::string device_id;
    std::unique_ptr<PlatformClient> client; // last: stopped first, while the others still exist
};

std::mutex g_mutex;
std::shared_ptr<Instance> g_instance;

std::shared_ptr<Instance> Current()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_instance;
}

// The library's folder holds the device identifier, the installation's
// secret and a log naming users: it is made owner-only, and must be a folder
// of this user (not a link).
bool MakeOwnerOnly(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool ours = fstat(fd, &info) == 0 && info.st_uid == geteuid() && fchmod(fd, 0700) == 0;
    close(fd);
    return ours;
}

// Applies the settings of one file on top of those already read; a file that
// is missing changes nothing, a file with a mistake is ignored as a whole.
void LoadSettings(const std::string &path, SdkSettings *settings, SdkLog *log)
{
    std::ifstream in(path);
    if (!in) {
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!ParseSdkSettings(text.str(), settings, &error)) {
        log->Write(SdkLog::kError, "%s ignored: %s", path.c_str(), error.c_str());
    }
}

} // namespace

int QRVSDPInit(const char *data_path, int log_level)
{
    if (data_path == nullptr || *data_path == '\0') {
        return kReturnInvalidArgument;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_instance) {
        return kReturnAlreadyInitialised;
    }
    const std::string own = std::string(data_path) + kOwnFolder;
    if (!HXPathUtil::mkdirs(own) || !MakeOwnerOnly(own)) {
        return kReturnStorageFailed;
    }
    auto instance = std::make_shared<Instance>();
    const int level =
        log_level >= SdkLog::kDebug && log_level <= SdkLog::kFatal ? log_level : SdkLog::kInfo;
    instance->log = std::make_unique<SdkLog>(own + kLogFile, level);
    std::string error;
    if (!LoadOrCreateDeviceId(own + kDeviceIdFile, &instance->device_id, &error)) {
        instance->log->Write(SdkLog::kError, "device identifier: %s", error.c_str());
        return kReturnStorageFailed;
    }
    ClientEnvironment environment;
    const std::string installed = HXPathUtil::GetAppModulePath() + kInstalledFolder;
    environment.trust_files = {own + kTrustFile, installed + kTrustFile};
    environment.knock_secret_files = {own + kKnockSecretFile, installed + kKnockSecretFile};
    environment.knock_key_files = {own + kKnockKeyFile, installed + kKnockKeyFile};
    environment.device_id = instance->device_id;
    // The installation's settings (the tunnel launcher's socket, say), then
    // the user's own on top of them.
    LoadSettings(installed + kSettingsFile, &environment.settings, instance->log.get());
    LoadSettings(own + kSettingsFile, &environment.settings, instance->log.get());
    instance->events = std::make_unique<EventDispatcher>();
    instance->client =
        std::make_unique<PlatformClient>(environment, instance->log.get(), instance->events.get());
    instance->log->Write(SdkLog::kInfo, "platform library started, data folder %s", data_path);
    g_instance = std::move(instance);
    return kReturnOk;
}

int QRVSDPSetEventCallBack(QRVSDPEventCallBack callback, void *user)
{
    const auto instance = Current();
    if (!instance) {
        return kReturnNotInitialised;
    }
    instance->events->SetCallback(callback, user);
    return kReturnOk;
}

int QRVSDPKnock(const char *login_param)
{
    const auto instance = Current();
    if (!instance) {
        return kReturnNotInitialised;
    }
    return login_param == nullptr ? kReturnInvalidArgument : instance->client->Knock(login_param);
}

int QRVSDPLogin(int login_type, const char *login_param)
{
    const auto instance = Current();
    if (!instance) {
        return kReturnNotInitialised;
    }
    return login_param == nullptr ? kReturnInvalidArgument
                                  : instance->client->Login(login_type, login_param);
}

int QRVSDPLogout(void)
{
    const auto instance = Current();
    return instance ? instance->client->Logout() : kReturnNotInitialised;
}

int QRVSDPSendRequest(int kind, const char *text)
{
    const auto instance = Current();
    return instance ? instance->client->SendRequest(kind, text) : kReturnNotInitialised;
}

int QRVSDPDeviceId(char *buffer, int size)
{
    const auto instance = Current();
    if (!instance) {
        return kReturnNotInitialised;
    }
    const std::string &id = instance->device_id;
    if (buffer == nullptr || size <= 0 || static_cast<size_t>(size) < id.size() + 1) {
        return kReturnInvalidArgument;
    }
    std::memcpy(buffer, id.c_str(), id.size() + 1);
    return kReturnOk;
}

int QRVSDPFini(void)
{
    std::shared_ptr<Instance> instance;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        instance.swap(g_instance);
    }
    if (!instance) {
        return kReturnNotInitialised;
    }
    // No callback runs after this point (unless Fini is called from one).
    instance->events->Stop();
    instance->log->Write(SdkLog::kInfo, "platform library stopped");
    return kReturnOk;
}
