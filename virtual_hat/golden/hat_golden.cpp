// hat-golden: one test of a program on the virtual HAT, as hat_add_test() adds it. Runs the
// program on the virtual clock with a key script and a stop time, its frames captured and its
// standard output kept, then compares both with the goldens, or, with HAT_UPDATE_GOLDEN=1
// (--update), writes them as the goldens and says which files changed.
//
// Status 0: the run is its goldens (or they were written); 1: it differs, a golden is missing,
// or the program failed (the report says which); 2: bad input (a missing program, a golden that
// cannot be read or is not the panel's size, a setting or key script that is refused).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/core/settings.h"
#include "virtual_hat/golden/golden_frames.h"
#include "virtual_hat/golden/golden_output.h"
#include "virtual_hat/golden/golden_update.h"
#include "virtual_hat/golden/text_file.h"

// The C library's array of NAME=VALUE strings, ended by a null pointer; program_environment picks
// from it what the program inherits.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vhat::golden;

constexpr const char* kUsage =
    "usage: hat-golden --name NAME --work DIR [--golden DIR] [--expect-stdout FILE]\n"
    "                  [--ignore-line REGEX]... [--keys SCRIPT | --keys-file FILE]\n"
    "                  [--stop-at MS] [--board pi4|pi5] [--env NAME=VALUE]... [--update]\n"
    "                  -- PROGRAM [ARGS...]\n";

// The command line as given. An empty string stands for an option that was not given, so an empty
// value has the same effect as leaving the option out.
struct Options {
    std::string name;
    std::string work;
    std::string golden;
    std::string expect_stdout;
    std::vector<std::string> ignore;
    std::string keys;
    std::string keys_file;
    std::string stop_at;
    std::string board;
    std::vector<std::string> env;
    bool update = false;
    std::vector<std::string> program;
};

// The test's name in the messages; it keeps this value until parse has seen --name.
std::string g_name = "hat-golden";

// Ends the process with status 2. As it never returns, callers need no return after it, and the
// code below a call can rely on what was checked.
[[noreturn]] void bad_input(const std::string& message) {
    std::fprintf(stderr, "hat-golden: %s: %s\n", g_name.c_str(), message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    // Maps an option to the member that takes its value, so a further option with a single value
    // needs only an entry here. Given twice, such an option keeps its last value, while
    // --ignore-line and --env collect theirs.
    const std::map<std::string_view, std::string Options::*> single = {
        {"--name", &Options::name},       {"--work", &Options::work},
        {"--golden", &Options::golden},   {"--expect-stdout", &Options::expect_stdout},
        {"--keys", &Options::keys},       {"--keys-file", &Options::keys_file},
        {"--stop-at", &Options::stop_at}, {"--board", &Options::board}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") {
            // All that follows is the program's own, even a word such as --update.
            o.program.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--update") {
            o.update = true;
            continue;
        }
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "hat-golden: %s needs a value\n%s", argv[i], kUsage);
            std::exit(2);
        }
        // The next word is the value whatever it looks like: "--keys --update" makes "--update"
        // the key script.
        const std::string value = argv[++i];
        if (const auto s = single.find(arg); s != single.end()) {
            o.*(s->second) = value;
        } else if (arg == "--ignore-line") {
            o.ignore.push_back(value);
        } else if (arg == "--env") {
            o.env.push_back(value);
        } else {
            // `i` already stands on the value, so the option's name is one back.
            std::fprintf(stderr, "hat-golden: unknown option %s\n%s", argv[i - 1], kUsage);
            std::exit(2);
        }
    }
    // Set before the checks below, so that their messages name the test.
    if (!o.name.empty()) {
        g_name = o.name;
    }
    if (o.program.empty()) {
        bad_input("no program to run (-- PROGRAM ARGS...)");
    }
    if (o.work.empty()) {
        bad_input("--work DIR is needed");
    }
    if (o.golden.empty() && o.expect_stdout.empty()) {
        bad_input(
            "nothing to compare: give golden frames (GOLDEN) or a golden output (EXPECT_STDOUT)");
    }
    if (!o.keys.empty() && !o.keys_file.empty()) {
        bad_input("a key script or a key script file, not both");
    }
    return o;
}

// HAT_UPDATE_GOLDEN: 1, yes, on or true to write the goldens; 0, no, off, false or empty not to.
bool update_asked(const Options& o) {
    const char* value = std::getenv("HAT_UPDATE_GOLDEN");
    if (value == nullptr) {
        // Unset, like the "no" values below, leaves the choice to --update: the variable can turn
        // writing on, but it does not turn the option off.
        return o.update;
    }
    const std::string v = value;
    for (const char* yes : {"1", "yes", "on", "true", "YES", "ON", "TRUE"}) {
        if (v == yes) {
            return true;
        }
    }
    for (const char* no : {"", "0", "no", "off", "false", "NO", "OFF", "FALSE"}) {
        if (v == no) {
            return o.update;
        }
    }
    // Any other spelling, "Yes" for one, is refused rather than taken for a no.
    bad_input("HAT_UPDATE_GOLDEN: \"" + v + "\" is not 1 (write the goldens) or 0");
}

// A key script file: the events separated by blanks or lines, "#" to the end of a line a comment.
std::string keys_from_file(const std::string& path) {
    std::string text;
    if (!read_text(path, text)) {
        bad_input("the key script file " + path + " cannot be read: " + std::strerror(errno));
    }
    std::string script;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Without a "#", find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        // The blank stands in for the newline; without it the last event of one line would run
        // into the first of the next.
        script += line + " ";
    }
    return script;
}

// The program's environment: this process's without its HAT_* settings (a test runs the same
// whatever the shell that started ctest has set), with the test's own.
std::vector<std::string> program_environment(const Options& o, const std::string& keys,
                                             const std::string& capture,
                                             const std::string& runtime) {
    // Later entries replace earlier ones, and --env is applied last: HAT_BOARD given there wins
    // over --board.
    std::map<std::string, std::string> set = {
        {"HAT_CLOCK", "virtual"}, {"HAT_CAPTURE", capture}, {"XDG_RUNTIME_DIR", runtime}};
    if (!keys.empty()) {
        set["HAT_KEYS"] = keys;
    }
    if (!o.stop_at.empty()) {
        set["HAT_STOP_AT"] = o.stop_at;
    }
    if (!o.board.empty()) {
        set["HAT_BOARD"] = o.board;
    }
    for (const std::string& e : o.env) {
        const std::size_t eq = e.find('=');
        // The first "=" divides the two, so "A=b=c" gives A the value "b=c" and "A=" gives an
        // empty one. "=x" (eq is 0) and "A" (no "=") are refused.
        if (eq == 0 || eq == std::string::npos) {
            bad_input("ENV " + e + ": not NAME=VALUE");
        }
        const std::string name = e.substr(0, eq);
        // main looks for the frames in the capture directory it chose and matches them by virtual
        // time, so a test may not move these.
        if (name == "HAT_CLOCK" || name == "HAT_CAPTURE" || name == "XDG_RUNTIME_DIR") {
            bad_input("ENV " + e + ": the test sets " + name + " itself");
        }
        set[name] = e.substr(eq + 1);
    }
    // The settings as the virtual HAT will read them, checked here first: a key script or a
    // setting it would refuse fails the test as bad input, named, before anything runs.
    std::map<std::string, std::string> settings;
    for (const auto& [name, value] : set) {
        if (name.rfind("HAT_", 0) == 0 || name == "WIRINGPI_CODES") {
            settings[name] = value;
        }
    }
    vhat::Settings parsed;
    // Only the error matters here; `parsed` is not used further.
    if (std::string error = vhat::parse_settings(settings, parsed); !error.empty()) {
        if (!o.keys_file.empty() && error.rfind("HAT_KEYS", 0) == 0) {
            // The user wrote a file, not a variable, so the message names the file. In "HAT_KEYS:
            // x" the colon is at 8, and the text from 10 on, "x", is kept.
            error = "the key script file " + o.keys_file + ": " + error.substr(error.find(':') + 2);
        }
        bad_input(error);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view item(*e);
        const std::string name(item.substr(0, item.find('=')));
        // An inherited variable that the test also sets is left out, or the program would get the
        // name twice, with two values.
        if (name.rfind("HAT_", 0) == 0 || set.count(name)) {
            continue;
        }
        env.emplace_back(item);
    }
    for (const auto& [name, value] : set) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// Runs the program, its standard output into `out_path`; its wait status. A program that cannot
// be started is bad input.
int run_program(const Options& o, std::vector<std::string> env, const std::string& out_path) {
    // Tells a program that could not be started from one that ran and failed. Both ends close on
    // exec, so a successful start makes the parent's read find the end of the pipe, while a failed
    // one sends errno through it.
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        bad_input(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // The file is emptied if it exists. This descriptor closes on exec, but the copy that dup2
    // makes as descriptor 1 does not.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        bad_input(out_path + ": cannot be written: " + std::strerror(errno));
    }
    std::vector<char*> argv, envp;
    // exec takes pointers to writable characters, so the arguments are copied. argv and envp point
    // into `args` and `env`, which must not change before the fork.
    std::vector<std::string> args = o.program;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Written out before the program starts, so that buffered text comes ahead of the program's
    // own messages.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        bad_input(std::string("cannot start the program: ") + std::strerror(errno));
    }
    if (child == 0) {
        // A program that reads its standard input meets the end at once instead of waiting on the
        // terminal. Standard error is left alone, so its messages appear ahead of the report.
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        // Returns only on failure, so what follows runs only when the program could not be
        // started.
        execvpe(argv[0], argv.data(), envp.data());
        const int why = errno;
        (void)!write(error_pipe[1], &why, sizeof why);
        // _exit, not exit: the child holds a copy of the parent's stdio buffers and exit handlers,
        // which must not run twice.
        _exit(127);
    }
    // Closed before the read below: while the parent itself held a writing end, the read would
    // never see the end of the pipe and would wait forever.
    close(error_pipe[1]);
    close(out);
    int why = 0;
    // Waits until the child has started the program or failed to; only a whole int means failure.
    const bool failed = read(error_pipe[0], &why, sizeof why) == sizeof why;
    close(error_pipe[0]);
    int status = 0;
    // A signal can interrupt the wait, which is then tried again. The child is waited for even
    // when the start failed, before that is reported.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (failed) {
        bad_input("cannot run the program " + o.program.front() + ": " + std::strerror(why));
    }
    return status;
}

std::string describe_status(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("was killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    // waitpid was called without options, so it reports only children that have ended: one not
    // killed by a signal has an exit status.
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// How to (re)make the goldens, for a message.
std::string how_to_update(const std::string& name) {
    std::string pattern;
    for (const char c : name) {
        // ctest -R takes a regular expression, so special characters are escaped and the whole is
        // anchored to match this name alone: a.b gives '^a\.b$'. The quotes keep the shell from
        // reading it.
        if (std::strchr(".[]()*+?^$|\\{}", c) != nullptr) {
            pattern += '\\';
        }
        pattern += c;
    }
    return "HAT_UPDATE_GOLDEN=1 ctest -R '^" + pattern + "$'";
}

}  // namespace

// Options, settings, goldens and patterns are all checked before the old results are deleted and
// the program is run, so bad input found there leaves the last run's files to look at.
int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const bool update = update_asked(o);
    const std::string keys = o.keys_file.empty() ? o.keys : keys_from_file(o.keys_file);
    // Made absolute because the capture path goes into the program's environment and has to hold
    // even if the program changes its directory.
    const fs::path work = fs::absolute(o.work);
    const std::string capture = (work / "capture").string();
    const std::string failures = (work / "failures").string();
    const std::string out_path = (work / "stdout.txt").string();
    const std::vector<std::string> env =
        program_environment(o, keys, capture, (work / "run").string());

    // The goldens, read before the run: one that cannot be read is bad input whatever the run.
    FrameSet golden;
    bool golden_missing = false;
    std::string error;
    if (!o.golden.empty()) {
        const ReadStatus read = read_frame_set(o.golden, golden, error);
        // When the goldens are about to be rewritten, a damaged one is no reason to stop: it is
        // then treated like a missing one.
        if (read == ReadStatus::kBad && !update) {
            bad_input("the golden frames: " + error);
        }
        golden_missing = read != ReadStatus::kRead;
    }
    std::string wanted_out;
    bool out_missing = false;
    if (!o.expect_stdout.empty()) {
        std::error_code code;
        if (!fs::exists(o.expect_stdout, code)) {
            // Kept as a flag, since an empty wanted_out can also come from a golden that is there
            // and empty.
            out_missing = true;
        } else if (!read_text(o.expect_stdout, wanted_out) && !update) {
            bad_input("the golden output " + o.expect_stdout +
                      " cannot be read: " + std::strerror(errno));
        }
    }
    IgnoredLines ignored;
    if (!compile_ignored(o.ignore, ignored, error)) {
        bad_input(error);
    }

    // A fresh work directory: the last run's frames and pictures go.
    std::error_code code;
    // Frames left from a longer run would otherwise mix with the new ones. stdout.txt needs no
    // removal, as run_program empties it.
    fs::remove_all(capture, code);
    fs::remove_all(failures, code);
    fs::create_directories(work / "run", code);
    if (code) {
        bad_input(work.string() + ": cannot be made: " + code.message());
    }
    // This is the program's XDG_RUNTIME_DIR, which by the XDG convention only its owner may
    // access.
    fs::permissions(work / "run", fs::perms::owner_all, code);

    const int status = run_program(o, env, out_path);
    // The exit status has a meaning only for a program that exited, so WIFEXITED is asked first.
    const bool program_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string actual_out;
    read_text(out_path, actual_out);

    FrameSet actual;
    if (!o.golden.empty()) {
        // Read even when the program failed, so that the report can also show where its frames
        // went wrong. A test of the output alone skips this and needs no frames.
        const ReadStatus read = read_frame_set(capture, actual, error);
        if (read == ReadStatus::kMissing) {
            bad_input(o.program.front() + " " + describe_status(status) +
                      " and captured no frames (no " + capture +
                      "/frames.tsv): it does not run on the virtual HAT. Build it against "
                      "hat::board of a virtual HAT's build (hat_program); any other program: "
                      "hat-run --golden");
        }
        if (read == ReadStatus::kBad) {
            bad_input("the run's frames: " + error);
        }
    }

    if (update) {
        // A failed run must not become the golden, even if it captured frames.
        if (!program_ok) {
            std::fprintf(stderr,
                         "hat-golden: %s: the goldens are not written: %s %s (its messages "
                         "above)\n",
                         g_name.c_str(), o.program.front().c_str(),
                         describe_status(status).c_str());
            return 1;
        }
        std::vector<std::string> changes;
        if (!o.golden.empty() && !update_frames(actual, o.golden, changes, error)) {
            bad_input("the goldens cannot be written: " + error);
        }
        // The null pointer tells update_output that there was no file, so the change is listed as
        // new. The frames go first: if they fail, the golden output is not touched.
        if (!o.expect_stdout.empty() &&
            !update_output(actual_out, out_missing ? nullptr : &wanted_out, o.expect_stdout,
                           changes, error)) {
            bad_input("the goldens cannot be written: " + error);
        }
        report_update(stdout, "hat-golden: " + g_name, changes, actual.frames.size());
        return 0;
    }

    std::vector<std::string> report;
    // The report collects every kind of failure instead of stopping at the first. This line alone
    // keeps a failed program from passing when its frames and output match.
    if (!program_ok) {
        report.push_back(o.program.front() + " " + describe_status(status) +
                         " (its messages above)");
    }
    if (golden_missing || out_missing) {
        if (golden_missing) {
            report.push_back("the golden frames are missing: " + error);
        }
        if (out_missing) {
            report.push_back("the golden output " + o.expect_stdout + " is missing");
        }
        report.push_back("make them from this run with: " + how_to_update(g_name) +
                         " (in the build directory), then look at them and commit them");
    }
    if (!o.golden.empty() && !golden_missing) {
        // By time, because program_environment has set the virtual clock.
        const Comparison c = compare_frames(actual, golden, Match::kByTime, failures);
        report.insert(report.end(), c.lines.begin(), c.lines.end());
    }
    if (!o.expect_stdout.empty() && !out_missing) {
        const std::string diff =
            compare_output(actual_out, wanted_out, ignored, o.expect_stdout, out_path);
        if (!diff.empty()) {
            report.push_back(diff);
        }
    }
    // An empty report is the only way to status 0 here, so each check above has to add a line when
    // it fails.
    if (report.empty()) {
        std::printf("hat-golden: %s: the run is its goldens (%zu frames%s)\n", g_name.c_str(),
                    actual.frames.size(), o.expect_stdout.empty() ? "" : " and the output");
        return 0;
    }
    std::fprintf(stderr, "hat-golden: %s: the run is not its goldens:\n", g_name.c_str());
    for (const std::string& line : report) {
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
    std::fprintf(stderr, "  the run's frames: %s; its output: %s\n", capture.c_str(),
                 out_path.c_str());
    if (!golden_missing) {
        std::fprintf(stderr, "  rewrite the goldens on purpose with: %s\n",
                     how_to_update(g_name).c_str());
    }
    return 1;
}
