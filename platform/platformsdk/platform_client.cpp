/*
 * Runs the client's session with the controller on a single network thread. Knock, Login, Logout
 * and SendRequest check their input on the caller's thread and queue a Job, signalling wake_fd_.
 * Run polls the wake descriptor, the controller channel and the tunnel launcher, runs queued jobs,
 * then fires the keepalive and reconnect timers. state_ changes only on the network thread, while
 * public_state_ is also written on callers' threads for their early checks. Logins, reconnects and
 * requests without a session all dial through dialer_, and a granted session id and resume key let
 * TryReconnect resume after the connection drops.
 */
#include "platform_client.h"

#include "event_texts.h"
#include "sdk_codes.h"
#include "thread_signals.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <utility>
#include <vector>

namespace platformsdk {
namespace {

using hxwire::BlockSigpipe;
using hxwire::Code;
using hxwire::DrainFd;
using hxwire::EventCode;
using hxwire::SignalFd;
using hxwire::WireMessage;
namespace op = hxwire::op;

// Login accepts only these three type numbers.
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

bool IsTunnelOff(int kind)
{
    return kind == hxwire::Code(hxwire::RequestKind::kTunnelOff);
}

} // namespace

// With EFD_SEMAPHORE a read takes one from the count, so the cancel descriptor stays readable
// while signals from other cancelling jobs remain.
PlatformClient::PlatformClient(ClientEnvironment environment, SdkLog *log, EventDispatcher *events)
    : environment_(std::move(environment)), log_(log), events_(events),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      cancel_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)),
      dialer_(&environment_, log_, cancel_fd_.Get()),
      tunnel_(environment_.settings, log_, events_, [this] { return SendTunnelOff(); })
{
    // The thread starts in the body, after every member it uses has been constructed.
    thread_ = std::thread(&PlatformClient::Run, this);
}

PlatformClient::~PlatformClient()
{
    // kStop is a cancelling job, so it also breaks off a dial in progress before the join.
    Job stop;
    stop.type = Job::Type::kStop;
    Enqueue(std::move(stop));
    thread_.join();
}

void PlatformClient::Enqueue(Job job)
{
    // The cancel count goes up before the job is visible: a network thread
    // that is awake already could otherwise take the job, drain nothing, and
    // then see the job's own late cancel and give it up.
    if (Cancels(job.type)) {
        SignalFd(cancel_fd_.Get());
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.push_back(std::move(job));
    }
    SignalFd(wake_fd_.Get());
}

bool PlatformClient::Cancels(Job::Type type)
{
    return type == Job::Type::kLogin || type == Job::Type::kLogout || type == Job::Type::kStop;
}

void PlatformClient::RememberPort(const ControllerTarget &target)
{
    std::lock_guard<std::mutex> lock(ports_mutex_);
    for (const std::string &host : target.hosts) {
        // These ports serve pre-login requests that name a host without giving a port.
        known_ports_[host] = target.port;
    }
}

int PlatformClient::Knock(const std::string &login_text)
{
    Job job;
    job.type = Job::Type::kKnock;
    if (!ParseControllerTarget(login_text, &job.target) || job.target.port <= 0) {
        return kReturnInvalidArgument;
    }
    RememberPort(job.target);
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
    RememberPort(job.target);
    // Set at once on the caller's thread, so a SendRequest right after Login passes the session
    // check before the job has run.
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
    // A location report carries text only when some is given. Kinds that carry none send an empty
    // text.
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
    // Location reports are always accepted: without a channel they are kept for the next login.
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
                         {tunnel_.Fd(), POLLIN, 0}};
        // NextTimeoutMs gives -1 when nothing is timed, and then poll waits until a descriptor is
        // ready.
        const int ready = poll(fds, 3, NextTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            log_->Write(SdkLog::kError, "poll failed: %s", std::strerror(errno));
        }
        if (channel_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ReadChannel();
        }
        // The channel's messages may have ended the session, and the link with it.
        if (fds[2].fd >= 0 && tunnel_.Fd() == fds[2].fd &&
            (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            tunnel_.ReadLauncher();
        }
        // Jobs run after the channel has been read. false means kStop was taken and the thread
        // ends.
        if ((fds[0].revents & POLLIN) != 0 && !RunQueuedJobs()) {
            return;
        }
        RunTimers();
    }
}

bool PlatformClient::RunQueuedJobs()
{
    // The wake descriptor is drained before the queue is taken, so a job queued after the swap
    // signals it again and is not missed.
    DrainFd(wake_fd_.Get());
    std::deque<Job> jobs;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // The swap happens under the lock, so jobs, including long dials, run without it and
        // callers never wait on them.
        jobs.swap(queue_);
    }
    while (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        // Each cancelling job drains the cancel descriptor as it is taken, matching the signal
        // Enqueue made for it.
        if (Cancels(job.type)) {
            DrainFd(cancel_fd_.Get());
        }
        if (job.type == Job::Type::kStop) {
            if (channel_) {
                channel_->Close();
                channel_.reset();
            }
            // Jobs queued behind kStop are dropped.
            return false;
        }
        HandleJob(job);
    }
    return true;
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

void PlatformClient::PostStep(int step, int result, const std::string &comment)
{
    // Negative results are logged as warnings.
    log_->Write(result < 0 ? SdkLog::kWarn : SdkLog::kInfo, "login step %d: %d %s", step, result,
                comment.c_str());
    events_->Post(Code(EventCode::kLoginStep), LoginStepText(step, result, comment));
}

void PlatformClient::PostHeader(EventCode event, const std::string &command, int result,
                                const std::string &comment)
{
    events_->Post(Code(event), HeaderText(command, result, comment));
}

// A failure is posted as the general request-failed event and, when the kind has one, as its own
// answer event too.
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
    // kAtKnock ends the dial once the knock is answered, without a connection.
    const Dialer::Dialed knocked =
        dialer_.Dial(dialer_.PlanFor(job.target), job.target, Dialer::Finish::kAtKnock);
    switch (knocked.outcome) {
    case Dialer::Outcome::kKnocked:
        PostHeader(EventCode::kKnockAnswer, "knock", kResultKnockAccepted,
                   "单包授权成功，动态防火墙已开启");
        return;
    case Dialer::Outcome::kNoPlan:
        PostHeader(EventCode::kKnockAnswer, "knock", knocked.result, knocked.error);
        return;
    case Dialer::Outcome::kCancelled:
        PostHeader(EventCode::kKnockAnswer, "knock", knocked.knock_result, "单包授权已取消");
        return;
    case Dialer::Outcome::kConnected:
    case Dialer::Outcome::kFailed:
        break;
    }
    // Connected and failed outcomes both report the dial's error with the knock's result.
    PostHeader(EventCode::kKnockAnswer, "knock", knocked.knock_result, knocked.error);
}

void PlatformClient::EndSession()
{
    if (channel_) {
        channel_->Close();
        channel_.reset();
    }
    session_id_.clear();
    // The resume key is zeroed so that a later session cannot reuse it.
    resume_key_.fill(0);
    tunnel_.OnSessionEnded();
    SetState(State::kIdle);
}

void PlatformClient::RunLogin(const Job &job)
{
    // The logout goes out on the old channel before EndSession closes it.
    if (channel_) {
        // A new login replaces the current session or login without a word:
        // whoever asked for it waits for the new login's steps.
        WireMessage logout;
        logout.op = op::kLogout;
        SendOnChannel(logout);
    }
    EndSession();
    // EndSession has just set kIdle; the new login is marked as in progress after that.
    SetState(State::kLoggingIn);

    Dialer::Dialed dialed =
        dialer_.Dial(dialer_.PlanFor(job.target), job.target, Dialer::Finish::kAtConnection,
                     [this] { PostStep(kStepKnock, 0, "单包授权成功"); });
    if (dialed.outcome == Dialer::Outcome::kCancelled) {
        return; // the waiting logout or login ends this one
    }
    // The state changes before the event, so that a caller reacting to the
    // event finds the library idle.
    if (dialed.outcome == Dialer::Outcome::kNoPlan) {
        SetState(State::kIdle);
        PostStep(kStepKnock, dialed.result, dialed.error);
        return;
    }
    if (dialed.outcome != Dialer::Outcome::kConnected) {
        SetState(State::kIdle);
        // The step depends on whether the knock got through: a knocked target that could not be
        // connected reports the connection step.
        PostStep(dialed.knocked ? kStepConnected : kStepKnock, dialed.result,
                 dialed.knocked ? "连接控制器失败: " + dialed.error
                                : "单包授权失败: " + dialed.error);
        return;
    }
    // The login's result arrives later over the channel, as a session message or as events.
    channel_ = std::move(dialed.channel);
    host_ = dialed.host;
    port_ = job.target.port;
    proxy_ = job.target.proxy;
    SendLogin(job);
}

void PlatformClient::SendLogin(const Job &job)
{
    PostStep(kStepConnected, 0, "已连接控制器");
    events_->Post(Code(EventCode::kConnected), ControllerAddress());

    WireMessage login;
    login.op = op::kLogin;
    login.number = job.number;
    login.device = environment_.device_id;
    login.param = job.text;
    login.location = location_;
    // Resetting the receive time makes keepalive silence count from the login, not from an older
    // connection.
    last_received_ = Clock::now();
    // A failed send has already gone through OnConnectionLost, which posts the failed step while
    // logging in.
    if (SendOnChannel(login)) {
        log_->Write(SdkLog::kInfo, "login (type %d) sent to %s", job.number,
                    ControllerAddress().c_str());
    }
}

void PlatformClient::RunLogout()
{
    // This is captured before EndSession resets the state to kIdle.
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
    // When TakeTunnelOff returns true, the request is not sent to the controller.
    if (IsTunnelOff(job.number) && tunnel_.TakeTunnelOff()) {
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
    // An empty target has no credentials, so PlanFor gives the installation's knock.
    const Dialer::Dialed dialed = dialer_.Dial(dialer_.PlanFor(ControllerTarget{}), job.target,
                                               Dialer::Finish::kAtConnection);
    if (dialed.outcome == Dialer::Outcome::kCancelled) {
        return;
    }
    if (dialed.outcome != Dialer::Outcome::kConnected) {
        PostRequestFailure(job.number, dialed.result, dialed.error);
        return;
    }
    WireMessage request;
    request.op = op::kRequest;
    request.number = job.number;
    request.has_text = true;
    request.text = job.text;
    std::string error;
    if (!dialed.channel->Send(hxwire::SerializeWireMessage(request),
                              environment_.settings.connect_timeout_ms, &error)) {
        PostRequestFailure(job.number, kResultConnectionLost, error);
        return;
    }
    // The connection serves only this request and is closed once its answers end.
    PassOnAnswersWithoutSession(job.number, dialed.channel.get());
    dialed.channel->Close();
    log_->Write(SdkLog::kDebug, "request kind %d answered without a session", job.number);
}

void PlatformClient::PassOnAnswersWithoutSession(int kind, hxwire::TlsChannel *channel)
{
    // One deadline covers all of the request's answers together.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(environment_.settings.request_timeout_ms);
    std::deque<std::string> read_ahead;
    for (;;) {
        WireMessage answer;
        std::string error;
        if (!dialer_.ReadOne(channel, &read_ahead, deadline, &answer, &error)) {
            // A cancel means a queued logout, login or stop takes over, so no failure is posted.
            if (error != "cancelled") {
                PostRequestFailure(kind, kResultConnectionLost, error);
            }
            return;
        }
        // Events are passed on until kDone or kRefused ends the exchange. Other operations are
        // skipped.
        if (answer.op == op::kEvent) {
            events_->Post(answer.number, answer.text);
            continue;
        }
        if (answer.op == op::kRefused) {
            PostRequestFailure(kind, kResultProtocolError, answer.comment);
        }
        if (answer.op == op::kDone || answer.op == op::kRefused) {
            return;
        }
    }
}

bool PlatformClient::SendOnChannel(const WireMessage &message)
{
    std::string error;
    if (!channel_->Send(hxwire::SerializeWireMessage(message),
                        environment_.settings.connect_timeout_ms, &error)) {
        // The loss is handled here, and channel_ is null afterwards. Callers only log on success.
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
    // Only frames that actually arrived refresh the receive time.
    last_received_ = payloads.empty() ? last_received_ : Clock::now();
    for (const std::string &payload : payloads) {
        WireMessage message;
        if (!hxwire::ParseWireMessage(payload, &message, &error)) {
            log_->Write(SdkLog::kError, "malformed frame from the controller: %s", error.c_str());
            OnConnectionLost("协议错误");
            return;
        }
        HandleControllerMessage(message);
        // A message such as kBye may have ended the session; the remaining payloads are dropped.
        if (!channel_) {
            return;
        }
    }
    // A close or error is handled only after the payloads that came with it.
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
        if (!tunnel_.Withholds(message.number)) {
            events_->Post(message.number, message.text);
        }
    } else if (message.op == op::kTunnel) {
        tunnel_.OnTunnelAnswer(message.text, ControllerAddress());
    } else if (message.op == op::kSession) {
        OnSessionGranted(message);
    } else if (message.op == op::kBye) {
        log_->Write(SdkLog::kInfo, "controller ended the session: %s", message.comment.c_str());
        EndSession();
    }
}

void PlatformClient::OnSessionGranted(const WireMessage &message)
{
    // The session id must fit a knock identity because PlanResume knocks with it.
    if (message.session.empty() || message.session.size() > hxwire::kMaxKnockIdentity ||
        !hxwire::KnockKeyFromHex(message.resume_key, &resume_key_)) {
        log_->Write(SdkLog::kError, "controller sent an unusable session");
        return;
    }
    session_id_ = message.session;
    SetState(State::kLoggedIn);
    log_->Write(SdkLog::kInfo, "logged in at %s", ControllerAddress().c_str());
    if (tunnel_.UsesLauncher()) {
        // The client opens its main window with the tunnel shown up: with a
        // launcher that is made true by asking for the tunnel at once.
        WireMessage tunnel_on;
        tunnel_on.op = op::kRequest;
        tunnel_on.number = Code(hxwire::RequestKind::kTunnelOn);
        SendOnChannel(tunnel_on);
    }
}

void PlatformClient::OnConnectionLost(const std::string &reason)
{
    log_->Write(SdkLog::kWarn, "connection to the controller lost: %s", reason.c_str());
    if (channel_) {
        channel_.reset();
    }
    // A connection lost during login ends it with a failed login step.
    if (state_ == State::kLoggingIn) {
        EndSession();
        PostStep(kStepLoggedIn, kResultConnectionLost, "与控制器的连接中断: " + reason);
        return;
    }
    // States other than logged in end quietly.
    if (state_ != State::kLoggedIn) {
        EndSession();
        return;
    }
    // With no reconnect attempts configured, both events are posted at once.
    if (environment_.settings.reconnect_attempts == 0) {
        EndSession();
        events_->Post(Code(EventCode::kDisconnected), std::string());
        events_->Post(Code(EventCode::kReconnectFailed), std::string());
        return;
    }
    // The first attempt waits one reconnect interval; RunTimers calls TryReconnect once it is due.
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
                ControllerAddress().c_str());
    ControllerTarget target;
    target.hosts = {host_};
    target.port = port_;
    target.proxy = proxy_;
    Dialer::Dialed dialed = dialer_.Dial(dialer_.PlanResume(session_id_, resume_key_), target,
                                         Dialer::Finish::kAtConnection);
    if (dialed.outcome == Dialer::Outcome::kCancelled) {
        return;
    }
    std::string error = dialed.error;
    bool refused = false;
    if (dialed.outcome == Dialer::Outcome::kConnected &&
        Resume(std::move(dialed.channel), &refused, &error)) {
        return;
    }
    log_->Write(SdkLog::kWarn, "reconnection attempt %d failed: %s", reconnect_attempts_made_,
                error.c_str());
    // A refusal ends the session at once. Other failures retry, so with 3 attempts the third
    // failure posts ReconnectFailed.
    if (refused || reconnect_attempts_made_ >= environment_.settings.reconnect_attempts) {
        EndSession();
        events_->Post(Code(EventCode::kReconnectFailed), std::string());
        return;
    }
    next_reconnect_ =
        Clock::now() + std::chrono::milliseconds(environment_.settings.reconnect_interval_ms);
}

bool PlatformClient::Resume(std::unique_ptr<hxwire::TlsChannel> channel, bool *refused,
                            std::string *error)
{
    WireMessage resume;
    resume.op = op::kResume;
    resume.session = session_id_;
    resume.device = environment_.device_id;
    // The proof uses keying material exported from this TLS connection, so it belongs to this
    // channel only.
    resume.proof = hxwire::ResumeProof(
        resume_key_, session_id_,
        channel->ExportKeyingMaterial(hxwire::kResumeExporterLabel, hxwire::kResumeExporterSize));
    const auto timeout = std::chrono::milliseconds(environment_.settings.connect_timeout_ms);
    std::deque<std::string> read_ahead;
    WireMessage answer;
    if (!channel->Send(hxwire::SerializeWireMessage(resume),
                       environment_.settings.connect_timeout_ms, error) ||
        !dialer_.ReadOne(channel.get(), &read_ahead, Clock::now() + timeout, &answer, error)) {
        return false;
    }
    // Any answer other than kResumed counts as a refusal, with the answer's comment as the error.
    if (answer.op != op::kResumed) {
        *refused = true;
        *error = answer.comment;
        return false;
    }
    channel_ = std::move(channel);
    SetState(State::kLoggedIn);
    // Both timestamps restart, so keepalive timing begins fresh on the new channel.
    last_received_ = last_sent_ = Clock::now();
    log_->Write(SdkLog::kInfo, "session resumed at %s", ControllerAddress().c_str());
    events_->Post(Code(EventCode::kConnected), ControllerAddress());
    // Anything the controller sent right after the confirmation.
    for (const std::string &payload : read_ahead) {
        WireMessage message;
        std::string malformed;
        if (hxwire::ParseWireMessage(payload, &message, &malformed)) {
            HandleControllerMessage(message);
        }
    }
    return true;
}

int PlatformClient::NextTimeoutMs() const
{
    const int launcher = tunnel_.MsToDeadline();
    Clock::time_point due;
    if (state_ == State::kReconnecting) {
        due = next_reconnect_;
    } else if (channel_) {
        const auto interval =
            std::chrono::milliseconds(environment_.settings.keepalive_interval_ms);
        // The earlier of the two is due. With a 10 s interval, a ping is due 10 s after the last
        // send, and the connection counts as lost after 30 s without receiving anything.
        due = std::min(last_sent_ + interval, last_received_ + 3 * interval);
    } else {
        // With no channel and no reconnect pending, only the launcher's deadline applies, which
        // may be -1.
        return launcher;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    // The 1 added rounds up past the truncation, as in the launcher's deadline.
    const int session = left < 0 ? 0 : static_cast<int>(left) + 1;
    return launcher < 0 ? session : std::min(session, launcher);
}

void PlatformClient::RunTimers()
{
    // The launcher's deadline is checked on every wake, whatever the session state.
    tunnel_.CheckDeadline();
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

bool PlatformClient::SendTunnelOff()
{
    // false tells the tunnel that no request went out, because there is no logged-in channel.
    if (!channel_ || state_ != State::kLoggedIn) {
        return false;
    }
    WireMessage request;
    request.op = op::kRequest;
    request.number = hxwire::Code(hxwire::RequestKind::kTunnelOff);
    SendOnChannel(request);
    return true;
}

std::string PlatformClient::ControllerAddress() const
{
    return AddressText(host_, port_);
}

} // namespace platformsdk
