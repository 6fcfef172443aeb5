// Texts of the installer that several tests expect byte for byte.
#pragma once

#include <string>

namespace testsupport {

// The fatal error report without its debug lines.
inline std::string fatal_report(const std::string& ins_name) {
  return "\n\n  A fatal error occured while processing " + ins_name +
         "\n  This error may be due to a disk problem, or perhaps"
         "\n  the device definition  file you  are using has been"
         "\n  corrupted. In any case this session cannot continue"
         "\n  so you are being returned to the operating system.\n\n";
}

}  // namespace testsupport
