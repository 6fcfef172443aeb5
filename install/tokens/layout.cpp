// Layout tokens.
//   44 N     write N line ends, put together in the input buffer (which they
//            overwrite: N bytes 0Ah and a 0)
//   49 V W   centre text V between blanks in a field of W characters; W is a
//            signed word, above 40 it is "Token fetch."
#include <cstring>
#include <string>
#include <string_view>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/console.h"
#include "tokens/handlers.h"

namespace qv {

namespace {

static_assert(kInputSize > 255, "token 44's line ends and their 0 fit the input buffer");

// The text of T centred in a field of W characters. The left margin gets the
// smaller half of the spare room. A text longer than the field loses
// (n - W) / 2 characters at its end (rounded toward zero), as if the left
// margin had gone negative; nothing is added.
std::string centred(std::string_view t, int w) {
  const int n = static_cast<int>(t.size());
  if (n <= w) {
    std::string out(static_cast<std::size_t>((w - n) / 2), ' ');
    out += t;
    out.resize(static_cast<std::size_t>(w), ' ');
    return out;
  }
  const int keep = n + (w - n) / 2;
  return std::string(t.substr(0, keep > 0 ? static_cast<std::size_t>(keep) : 0));
}

}  // namespace

void tok_newlines(Machine& m) {
  const std::uint8_t n = tok_byte(m);
  std::memset(m.input, '\n', n);
  m.input[n] = 0;
  write_str(m, std::string_view(reinterpret_cast<const char*>(m.input), n));
}

void tok_centre(Machine& m) {
  const std::uint8_t v = tok_byte(m);
  const auto w = static_cast<std::int16_t>(tok_word(m));
  if (w > kMaxWidth) fatal(m, kTokenFetch);
  std::uint8_t* t = text_var(m, v);

  std::string_view s = text_view(t);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);

  // A field of 40 leaves no room for the 0 byte: its last character (a blank
  // of the right margin unless the text fills the field) is dropped, so the
  // text keeps the place that a field of 40 gives it.
  std::string out = centred(s, w);
  if (out.size() > std::size_t{kMaxText}) out.resize(kMaxText);
  std::memcpy(t, out.data(), out.size());
  std::memset(t + out.size(), 0, kTextSize - out.size());
}

}  // namespace qv
