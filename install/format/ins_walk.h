// The path walk over an INS file: the token program as xcute and getitem
// would meet it. From the first token it follows every path (fall-through,
// jump and call targets, menu bodies) and decodes each token with the
// operand layout of the opcode table. Letter menus are decoded whole, as
// getitem passes over them; choice lists bring the places of their entries
// in the data stream with them, token 42 its name table. Every byte belongs
// to at most one line; a path that runs into a byte already decoded, off the
// end of the file, or into a token that cannot run, stops there. All walks
// are loops over work lists, so no file can make them recurse deeply. Nor
// can a file make them slow: a start that was refused once is not decoded
// again, and a menu decoded inside another one that is already placed is
// passed over, not decoded again. So every byte is decoded a bounded number
// of times, in whatever order the paths reach the menus (the innermost of a
// thousand nested menus first, say).
//
// insdis lists what the walk decodes (and lists the rest as data), inscheck
// checks the paths it follows, and qvinstall --explore holds the token
// positions it reaches against those a road ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "format/ins_format.h"

namespace qv {

// A line of what the walk decoded (or of what a listing adds to it: lines
// of kind kOther): its bytes, what they are, and how deep in letter menus
// it stands.
struct WalkLine {
  enum class Kind : std::uint8_t {
    kHeader,     // the header
    kToken,      // a token xcute runs, with its operands
    kMenu,       // a letter menu's token and title
    kItem,       // an item's token and text
    kMenuEnd,    // a menu's end token
    kChoice,     // a choice list's token, entries word and title
    kField,      // a field of its template
    kEndChoice,  // the template's end
    kOther,
  };
  // How a line is indented: by the number of letter menus around it (a
  // token, or any line outside menus); a menu by the menus around it; an
  // item or a menu's end as its menu; a field of a choice list's template
  // one step in.
  enum class Nest : std::uint8_t { kBody, kMenu, kMenuPart, kField };

  Kind kind = Kind::kOther;
  std::size_t pos = 0;
  std::size_t len = 0;
  Nest nest = Nest::kBody;
  std::size_t menu_end = 0;  // of a menu: the position after its end token
  bool bare = false;         // a 20 reached by a path, not by a menu: it gives way to any line there
  bool dead = false;         // given way to a menu, or dropped (Walk::drop)
};

// A choice list the walk met: where its entries are, and what each of their
// fields holds.
struct WalkList {
  std::size_t at = 0;
  std::vector<EntryField> fields;
};

class InsWalk {
 public:
  // FILE whole: positions reach its first kInsReach bytes.
  explicit InsWalk(InsBytes file);

  // Decodes the header (a text block, 1Ah, the version word 9) and every
  // path from the first token. False, with nothing decoded, for a file
  // without that header: it holds no program to follow.
  bool follow();

  static constexpr std::uint32_t kFree = UINT32_MAX;

  const std::vector<WalkLine>& lines() const { return lines_; }
  // The line that byte P belongs to, or kFree.
  std::uint32_t owner(std::size_t p) const { return p < owner_.size() ? owner_[p] : kFree; }
  // Adds LINE (its bytes free) / takes line INDEX back, its bytes freed.
  std::uint32_t add(WalkLine line);
  void drop(std::uint32_t index);

  // The name tables and the choice lists' entries the paths read, in the
  // order met.
  const std::vector<std::size_t>& tables() const { return tables_; }
  const std::vector<WalkList>& lists() const { return lists_; }

  // Every piece of token program placed, in the order the walk reached it:
  // each token, or each whole letter menu or choice list, as its first
  // position and the position after it.
  using Span = std::pair<std::size_t, std::size_t>;
  const std::vector<Span>& placed() const { return placed_; }

 private:
  // What one token, or one whole menu or choice list, decodes to.
  struct Decoded;

  int at(std::size_t p) const { return p < reach_ ? file_[p] : -1; }
  bool token(std::size_t p, Decoded& d) const;
  bool menu(std::size_t p, Decoded& d) const;
  bool choice(std::size_t p, Decoded& d) const;
  std::vector<std::size_t> clashes(const Decoded& d) const;
  void place(const Decoded& d);
  void refuse(std::size_t p, const Decoded& d, const std::vector<std::size_t>& clashes);
  void walk(std::size_t first);

  InsBytes file_;
  std::size_t reach_;
  InsBytes bytes_;  // the bytes the installer can read
  std::vector<WalkLine> lines_;
  std::vector<std::uint32_t> owner_;   // per byte: the line it belongs to
  std::vector<bool> refused_;          // per position: nothing that starts here can be decoded
  std::vector<std::size_t> menu_end_;  // per position: where the menu placed there ends, or 0
  std::vector<std::size_t> code_;      // token program still to follow
  std::vector<std::size_t> tables_;
  std::vector<WalkList> lists_;
  std::vector<Span> placed_;
};

// The token program of FILE as the walk places it (InsWalk::placed); empty
// for a file without a proper header.
std::vector<InsWalk::Span> decoded_program(InsBytes file);

// The positions of every token the walk decodes in FILE that xcute would
// run: tokens, letter menus and choice lists, and the tokens of menu bodies;
// not the items and ends that the menus' scans pass. In order.
std::vector<std::size_t> decoded_tokens(InsBytes file);

}  // namespace qv
