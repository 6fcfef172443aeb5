// What the tests that run the real qvinstall share: where it is, the key
// pause that its start-up shows first, and answering that pause on a
// pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace testsupport {

inline std::string qvinstall() { return bin_path("qvinstall"); }

inline constexpr char kPause[] = "Type any key to continue... ";

// Waits for start-up's key pause, sees the terminal in raw mode, and answers
// the pause.
inline void start(PtySession& s) {
  ASSERT_TRUE(s.wait_for(kPause)) << s.output();
  EXPECT_FALSE(s.terminal_is_cooked()) << "keys are read raw";
  s.send("k");
}

}  // namespace testsupport
