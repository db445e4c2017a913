// Fixture of the port's suites: a fresh platform root with the graphics node,
// the device simulator and the kernel interface back at their state at load,
// trace switches off, and the log captured.
#pragma once

#include "GraphicsOsInternal.h"
#include "KernelInterfaceInternal.h"

#include "eglport/ApiTraceSwitches.h"
#include "jvmpeer/ServiceProcess.h"
#include "kd/Kd.h"
#include "platform/GraphicsDevice.h"
#include "platform/GraphicsDeviceSimulator.h"
#include "platform/LogCapture.h"
#include "util/Log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

class EglPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogLevel(3);
        m_log.emplace(false);
        kernelInterfaceCloseForTesting();
        graphicsDeviceSimulator().reset();
        setApiTraceLevel(0);
    }
    void TearDown() override
    {
        kernelInterfaceCloseForTesting();
        graphicsDeviceSimulator().reset();
        graphicsOsResetForTesting();
        setApiTraceLevel(0);
        m_log.reset();
        setLogLevel(0);
    }

    bool logged(unsigned level, const std::string& text) const
    {
        for (const LogLine& line : m_log->lines())
            if (line.level == level && line.text == text)
                return true;
        return false;
    }

    jvmpeer::TempRoot m_root;
    std::optional<LogCapture> m_log;
};
