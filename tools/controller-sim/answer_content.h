#ifndef CONTROLLER_SIM_ANSWER_CONTENT_H
#define CONTROLLER_SIM_ANSWER_CONTENT_H

#include "controller_state.h"
#include "scenario.h"

#include <functional>
#include <string>

namespace controller_sim {

// The "content" of the controller's answers, built from the scenario as it
// stands now.
std::string ResourceContent(const Scenario &scenario, const ScenarioUser &user);
std::string VisibleContent(const Scenario &scenario);
std::string DeviceListContent(const Scenario &scenario, const std::string &user);
std::string NetworkContent(const Scenario &scenario);
// The answer to a tunnel-on request ("tunnel" frame): the controller's
// address, the scenario's tunnel parameters (when it has them) and the
// state of each gateway, to which `extend` (when given) adds.
std::string TunnelAnswerText(const Scenario &scenario,
                             const std::function<void(cJSON *gateways)> &extend = {});
// The profile's "passwordstate" of a password that needs no change.
constexpr int kPasswordStateGood = 2;

// A changed password is a good one: later logins no longer ask to change it.
void ClearPasswordState(ScenarioUser *user);

// The whole user profile event (9): the scenario's profile with the fields
// the controller fills itself.
std::string ProfileText(const Scenario &scenario, const Session &session, const ScenarioUser &user);

} // namespace controller_sim

#endif
