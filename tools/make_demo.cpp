// Writes DEMO.INS, the demonstration INS program of the quick start, into
// the directory given (default: the current one).
//
// It shows what an INS program can do with the tokens built so far: a titled
// letter menu with a nested menu, a line read into a text variable, a drive
// answer, a comparison, the correctness question and a call.
#include <cstdio>
#include <string>

#include "support/ins_builder.h"

using testsupport::Ins;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  Ins f;
  f.header({"QV demonstration INS file", "Built by make_demo"});
  f.tok(22)
      .block({"   DEMONSTRATION SET-UP", "", "   Choose an item, or press <RETURN> to finish:"})
      .print("\n   Finished. Nothing was changed.\n")
      .tok(28)
      // A: a nested menu of terminals.
      .tok(20).block({"   A  Terminal type"})
      .tok(22)
      .block({"      Terminal types:"})
      .tok(20).block({"      1  Plain teletype"}).tok(30, {1, 1}).line("plain teletype").tok(3).ref("show")
      .tok(20).block({"      2  Screen with cursor keys", "", "      Your choice: "}).tok(30, {1, 1}).line("screen with cursor keys").tok(3).ref("show")
      .tok(7)
      .tok(27)
      // B: a name typed as a line.
      .tok(20).block({"   B  Your name"})
      .print("\n   Type your name and press <RETURN>: ")
      .tok(9, {2})
      .print("\n   Hello, ").tok(25, {2}).print(".\n")
      .tok(46, {2, 0, 1, 0})
      .tok(13, {1}).word(0).word(0).byte(1).ref("noname")
      .tok(27)
      .at("noname").print("   (No name given.)\n").tok(27)
      // C: a drive answer, confirmed.
      .tok(20).block({"   C  Data drive", "", "   Your choice: "})
      .print("\n   Drive for your documents (A: to P:, <RETURN> for the current one): ")
      .tok(48, {3})
      .print("\n   Documents go to drive ").tok(25, {3}).print("\n")
      .tok(37).ref("drive_again")
      .tok(27)
      .at("drive_again").print("   Choose item C again to change it.\n").tok(27)
      .tok(7)
      .tok(52);
  // Subroutine: shows the terminal chosen (text variable 1).
  f.at("show").print("\n   Terminal set to ").tok(25, {1}).print(".\n").tok(15).tok(28);

  std::string path = dir + "/DEMO.INS";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    return 1;
  }
  std::string bytes = f.build();
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
