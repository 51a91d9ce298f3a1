/*
 * Wraps a Knocker. A plan from PlanFor or PlanResume is handed to Dial, which calls TryHost for
 * each host in order until one ends the dial, knocking and, for kAtConnection, opening a TLS
 * channel through Connect. ReadOne then reads controller frames from that channel. The cancel
 * descriptor is only polled, never read, so once it is readable every later check sees it.
 */
#include "dialer.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <utility>
#include <vector>

namespace platformsdk {

Dialer::Dialer(const ClientEnvironment *environment, SdkLog *log, int cancel_fd)
    : environment_(environment), log_(log), cancel_fd_(cancel_fd),
      knocker_(environment, log, cancel_fd)
{
}

Dialer::Planned Dialer::PlanFor(const ControllerTarget &target) const
{
    Planned planned;
    planned.usable = knocker_.PlanFor(target, &planned.plan, &planned.result, &planned.error);
    return planned;
}

Dialer::Planned Dialer::PlanResume(const std::string &session,
                                   const hxwire::KnockKey &resume_key) const
{
    Planned planned;
    planned.usable =
        knocker_.PlanResume(session, resume_key, &planned.plan, &planned.result, &planned.error);
    return planned;
}

Dialer::Dialed Dialer::Dial(const Planned &planned, const ControllerTarget &target, Finish finish,
                            const std::function<void()> &on_knocked) const
{
    Dialed dialed;
    // Without a plan no host is knocked; the plan's code and reason become the dial's.
    if (!planned.usable) {
        dialed.outcome = Outcome::kNoPlan;
        dialed.result = planned.result;
        dialed.error = planned.error;
        return dialed;
    }
    for (const std::string &host : target.hosts) {
        if (TryHost(host, planned.plan, target, finish, on_knocked, &dialed)) {
            return dialed;
        }
    }
    // Reached when every host refused the knock or could not be connected, or when there are no
    // hosts; knock_result and result then hold the last refusal's codes.
    dialed.outcome = Outcome::kFailed;
    return dialed;
}

bool Dialer::TryHost(const std::string &host, const Knocker::Plan &plan,
                     const ControllerTarget &target, Finish finish,
                     const std::function<void()> &on_knocked, Dialed *dialed) const
{
    const bool connects = finish == Finish::kAtConnection;
    const Knocker::Outcome knock = knocker_.Knock(host, target.port, plan, &dialed->error);
    // A connection is of no use to the login or logout that waits.
    if (knock == Knocker::Outcome::kCancelled || (connects && Cancelled())) {
        dialed->outcome = Outcome::kCancelled;
        return true;
    }
    if (knock != Knocker::Outcome::kAccepted) {
        // Any refusal other than kUnanswered is counted as a connection failure, and the dial
        // moves on to the next host.
        dialed->knock_result =
            knock == Knocker::Outcome::kUnanswered ? kResultKnockUnanswered : kResultConnectFailed;
        return false;
    }
    // dialed is shared across hosts, so this flag keeps on_knocked to the first accepted knock.
    if (!dialed->knocked) {
        dialed->knocked = true;
        if (on_knocked) {
            on_knocked();
        }
    }
    if (connects) {
        dialed->channel = Connect(host, target.port, target.proxy, &dialed->result, &dialed->error);
        // Checked after Connect so that a cancel arriving during the connection also closes a
        // channel that did get made.
        if (Cancelled()) {
            if (dialed->channel) {
                dialed->channel->Close();
                dialed->channel.reset();
            }
            dialed->outcome = Outcome::kCancelled;
            return true;
        }
        if (!dialed->channel) {
            return false;
        }
    }
    dialed->outcome = connects ? Outcome::kConnected : Outcome::kKnocked;
    dialed->host = host;
    return true;
}

std::unique_ptr<hxwire::TlsChannel> Dialer::Connect(const std::string &host, int port,
                                                    const hxwire::Socks5Proxy &proxy, int *result,
                                                    std::string *error) const
{
    // The first readable trust file is used for each connection; with none, no TLS context is
    // built.
    const std::string trust = FirstReadable(environment_->trust_files);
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
        context.get(), host, static_cast<uint16_t>(port), environment_->settings.connect_timeout_ms,
        cancel_fd_, hxwire::kMaxControllerFrame, error, proxy);
    if (!channel) {
        *result = kResultConnectFailed;
        // The temporary string made for the proxy text lives until the end of the full call, so
        // its c_str stays valid while Write runs.
        log_->Write(SdkLog::kWarn, "connection to %s%s failed: %s", AddressText(host, port).c_str(),
                    proxy.Enabled() ? (" through " + AddressText(proxy.host, proxy.port)).c_str()
                                    : "",
                    error->c_str());
    }
    return channel;
}

bool Dialer::ReadOne(hxwire::TlsChannel *channel, std::deque<std::string> *read_ahead,
                     Clock::time_point deadline, hxwire::WireMessage *message,
                     std::string *error) const
{
    std::vector<std::string> payloads;
    for (;;) {
        // Frames left over from an earlier read are served first, without polling.
        if (!read_ahead->empty()) {
            const std::string payload = std::move(read_ahead->front());
            read_ahead->pop_front();
            return hxwire::ParseWireMessage(payload, message, error);
        }
        // The time left is recomputed on each pass, so repeated wake-ups without a frame still end
        // at the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            *error = "控制器应答超时";
            return false;
        }
        pollfd fds[2] = {{channel->Fd(), POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) {
            *error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        // A cancel is looked at before channel data, so it wins when both are ready.
        if ((fds[1].revents & POLLIN) != 0) {
            *error = "cancelled";
            return false;
        }
        // Hang-up and error are passed on to Read so that it can report the close or failure.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        payloads.clear();
        const hxwire::TlsChannel::Io io = channel->Read(&payloads, error);
        // Several frames may arrive in one read; they are taken in order.
        read_ahead->insert(read_ahead->end(), payloads.begin(), payloads.end());
        // When a read brought frames, its status is not acted on in this pass; the frames are
        // delivered first.
        if (!read_ahead->empty()) {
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

bool Dialer::Cancelled() const
{
    // A zero timeout makes this a check only: poll reports the descriptor readable without
    // consuming what made it so.
    pollfd fd{cancel_fd_, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

} // namespace platformsdk
