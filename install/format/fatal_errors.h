// The errors that end a run through the fatal report: each number with the
// text that the report shows for it under -debug. The installer reports
// them (core/fatal.h); inscheck names them where a path would end with one.
#pragma once

namespace qv {

enum FatalError : int {
  kTokenFetch = 1,
  kDataFetch = 2,
  kTokenSeek = 3,
  kDataSeek = 4,
  kCopyMemory = 5,
  kTreeMemory = 6,
  kPatchSeek = 7,
  kBadTokenXcute = 9,
  kBadTokenGetitem = 10,
  kBadTokenGetrfld = 11,
  kBadRadix = 12,
  kDofile = 13,
  kTooDeep = 14,      // calls, menus or nested files nested beyond the bound
  kBadVariable = 15,  // a variable number outside the tables
  kEndless = 16,      // tokens run on and on without a key read
};

// The text of an error number ("" where it has none).
constexpr const char* fatal_text(int error) {
  switch (error) {
    case kTokenFetch: return "Token fetch.";
    case kDataFetch: return "Data fetch.";
    case kTokenSeek: return "Token seek.";
    case kDataSeek: return "Data seek.";
    case kCopyMemory: return "Out of memory in copy.";
    case kTreeMemory: return "Out of memory in treeptch.";
    case kPatchSeek: return "Patch seek";
    case kBadTokenXcute: return "Bad token xcute";
    case kBadTokenGetitem: return "Bad token getitem";
    case kBadTokenGetrfld: return "Bad token getrfld";
    case kBadRadix: return "Bad radix value";
    case kTooDeep: return "Nesting too deep.";
    case kBadVariable: return "Bad variable number.";
    case kEndless: return "Endless loop.";
    default: return "";
  }
}

}  // namespace qv
