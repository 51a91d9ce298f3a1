#ifndef HXSESSIONROUTES_H
#define HXSESSIONROUTES_H

#include <string>
#include <vector>

class HXISessionSink;

// Where the platform library's events and the controller's commands go when
// they need nothing of the session's own state: one row each, naming what
// arrives, its decoder and the context's setter or signal. Adding a command
// is adding a row. Rows run on the library's callback thread.
//
// A row does not test its decoder's outcome: an answer that fails its header
// check still hands its record, at the initial values, to the context.
namespace HXSessionRoutes {

using Action = void (*)(HXISessionSink &sink, const std::string &text);

struct EventRoute {
    int event;
    Action action;
};

struct CommandRoute {
    const char *command;
    Action action;
};

const std::vector<EventRoute> &EventRoutes();
const std::vector<CommandRoute> &CommandRoutes();

} // namespace HXSessionRoutes

#endif // HXSESSIONROUTES_H
