// The main of the native test programs that make HTTPS transfers: like
// gtest's own, but a test program started as the transfer helper does the
// transfer instead of running tests, as the program itself does.
#include <gtest/gtest.h>

#include "server/https_helper.h"

int main(int argc, char** argv) {
  if (auto status = vantorel::run_https_helper_if_asked(argc, argv)) return *status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
