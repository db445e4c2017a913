// One platform root with the graphics node for the whole binary: the kernel
// interface keeps its descriptor of the node for the process.
#pragma once

#include "jvmpeer/ServiceProcess.h"
#include "platform/GraphicsDevice.h"

#include <gtest/gtest.h>

#include <optional>

class KitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_root.emplace();
        ASSERT_TRUE(createGraphicsDevice());
    }
    void TearDown() override { m_root.reset(); }

private:
    std::optional<jvmpeer::TempRoot> m_root;
};

inline ::testing::Environment* const g_kitEnvironment = ::testing::AddGlobalTestEnvironment(new KitEnvironment);
