#include "format/operands.h"

namespace qv {

std::optional<PatchOperands> patch_operands(InsBytes f, std::size_t p) {
  if (!holds_bytes(f, p, kPatchHead)) return std::nullopt;
  PatchOperands op{PatchHead::at(f.data() + p)};
  op.label_at = p + PatchHead::kLabelAt;
  op.tail = p + kPatchHead;
  op.end = p + patch_operand_bytes(op.format, op.count);
  if (op.end > f.size()) return std::nullopt;
  return op;
}

std::optional<TextSource> text_source(InsBytes f, std::size_t p) {
  if (p >= f.size()) return std::nullopt;
  TextSource s;
  if (f[p] == kLiteralText) {
    const auto e = line_end(f, p + 1);
    if (!e) return std::nullopt;
    s.literal = true;
    s.text = p + 1;
    s.text_end = *e - 1;
    s.end = *e;
    return s;
  }
  if (!holds_bytes(f, p, 3)) return std::nullopt;
  s.mode = f[p];
  s.source = f[p + 1];
  s.spare = f[p + 2];
  s.end = p + 3;
  return s;
}

std::optional<ChoiceHead> choice_head(InsBytes f, std::size_t p) {
  if (!holds_bytes(f, p, 2)) return std::nullopt;
  const auto title = text_block_end(f, p + 2);
  if (!title) return std::nullopt;
  return ChoiceHead{word_at(f.data() + p), p + 2, *title};
}

std::optional<TokenOperands> token_operands(InsBytes f, std::size_t p) {
  if (p >= f.size()) return std::nullopt;
  const Opcode& op = opcode(f[p]);
  if (op.action == Action::kInvalid) return std::nullopt;
  TokenOperands out;
  std::size_t q = p + 1;
  for (Operand o : op.operands) {
    OperandAt at{o, q, q, 0};
    if (const auto bytes = operand_bytes(o)) {
      if (!holds_bytes(f, q, *bytes)) return std::nullopt;
      at.value = *bytes == 1 ? f[q] : word_at(f.data() + q);
      at.end = q + *bytes;
    } else {
      std::optional<std::size_t> end;
      switch (o) {
        case Operand::kLine: end = line_end(f, q); break;
        case Operand::kTextSource:
          if (const auto s = text_source(f, q)) end = s->end;
          break;
        case Operand::kPatch:
          if (const auto patch = patch_operands(f, q)) end = patch->end;
          break;
        default:  // a menu or a choice list
          return std::nullopt;
      }
      if (!end) return std::nullopt;
      at.end = *end;
    }
    out.list[out.count++] = at;
    q = at.end;
  }
  out.next = q;
  return out;
}

VarRefs variables(InsBytes f, const TokenOperands& ops) {
  VarRefs out;
  auto add = [&](VarTable table, unsigned number, bool sets, std::size_t pos) {
    if (out.count < kMaxVarRefs) out.list[out.count++] = {table, number, sets, pos};
  };
  std::uint8_t mode = 0, kind = 0, indirect = 0;
  int values = 0;  // kValue operands read so far
  for (const OperandAt& o : ops) {
    switch (o.kind) {
      case Operand::kText: add(VarTable::kText, o.value, false, o.pos); break;
      case Operand::kTextSet: add(VarTable::kText, o.value, true, o.pos); break;
      case Operand::kNum: add(VarTable::kNumeric, o.value, false, o.pos); break;
      case Operand::kNumSet: add(VarTable::kNumeric, o.value, true, o.pos); break;
      case Operand::kMode: mode = static_cast<std::uint8_t>(o.value); break;
      case Operand::kKind: kind = static_cast<std::uint8_t>(o.value); break;
      case Operand::kIndirect: indirect = static_cast<std::uint8_t>(o.value); break;
      case Operand::kValue:
        if (mode & (values++ == 0 ? kModeX : kModeY)) add(VarTable::kNumeric, o.value, false, o.pos);
        break;
      case Operand::kKindVar:
        if (const auto table = kind_table(kind)) add(*table, o.value, true, o.pos);
        break;
      case Operand::kAddress:
        if (indirect) add(VarTable::kNumeric, o.value, false, o.pos);
        break;
      case Operand::kTextSource:
        if (const auto s = text_source(f, o.pos); s && !s->literal) add(VarTable::kText, s->source, false, o.pos + 1);
        break;
      case Operand::kPatch:
        if (const auto patch = patch_operands(f, o.pos)) {
          if (patch->from_variable())
            if (const auto table = kind_table(patch->count)) add(*table, f[patch->tail], false, patch->tail);
          if (patch->label_variable()) add(VarTable::kNumeric, patch->label, false, patch->label_at);
        }
        break;
      case Operand::kRelation:
      case Operand::kOperator:
      case Operand::kRadix:
      case Operand::kShowRadix:
      case Operand::kCount:
      case Operand::kPlace:
      case Operand::kByte:
      case Operand::kChar:
      case Operand::kSpare:
      case Operand::kWidth:
      case Operand::kJump:
      case Operand::kCall:
      case Operand::kNames:
      case Operand::kLine:
      case Operand::kMenu:
      case Operand::kChoice: break;
    }
  }
  return out;
}

}  // namespace qv
