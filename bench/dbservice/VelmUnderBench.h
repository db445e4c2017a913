// The set-up the database benchmarks share: a platform root of their own with
// "/media/mmc" mounted, and velm started under the simulated JVM in this
// process, its bridge accepted.
#pragma once

#include "jvmpeer/JvmPeer.h"
#include "jvmpeer/ServiceProcess.h"
#include "platform/MediaMount.h"

#include <cstdio>
#include <memory>

struct VelmUnderBench {
    jvmpeer::TempRoot root;
    jvmpeer::JvmPeer jvm;
    std::unique_ptr<jvmpeer::ServiceProcess> velm;
    std::unique_ptr<jvmpeer::PeerBridge> bridge;

    // False (with a line naming the benchmark) when velm did not start.
    bool start(const char* benchmark)
    {
        if (!mountMedia("/media/mmc/"))
            return false;
        velm = jvmpeer::ServiceProcess::start(VELM_PATH, {"1"});
        bridge = velm ? jvm.accept() : nullptr;
        if (bridge && bridge->accepted())
            return true;
        std::fprintf(stderr, "%s: velm did not start\n", benchmark);
        return false;
    }
};
