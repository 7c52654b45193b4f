// The headless application every AppKit test runs in.
#pragma once

#include "appkit/ns_application.h"

#include <gtest/gtest.h>

class AppKitTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        NSApplicationUseHeadless();
        NSApplication::sharedApplication();
    }
};
