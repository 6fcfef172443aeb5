// Answer files: the text form of answers, the console that records a run's
// answers in it and the one that replays them. On files and a console in
// memory; the real program is tried in unattended_run_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/answer_file.h"
#include "host/keys.h"
#include "host/record_console.h"
#include "ins_machine.h"
#include "shell/startup.h"
#include "support/ins_builder.h"

using testsupport::Ins;
using testsupport::InsMachine;

namespace {

std::vector<int> keys_of(const std::string& s) {
  std::vector<int> k;
  for (char c : s) k.push_back(static_cast<unsigned char>(c));
  return k;
}

TEST(AnswerText, LinesReadAsKeysWithEscapesCommentsAndPcCharacters) {
  struct Case {
    const char* line;
    std::vector<int> keys;  // nothing: no answer on the line
    const char* error;      // "" when the line can be read
  };
  const Case cases[] = {
      {"a", {'a'}, ""},
      {"  Joe Bloggs   # line \"Your name:\"", keys_of("Joe Bloggs"), ""},
      {"\t# a comment alone", {}, ""},
      {"", {}, ""},
      {"\\x20", {' '}, ""},                                    // a blank kept by its escape
      {"a \\x20 ", {'a', ' ', ' '}, ""},                        // blanks before an escape are kept
      {"\\r\\e\\b\\t\\n\\0\\?\\\\\\#", {0x0D, 0x1B, 0x08, 0x09, 0x0A, 0x00, qv::kKeyNoFit, '\\', '#'}, ""},
      {"\\x3b\\x48\\xFF", {0x3B, 0x48, 0xFF}, ""},
      {"Jos\xC3\xA9", {'J', 'o', 's', 0x82}, ""},                // é is 82h
      {"\xE2\x95\x94", {0xC9}, ""},                             // a box corner
      {"Jos\x82", {'J', 'o', 's', 0x82}, ""},                   // a byte of the PC's set as it stands
      {"ok\r", {'o', 'k'}, ""},                                 // a CR LF line end
      {"x\\q", {}, "unknown escape \\q"},
      {"\\x4", {}, "\\x needs two hexadecimal digits"},
      {"ab\\", {}, "a \\ ends the line"},
      {"\xE2\x82\xAC", {}, "\"\xE2\x82\xAC\" is no character of the PC's set"},  // the euro sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    qv::AnswerFile file;
    std::string error;
    const bool ok = qv::parse_answer_file(std::string("# first line\n") + c.line, file, error);
    ASSERT_EQ(ok, *c.error == 0) << error;
    if (!ok) {
      EXPECT_EQ(error, std::string("2: ") + c.error);
      continue;
    }
    if (c.keys.empty()) {
      EXPECT_TRUE(file.answers.empty());
    } else {
      ASSERT_EQ(file.answers.size(), 1u);
      EXPECT_EQ(file.answers[0].keys, c.keys);
      EXPECT_EQ(file.answers[0].line, 2u);
    }
  }
}

// Whatever the keys, what answer_text writes reads back as the same keys.
TEST(AnswerText, WhatIsWrittenReadsBackAsTheSameKeys) {
  std::vector<std::vector<int>> sequences = {
      keys_of(" lead and trail "), keys_of("#1 \\ back"), {0, 3, 0x0D, 0x1B, 0x7F, 0x80, 0xE9, 0xFE, 0xFF},
      {qv::kKeyNoFit, ' '}, keys_of("  "),
  };
  std::vector<int> all;
  for (int k = 0; k < 256; ++k) all.push_back(k);
  sequences.push_back(all);
  for (const auto& keys : sequences) {
    const std::string text = qv::answer_text(keys);
    SCOPED_TRACE(text);
    qv::AnswerFile file;
    std::string error;
    ASSERT_TRUE(qv::parse_answer_file(qv::answer_line(text, "comment"), file, error)) << error;
    ASSERT_EQ(file.answers.size(), 1u);
    EXPECT_EQ(file.answers[0].keys, keys);
  }
  EXPECT_EQ(qv::answer_text(keys_of("Jos\x82 #1")), "Jos\xC3\xA9 \\#1");
}

TEST(AnswerFile, TheHeaderNamesTheInsFileWithItsSizeAndCrc) {
  const std::string check = "123456789";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
  EXPECT_EQ(qv::crc32(bytes), 0xCBF43926u);  // the check value of CRC-32
  const qv::AnswersFor ins = qv::answers_for("B:QVDEMO.INS", bytes);
  EXPECT_EQ(qv::answers_header(ins), "# qvinstall answers for B:QVDEMO.INS: 9 bytes, CRC-32 CBF43926\n");
  for (const qv::AnswersFor& h : {ins, qv::AnswersFor{}}) {
    qv::AnswerFile file;
    std::string error;
    ASSERT_TRUE(qv::parse_answer_file(qv::answers_header(h) + "y\n", file, error));
    ASSERT_TRUE(file.header);
    EXPECT_EQ(*file.header, h);
    EXPECT_EQ(file.answers.size(), 1u);
  }
  // A file of answers alone has no header, and no line of it is taken for one.
  qv::AnswerFile file;
  std::string error;
  ASSERT_TRUE(qv::parse_answer_file("y\n# qvinstall answers for X.INS: 1 bytes, CRC-32 00000000\n", file, error));
  EXPECT_FALSE(file.header);
  EXPECT_EQ(file.answers.size(), 1u);

  EXPECT_EQ(qv::answers_out_of_step(ins, qv::answers_for("b:qvdemo.ins", bytes)), "");
  EXPECT_EQ(qv::answers_out_of_step(ins, qv::answers_for("OTHER.INS", bytes)),
            "the answers were recorded for B:QVDEMO.INS, not OTHER.INS");
  EXPECT_EQ(qv::answers_out_of_step(ins, qv::answers_for("B:QVDEMO.INS", bytes.first(8))),
            "B:QVDEMO.INS has changed since the answers were recorded (9 bytes, CRC-32 CBF43926 then, "
            "8 bytes, CRC-32 9AE0DAAF now)");
}

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04Xh", v);
  return b;
}

// A program with a place of each shape: the pause after the banner, a menu,
// two lines, a file-name entry, a drive entry, a value entry, a question.
struct Program {
  Program() {
    f.header()
        .at("menu").op("menu").block({"", "Main"}).op("return")  // a title whose first line is empty is silent
        .op("item").block({"A Alpha"}).op("return")
        .op("item").block({"  B Beta"}).op("return").op("menuend")
        .print("\nName: ").at("name").op("readln", {1})
        .print("Note: ").at("note").op("readln", {2})
        .print("File: ").at("file").op("fname", {3})
        .print("\nDrive: ").at("drive").op("readdrive", {4})
        .at("value").op("readbyte", {5})
        .at("ok").op("oknojump").ref("end")
        .at("end").op("exit");
    bytes = f.build();
  }
  std::string at(const char* label) const { return hex4(f.pos(label)); }
  Ins f;
  std::string bytes;
};

// Runs PROGRAM from the start-up (its INS file T.INS) with CONSOLE in the
// machine's place, over IM's console; returns the exit status.
int run_through(InsMachine& im, const Program& program, qv::HostConsole& console) {
  im.mem.put("T.INS", program.bytes);
  im.m->con = &console;
  if (!im.ends([](qv::Machine& m) { qv::run_install(m, {"T"}); })) return -1;
  return im.status;
}

// The keys of a run on a pipe: a blank at the pause, a key no item has,
// then B; a name with a PC character and a #, an empty note; a file name
// edited with backspace; <RETURN> alone at the drive; 12; Y.
const std::string kPipeKeys = " xbJos\x82 #1\n\nab\bC.D\r\r12\rY";

std::string recorded(const Program& p) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size());
  return qv::answers_header(qv::answers_for("T.INS", bytes)) +
         "\\x20                    # key pause\n"
         "b                       # " + p.at("menu") + " silent menu: B Beta\n"
         "Jos\xC3\xA9 \\#1                # " + p.at("name") + " line \"Name:\"\n"
         "\\r                      # " + p.at("note") + " line \"Note:\"\n"
         "ab\\bC.D                 # " + p.at("file") + " file name \"File:\"\n"
         "\\r                      # " + p.at("drive") + " drive \"Drive:\"\n"
         "12                      # " + p.at("value") + " byte value (decimal)\n"
         "Y                       # " + p.at("ok") + " \"If this is correct\": Yes\n";
}

// Each place's answer on a line of its own, the keys that fit nothing at a
// key place left out, the header first although the pause came before the
// INS file was open; fed back, the answers give the same run.
TEST(RecordAnswers, EachPlaceGivesALineWithWhereItWasRead) {
  const Program program;
  InsMachine typed("", kPipeKeys);
  std::string text;
  qv::RecordingConsole rec(typed.con, [&text](const char* bytes, std::size_t n) {
    text.append(bytes, n);
    return 0;
  });
  EXPECT_EQ(run_through(typed, program, rec), 0);
  rec.finish();
  EXPECT_EQ(rec.error(), 0);
  EXPECT_EQ(text, recorded(program));

  qv::AnswerFile file;
  std::string error;
  ASSERT_TRUE(qv::parse_answer_file(text, file, error)) << error;
  InsMachine replayed("");
  qv::AnswerConsole answers(replayed.con, file, "answers", false);
  EXPECT_EQ(run_through(replayed, program, answers), 0);
  EXPECT_EQ(answers.reason(), "");
  EXPECT_EQ(replayed.out(), typed.out());
  EXPECT_EQ(replayed.text(1), "Jos\x82 #1");
  EXPECT_EQ(replayed.text(3), "AC.D");
}

// An answer that cannot be the place's stops the run where it is read,
// with the answer's line named (status 1, no text of the input's end);
// answers that run out end the run as a pipe's end does.
TEST(ReplayAnswers, AnAnswerThatDoesNotFitStopsTheRunAtItsLine) {
  const Program program;
  struct Case {
    const char* what;
    int line;                // the line replaced (1 the header), 0: none
    std::string answer;      // its new text; "" drops it and all after it
    int status;
    std::string reason;
  } cases[] = {
      {"a key no item has", 3, "x", 1,
       "answers:3: \"x\" fits nothing at " + program.at("menu") + " silent menu (it takes A, B, <RETURN>)"},
      {"a line where a key is asked", 3, "bb", 1,
       "answers:3: \"bb\" is more than one key, at " + program.at("menu") + " silent menu"},
      {"keys after the entry's end", 6, "ab\\rX", 1,
       "answers:6: \"X\" is left over after the " + program.at("file") + " file name \"File:\" had ended"},
      {"an entry not ended by its <RETURN>", 7, "A", 1,
       "answers:7: \"A\" does not end the " + program.at("drive") + " drive \"Drive:\""},
      {"a question answered with another key", 9, "Q", 1,
       "answers:9: \"Q\" fits nothing at " + program.at("ok") + " \"If this is correct\" (it takes Y, N, <RETURN>)"},
      {"the answers run out", 6, "", qv::kStatusInputEnded, ""},
      {"a changed answer", 3, "a", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    int n = 0;
    const std::string whole = recorded(program);
    for (std::string_view rest = whole; !rest.empty();) {
      const std::string line(rest.substr(0, rest.find('\n') + 1));
      rest.remove_prefix(line.size());
      if (++n == c.line) {
        if (c.answer.empty()) break;
        text += c.answer + "\n";
      } else {
        text += line;
      }
    }
    qv::AnswerFile file;
    std::string error;
    ASSERT_TRUE(qv::parse_answer_file(text, file, error)) << error;
    InsMachine im("");
    qv::AnswerConsole answers(im.con, file, "answers", false);
    EXPECT_EQ(run_through(im, program, answers), c.status);
    EXPECT_EQ(answers.reason(), c.reason);
    EXPECT_EQ(im.out().ends_with("\nReturning you to the system.\n"), c.status == qv::kStatusInputEnded) << im.out();
  }
}

// Answers recorded for one INS file stop at the open of another (unless
// forced); before the run, the program checks the file the header names.
TEST(ReplayAnswers, AnotherInsFileStopsTheRunUnlessForced) {
  const Program program;
  qv::AnswerFile file;
  std::string error;
  ASSERT_TRUE(qv::parse_answer_file("# qvinstall answers for T.INS: 3 bytes, CRC-32 00000000\n \\x20\n", file, error));
  for (bool force : {false, true}) {
    InsMachine im("");
    qv::AnswerConsole answers(im.con, file, "answers", force);
    EXPECT_EQ(run_through(im, program, answers), force ? qv::kStatusInputEnded : 1);
    EXPECT_EQ(answers.reason().rfind("answers:1: T.INS has changed since the answers were recorded (3 bytes", 0) == 0,
              !force)
        << answers.reason();
  }
}

}  // namespace
