// qvinstall: runs a product's INS file.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/data_folder.h"
#include "common/kit_version.h"
#include "core/fatal.h"
#include "core/machine.h"
#include "format/ins_format.h"
#include "host/console.h"
#include "host/change_log.h"
#include "host/disk_files.h"
#include "host/output_file.h"
#include "host/overlay_files.h"
#include "host/answer_file.h"
#include "host/record_console.h"
#include "shell/explore_command.h"
#include "undo/undo.h"
#include "shell/options.h"
#include "shell/own_files.h"
#include "shell/startup.h"
#include "tokens/product.h"

namespace {

const char* const kUsage =
    "Usage: qvinstall [--dry-run] [--report FILE] [--record FILE] [--backup]\n"
    "                 [--answers FILE [--force]] [-C DIR]\n"
    "                 [[PATH/]PRODUCT[.ext]] [-debug|-DEBUG] [-trace|-TRACE] [-patch|-PATCH]\n"
    "       qvinstall --explore [--max-runs N] [--max-depth N] [--max-seconds S]\n"
    "                 [--report FILE] [--graph FILE] [-C DIR] [PATH/]PRODUCT[.ext]\n"
    "                 [-debug|-trace|-patch]\n"
    "       qvinstall --undo REPORT [--dry-run] [--force]\n"
    "Runs the INS file PRODUCT.INS, which tailors an installed product to your\n"
    "terminal, printer and preferences. Without a product name, lists the INS\n"
    "files of the current directory and asks for one.\n"
    "  -debug  show the error text and both cursors in a fatal error report\n"
    "  -trace  show every token before it runs\n"
    "  -patch  show the patches as they are written\n"
    "  --dry-run      change no file: keep every change in memory and report\n"
    "                 at the end what would have changed\n"
    "  --report FILE  write what the run changed (or would change) to FILE as JSON\n"
    "  --record FILE  write every answer read to FILE as text, each with a\n"
    "                 comment saying where it was read\n"
    "  --answers FILE take the answers from FILE (as --record writes it)\n"
    "                 instead of standard input\n"
    "  --force        replay answers recorded for another INS file too; with\n"
    "                 --undo, undo the files that can be and name the rest\n"
    "  --undo REPORT  put back every file as it was before the run that wrote\n"
    "                 REPORT with --report (with --dry-run: tell what would be)\n"
    "  -C DIR, --directory=DIR\n"
    "                 run in DIR, as does a PATH before the product's name\n"
    "  --backup       keep the original of each file changed as NAME.orig\n"
    "  --explore      run the INS file in memory with every answer each place\n"
    "                 takes and report every end with the keys to reach it;\n"
    "                 --max-runs N, --max-depth N, --max-seconds S bound it,\n"
    "                 --report FILE writes the report as JSON, --graph FILE\n"
    "                 the dialogue as a Graphviz graph\n"
    "  --help, --version\n"
    "A drive letter d: maps to the directory in $QV_DRIVE_<D> (default: here).\n";

std::string help_text() {
  const std::string data = qvkit::data_folder();
  if (data.empty())
    return std::string(kUsage) + "The demonstration product (QVDEMO.EXE, QVDEMO.INS) and a sample\n" +
           "TKXLATE.TBL come in the kit's data folder, but this copy of qvinstall has\n" +
           "no data folder beside it.\n";
  return std::string(kUsage) + "The demonstration product (QVDEMO.EXE, QVDEMO.INS) and a sample\n" +
         "TKXLATE.TBL are in " + data + ".\n" +
         "Example: cp " + data + "/QVDEMO.* . && qvinstall qvdemo\n";
}

// Written when memory runs out where no fatal error number covers it (the
// chooser's name list, the console's buffers): the run cannot go on.
const char kNoMemory[] = "\n\nNot enough memory: this session cannot continue.\n";

void cannot_write(const std::string& file, int code) {
  std::fprintf(stderr, "qvinstall: %s\n", qv::FileError{qv::FileOp::kWrite, file, code}.told().c_str());
}

// Reads the file FILE into TEXT, at most a byte more than MAX; 0 or the
// errno value of the failure.
int read_whole(const std::string& file, std::string& text, std::size_t max) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = 0;
  char buf[65536];
  while (text.size() <= max) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return e;
}

// Reads the answer file FILE into ANSWERS; false (and told) when it cannot
// be read or a line of it cannot be understood.
bool read_answers(const std::string& file, qv::AnswerFile& answers) {
  std::string text;
  if (const int e = read_whole(file, text, qv::kMaxReportBytes)) {
    std::fprintf(stderr, "qvinstall: %s: %s\n", file.c_str(), std::strerror(e));
    return false;
  }
  std::string error;
  if (!qv::parse_answer_file(text, answers, error)) {
    std::fprintf(stderr, "qvinstall: %s:%s\n", file.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Whether the INS file that ANSWERS were recorded for is still as it was
// (told when it is not), so that they would not go out of step.
bool answers_in_step(const std::string& file, const qv::AnswerFile& answers, qv::Files& files) {
  if (!answers.header || answers.header->ins.empty()) return true;
  const std::string& ins = answers.header->ins;
  std::vector<std::uint8_t> bytes;
  if (const qv::FileError e = files.read_ins(ins, bytes, qv::kInsReach)) {
    std::fprintf(stderr, "qvinstall: %s: %s, for which the answers were recorded: %s\n", file.c_str(), ins.c_str(),
                 e.reason().c_str());
    return false;
  }
  const std::string why = qv::answers_out_of_step(*answers.header, qv::answers_for(ins, bytes));
  if (why.empty()) return true;
  std::fprintf(stderr, "qvinstall: %s: %s; --force replays them all the same\n", file.c_str(), why.c_str());
  return false;
}

// FILE as it is named from the directory the program was started in, for a
// run that may enter another.
std::string from_start(const std::string& file) {
  if (file.empty() || file[0] == '/') return file;
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + file : file;
}

// Enters the directories of -C (in their order) and of a product named by
// its path, whose INS file must then be there; false, told as
// "qvinstall: NAME: reason", when one cannot be entered or the file is not
// there.
bool enter_directories(qv::CommandLine& cl, qv::FileSystem& disk) {
  std::vector<std::string> dirs = cl.directories;
  if (!cl.product_dir.empty()) dirs.push_back(cl.product_dir);
  for (const std::string& dir : dirs) {
    if (::chdir(dir.c_str()) != 0) {
      std::fprintf(stderr, "qvinstall: %s: %s\n", dir.c_str(), std::strerror(errno));
      return false;
    }
  }
  const std::string ins = qv::command_line_ins(cl.words);
  if (cl.product_dir.empty() || ins.empty()) return true;
  std::vector<std::uint8_t> bytes;
  qv::Files files(disk);
  if (const qv::FileError e = files.read_ins(ins, bytes, 1)) {
    const std::string path = (cl.product_dir == "/" ? "" : cl.product_dir) + "/" + ins;
    std::fprintf(stderr, "qvinstall: %s: %s\n", path.c_str(), e.absent() ? std::strerror(ENOENT) : e.reason().c_str());
    return false;
  }
  return true;
}

// --undo REPORT: reads the report and undoes its run, each file told on
// standard output; a report that cannot be read, or is refused, is told on
// standard error. Returns the exit status.
int undo(const qv::CommandLine& cl) {
  // Every file the undo checks stays open until it is done: as many open
  // files as the system lets this process have.
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  qv::DiskFileSystem disk;
  std::string text, error;
  if (const qv::FileError e = qv::read_report(disk, cl.undo, text, error)) {
    std::fprintf(stderr, "qvinstall: %s: %s\n", cl.undo.c_str(), e.reason().c_str());
    return 1;
  }
  qv::RunReport report;
  if (!error.empty() || !qv::parse_report(text, report, error)) {
    std::fprintf(stderr, "qvinstall: %s: %s; nothing was changed\n", cl.undo.c_str(), error.c_str());
    return 1;
  }
  if (report.dry_run) {
    std::fprintf(stderr, "qvinstall: %s: the report of a dry run, which changed nothing\n", cl.undo.c_str());
    return 1;
  }
  const int status = qv::undo_run(disk, report, {.dry_run = cl.dry_run, .force = cl.force},
                                  [](const std::string& line) { std::printf("%s\n", line.c_str()); });
  return std::fflush(stdout) == 0 ? status : 1;
}

// Tells, for a run cut short, each file it leaves changed, one line each:
// with the record of the changes (CHANGES) their backups too, and the
// command that undoes them when a REPORT was written.
void tell_kept(qv::HostConsole& con, const qv::Machine& m, const std::vector<qv::FileChange>* changes,
               const std::string& report) {
  struct Kept {
    std::string name;
    bool deleted;
    std::string backup;
  };
  std::vector<Kept> kept;
  if (changes) {
    for (const qv::FileChange& c : *changes) kept.push_back({c.name, c.kind == qv::FileChange::kDeleted, c.backup});
  } else {
    for (const qv::Machine::Changed& c : m.changed) kept.push_back({c.name, c.deleted, ""});
  }
  for (const Kept& k : kept) {
    std::string line = "qvinstall: " + k.name + (k.deleted ? " stays deleted" : " keeps the changes made so far");
    std::string more;
    if (!k.backup.empty()) more = "its original is kept as " + k.backup;
    if (!report.empty()) more += (more.empty() ? "" : "; ") + std::string("qvinstall --undo ") + report + " puts it back";
    if (!more.empty()) line += " (" + more + ")";
    con.error_line(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qv::CommandLine cl = qv::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.error.empty()) {
    std::fprintf(stderr, "qvinstall: %s\n%s", cl.error.c_str(), help_text().c_str());
    return 2;
  }
  if (cl.help || cl.version) {
    std::fputs((cl.help ? help_text() : qvkit::version_text("qvinstall", "QV INSTALL Release 4.00")).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!cl.undo.empty()) return undo(cl);

  // The answers are read, and the record and the report go where they were
  // asked, before the run begins: a file that cannot be read or written
  // ends it before it has started.
  // Their names are taken from the directory where the program was
  // started, before it enters the directory of -C or of a product's path:
  // where another directory is entered, by their whole paths.
  if (!cl.directories.empty() || !cl.product_dir.empty()) {
    for (std::string* name : {&cl.report, &cl.record, &cl.answers, &cl.graph}) *name = from_start(*name);
  }
  // They are never the run's own INS file, nor one another: what their
  // names name from here, the INS file where the run will look for it.
  qv::OwnFiles own(cl);
  // A dry run and an exploration read the files without moving their access
  // times where they may.
  qv::DiskFileSystem disk(cl.dry_run || cl.explore);
  if (!enter_directories(cl, disk)) return 1;
  if (!own.apart(cl.words)) return 2;
  qv::AnswerFile answers;
  if (!cl.answers.empty() && !read_answers(cl.answers, answers)) return 1;
  if (!cl.answers.empty() && !cl.force) {
    qv::Files on_disk(disk);
    if (!answers_in_step(cl.answers, answers, on_disk)) return 1;
  }
  if (cl.explore) return qv::run_explore(cl, disk);
  // The record is written beside its name as the answers come, and takes
  // its name at the end, or when a signal from outside ends the run (as
  // long as the file it replaces is none of the run's).
  qv::OutputFile record;
  if (!cl.record.empty()) {
    if (const qv::FileError e = record.open(cl.record, true)) {
      std::fprintf(stderr, "qvinstall: %s\n", e.told().c_str());
      return 1;
    }
    record.arm(own.touched("--record"));
    qv::at_ending_signal(&qv::OutputFile::place_armed);
  }
  qv::OutputFile report;
  if (!cl.report.empty()) {
    if (const qv::FileError e = report.open(cl.report)) {
      std::fprintf(stderr, "qvinstall: %s\n", e.told().c_str());
      return 1;
    }
  }

  // A file size limit makes a write fail, which the run tells and survives,
  // instead of ending the run with a product file's new copy half made.
  std::signal(SIGXFSZ, SIG_IGN);

  auto std_console = qv::make_std_console();
  std::unique_ptr<qv::AnswerConsole> replay;
  std::unique_ptr<qv::RecordingConsole> recorder;
  qv::HostConsole* console = std_console.get();
  if (!cl.answers.empty()) {
    replay = std::make_unique<qv::AnswerConsole>(*std_console, std::move(answers), cl.answers, cl.force);
    console = replay.get();
  }
  if (!cl.record.empty()) {
    recorder = std::make_unique<qv::RecordingConsole>(
        *console, [&record](const char* bytes, std::size_t n) { return record.append(bytes, n).code; });
    console = recorder.get();
  }
  // The files: the disk, in a dry run under a layer that keeps every change
  // in memory; a record of the changes above them when they are reported or
  // backed up.
  qv::OverlayFileSystem overlay(disk);
  qv::FileSystem* fs = cl.dry_run ? static_cast<qv::FileSystem*>(&overlay) : &disk;
  std::unique_ptr<qv::ChangeLog> log;
  if (cl.dry_run || cl.backup || !cl.report.empty()) {
    log = std::make_unique<qv::ChangeLog>(*fs, cl.backup);
    fs = log.get();
  }
  qv::Files files(*fs);
  own.watch(files);
  qv::Machine m;
  m.con = console;
  m.files = &files;
  int status = 0;
  bool midway = false;  // cut short: what it changed so far is told
  try {
    qv::run_install(m, cl.words);
  } catch (const qv::ProgramEnd& end) {
    status = end.status;
    midway = end.midway;
  } catch (const std::bad_alloc&) {
    midway = true;
    // What was written so far goes out first; the message itself needs no
    // memory.
    try {
      console->flush();
    } catch (const std::bad_alloc&) {
    }
    if (::write(STDOUT_FILENO, kNoMemory, sizeof kNoMemory - 1) < 0) {
      // Output errors are not looked at.
    }
    status = 1;
  }
  // Every end closes the product file still open, so what was written is on
  // disk.
  try {
    status = qv::close_product_at_end(m, status);
  } catch (const std::bad_alloc&) {
    // The file stays as it was opened.
    if (::write(STDOUT_FILENO, kNoMemory, sizeof kNoMemory - 1) < 0) {
      // Output errors are not looked at.
    }
    status = 1;
  }
  // A run that cannot tell what it changed, or whose record is short, has
  // failed as one whose file could not be written.
  const auto failed = [&status] {
    if (status == 0 || status == qv::kStatusInputEnded) status = qv::kStatusError;
  };
  // What the run changed, only where it is to be told: the dry run's
  // report, the JSON one, the files a run cut short leaves changed.
  std::vector<qv::FileChange> changes;
  if (log && (cl.dry_run || !cl.report.empty() || (midway && cl.backup))) {
    try {
      changes = log->changes();
      if (cl.dry_run) {
        const std::string text = qv::report_text(changes);
        console->write(text.data(), text.size());
      }
      console->flush();
      if (cl.report.empty()) {
      } else if (own.the_runs(files, "--report", ": the report is not written")) {
        failed();
      } else if (const qv::FileError e = report.write(qv::report_json(changes, cl.dry_run, status, qv::run_places(disk)))) {
        std::fprintf(stderr, "qvinstall: %s\n", e.told().c_str());
        failed();
      }
    } catch (const std::bad_alloc&) {
      cannot_write(cl.report.empty() ? std::string("the report") : cl.report, ENOMEM);
      failed();
    }
  }
  console->flush();
  console->restore();
  if (replay && replay->stopped()) std::fprintf(stderr, "qvinstall: %s\n", replay->reason().c_str());
  if (midway && !cl.dry_run) {
    try {
      tell_kept(*console, m, log ? &changes : nullptr, cl.report);
    } catch (const std::bad_alloc&) {
      // Nothing more can be told.
    }
  }
  if (recorder) {
    try {
      recorder->finish();
    } catch (const std::bad_alloc&) {
      // What was written so far stays.
    }
    // From here the record takes its name here or not at all.
    qv::SignalHold hold;
    qv::OutputFile::disarm();
    if (own.the_runs(files, "--record", ": the record is not written")) {
      record.drop();
      failed();
    } else if (const int code = recorder->error()) {
      record.drop();
      cannot_write(cl.record, code);
      failed();
    } else if (const qv::FileError e = record.finish()) {
      std::fprintf(stderr, "qvinstall: %s\n", e.told().c_str());
      failed();
    }
  }
  // The answers were read before the run; the run may not have changed
  // them since.
  if (own.the_runs(files, "--answers", "")) failed();
  return status;
}
