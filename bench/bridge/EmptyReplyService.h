// The reference service of the bridge benchmarks: a bare Bridge of the given
// type whose synchronous requests all get the empty reply, served on the
// poll loop until the JVM side closes the bridge. Included by benchmarks of
// either build of the bridge library.
#pragma once

#include "bridge/Bridge.h"
#include "util/IOMultiplexer.h"

#include <cstdint>

class EmptyReplyBridge : public Bridge {
public:
    explicit EmptyReplyBridge(int32_t type) : Bridge(type) { }
    void onDisconnect() override { m_closed = true; }
    bool closed() const { return m_closed; }

private:
    bool m_closed = false;
};

// 0 once the JVM side closed the bridge; 3 when it could not connect.
inline int serveEmptyReplies(int32_t bridgeType)
{
    EmptyReplyBridge bridge(bridgeType);
    if (!bridge.connect())
        return 3;
    IOMultiplexer* loop = IOMultiplexer::getInstance();
    loop->registerMuxed(&bridge);
    while (!bridge.closed())
        loop->processNextMessage();
    loop->deregisterMuxed(&bridge);
    return 0;
}
