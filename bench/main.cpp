// The benchmarks' main. The code measured prints its own lines on standard output (the graphics
// library's "img w*h-128*128", the loader's picture lines, ...), where Google Benchmark prints its
// table too. For the whole run standard output goes to /dev/null, and the table goes to the
// original standard output through a reporter of its own, so the two never mix and printing costs
// no time in the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string_view>

namespace {

// An output stream buffer that writes to a file descriptor.
class Fd_buffer : public std::streambuf {
  public:
    explicit Fd_buffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~Fd_buffer() override { sync(); }

  protected:
    int_type overflow(int_type ch) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override {
        const char* p = pbase();
        while (p < pptr()) {
            const ssize_t n = write(fd_, p, static_cast<size_t>(pptr() - p));
            if (n <= 0) {
                return -1;
            }
            p += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return 0;
    }

  private:
    int fd_;
    char buffer_[4096];
};

// The reporter that --benchmark_format asks for (Initialize removes the flag from argv): the
// console table or JSON; nothing for any other format.
std::unique_ptr<benchmark::BenchmarkReporter> Reporter_for(int argc, char** argv, bool tty) {
    bool color = tty;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--benchmark_format=json") {
            return std::make_unique<benchmark::JSONReporter>();
        }
        if (arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console") {
            return nullptr;  // csv, which Google Benchmark is phasing out, or a typo
        }
        if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") {
            color = false;
        }
    }
    return std::make_unique<benchmark::ConsoleReporter>(
        color ? benchmark::ConsoleReporter::OO_ColorTabular
              : benchmark::ConsoleReporter::OO_Tabular);
}

}  // namespace

int main(int argc, char** argv) {
    std::fflush(stdout);
    const int report_fd = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (report_fd < 0 || null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
        std::perror("benchmarks: cannot set standard output aside");
        return 1;
    }
    close(null_fd);

    Fd_buffer report_buffer(report_fd);
    std::ostream report(&report_buffer);
    const std::unique_ptr<benchmark::BenchmarkReporter> reporter =
        Reporter_for(argc, argv, isatty(report_fd) != 0);
    if (reporter == nullptr) {
        std::fprintf(stderr, "benchmarks: --benchmark_format takes console or json\n");
        return 2;
    }
    reporter->SetOutputStream(&report);
    reporter->SetErrorStream(&std::cerr);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    benchmark::Shutdown();
    report.flush();
    return 0;
}
