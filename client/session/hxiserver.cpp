/*
 * Keeps one process-wide factory that HXCreateServer calls for each new session, starting with the
 * one that makes an HXWinServer.
 */
#include "hxiserver.h"

#include "hxwinserver.h"

namespace {

HXIServer *CreateWinServer(HXISessionSink *context)
{
    return new HXWinServer(context);
}

HXServerFactory installedFactory = &CreateWinServer;

} // namespace

HXIServer *HXCreateServer(HXISessionSink *context)
{
    return installedFactory(context);
}

HXServerFactory HXSetServerFactory(HXServerFactory factory)
{
    const HXServerFactory previous = installedFactory;
    installedFactory = factory != nullptr ? factory : &CreateWinServer;
    return previous;
}
