// Choice lists.
//   29 entries-word title-block template 7
// The template describes one entry of the data stream, field by field (name,
// patch and text fields, format/ins_format.h). The list offers at most 108
// entries in pages of twelve, lettered A-L in two columns, the digits 1-9 turning the pages. A
// confirmed entry becomes patches: its name (centred in the name field's
// width, or with its NUL when the width is 0) at the name field's label, and
// each patch field's bytes at its own label. Numeric variable 56 tells the
// INS program whether an entry was confirmed and applied.
#include "tokens/choice.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "core/fatal.h"
#include "core/insfile.h"
#include "core/machine.h"
#include "core/console.h"
#include "tokens/handlers.h"
#include "tokens/patches.h"
#include "host/keys.h"

namespace qv {

namespace {

constexpr int kPerPage = 12;
constexpr std::size_t kCellWidth = 27;
// Line ends that scroll the list away: after a page is turned, and when the
// list is left or shown again after an answer.
constexpr int kPageTurnLines = 20;
constexpr int kAnswerLines = 22;

// The field whose token is at AT, PC after it.
Field read_field(Machine& m, std::size_t at) {
  const auto field = template_field(ins_view(m), at);
  tok_pass(m, field ? std::optional<std::size_t>(at + field_bytes(field->kind)) : std::nullopt);
  return *field;
}

void newlines(Machine& m, int n) {
  for (int i = 0; i < n; ++i) write_char(m, '\n');
}

// The state of one choice list while its token runs.
struct ChoiceList {
  std::int32_t at = 0;  // the token's position
  std::uint16_t title = 0;
  std::uint16_t templ = 0;
  std::array<std::uint16_t, kMaxChoices> entries{};
  int count = 0;
  int pages = 0;
  int page = 1;

  int on_page() const {
    int rest = count % kPerPage;
    return page == pages && rest != 0 ? rest : kPerPage;
  }
  std::uint16_t entry(int place) const { return entries[static_cast<std::size_t>((page - 1) * kPerPage + place)]; }
};

// Notes where every entry starts by walking the template over it, up to the
// 1Ah after an entry or the 108th entry, after which nothing more is read.
void find_entries(Machine& m, ChoiceList& list) {
  for (;;) {
    list.entries[static_cast<std::size_t>(list.count++)] = data_tell(m);
    tok_seek(m, list.templ);
    getrfld(m, FieldKind::kEnd);
    if (list.count == kMaxChoices) break;
    if (data_byte(m) == kEndOfText) break;
    data_back(m);
  }
  list.pages = (list.count + kPerPage - 1) / kPerPage;
}

// A cell: its letter, and the entry's name cut or padded to 27 characters.
void write_cell(Machine& m, const ChoiceList& list, int place) {
  writef(m, "%c ", 'A' + place);
  data_seek(m, list.entry(place));
  std::size_t n = 0;
  for (; n < kCellWidth; ++n) {
    std::uint8_t c = data_byte(m);
    if (c == 0) break;
    write_char(m, c);
  }
  for (; n < kCellWidth; ++n) write_char(m, ' ');
}

void show_page(Machine& m, const ChoiceList& list) {
  tok_seek(m, list.title);
  write_text_block(m);
  if (list.pages > 1) {
    writef(m, " #%d of %d;\n", list.page, list.pages);
    write_str(m, "To view another menu press the ");
    write_str(m, "appropriate number.");
  }
  write_char(m, '\n');
  const int n = list.on_page();
  const int left = (n + 1) / 2;
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      write_char(m, '\n');
      write_cell(m, list, i / 2);
    } else {
      write_char(m, ' ');
      write_cell(m, list, left + i / 2);
    }
  }
  write_str(m, "\n\n");
  write_str(m, "   Enter the letter of your choice,\n");
  if (list.pages > 1) write_str(m, "   or enter the appropriate menu number,\n");
  write_str(m, "   or press <RETURN> to leave unchanged. ");
}

// An entry's name as the data stream holds it (up to its 0 byte or the end
// of the file).
std::string entry_name(const Machine& m, std::uint16_t entry) {
  const InsBytes f = ins_view(m);
  std::string name;
  for (std::size_t p = entry; p < f.size() && f[p] != 0; ++p) name += static_cast<char>(f[p]);
  return name;
}

// The page shown, for the console: its entries' letters and names, the
// other pages' digits, <RETURN>.
Ask page_place(Machine& m, const ChoiceList& list) {
  const InsBytes f = ins_view(m);
  std::size_t p = list.title;
  Ask a{.kind = Ask::Kind::kChoice, .at = list.at, .title = text_block_lines(f, p)};
  for (int i = 0; i < list.on_page(); ++i)
    a.items.push_back({static_cast<std::uint8_t>('A' + i), entry_name(m, list.entry(i))});
  for (int page = 1; page <= list.pages; ++page)
    if (page != list.page) a.items.push_back({static_cast<std::uint8_t>('0' + page), "page " + std::to_string(page)});
  a.items.push_back({kKeyReturn, ""});
  return a;
}

// NAME: the entry chosen, "" after <RETURN>.
int ask_correct(Machine& m, const ChoiceList& list, std::string name) {
  write_str(m, "    If this is correct, enter Y or <RETURN>.  ");
  write_str(m, "If not, enter N. ");
  return yes_no(m, {.kind = Ask::Kind::kChoiceConfirm, .at = list.at, .title = std::move(name)});
}

// The entry's whole name and its non-empty text lines, then the question.
int confirm_entry(Machine& m, const ChoiceList& list, int place) {
  writef(m, "%c\n\n", 'A' + place);
  write_str(m, "You have chosen : ");
  data_seek(m, list.entry(place));
  while (std::uint8_t c = data_byte(m)) write_char(m, c);
  write_str(m, "\n\n");
  tok_seek(m, list.templ);
  data_seek(m, list.entry(place));
  while (getrfld(m, FieldKind::kText)) {
    bool empty = true;
    while (std::uint8_t c = data_byte(m)) {
      write_char(m, c);
      empty = false;
    }
    if (!empty) write_char(m, '\n');
  }
  write_char(m, '\n');
  return ask_correct(m, list, entry_name(m, list.entry(place)));
}

}  // namespace

std::optional<Field> getrfld(Machine& m, FieldKind wanted) {
  for (;;) {
    const std::size_t at = m.ins.pc;
    const auto kind = field_kind(tok_byte(m));
    if (!kind) fatal(m, kBadTokenGetrfld);
    if (*kind == FieldKind::kEnd) return std::nullopt;
    const Field field = read_field(m, at);
    if (*kind == wanted) return field;
    data_pass(m, entry_field_end(field.data(), ins_view(m), m.ins.rpc));
  }
}

void apply_choice(Machine& m, std::uint16_t templ, std::uint16_t entry) {
  // Every read here succeeds: the list was found by walking the template
  // over this entry.
  tok_seek(m, templ);
  data_seek(m, entry);
  const Field name_field = read_field(m, templ);
  // The name may be longer than anything the buffer can hold; what fits is
  // kept and the rest is read past.
  std::uint8_t name[kInputSize];
  std::size_t len = 0;
  while (std::uint8_t c = data_byte(m)) {
    if (len < kInputSize - 1) name[len++] = c;
  }
  const std::size_t width = name_field.width;
  std::size_t count;
  if (width > 0) {
    // Centred between blanks, the smaller half of the spare room on the
    // left; a name wider than the field keeps its first characters.
    const std::size_t shown = std::min(len, width);
    std::memset(m.input, ' ', width);
    std::memcpy(m.input + (width - shown) / 2, name, shown);
    count = width;
  } else {
    std::memcpy(m.input, name, len);
    m.input[len] = 0;
    count = len + 1;
  }
  if (name_field.label != 0) treeptch(m, name_field.fileno, name_field.label, static_cast<std::int16_t>(count));

  tok_seek(m, templ);
  data_seek(m, entry);
  while (const auto field = getrfld(m, FieldKind::kPatch)) {
    unsigned n = field->n;
    if (n == 0) {
      // Counted bytes: the count byte is part of the patch.
      n = data_byte(m) + 1u;
      data_back(m);
    }
    for (unsigned i = 0; i < n; ++i) m.input[i] = data_byte(m);
    treeptch(m, field->fileno, field->label, static_cast<std::int16_t>(n));
  }
  write_patches(m);
}

void tok_choice(Machine& m) {
  m.num[kChosen] = 0;
  ChoiceList list;
  list.at = token_at(m);
  data_seek(m, tok_word(m));
  list.title = tok_tell(m);
  skip_text_block(m);
  list.templ = tok_tell(m);
  // The name field comes first: the list shows it and the apply step reads
  // its operands without looking at the token. A template starting with
  // anything else would patch with bytes taken from the wrong places.
  if (field_kind(tok_byte(m)) != FieldKind::kName) fatal(m, kBadTokenGetrfld);
  find_entries(m, list);

  for (bool done = false; !done;) {
    show_page(m, list);
    Ask shown = page_place(m, list);
    asking(m, shown);
    for (;;) {
      const std::uint8_t key = read_key(m);
      if (key >= '1' && key <= '9') {
        const int page = key - '0';
        if (page > list.pages || page == list.page) continue;
        write_char(m, key);
        newlines(m, kPageTurnLines);
        list.page = page;
        break;
      }
      const std::uint8_t letter = ascii_upper(key);
      if (letter >= 'A' && letter < 'A' + list.on_page()) {
        const int place = letter - 'A';
        if (confirm_entry(m, list, place)) {
          apply_choice(m, list.templ, list.entry(place));
          m.num[kChosen] = 1;
          done = true;
        }
        newlines(m, kAnswerLines);
        break;
      }
      if (key == kKeyReturn) {
        write_str(m, "<RETURN>\n\n");
        if (ask_correct(m, list, "")) done = true;
        newlines(m, kAnswerLines);
        break;
      }
    }
  }

  // Leave PC just after the template's end token.
  tok_seek(m, list.templ);
  data_seek(m, list.entries[0]);
  getrfld(m, FieldKind::kEnd);
}

}  // namespace qv
