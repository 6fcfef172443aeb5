// The dialogue as a Graphviz graph: a node for every place (menus as
// rounded boxes, choice lists as folders, questions as diamonds, lines and
// entries as parallelograms, the key pause as an ellipse), a node for every
// end (the program's own as a double octagon, errors as red octagons), an
// edge for the answers that lead from one to the other, and a dashed loop
// for the answers a place did not take.
#include <algorithm>
#include <string>

#include "explore/report.h"
#include "host/answer_file.h"

namespace qv {

namespace {

// Edge labels list at most this many answers, then how many more; a line
// of a label is cut at kLabelWidth characters.
constexpr std::size_t kLabelLines = 6;
constexpr std::size_t kLabelWidth = 30;

std::string cut(std::string s) {
  if (s.size() > kLabelWidth) s = s.substr(0, kLabelWidth - 3) + "...";
  return s;
}

// S as a DOT string: each of its lines as a report shows it (control bytes
// as ^X, PC bytes as their shapes), the lines centred one under another.
std::string dot_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t from = 0;;) {
    const std::size_t end = std::min(s.find('\n', from), s.size());
    for (const char c : readable(s.substr(from, end - from))) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    if (end == s.size()) break;
    out += "\\n";
    from = end + 1;
  }
  return out + "\"";
}

const char* shape(Ask::Kind k) {
  using K = Ask::Kind;
  switch (k) {
    case K::kPause: return "shape=ellipse";
    case K::kMenu: return "shape=box, style=rounded";
    case K::kChoice: return "shape=folder";
    case K::kChoiceConfirm:
    case K::kConfirm:
    case K::kCorrect:
    case K::kQuestion: return "shape=diamond";
    case K::kLine:
    case K::kCodeLine:
    case K::kFileName:
    case K::kInsFile:
    case K::kDrive:
    case K::kValue: return "shape=parallelogram";
  }
  return "shape=box";
}

// Each line of S cut.
std::string cut_lines(const std::string& s) {
  const std::size_t nl = s.find('\n');
  return nl == std::string::npos ? cut(s) : cut(s.substr(0, nl)) + "\n" + cut(s.substr(nl + 1));
}

std::string labels(const std::vector<std::string>& lines) {
  std::string s;
  for (std::size_t i = 0; i < lines.size() && i < kLabelLines; ++i) s.append(i ? "\n" : "").append(cut(lines[i]));
  if (lines.size() > kLabelLines) s.append("\n(").append(std::to_string(lines.size() - kLabelLines)).append(" more)");
  return s;
}

}  // namespace

std::string explore_dot(const Exploration& x) {
  std::string s = "digraph dialogue {\n";
  s += "  graph [fontname=\"Helvetica\", label=" + dot_string("The dialogue of " + x.ins_name) + ", labelloc=t];\n";
  s += "  node [fontname=\"Helvetica\", fontsize=10];\n  edge [fontname=\"Helvetica\", fontsize=9];\n";
  for (std::size_t i = 0; i < x.places.size(); ++i) {
    const Exploration::Place& p = x.places[i];
    s += "  p" + std::to_string(i) + " [" + shape(p.kind) + ", label=" + dot_string(cut_lines(place_lines(x, p))) + "];\n";
  }
  for (std::size_t i = 0; i < x.ends.size(); ++i) {
    const Exploration::End& e = x.ends[i];
    const bool own = e.kind == Exploration::EndKind::kEnd;
    s += "  e" + std::to_string(i) + " [shape=" + (own ? "doubleoctagon" : "octagon, color=red, fontcolor=red") +
         ", label=" + dot_string(end_name(e)) + "];\n";
  }
  for (const Exploration::Link& l : x.links)
    s += "  p" + std::to_string(l.from) + " -> " + (l.to_end ? "e" : "p") + std::to_string(l.to) +
         " [label=" + dot_string(labels(l.labels)) + "];\n";
  for (const Exploration::Refusal& r : x.refusals)
    s += "  p" + std::to_string(r.place) + " -> p" + std::to_string(r.place) + " [style=dashed, label=" +
         dot_string("not taken:\n" + labels(r.labels)) + "];\n";
  return s + "}\n";
}

}  // namespace qv
