// The patch list against the plain binary tree it stands for: filed by the
// sign of the wrapped difference of labels, walked left subtree, node, right
// subtree. Random label sets of every spread, including sets spanning more
// than half the circle, where that comparison is not a total order, must
// give the same walk, and the same patches to the writer, in the same order.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/patch_list.h"

namespace {

struct Written {
  unsigned label, fileno;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Written&) const = default;
};

void PrintTo(const Written& w, std::ostream* os) { *os << std::hex << w.label << "h/" << w.fileno; }

// The plain tree: the reference for the order of the walk.
class PlainTree {
 public:
  void file(std::uint8_t fileno, std::uint16_t label, std::vector<std::uint8_t> bytes) {
    std::unique_ptr<Node>* link = &root_;
    while (Node* node = link->get()) {
      const auto d = static_cast<std::uint16_t>(label - node->label);
      if (d == 0) {
        node->fileno = fileno;
        node->bytes = std::move(bytes);
        return;
      }
      link = d & 0x8000 ? &node->left : &node->right;
    }
    *link = std::make_unique<Node>(Node{nullptr, nullptr, fileno, label, std::move(bytes)});
  }

  std::vector<Written> walk() {
    std::vector<Written> out;
    in_order(root_.get(), [&](Node& n) { out.push_back({n.label, n.fileno, n.bytes}); });
    return out;
  }

  // The writer's walk for the file bit BIT and the range LO ... HI.
  std::vector<Written> take(std::uint8_t bit, std::uint16_t lo, std::uint16_t hi) {
    std::vector<Written> out;
    in_order(root_.get(), [&](Node& n) {
      const bool in_range = hi == 0 || (n.label >= lo && n.label <= hi);
      if (n.label == 0 || !in_range || !(n.fileno & bit)) return;
      n.fileno = static_cast<std::uint8_t>(n.fileno & ~bit);
      out.push_back({n.label, n.fileno, n.bytes});
    });
    return out;
  }

 private:
  struct Node {
    std::unique_ptr<Node> left, right;
    std::uint8_t fileno;
    std::uint16_t label;
    std::vector<std::uint8_t> bytes;
  };
  template <class F>
  void in_order(Node* node, F&& visit) {
    std::vector<Node*> stack;
    while (node || !stack.empty()) {
      for (; node; node = node->left.get()) stack.push_back(node);
      node = stack.back();
      stack.pop_back();
      visit(*node);
      node = node->right.get();
    }
  }
  std::unique_ptr<Node> root_;
};

std::vector<Written> walk(const qv::PatchList& list) {
  std::vector<Written> out;
  list.each_in_order([&](const qv::PatchNode& n) { out.push_back({n.label, n.fileno, n.bytes}); });
  return out;
}

std::vector<Written> take(qv::PatchList& list, std::uint8_t bit, std::uint16_t lo, std::uint16_t hi) {
  std::vector<Written> out;
  const std::uint32_t n = list.take_pending(bit, lo, hi, [&](const qv::PatchNode& p) {
    out.push_back({p.label, p.fileno, p.bytes});
  });
  EXPECT_EQ(n, out.size());
  return out;
}

// Label sets by spread: the whole circle, a window narrower than half of it,
// one just over half, runs up and down (from anywhere, through FFFFh), a few
// labels far apart (many duplicates), and label 0 and its neighbours.
std::vector<std::uint16_t> labels(std::mt19937& rng, int shape, int n) {
  auto any = [&] { return static_cast<std::uint16_t>(rng()); };
  const std::uint16_t start = any();
  std::vector<std::uint16_t> out;
  for (int i = 0; i < n; ++i) {
    switch (shape) {
      case 0: out.push_back(any()); break;
      case 1: out.push_back(static_cast<std::uint16_t>(start + rng() % 0x7FFF)); break;
      case 2: out.push_back(static_cast<std::uint16_t>(start + rng() % 0x8100)); break;
      case 3: out.push_back(static_cast<std::uint16_t>(start + i * 37)); break;
      case 4: out.push_back(static_cast<std::uint16_t>(start - i * 53)); break;
      case 5: out.push_back(static_cast<std::uint16_t>((rng() % 6) * 0x3000 + rng() % 3)); break;
      default: out.push_back(static_cast<std::uint16_t>(rng() % 5 - 2)); break;
    }
  }
  return out;
}

TEST(PatchList, WalksAsThePlainTreeForEveryLabelSet) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 700; ++round) {
    const int shape = round % 7;
    const int n = 1 + static_cast<int>(rng() % (round % 10 == 0 ? 3000 : 60));
    SCOPED_TRACE(testing::Message() << "round " << round << " shape " << shape << " n " << n);
    qv::PatchList list;
    PlainTree tree;
    for (std::uint16_t label : labels(rng, shape, n)) {
      const auto fileno = static_cast<std::uint8_t>(rng());
      std::vector<std::uint8_t> bytes(rng() % 4, static_cast<std::uint8_t>(rng()));
      list.file(fileno, label, bytes.data(), bytes.size());
      tree.file(fileno, label, bytes);
    }
    ASSERT_EQ(walk(list), tree.walk());
    EXPECT_FALSE(list.empty());
  }
}

// Filing and writing interleaved, as token 23, token 6 and files opened and
// closed do: the writer gets the patches the plain tree's walk would write,
// in its order, and the filenos left agree.
TEST(PatchList, GivesTheWriterWhatThePlainTreeWouldWrite) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 300; ++round) {
    const int shape = round % 7;
    SCOPED_TRACE(testing::Message() << "round " << round << " shape " << shape);
    qv::PatchList list;
    PlainTree tree;
    const std::vector<std::uint16_t> set = labels(rng, shape, 200);
    for (int op = 0; op < 400; ++op) {
      if (rng() % 3) {
        const std::uint16_t label = set[rng() % set.size()];
        const auto fileno = static_cast<std::uint8_t>(rng() % 8);  // files 1-3
        const std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(op)};
        list.file(fileno, label, bytes.data(), bytes.size());
        tree.file(fileno, label, bytes);
        continue;
      }
      const auto bit = static_cast<std::uint8_t>(1u << rng() % 3);
      std::uint16_t lo = 0, hi = 0;
      if (rng() % 2) {
        lo = set[rng() % set.size()];
        hi = rng() % 4 ? set[rng() % set.size()] : static_cast<std::uint16_t>(rng());
      }
      SCOPED_TRACE(testing::Message() << "op " << op << " bit " << unsigned{bit} << " range " << lo << "-" << hi);
      ASSERT_EQ(take(list, bit, lo, hi), tree.take(bit, lo, hi));
    }
    ASSERT_EQ(walk(list), tree.walk());
  }
}

TEST(PatchList, FindsPatchesByLabelAndReplacesThem) {
  qv::PatchList list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.find(0x100), nullptr);
  const std::uint8_t ab[] = {'a', 'b'}, c[] = {'c'};
  list.file(1, 0x100, ab, 2);
  list.file(3, 0x100, c, 1);
  list.file(1, 0, c, 1);
  const qv::PatchNode* p = list.find(0x100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->fileno, 3);
  EXPECT_EQ(p->bytes, std::vector<std::uint8_t>{'c'});
  EXPECT_EQ(list.find(0x101), nullptr);
  // Label 0 is kept but never pending.
  ASSERT_NE(list.find(0), nullptr);
  EXPECT_EQ(take(list, 1, 0, 0).size(), 1u);
  EXPECT_EQ(take(list, 2, 0, 0).size(), 1u);
  EXPECT_EQ(take(list, 1, 0, 0).size(), 0u);
  // A replacement is pending again, for its own files only.
  list.file(2, 0x100, ab, 2);
  EXPECT_EQ(take(list, 1, 0, 0).size(), 0u);
  EXPECT_EQ(take(list, 2, 0x100, 0x100).size(), 1u);
}

}  // namespace
