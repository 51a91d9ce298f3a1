#ifndef PLATFORMSDK_TUNNEL_COORDINATOR_H
#define PLATFORMSDK_TUNNEL_COORDINATOR_H

#include "event_dispatcher.h"
#include "launcher_link.h"
#include "sdk_log.h"
#include "sdk_settings.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platformsdk {

// The tunnel of the session. Without a launcher the controller's answer to
// request 12 is reported as it stands; with one, the launcher starts the
// tunnel first, and what it reports decides the events (2, then 20 with the
// resolver back end the launcher named, 5 and 6, or 19; 3 once down). Owned and used by the network
// thread.
class TunnelCoordinator {
public:
    // Sends request 11 on the session, whose controller answers with event
    // 3; false when there is no session to ask.
    using AskControllerOff = std::function<bool()>;

    TunnelCoordinator(const SdkSettings &settings, SdkLog *log, EventDispatcher *events,
                      AskControllerOff ask_controller_off);

    bool UsesLauncher() const { return launcher_.Configured(); }
    // The launcher connection to poll, and when its answer is late; -1 for none.
    int Fd() const { return launcher_.Fd(); }
    int MsToDeadline() const { return launcher_.MsToDeadline(); }

    // Gateways are reached through the tunnel: with a launcher, their
    // states pass to the client only while it is up.
    bool Withholds(int event_code) const;

    // The controller's answer to request 12; controller_address stands in
    // for an answer without an address.
    void OnTunnelAnswer(const std::string &text, const std::string &controller_address);
    // Request 11. With a launcher, the tunnel goes down before the
    // controller hears of it; false when the request goes to the controller
    // as it is.
    bool TakeTunnelOff();
    // Reads what the launcher sent, once its connection is readable.
    void ReadLauncher();
    // An answer of the launcher that did not come in time.
    void CheckDeadline();
    // The tunnel belongs to the session: closing the link takes it down.
    void OnSessionEnded();

private:
    void OnLauncherOutcome(LauncherLink::Outcome outcome, const std::string &reason);
    void OnTunnelDown();
    // Event 3 from the library itself when there is no session to ask.
    void ForwardTunnelOff();
    void PostTunnelUp();
    void PostTunnelFailed(const std::string &reason);

    SdkLog *log_;
    EventDispatcher *events_;
    AskControllerOff ask_controller_off_;
    LauncherLink launcher_;
    std::string tunnel_address_;                        // event 2's text: the controller's address
    std::vector<std::pair<int, bool>> tunnel_gateways_; // index and state of each gateway
    // A tunnel-on answer that came while stopping, and the address that
    // stands in for its own.
    std::string deferred_answer_;
    std::string deferred_address_;
};

} // namespace platformsdk

#endif
