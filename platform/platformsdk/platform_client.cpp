#include "platform_client.h"

#include "json_value.h"
#include "sdk_codes.h"
#include "thread_signals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platformsdk {
namespace {

using hxwire::BlockSigpipe;
using hxwire::Code;
using hxwire::DrainFd;
using hxwire::EventCode;
using hxwire::SignalFd;
using hxwire::WireMessage;
namespace op = hxwire::op;

constexpr int kLoginTypePassword = 0;
constexpr int kLoginTypeQrCode = 2;
constexpr int kLoginTypeExternal = 3;
// A request kind's entry in the protocol table; its number was checked when
// the job was queued.
const hxwire::RequestKindInfo &KindOf(int kind)
{
    return *hxwire::FindRequestKind(kind);
}

bool IsLocationReport(int kind)
{
    return kind == hxwire::Code(hxwire::RequestKind::kLocationReport);
}

bool CarriesText(const hxwire::RequestKindInfo &info)
{
    return info.text == hxwire::RequestText::kPlain || info.text == hxwire::RequestText::kJson;
}

bool ServedBeforeLogin(const hxwire::RequestKindInfo &info)
{
    return hxwire::AllowedIn(info, hxwire::kStagePreLogin);
}

std::string Address(const std::string &host, int port)
{
    return host + ":" + std::to_string(port);
}

bool IsTunnelOff(int kind)
{
    return kind == hxwire::Code(hxwire::RequestKind::kTunnelOff);
}

bool IsGatewayState(int code)
{
    return code == Code(EventCode::kGatewayUp) || code == Code(EventCode::kGatewayDown);
}

} // namespace

PlatformClient::PlatformClient(ClientEnvironment environment, SdkLog *log, EventDispatcher *events)
    : environment_(std::move(environment)), log_(log), events_(events),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      cancel_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)),
      knocker_(&environment_, log_, cancel_fd_.Get()),
      launcher_(environment_.settings.tunnel_launcher, environment_.settings.launcher_timeout_ms)
{
    thread_ = std::thread(&PlatformClient::Run, this);
}

PlatformClient::~PlatformClient()
{
    Job stop;
    stop.type = Job::Type::kStop;
    Enqueue(std::move(stop));
    thread_.join();
}

void PlatformClient::Enqueue(Job job)
{
    const bool cancels = job.type == Job::Type::kLogin || job.type == Job::Type::kLogout ||
                         job.type == Job::Type::kStop;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(std::move(job));
    }
    if (cancels) {
        SignalFd(cancel_fd_.Get());
    }
    SignalFd(wake_fd_.Get());
}

bool PlatformClient::Cancelled() const
{
    pollfd fd{cancel_fd_.Get(), POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

int PlatformClient::Knock(const std::string &login_text)
{
    Job job;
    job.type = Job::Type::kKnock;
    if (!ParseControllerTarget(login_text, &job.target) || job.target.port <= 0) {
        return kReturnInvalidArgument;
    }
    {
        std::lock_guard<std::mutex> lock(ports_mutex_);
        for (const std::string &host : job.target.hosts) {
            known_ports_[host] = job.target.port;
        }
    }
    Enqueue(std::move(job));
    return kReturnOk;
}

int PlatformClient::Login(int login_type, const std::string &login_text)
{
    if (login_type != kLoginTypePassword && login_type != kLoginTypeQrCode &&
        login_type != kLoginTypeExternal) {
        return kReturnInvalidArgument;
    }
    Job job;
    job.type = Job::Type::kLogin;
    job.number = login_type;
    job.text = login_text;
    if (!ParseControllerTarget(login_text, &job.target) || job.target.port <= 0) {
        return kReturnInvalidArgument;
    }
    if (login_type != kLoginTypePassword) {
        // QR code and external logins prove the user later; the knock is the
        // installation's.
        job.target.user.clear();
        job.target.password.clear();
    }
    {
        std::lock_guard<std::mutex> lock(ports_mutex_);
        for (const std::string &host : job.target.hosts) {
            known_ports_[host] = job.target.port;
        }
    }
    public_state_ = State::kLoggingIn;
    Enqueue(std::move(job));
    return kReturnOk;
}

int PlatformClient::Logout()
{
    Job job;
    job.type = Job::Type::kLogout;
    public_state_ = State::kIdle;
    Enqueue(std::move(job));
    return kReturnOk;
}

int PlatformClient::SendRequest(int kind, const char *text)
{
    const hxwire::RequestKindInfo *known = hxwire::FindRequestKind(kind);
    if (known == nullptr || (CarriesText(*known) && (text == nullptr || *text == '\0'))) {
        return kReturnInvalidArgument;
    }
    Job job;
    job.type = Job::Type::kRequest;
    job.number = kind;
    job.has_text = CarriesText(*known) || (text != nullptr && IsLocationReport(kind));
    job.text = job.has_text && text != nullptr ? text : "";
    if (ServedBeforeLogin(*known)) {
        // Where to send it when there is no session by the time it is sent.
        if (!ParseControllerTarget(job.text, &job.target)) {
            return kReturnInvalidArgument;
        }
        std::lock_guard<std::mutex> lock(ports_mutex_);
        if (job.target.port <= 0) {
            const auto found = known_ports_.find(job.target.hosts.front());
            job.target.port =
                found != known_ports_.end() ? found->second : environment_.settings.default_port;
        }
    }
    const State state = public_state_;
    const bool in_session = state == State::kLoggingIn || state == State::kLoggedIn;
    if (!in_session && !ServedBeforeLogin(*known) && !IsLocationReport(kind)) {
        return kReturnNotConnected;
    }
    Enqueue(std::move(job));
    return kReturnOk;
}

void PlatformClient::Run()
{
    BlockSigpipe();
    for (;;) {
        // Absent descriptors are -1, which poll passes over.
        pollfd fds[3] = {{wake_fd_.Get(), POLLIN, 0},
                         {channel_ ? channel_->Fd() : -1, POLLIN, 0},
                         {launcher_.Fd(), POLLIN, 0}};
        const int ready = poll(fds, 3, NextTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            log_->Write(SdkLog::kError, "poll failed: %s", std::strerror(errno));
        }
        if (channel_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ReadChannel();
        }
        // The channel's messages may have ended the session, and the link with it.
        if (fds[2].fd >= 0 && launcher_.Fd() == fds[2].fd &&
            (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ReadLauncher();
        }
        if ((fds[0].revents & POLLIN) != 0) {
            DrainFd(wake_fd_.Get());
            std::deque<Job> jobs;
            {
                std::lock_guard<std::mutex> lock(queue_mutex_);
                jobs.swap(queue_);
            }
            while (!jobs.empty()) {
                Job job = std::move(jobs.front());
                jobs.pop_front();
                if (job.type == Job::Type::kLogin || job.type == Job::Type::kLogout ||
                    job.type == Job::Type::kStop) {
                    DrainFd(cancel_fd_.Get());
                }
                if (job.type == Job::Type::kStop) {
                    if (channel_) {
                        channel_->Close();
                        channel_.reset();
                    }
                    return;
                }
                HandleJob(job);
            }
        }
        RunTimers();
    }
}

void PlatformClient::HandleJob(Job &job)
{
    switch (job.type) {
    case Job::Type::kKnock:
        RunKnock(job);
        break;
    case Job::Type::kLogin:
        RunLogin(job);
        break;
    case Job::Type::kLogout:
        RunLogout();
        break;
    case Job::Type::kRequest:
        RunRequest(job);
        break;
    case Job::Type::kStop:
        break;
    }
}

void PlatformClient::SetState(State state)
{
    state_ = state;
    public_state_ = state;
}

std::unique_ptr<hxwire::TlsChannel> PlatformClient::Connect(const std::string &host, int port,
                                                            const hxwire::Socks5Proxy &proxy,
                                                            int *result, std::string *error)
{
    const std::string trust = FirstReadable(environment_.trust_files);
    if (trust.empty()) {
        *result = kResultNoTrustFile;
        *error = "缺少控制器的信任证书文件";
        return nullptr;
    }
    hxwire::SslCtxPtr context = hxwire::MakeClientTlsContext(trust, error);
    if (!context) {
        *result = kResultNoTrustFile;
        return nullptr;
    }
    auto channel = hxwire::TlsChannel::Connect(
        context.get(), host, static_cast<uint16_t>(port), environment_.settings.connect_timeout_ms,
        cancel_fd_.Get(), hxwire::kMaxControllerFrame, error, proxy);
    if (!channel) {
        *result = kResultConnectFailed;
        log_->Write(SdkLog::kWarn, "connection to %s%s failed: %s", Address(host, port).c_str(),
                    proxy.Enabled() ? (" through " + Address(proxy.host, proxy.port)).c_str() : "",
                    error->c_str());
    }
    return channel;
}

bool PlatformClient::ReadOne(hxwire::TlsChannel *channel, Clock::time_point deadline,
                             WireMessage *message, std::string *error)
{
    std::vector<std::string> payloads;
    for (;;) {
        if (!pending_frames_.empty()) {
            const std::string payload = std::move(pending_frames_.front());
            pending_frames_.pop_front();
            return hxwire::ParseWireMessage(payload, message, error);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            *error = "控制器应答超时";
            return false;
        }
        pollfd fds[2] = {{channel->Fd(), POLLIN, 0}, {cancel_fd_.Get(), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            *error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            *error = "cancelled";
            return false;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        payloads.clear();
        const hxwire::TlsChannel::Io io = channel->Read(&payloads, error);
        // Several frames may arrive in one read; they are taken in order.
        pending_frames_.insert(pending_frames_.end(), payloads.begin(), payloads.end());
        if (!pending_frames_.empty()) {
            continue;
        }
        if (io != hxwire::TlsChannel::Io::kOk) {
            if (io == hxwire::TlsChannel::Io::kClosed) {
                *error = "控制器关闭了连接";
            }
            return false;
        }
    }
}

void PlatformClient::PostStep(int step, int result, const std::string &comment)
{
    hxwire::JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "loginstep");
    cJSON *content = cJSON_AddObjectToObject(root.get(), "content");
    cJSON_AddNumberToObject(content, "type", step);
    cJSON_AddNumberToObject(content, "result", result);
    cJSON_AddStringToObject(content, "comment", comment.c_str());
    log_->Write(result < 0 ? SdkLog::kWarn : SdkLog::kInfo, "login step %d: %d %s", step, result,
                comment.c_str());
    events_->Post(Code(EventCode::kLoginStep), hxwire::PrintJson(root.get()));
}

void PlatformClient::PostHeader(EventCode event, const std::string &command, int result,
                                const std::string &comment)
{
    hxwire::JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", command.c_str());
    cJSON_AddNumberToObject(root.get(), "result", result);
    cJSON_AddStringToObject(root.get(), "nextcmd", "");
    cJSON_AddStringToObject(root.get(), "comment", comment.c_str());
    events_->Post(Code(event), hxwire::PrintJson(root.get()));
}

void PlatformClient::PostRequestFailure(int kind, int result, const std::string &comment)
{
    const hxwire::RequestKindInfo &known = KindOf(kind);
    PostHeader(EventCode::kRequestFailed, known.command, result, comment);
    if (known.answer_event) {
        PostHeader(*known.answer_event, known.command, result, comment);
    }
}

void PlatformClient::RunKnock(const Job &job)
{
    Knocker::Plan plan;
    std::string error;
    int result = kResultKnockUnanswered;
    if (!knocker_.PlanFor(job.target, &plan, &result, &error)) {
        PostHeader(EventCode::kKnockAnswer, "knock", result, error);
        return;
    }
    for (const std::string &host : job.target.hosts) {
        const Knocker::Outcome outcome = knocker_.Knock(host, job.target.port, plan, &error);
        if (outcome == Knocker::Outcome::kAccepted) {
            PostHeader(EventCode::kKnockAnswer, "knock", kResultKnockAccepted,
                       "单包授权成功，动态防火墙已开启");
            return;
        }
        if (outcome == Knocker::Outcome::kCancelled) {
            error = "单包授权已取消";
            break;
        }
        result = outcome == Knocker::Outcome::kUnanswered ? kResultKnockUnanswered
                                                          : kResultConnectFailed;
    }
    PostHeader(EventCode::kKnockAnswer, "knock", result, error);
}

void PlatformClient::EndSession()
{
    if (channel_) {
        channel_->Close();
        channel_.reset();
    }
    pending_frames_.clear();
    session_id_.clear();
    resume_key_.fill(0);
    // The tunnel belongs to the session: closing the link takes it down.
    launcher_.Close();
    tunnel_off_pending_ = false;
    deferred_tunnel_answer_.clear();
    SetState(State::kIdle);
}

void PlatformClient::RunLogin(const Job &job)
{
    if (channel_) {
        // A new login replaces the current session or login without a word:
        // whoever asked for it waits for the new login's steps.
        WireMessage logout;
        logout.op = op::kLogout;
        SendOnChannel(logout);
    }
    EndSession();
    SetState(State::kLoggingIn);

    Knocker::Plan plan;
    std::string error;
    int result = kResultKnockUnanswered;
    if (!knocker_.PlanFor(job.target, &plan, &result, &error)) {
        SetState(State::kIdle);
        PostStep(kStepKnock, result, error);
        return;
    }
    bool knocked = false;
    int step = kStepKnock;
    for (const std::string &host : job.target.hosts) {
        const Knocker::Outcome outcome = knocker_.Knock(host, job.target.port, plan, &error);
        if (outcome == Knocker::Outcome::kCancelled || Cancelled()) {
            return; // the waiting logout or login ends this one
        }
        if (outcome != Knocker::Outcome::kAccepted) {
            continue;
        }
        if (!knocked) {
            knocked = true;
            PostStep(kStepKnock, 0, "单包授权成功");
        }
        step = kStepConnected;
        channel_ = Connect(host, job.target.port, job.target.proxy, &result, &error);
        if (Cancelled()) {
            if (channel_) {
                channel_->Close();
                channel_.reset();
            }
            return;
        }
        if (channel_) {
            host_ = host;
            port_ = job.target.port;
            proxy_ = job.target.proxy;
            break;
        }
    }
    if (!channel_) {
        // The state changes before the event, so that a caller reacting to
        // the event finds the library idle.
        SetState(State::kIdle);
        PostStep(step, result,
                 step == kStepKnock ? "单包授权失败: " + error : "连接控制器失败: " + error);
        return;
    }
    PostStep(kStepConnected, 0, "已连接控制器");
    events_->Post(Code(EventCode::kConnected), Address(host_, port_));

    WireMessage login;
    login.op = op::kLogin;
    login.number = job.number;
    login.device = environment_.device_id;
    login.param = job.text;
    login.location = location_;
    last_received_ = Clock::now();
    if (SendOnChannel(login)) {
        log_->Write(SdkLog::kInfo, "login (type %d) sent to %s", job.number,
                    Address(host_, port_).c_str());
    }
}

void PlatformClient::RunLogout()
{
    const bool login_pending = state_ == State::kLoggingIn;
    if (channel_) {
        WireMessage logout;
        logout.op = op::kLogout;
        SendOnChannel(logout);
        log_->Write(SdkLog::kInfo, "logged out");
    }
    EndSession();
    if (login_pending) {
        PostStep(kStepLoggedIn, kResultLoginCancelled, "登录已取消");
    }
}

void PlatformClient::RunRequest(const Job &job)
{
    const hxwire::RequestKindInfo &known = KindOf(job.number);
    if (!channel_ && IsLocationReport(job.number)) {
        // Kept for the next login, which carries it to the controller.
        location_ = job.text;
        return;
    }
    // Until a login completes, requests that need no session go on a
    // connection of their own: a login that fails closes its connection,
    // and a request sent on it would be lost.
    if (ServedBeforeLogin(known) && state_ != State::kLoggedIn && state_ != State::kReconnecting) {
        RunRequestWithoutSession(job);
        return;
    }
    if (IsTunnelOff(job.number) && RunTunnelOff()) {
        return;
    }
    if (!channel_) {
        PostHeader(EventCode::kRequestFailed, known.command, kResultConnectionLost,
                   "与控制器的连接已断开");
        return;
    }
    if (IsLocationReport(job.number)) {
        location_ = job.text;
    }
    WireMessage request;
    request.op = op::kRequest;
    request.number = job.number;
    request.has_text = job.has_text;
    request.text = job.text;
    if (SendOnChannel(request)) {
        log_->Write(SdkLog::kDebug, "request kind %d sent", job.number);
    }
}

void PlatformClient::RunRequestWithoutSession(const Job &job)
{
    Knocker::Plan plan;
    std::string error;
    int result = kResultKnockUnanswered;
    if (!knocker_.PlanFor(ControllerTarget{}, &plan, &result, &error)) {
        PostRequestFailure(job.number, result, error);
        return;
    }
    std::unique_ptr<hxwire::TlsChannel> channel;
    for (const std::string &host : job.target.hosts) {
        const Knocker::Outcome outcome = knocker_.Knock(host, job.target.port, plan, &error);
        if (outcome == Knocker::Outcome::kCancelled) {
            return;
        }
        if (outcome == Knocker::Outcome::kAccepted) {
            channel = Connect(host, job.target.port, job.target.proxy, &result, &error);
            if (channel) {
                break;
            }
        }
    }
    if (!channel) {
        PostRequestFailure(job.number, result, error);
        return;
    }
    WireMessage request;
    request.op = op::kRequest;
    request.number = job.number;
    request.has_text = true;
    request.text = job.text;
    if (!channel->Send(hxwire::SerializeWireMessage(request),
                       environment_.settings.connect_timeout_ms, &error)) {
        PostRequestFailure(job.number, kResultConnectionLost, error);
        return;
    }
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(environment_.settings.request_timeout_ms);
    pending_frames_.clear();
    for (;;) {
        WireMessage answer;
        if (!ReadOne(channel.get(), deadline, &answer, &error)) {
            if (error != "cancelled") {
                PostRequestFailure(job.number, kResultConnectionLost, error);
            }
            break;
        }
        if (answer.op == op::kEvent) {
            events_->Post(answer.number, answer.text);
            continue;
        }
        if (answer.op == op::kRefused) {
            PostRequestFailure(job.number, kResultProtocolError, answer.comment);
        }
        if (answer.op == op::kDone || answer.op == op::kRefused) {
            break;
        }
    }
    pending_frames_.clear();
    channel->Close();
    log_->Write(SdkLog::kDebug, "request kind %d answered without a session", job.number);
}

bool PlatformClient::SendOnChannel(const WireMessage &message)
{
    std::string error;
    if (!channel_->Send(hxwire::SerializeWireMessage(message),
                        environment_.settings.connect_timeout_ms, &error)) {
        OnConnectionLost(error);
        return false;
    }
    last_sent_ = Clock::now();
    return true;
}

void PlatformClient::ReadChannel()
{
    std::vector<std::string> payloads;
    std::string error;
    const hxwire::TlsChannel::Io io = channel_->Read(&payloads, &error);
    last_received_ = payloads.empty() ? last_received_ : Clock::now();
    for (const std::string &payload : payloads) {
        WireMessage message;
        if (!hxwire::ParseWireMessage(payload, &message, &error)) {
            log_->Write(SdkLog::kError, "malformed frame from the controller: %s", error.c_str());
            OnConnectionLost("协议错误");
            return;
        }
        HandleControllerMessage(message);
        if (!channel_) {
            return;
        }
    }
    if (io == hxwire::TlsChannel::Io::kClosed) {
        OnConnectionLost("控制器关闭了连接");
    } else if (io == hxwire::TlsChannel::Io::kError) {
        OnConnectionLost(error);
    }
}

void PlatformClient::HandleControllerMessage(const WireMessage &message)
{
    if (message.op == op::kEvent) {
        // Event texts may hold keys and tokens: only the code is logged.
        log_->Write(SdkLog::kDebug, "event %d from the controller", message.number);
        if (launcher_.Configured() && IsGatewayState(message.number) &&
            launcher_.state() != LauncherLink::State::kUp) {
            // Gateways are reached through the tunnel: without it they are not.
            return;
        }
        events_->Post(message.number, message.text);
    } else if (message.op == op::kTunnel) {
        OnTunnelAnswer(message.text);
    } else if (message.op == op::kSession) {
        if (message.session.empty() || message.session.size() > hxwire::kMaxKnockIdentity ||
            !hxwire::KnockKeyFromHex(message.resume_key, &resume_key_)) {
            log_->Write(SdkLog::kError, "controller sent an unusable session");
            return;
        }
        session_id_ = message.session;
        SetState(State::kLoggedIn);
        log_->Write(SdkLog::kInfo, "logged in at %s", Address(host_, port_).c_str());
        if (launcher_.Configured()) {
            // The client opens its main window with the tunnel shown up: with a
            // launcher that is made true by asking for the tunnel at once.
            WireMessage tunnel_on;
            tunnel_on.op = op::kRequest;
            tunnel_on.number = Code(hxwire::RequestKind::kTunnelOn);
            SendOnChannel(tunnel_on);
        }
    } else if (message.op == op::kBye) {
        log_->Write(SdkLog::kInfo, "controller ended the session: %s", message.comment.c_str());
        EndSession();
    }
}

void PlatformClient::OnConnectionLost(const std::string &reason)
{
    log_->Write(SdkLog::kWarn, "connection to the controller lost: %s", reason.c_str());
    if (channel_) {
        channel_.reset();
    }
    pending_frames_.clear();
    if (state_ == State::kLoggingIn) {
        EndSession();
        PostStep(kStepLoggedIn, kResultConnectionLost, "与控制器的连接中断: " + reason);
        return;
    }
    if (state_ != State::kLoggedIn) {
        EndSession();
        return;
    }
    if (environment_.settings.reconnect_attempts == 0) {
        EndSession();
        events_->Post(Code(EventCode::kDisconnected), std::string());
        events_->Post(Code(EventCode::kReconnectFailed), std::string());
        return;
    }
    SetState(State::kReconnecting);
    events_->Post(Code(EventCode::kDisconnected), std::string());
    reconnect_attempts_made_ = 0;
    next_reconnect_ =
        Clock::now() + std::chrono::milliseconds(environment_.settings.reconnect_interval_ms);
}

void PlatformClient::TryReconnect()
{
    ++reconnect_attempts_made_;
    log_->Write(SdkLog::kInfo, "reconnection attempt %d to %s", reconnect_attempts_made_,
                Address(host_, port_).c_str());
    std::string error;
    int result = 0;
    bool refused = false;
    Knocker::Plan plan;
    const Knocker::Outcome outcome =
        knocker_.PlanResume(session_id_, resume_key_, &plan, &result, &error)
            ? knocker_.Knock(host_, port_, plan, &error)
            : Knocker::Outcome::kFailed;
    if (outcome == Knocker::Outcome::kCancelled) {
        return;
    }
    if (outcome == Knocker::Outcome::kAccepted) {
        std::unique_ptr<hxwire::TlsChannel> channel =
            Connect(host_, port_, proxy_, &result, &error);
        WireMessage resume;
        resume.op = op::kResume;
        resume.session = session_id_;
        resume.device = environment_.device_id;
        if (channel) {
            resume.proof =
                hxwire::ResumeProof(resume_key_, session_id_,
                                    channel->ExportKeyingMaterial(hxwire::kResumeExporterLabel,
                                                                  hxwire::kResumeExporterSize));
        }
        WireMessage answer;
        pending_frames_.clear();
        if (channel &&
            channel->Send(hxwire::SerializeWireMessage(resume),
                          environment_.settings.connect_timeout_ms, &error) &&
            ReadOne(channel.get(),
                    Clock::now() +
                        std::chrono::milliseconds(environment_.settings.connect_timeout_ms),
                    &answer, &error)) {
            if (answer.op == op::kResumed) {
                channel_ = std::move(channel);
                SetState(State::kLoggedIn);
                last_received_ = last_sent_ = Clock::now();
                log_->Write(SdkLog::kInfo, "session resumed at %s", Address(host_, port_).c_str());
                events_->Post(Code(EventCode::kConnected), Address(host_, port_));
                // Anything the controller sent right after the confirmation.
                std::deque<std::string> rest;
                rest.swap(pending_frames_);
                for (const std::string &payload : rest) {
                    WireMessage message;
                    if (hxwire::ParseWireMessage(payload, &message, &error)) {
                        HandleControllerMessage(message);
                    }
                }
                return;
            }
            refused = true;
            error = answer.comment;
        }
    }
    log_->Write(SdkLog::kWarn, "reconnection attempt %d failed: %s", reconnect_attempts_made_,
                error.c_str());
    if (refused || reconnect_attempts_made_ >= environment_.settings.reconnect_attempts) {
        EndSession();
        events_->Post(Code(EventCode::kReconnectFailed), std::string());
        return;
    }
    next_reconnect_ =
        Clock::now() + std::chrono::milliseconds(environment_.settings.reconnect_interval_ms);
}

int PlatformClient::NextTimeoutMs() const
{
    const int launcher = launcher_.MsToDeadline();
    Clock::time_point due;
    if (state_ == State::kReconnecting) {
        due = next_reconnect_;
    } else if (channel_) {
        const auto interval =
            std::chrono::milliseconds(environment_.settings.keepalive_interval_ms);
        due = std::min(last_sent_ + interval, last_received_ + 3 * interval);
    } else {
        return launcher;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    const int session = left < 0 ? 0 : static_cast<int>(left) + 1;
    return launcher < 0 ? session : std::min(session, launcher);
}

void PlatformClient::RunTimers()
{
    std::string reason;
    const LauncherLink::Outcome late = launcher_.CheckDeadline(&reason);
    if (late != LauncherLink::Outcome::kNothing) {
        OnLauncherOutcome(late, reason);
    }
    const auto now = Clock::now();
    if (state_ == State::kReconnecting) {
        if (now >= next_reconnect_) {
            TryReconnect();
        }
        return;
    }
    if (!channel_) {
        return;
    }
    const auto interval = std::chrono::milliseconds(environment_.settings.keepalive_interval_ms);
    if (now >= last_received_ + 3 * interval) {
        OnConnectionLost("控制器无响应");
        return;
    }
    if (now >= last_sent_ + interval) {
        WireMessage ping;
        ping.op = op::kPing;
        SendOnChannel(ping);
    }
}

void PlatformClient::OnTunnelAnswer(const std::string &text)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    tunnel_address_ = hxwire::JsonStringOr(root.get(), "address", Address(host_, port_));
    tunnel_gateways_.clear();
    const cJSON *gateways = cJSON_GetObjectItemCaseSensitive(root.get(), "gateways");
    const cJSON *gateway = nullptr;
    cJSON_ArrayForEach(gateway, gateways)
    {
        tunnel_gateways_.emplace_back(hxwire::JsonIntOr(gateway, "index", 0),
                                      hxwire::JsonBoolOr(gateway, "up", false));
    }
    if (!launcher_.Configured() || launcher_.state() == LauncherLink::State::kUp) {
        PostTunnelUp();
        return;
    }
    if (launcher_.state() == LauncherLink::State::kStopping) {
        deferred_tunnel_answer_ = text; // started again once the stop is through
        return;
    }
    if (launcher_.state() == LauncherLink::State::kStarting) {
        return; // the start under way reports for both
    }
    const cJSON *tunnel = cJSON_GetObjectItemCaseSensitive(root.get(), "tunnel");
    std::string reason = "控制器未下发隧道参数";
    if (cJSON_IsObject(tunnel) && launcher_.Start(tunnel, &reason)) {
        log_->Write(SdkLog::kInfo, "tunnel asked of the launcher");
        return;
    }
    log_->Write(SdkLog::kWarn, "tunnel not started: %s", reason.c_str());
    PostHeader(EventCode::kTunnelFailed, "tunnel", kResultTunnelFailed, reason);
}

bool PlatformClient::RunTunnelOff()
{
    if (!launcher_.Configured()) {
        return false;
    }
    switch (launcher_.state()) {
    case LauncherLink::State::kUp:
        if (launcher_.Stop()) {
            tunnel_off_pending_ = true;
            return true;
        }
        break; // the link is closed, which takes the tunnel down as well
    case LauncherLink::State::kStarting:
        launcher_.Close(); // the launcher undoes the start once it sees the link gone
        break;
    case LauncherLink::State::kStopping:
        return true; // the stop under way answers this request too
    case LauncherLink::State::kIdle:
        break;
    }
    deferred_tunnel_answer_.clear();
    ForwardTunnelOff();
    return true;
}

void PlatformClient::ReadLauncher()
{
    std::string reason;
    while (launcher_.Fd() >= 0) {
        const LauncherLink::Outcome outcome = launcher_.Read(&reason);
        if (outcome == LauncherLink::Outcome::kNothing) {
            return;
        }
        OnLauncherOutcome(outcome, reason);
    }
}

void PlatformClient::OnLauncherOutcome(LauncherLink::Outcome outcome, const std::string &reason)
{
    switch (outcome) {
    case LauncherLink::Outcome::kUp:
        log_->Write(SdkLog::kInfo, "tunnel up");
        PostTunnelUp();
        break;
    case LauncherLink::Outcome::kStartFailed:
        log_->Write(SdkLog::kWarn, "tunnel did not start: %s", reason.c_str());
        PostHeader(EventCode::kTunnelFailed, "tunnel", kResultTunnelFailed, reason);
        break;
    case LauncherLink::Outcome::kStopped:
        log_->Write(SdkLog::kInfo, "tunnel stopped");
        OnTunnelDown();
        break;
    case LauncherLink::Outcome::kWentDown:
        log_->Write(SdkLog::kWarn, "tunnel went down: %s", reason.c_str());
        OnTunnelDown();
        break;
    case LauncherLink::Outcome::kNothing:
        break;
    }
}

void PlatformClient::OnTunnelDown()
{
    tunnel_off_pending_ = false;
    ForwardTunnelOff();
    if (!deferred_tunnel_answer_.empty()) {
        std::string answer;
        answer.swap(deferred_tunnel_answer_);
        OnTunnelAnswer(answer);
    }
}

void PlatformClient::ForwardTunnelOff()
{
    if (channel_ && state_ == State::kLoggedIn) {
        WireMessage request;
        request.op = op::kRequest;
        request.number = hxwire::Code(hxwire::RequestKind::kTunnelOff);
        SendOnChannel(request);
        return;
    }
    events_->Post(Code(EventCode::kDisconnected), std::string());
}

void PlatformClient::PostTunnelUp()
{
    events_->Post(Code(EventCode::kConnected), tunnel_address_);
    for (const auto &gateway : tunnel_gateways_) {
        events_->Post(Code(gateway.second ? EventCode::kGatewayUp : EventCode::kGatewayDown),
                      std::to_string(gateway.first));
    }
}

} // namespace platformsdk
