/*
 * Builds and sends single-packet knocks to the controller. A plan is made first: PlanFor builds a
 * user or installation plan, and PlanResume builds a plan for a session. Each goes through
 * LoadTrust, which reads the installed secret and the controller's public key. Knock then seals
 * datagrams on a connected UDP socket, and AwaitAnswer waits for a matching answer or for the
 * cancel descriptor. Every nonce sent is kept with its answer key, so an answer to an earlier
 * knock still counts during a later wait.
 */
#include "knocker.h"

#include "knock_keys.h"
#include "sdk_codes.h"
#include "tls_channel.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>

namespace platformsdk {
namespace {

// Reads the whole file. The result reflects the input stream's state, so a file that could not be
// opened gives false.
bool ReadWholeFile(const std::string &path, std::string *text)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    *text = content.str();
    return static_cast<bool>(in);
}

// The first line, without trailing blanks; false when there is none.
bool ReadSecretFile(const std::string &path, std::string *secret)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return false;
    }
    // Trailing CR, space and tab are removed, so a file saved with CRLF endings gives the same
    // secret. A line made only of blanks gives false.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    *secret = line;
    return !line.empty();
}

} // namespace

// The secret comes from the first readable configured secret file, and the PEM key from the first
// readable key file. The mac1 key mixes both, so no knock can be sealed without the two. Only
// installation plans take their proof key from the secret; user and resume plans set their own
// outside this call.
bool Knocker::LoadTrust(Plan *plan, int *result, std::string *error) const
{
    std::string secret;
    const std::string secret_file = FirstReadable(environment_->knock_secret_files);
    if (secret_file.empty() || !ReadSecretFile(secret_file, &secret)) {
        *result = kResultNoKnockSecret;
        *error = "缺少安装的单包授权密钥";
        return false;
    }
    const std::string key_file = FirstReadable(environment_->knock_key_files);
    std::string pem, reason;
    if (key_file.empty() || !ReadWholeFile(key_file, &pem) ||
        !hxwire::KnockPublicKeyFromPem(pem, &plan->controller, &reason)) {
        *result = kResultNoKnockKey;
        *error = "缺少控制器的单包授权公钥";
        // The log names the file and the parser's reason, which the caller's error text leaves
        // out.
        log_->Write(SdkLog::kError, "controller knock key %s unusable: %s",
                    key_file.empty() ? "(none)" : key_file.c_str(),
                    key_file.empty() ? "missing" : reason.c_str());
        return false;
    }
    plan->mac1_key = hxwire::DeriveMac1Key(plan->controller, secret);
    if (plan->kind == hxwire::KnockKind::kInstallation) {
        plan->proof_key = hxwire::DeriveInstallationKnockKey(secret);
    }
    return true;
}

bool Knocker::PlanFor(const ControllerTarget &target, Plan *plan, int *result,
                      std::string *error) const
{
    Plan planned;
    // Credentials count only when both user and password are non-empty. Otherwise the plan keeps
    // its default installation kind with an empty identity.
    if (!target.user.empty() && !target.password.empty()) {
        // An over-long user name is reported with the same result code as a missing knock secret.
        if (target.user.size() > hxwire::kMaxKnockIdentity) {
            *result = kResultNoKnockSecret;
            *error = "用户名过长";
            return false;
        }
        planned.kind = hxwire::KnockKind::kUser;
        planned.identity = target.user;
    }
    if (!LoadTrust(&planned, result, error)) {
        return false;
    }
    if (planned.kind == hxwire::KnockKind::kUser) {
        planned.proof_key = hxwire::DeriveUserKnockKey(target.user, target.password);
    }
    *plan = std::move(planned);
    return true;
}

// The session id becomes the knock identity and the resume key the proof. Here the proof key is
// set before LoadTrust, which changes it only for installation plans.
bool Knocker::PlanResume(const std::string &session, const hxwire::KnockKey &resume_key, Plan *plan,
                         int *result, std::string *error) const
{
    Plan planned;
    planned.kind = hxwire::KnockKind::kResume;
    planned.identity = session;
    planned.proof_key = resume_key;
    if (!LoadTrust(&planned, result, error)) {
        return false;
    }
    *plan = std::move(planned);
    return true;
}

Knocker::Outcome Knocker::Knock(const std::string &host, int port, const Plan &plan,
                                std::string *error) const
{
    sockaddr_in address{};
    bool numeric = false;
    // The resolver's own error text is kept behind the prefix.
    if (!hxwire::ResolveIpv4(host, static_cast<uint16_t>(port), &address, &numeric, error)) {
        *error = "控制器地址无效: " + *error;
        return Outcome::kFailed;
    }
    // A nonblocking, connected datagram socket: recv only returns datagrams from the controller's
    // address, and ICMP errors for it are reported on the socket.
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid() ||
        connect(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        *error = std::string("knock socket: ") + std::strerror(errno);
        return Outcome::kFailed;
    }
    // A lost datagram, or one a busy controller had to drop, is answered by
    // knocking again with a fresh nonce after a longer wait each time; an
    // answer to any of the knocks counts.
    const int attempts = environment_->settings.knock_attempts;
    // The waits double each attempt and together fill knock_timeout_ms. For example, 3 attempts
    // give shares = 7; with a 7000 ms timeout the waits are 1000, 2000 and 4000 ms.
    const int shares = (1 << attempts) - 1;
    std::vector<Sent> sent;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        hxwire::KnockPacket packet;
        packet.kind = plan.kind;
        // Each attempt carries a fresh timestamp and nonce, so a resent knock is a new packet
        // rather than a replay.
        packet.timestamp = static_cast<int64_t>(time(nullptr));
        packet.nonce = hxwire::RandomKnockNonce();
        packet.identity = plan.identity;
        hxwire::KnockKey answer_key{};
        const std::string datagram =
            hxwire::SealKnock(packet, plan.proof_key, plan.controller, plan.mac1_key, &answer_key);
        if (send(fd.Get(), datagram.data(), datagram.size(), 0) !=
            static_cast<ssize_t>(datagram.size())) {
            *error = std::string("knock send: ") + std::strerror(errno);
            return Outcome::kFailed;
        }
        // Keeping every earlier nonce and key lets a late answer to the first knock still be
        // accepted during the wait after the second.
        sent.emplace_back(packet.nonce, answer_key);
        if (attempt > 0) {
            log_->Write(SdkLog::kInfo, "knock %d to %s", attempt + 1,
                        AddressText(host, port).c_str());
        }
        const auto wait = std::chrono::milliseconds(
            static_cast<long long>(environment_->settings.knock_timeout_ms) * (1 << attempt) /
            shares);
        // Any outcome other than kUnanswered ends the knocking: accepted, cancelled, or failed.
        const Outcome outcome = AwaitAnswer(fd.Get(), sent, Clock::now() + wait, error);
        if (outcome != Outcome::kUnanswered) {
            if (outcome == Outcome::kAccepted) {
                log_->Write(SdkLog::kInfo, "knock accepted by %s", AddressText(host, port).c_str());
            }
            return outcome;
        }
    }
    *error = "控制器无应答";
    return Outcome::kUnanswered;
}

Knocker::Outcome Knocker::AwaitAnswer(int fd, const std::vector<Sent> &sent,
                                      Clock::time_point deadline, std::string *error) const
{
    for (;;) {
        // The time left is recomputed on each pass, so wakeups that bring nothing, and EINTR,
        // never stretch past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Outcome::kUnanswered;
        }
        // The cancel descriptor is only polled, never read, here. Its POLLIN is tested before the
        // socket's, so a cancel wins even when an answer is ready at the same moment.
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = std::string("poll: ") + std::strerror(errno);
            return Outcome::kFailed;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return Outcome::kCancelled;
        }
        if ((fds[0].revents & (POLLIN | POLLERR)) == 0) {
            continue;
        }
        unsigned char answer[512];
        const ssize_t size = recv(fd, answer, sizeof(answer), 0);
        uint16_t open_seconds = 0;
        // A refused port (ICMP) shows as an error here; keep waiting for the
        // deadline so that a controller that is still starting can answer.
        for (const auto &knock : sent) {
            // Each stored nonce and key pair is tried in turn. A failed recv, or an answer that
            // matches none, returns to waiting.
            if (size > 0 && hxwire::CheckKnockAnswer(answer, static_cast<size_t>(size), knock.first,
                                                     knock.second, &open_seconds)) {
                return Outcome::kAccepted;
            }
        }
    }
}

} // namespace platformsdk
