#include "hxiserver.h"

#include "hxwinserver.h"

namespace {

HXIServer *CreateWinServer(HXContext *context)
{
    return new HXWinServer(context);
}

HXServerFactory installedFactory = &CreateWinServer;

} // namespace

HXIServer *HXCreateServer(HXContext *context)
{
    return installedFactory(context);
}

HXServerFactory HXSetServerFactory(HXServerFactory factory)
{
    const HXServerFactory previous = installedFactory;
    installedFactory = factory != nullptr ? factory : &CreateWinServer;
    return previous;
}
