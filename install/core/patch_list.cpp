/*
 * Files patches under their walk keys, making pages and key sets on first use, and looks them up
 * by label.
 */
#include "core/patch_list.h"

namespace qv {

void PatchList::file(std::uint8_t fileno, std::uint16_t label, const std::uint8_t* bytes, std::size_t n) {
  // Everything that can fail first, so that a failure changes nothing seen.
  std::vector<std::uint8_t> copy(bytes, bytes + n);
  // An empty list takes the new label as root. With root 0100h, label 0100h gets key 8000h and
  // 00FFh gets 7FFFh.
  const std::uint16_t origin = empty() ? label : origin_;
  if (!present_) present_ = std::make_unique<KeySet>();
  const unsigned k = key(label, origin);
  if (!pages_) pages_ = std::make_unique<Pages>();
  std::unique_ptr<Page>& page = (*pages_)[k / kPage];
  if (!page) page = std::make_unique<Page>();
  std::unique_ptr<PatchNode>& slot = (*page)[k % kPage];
  if (!slot) slot = std::make_unique<PatchNode>();
  if (label != 0) {
    for (unsigned b = 0; b < pending_.size(); ++b)
      if (fileno >> b & 1 && !pending_[b]) pending_[b] = std::make_unique<KeySet>();
  }

  origin_ = origin;
  PatchNode& node = *slot;
  node.fileno = fileno;
  node.label = label;
  node.bytes.swap(copy);
  present_->insert(k);
  // Replacing fileno 03h by 05h leaves the key pending in sets 0 and 2 and erases it from set 1.
  for (unsigned b = 0; b < pending_.size(); ++b) {
    if (label != 0 && fileno >> b & 1)
      pending_[b]->insert(k);
    else if (pending_[b])
      pending_[b]->erase(k);
  }
}

const PatchNode* PatchList::find(std::uint16_t label) const {
  if (!present_) return nullptr;
  const unsigned k = key(label);
  // The membership test comes first because slot() follows page pointers unchecked.
  return present_->contains(k) ? &slot(static_cast<int>(k)) : nullptr;
}

}  // namespace qv
