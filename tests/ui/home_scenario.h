#ifndef TESTS_UI_HOME_SCENARIO_H
#define TESTS_UI_HOME_SCENARIO_H

#include <string>

// What the resources page's tests log in to: user demo/Demo@2024 with "r-mail"
// among the common resources, seven resources over three of five groups (web,
// single sign-on, capital scheme, FTP, web terminal, TCP, a local file), one
// resource to apply for in each application state, two gateways that start
// down, and auto-open of "r-mail".
namespace home_test {

extern const char kResources[];
extern const char kGroups[];
extern const char kVisible[];
std::string HomeScenario();

// Control commands of the simulator.
// Replaces the groups with G0 .. G<count-1>.
std::string GroupsCommand(int count);
// Replaces the resources with R0 .. R<count-1>, all in one group.
std::string ResourcesCommand(int count);
std::string GatewayCommand(int index, bool up);
// Sets the auto-open resource by its id.
std::string AutoOpenNotice(const std::string &resid);
// Pushes a resource list holding "X", a single-sign-on resource the
// controller does not know.
std::string UnknownSsoResourcePush();

} // namespace home_test

#endif // TESTS_UI_HOME_SCENARIO_H
