// Work that needs a program of its own: the machine library's noise runs on
// across every machine of a program, so a comparison with a fresh LV2
// instance takes a fresh program. The work runs in a forked child, several
// children at once, and each child's result, a plain record, comes back
// through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <type_traits>

namespace sondrel_lv2_test {

template <class Result>
class ChildProcess {
  static_assert(std::is_trivially_copyable_v<Result>);

 public:
  template <class Work>
  explicit ChildProcess(Work work) {
    int channel[2];
    if (pipe(channel) != 0) return;
    child_ = fork();
    if (child_ < 0) {
      close(channel[0]);
      close(channel[1]);
      return;
    }
    if (child_ == 0) {
      close(channel[0]);
      const Result result = work();
      const auto* bytes = reinterpret_cast<const char*>(&result);
      for (std::size_t written = 0; written < sizeof result;) {
        const ssize_t n = write(channel[1], bytes + written, sizeof result - written);
        if (n <= 0) _exit(1);
        written += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(channel[1]);
    from_ = channel[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Wait(); }

  // The child's result, or nothing when it died or wrote none.
  std::optional<Result> Wait() {
    if (from_ < 0) return std::nullopt;
    Result result;
    std::size_t got = 0;
    while (got < sizeof result) {
      const ssize_t n = read(from_, reinterpret_cast<char*>(&result) + got, sizeof result - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(from_);
    from_ = -1;
    int status = 0;
    waitpid(child_, &status, 0);
    if (got != sizeof result || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return result;
  }

 private:
  pid_t child_ = -1;
  int from_ = -1;
};

}  // namespace sondrel_lv2_test
