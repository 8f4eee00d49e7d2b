// A virtual X display of the test's own: Xvfb on a display number it picks
// itself (-displayfd), named in DISPLAY for the face, and stopped with the
// test program. Where Xvfb is not installed, Started() is false and the tests
// say so.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sondrel_ui_test {

class VirtualDisplay {
 public:
  VirtualDisplay() {
    int channel[2];
    if (pipe(channel) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      close(channel[0]);
      const std::string fd = std::to_string(channel[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      // -noreset: a server resets when its last client leaves, and refuses
      // connections meanwhile; each test closes all of its own.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(channel[1]);
    if (server_ < 0) {
      close(channel[0]);
      return;
    }
    // The server writes its number once it takes connections; nothing when it fails.
    char text[16] = {};
    std::size_t got = 0;
    while (got < sizeof text - 1) {
      const ssize_t n = read(channel[0], text + got, 1);
      if (n <= 0 || text[got] == '\n') break;
      ++got;
    }
    close(channel[0]);
    if (got == 0) return;
    text[got] = '\0';
    name_ = std::string(":") + text;
    setenv("DISPLAY", name_.c_str(), 1);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    int status = 0;
    waitpid(server_, &status, 0);
  }

  bool Started() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }

 private:
  pid_t server_ = -1;
  std::string name_;
};

// The display of the whole program, started before the first test.
VirtualDisplay& TheDisplay();

}  // namespace sondrel_ui_test
