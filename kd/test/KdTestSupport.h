// Fixture of the kd suites: traces on (log level 3) and captured, and every
// piece of process-wide kd state back to its load-time value afterwards.
#pragma once

#include "kd/Kd.h"

#include "KdInternal.h"

#include "platform/LogCapture.h"
#include "util/Log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

class KdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLogLevel(3);
        m_log.emplace(false);
        kdSetError(0);
        graphicsVerbosity = 0;
    }
    void TearDown() override
    {
        m_log.reset();
        setLogLevel(0);
        kdRestoreDefaultAllocatorsForTesting();
        kdCloseDeviceForTesting();
        kdResetProfileCounterForTesting();
        graphicsVerbosity = 0;
        kdSetError(0);
    }

    std::vector<LogLine> lines() const { return m_log->lines(); }
    bool logged(unsigned level, const std::string& text) const
    {
        for (const LogLine& line : m_log->lines())
            if (line.level == level && line.text == text)
                return true;
        return false;
    }
    void clearLog() { m_log->clear(); }

    std::optional<LogCapture> m_log;
};
