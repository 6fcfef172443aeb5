// What every program of the kit answers to --version, in one form: its name
// and the kit's version (with the old program's own release where it has
// one), the copyright, and the licence.
#pragma once

#include <string>
#include <string_view>

#ifndef QV_KIT_VERSION
#error "QV_KIT_VERSION is set by the build (link the qvcommon target)"
#endif

namespace qvkit {

inline constexpr std::string_view kVersion = QV_KIT_VERSION;

// "NAME (QV set-up kit) VERSION[, RELEASE]" and the two lines after it.
inline std::string version_text(std::string_view program, std::string_view release = {}) {
  std::string text(program);
  text += " (QV set-up kit) ";
  text += kVersion;
  if (!release.empty()) {
    text += ", ";
    text += release;
  }
  text +=
      "\nCopyright (c) 2026 the QV set-up kit authors\n"
      "Licence: MIT (see the LICENSE file of the kit); there is NO WARRANTY.\n";
  return text;
}

}  // namespace qvkit
