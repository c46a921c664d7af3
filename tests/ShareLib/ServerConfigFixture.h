#pragma once

#include "ShareLib/ServerConfig.h"
#include "tests/support/EngineFixture.h"

// A fresh engine and a ServerConfig as a new run finds it: no current list, no forced choice.
class ServerConfigFixture : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ServerConfig::SetServers(nullptr);
        ServerConfig::ClearForcedServer();
    }
    void TearDown() override {
        ServerConfig::SetServers(nullptr);
        ServerConfig::ClearForcedServer();
        EngineFixture::TearDown();
    }
};
