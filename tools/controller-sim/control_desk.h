#ifndef CONTROLLER_SIM_CONTROL_DESK_H
#define CONTROLLER_SIM_CONTROL_DESK_H

#include "controller_state.h"
#include "login_dialogue.h"
#include "messenger.h"

#include <cjson/cJSON.h>
#include <string>
#include <vector>

namespace controller_sim {

// Commands of the control socket: one JSON object in, one JSON object out.
// Each command has its own function.
class ControlDesk {
public:
    ControlDesk(ControllerState *state, const Messenger *messenger, LoginDialogue *dialogue)
        : state_(state), messenger_(messenger), dialogue_(dialogue)
    {
    }

    std::string Handle(const std::string &line);

private:
    // Fills `answer` (which already holds "ok": true); a non-empty result is
    // the error of a refused command.
    using Command = std::string (ControlDesk::*)(const cJSON *command, cJSON *answer);

    std::string Status(const cJSON *command, cJSON *answer);
    std::string Push(const cJSON *command, cJSON *answer);
    std::string Notice(const cJSON *command, cJSON *answer);
    std::string Gateway(const cJSON *command, cJSON *answer);
    std::string Gateways(const cJSON *command, cJSON *answer);
    std::string Drop(const cJSON *command, cJSON *answer);
    std::string QrScan(const cJSON *command, cJSON *answer);
    std::string QrExpire(const cJSON *command, cJSON *answer);
    std::string QrConfirm(const cJSON *command, cJSON *answer);
    std::string Otp(const cJSON *command, cJSON *answer);
    std::string TunnelFail(const cJSON *command, cJSON *answer);
    std::string Captcha(const cJSON *command, cJSON *answer);
    std::string ResetFailures(const cJSON *command, cJSON *answer);
    std::string Unanswered(const cJSON *command, cJSON *answer);
    // What the controller grants, changed at run time.
    std::string ReplaceResources(const cJSON *command, cJSON *answer);
    std::string ReplaceGroups(const cJSON *command, cJSON *answer);
    std::string ReplaceVisibleResources(const cJSON *command, cJSON *answer);
    std::string ListApplications(const cJSON *command, cJSON *answer);
    std::string DecideApplication(const cJSON *command, cJSON *answer);
    std::string FailAnswer(const cJSON *command, cJSON *answer);

    // Logged-in, connected sessions; those of "user" when the command names one.
    std::vector<Session *> Targets(const cJSON *command);
    // Sessions waiting for a QR scan; the one with "token" when given.
    std::vector<Session *> QrSessions(const cJSON *command);
    std::string QrScanOrExpire(const cJSON *command, cJSON *answer, bool scan);

    ControllerState *state_;
    const Messenger *messenger_;
    LoginDialogue *dialogue_;
};

} // namespace controller_sim

#endif
