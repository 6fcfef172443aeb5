// The patch list: at most one patch per label, walked by the writer in the
// order of a binary tree filed by the wrapped 16-bit difference of labels.
//
// That tree goes left from a node when the new label minus the node's label
// has bit 15 set, right otherwise. Its root is the first label ever filed and
// stays so (a later patch for the same label takes its place, it does not
// move it). The root's left subtree holds the labels root-8000h ... root-1,
// its right subtree root+1 ... root+7FFFh. Any two labels within one of
// these arcs are less than 8000h apart, so below the root the wrapped
// difference orders them as their distance along the arc does, whatever the
// order of filing; labels 8000h or more apart, which compare in a cycle, only
// ever meet at the root. The walk (left subtree, node, right subtree) is so,
// for every set of labels, the labels sorted by their distance from
// root-8000h: label - root + 8000h, modulo 65536. The list keeps the patches
// by that key and, for each of the eight file numbers, the set of keys still
// pending for it: filing a patch costs O(1), and the writer visits only the
// patches it writes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

// One patch: the bytes meant for the address LABEL in the memory image of the
// product files whose bits stand in FILENO.
struct PatchNode {
  std::uint8_t fileno = 0;  // bit k: still to be written into file number k + 1
  std::uint16_t label = 0;  // 0: never written
  std::vector<std::uint8_t> bytes;
};

// A set of 16-bit keys with the next key at or after a given one found in a
// few word operations.
class KeySet {
 public:
  bool contains(unsigned k) const { return words_[k >> 6] >> (k & 63) & 1; }
  void insert(unsigned k) {
    words_[k >> 6] |= std::uint64_t{1} << (k & 63);
    summary_[k >> 12] |= std::uint64_t{1} << (k >> 6 & 63);
  }
  void erase(unsigned k) {
    std::uint64_t& w = words_[k >> 6];
    w &= ~(std::uint64_t{1} << (k & 63));
    if (!w) summary_[k >> 12] &= ~(std::uint64_t{1} << (k >> 6 & 63));
  }
  // The least key at or after FROM (0 ... 65536), or -1 when there is none.
  int next(unsigned from) const {
    unsigned w = from >> 6;
    if (w >= kWords) return -1;
    if (std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (from & 63)))
      return static_cast<int>(w << 6 | std::countr_zero(bits));
    unsigned s = w + 1;  // the next word that holds a key
    if (s >= kWords) return -1;
    unsigned sw = s >> 6;
    std::uint64_t mark = summary_[sw] & (~std::uint64_t{0} << (s & 63));
    while (!mark) {
      if (++sw >= kWords / 64) return -1;
      mark = summary_[sw];
    }
    w = sw << 6 | std::countr_zero(mark);
    return static_cast<int>(w << 6 | std::countr_zero(words_[w]));
  }

 private:
  static constexpr unsigned kWords = 65536 / 64;
  std::array<std::uint64_t, kWords> words_{};
  std::array<std::uint64_t, kWords / 64> summary_{};  // bit w: words_[w] holds a key
};

class PatchList {
 public:
  PatchList() = default;
  PatchList(const PatchList&) = delete;
  PatchList& operator=(const PatchList&) = delete;

  bool empty() const { return !present_ || present_->next(0) < 0; }

  // Files a patch of the N bytes at BYTES; it takes the place of an earlier
  // patch for the same label, whose bytes are freed. Throws std::bad_alloc
  // when memory runs out; the list is then as it was.
  void file(std::uint8_t fileno, std::uint16_t label, const std::uint8_t* bytes, std::size_t n);

  // The patch for LABEL, or nullptr.
  const PatchNode* find(std::uint16_t label) const;

  // The first label filed, the root of the tree: with the patches it
  // decides the order in which later ones are written.
  std::uint16_t origin() const { return origin_; }

  // Visits every patch in the writer's order.
  template <class F>
  void each_in_order(F&& visit) const {
    if (!present_) return;
    for (int k = present_->next(0); k >= 0; k = present_->next(static_cast<unsigned>(k) + 1)) visit(slot(k));
  }

  // Visits, in the writer's order, every patch still pending for the file
  // bit BIT (one bit set) whose label is not 0 and lies in LO ... HI
  // (unsigned; HI 0: every label), clearing BIT in its fileno before the
  // visit. Returns the number of patches visited.
  template <class F>
  std::uint32_t take_pending(std::uint8_t bit, std::uint16_t lo, std::uint16_t hi, F&& visit) {
    KeySet* pending = pending_[std::countr_zero(bit) & 7].get();
    if (!pending) return 0;
    if (hi == 0) return take(*pending, bit, 0, 0xFFFF, visit);
    if (lo > hi) return 0;
    // The labels lo ... hi are one run of keys, or two when they pass the
    // key FFFFh: the keys from 0 come first in the walk.
    const unsigned first = key(lo), last = key(hi);
    if (first <= last) return take(*pending, bit, first, last, visit);
    std::uint32_t n = take(*pending, bit, 0, last, visit);
    return n + take(*pending, bit, first, 0xFFFF, visit);
  }

 private:
  // The patches by key, in pages of a few that are made as they are first
  // needed: labels spread thinly over the circle take little memory.
  static constexpr unsigned kPage = 16;
  using Page = std::array<std::unique_ptr<PatchNode>, kPage>;
  using Pages = std::array<std::unique_ptr<Page>, 65536 / kPage>;

  // Where LABEL stands in the walk of the tree whose root is ORIGIN.
  static unsigned key(std::uint16_t label, std::uint16_t origin) {
    return static_cast<std::uint16_t>(label - origin) ^ 0x8000u;
  }
  unsigned key(std::uint16_t label) const { return key(label, origin_); }
  PatchNode& slot(int k) const {
    return *(*(*pages_)[static_cast<unsigned>(k) / kPage])[static_cast<unsigned>(k) % kPage];
  }

  template <class F>
  std::uint32_t take(KeySet& pending, std::uint8_t bit, unsigned from, unsigned to, F& visit) {
    std::uint32_t n = 0;
    for (int k = pending.next(from); k >= 0 && static_cast<unsigned>(k) <= to;
         k = pending.next(static_cast<unsigned>(k) + 1)) {
      pending.erase(static_cast<unsigned>(k));
      PatchNode& node = slot(k);
      node.fileno = static_cast<std::uint8_t>(node.fileno & ~bit);
      ++n;
      visit(static_cast<const PatchNode&>(node));
    }
    return n;
  }

  std::uint16_t origin_ = 0;  // the first label filed: the root of the tree
  std::unique_ptr<KeySet> present_;
  std::array<std::unique_ptr<KeySet>, 8> pending_;  // by file number - 1
  std::unique_ptr<Pages> pages_;
};

}  // namespace qv
