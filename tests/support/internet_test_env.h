#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/internet_client.h"

namespace rs::test {

// Sets up the internet client as main does, and drops any proxy of the
// user's environment so that requests to loopback servers stay on loopback.
class InternetTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    InitInternet();
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
  }
};

// Registers the environment once per test program that includes this header.
inline ::testing::Environment* const kInternetTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new InternetTestEnvironment);

}  // namespace rs::test
