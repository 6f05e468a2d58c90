// The power-cut tests need a FUSE mount: where the machine has none they
// say so and are skipped (exit 77), except in CI, where they must run.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "powercut_mount.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string missing = FuseMissing();
  if (missing.empty()) {
    PowercutMount probe;
    if (!probe.mounted())
      missing = "a FUSE file system cannot be mounted here";
  }
  if (!missing.empty()) {
    const char* ci = std::getenv("CI");
    const bool in_ci = ci != nullptr && std::string(ci) == "true";
    std::fprintf(stderr, "power-cut tests: %s: %s\n", missing.c_str(),
                 in_ci ? "failed (CI=true: they must run)" : "skipped");
    return in_ci ? 1 : 77;
  }
  return RUN_ALL_TESTS();
}
