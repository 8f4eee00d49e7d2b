// Running the built sondrel-render on small generated files, and reading its
// results back with libsndfile and with sox as an outside reader.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace sondrel_render_test {

namespace fs = std::filesystem;

inline constexpr int kRate = 44100;
inline constexpr double kFullScale = 32768.0;

struct Outcome {
  int status = -1;  // exit status, or -signal when a signal ended the program
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final newline adds no empty entry and an empty text gives no lines, so the size counts the
// messages in a program's output.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// A sound file: frames × channels samples, interleaved, -1..1 full scale.
struct Sound {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;
  // A Sound that could not be read has 0 channels, and the check keeps that from dividing by zero.
  std::int64_t Frames() const { return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
  float At(std::int64_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// A failed ASSERT returns from this function only, and the calling test goes on. The count given
// to libsndfile is in frames, not samples.
inline void WriteSound(const fs::path& path, const Sound& sound, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.channels = sound.channels;
  info.samplerate = sound.rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_float(f, sound.samples.data(), sound.Frames()), sound.Frames());
  sf_close(f);
}

inline Sound ReadSound(const fs::path& path) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded above and
  // an empty Sound, with 0 frames, goes back.
  if (f == nullptr) return s;
  s.channels = info.channels;
  s.rate = info.samplerate;
  s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, s.samples.data(), info.frames);
  sf_close(f);
  return s;
}

inline Sound Silence(double seconds, int channels = 2, int rate = kRate) {
  Sound s;
  s.channels = channels;
  s.rate = rate;
  // Rounding comes before the channels are multiplied in, so the buffer holds whole frames: 0.01 s
  // at 44100 Hz is 441 frames, or 882 samples in stereo.
  s.samples.assign(static_cast<std::size_t>(std::llround(seconds * rate)) * channels, 0.0f);
  return s;
}

// What an outside program prints, with its exit status.
inline std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // If the shell cannot be started, status is left as the caller set it.
  if (p == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int s = pclose(p);
  // A command ended by a signal gives -1, whichever signal it was; Render keeps the signal's
  // number.
  if (status != nullptr) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// The samples as sox reads them (its text "dat" format), one channel.
inline std::vector<double> SoxChannel(const fs::path& path, int channel) {
  std::vector<double> v;
  std::stringstream s(Capture("sox '" + path.string() + "' -t dat - 2>/dev/null"));
  for (std::string line; std::getline(s, line);) {
    // Lines that start with a semicolon are the header of the dat format, not samples.
    if (line.empty() || line[0] == ';') continue;
    std::stringstream fields(line);
    double time = 0;
    double values[2] = {0, 0};
    // Room for two channels: channel must be 0 or 1, and for a mono file the second value stays 0.
    fields >> time >> values[0] >> values[1];
    v.push_back(values[channel]);
  }
  return v;
}

inline std::string Soxi(const fs::path& path, const char* what) {
  std::string s = Capture(std::string("soxi ") + what + " '" + path.string() + "' 2>/dev/null");
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class RenderProgram : public ::testing::Test {
 protected:
  // Done here and not in a constructor, because ASSERT needs a function that returns void.
  void SetUp() override {
    char pattern[] = "/tmp/sondrel-render-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path File(const std::string& name) const { return dir / name; }

  // Runs the renderer with these arguments; stdout and stderr are kept apart,
  // or written into one file when together is true; stderr goes to errorTo
  // (a terminal) when that is set. Standard input is the file standardInput,
  // and the current folder workingFolder, when set; with ownGroup the program
  // leads a process group of its own, as a shell's job does. inChild runs in
  // the child before the program starts (limits, environment).
  Outcome Render(const std::vector<std::string>& args, const std::function<void(pid_t)>& whileRunning = nullptr,
                 const std::function<void()>& inChild = nullptr) {
    const fs::path out = dir / ".stdout";
    const fs::path err = dir / ".stderr";
    std::vector<std::string> words = {SONDREL_RENDER_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = together           ? o
                    : !errorTo.empty() ? open(errorTo.c_str(), O_RDWR)
                                       : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      if (ownGroup) setpgid(0, 0);
      if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) _exit(126);
      if (!standardInput.empty()) {
        const int i = open(standardInput.c_str(), O_RDONLY);
        dup2(i, STDIN_FILENO);
      }
      if (inChild) inChild();
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (whileRunning) whileRunning(child);
    int status = 0;
    waitpid(child, &status, 0);
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.out = Slurp(out);
    r.err = Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // Every file in the test's folder, by name.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The order of a directory iterator is unspecified, and tests compare this list whole.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
  bool together = false;
  fs::path standardInput;
  fs::path workingFolder;
  fs::path errorTo;
  bool ownGroup = false;
};

// The delay curve, written out here so that a test does not take the
// renderer's own arithmetic on trust.
inline double DelayCurve(double x) { return 5.0 / std::pow(95000.0, 1.0 - x); }

inline std::int64_t PeakFrame(const std::vector<double>& v, std::int64_t from, std::int64_t to) {
  std::int64_t best = from;
  // Covers from up to but not including to, cut at the end of v. The first of equal peaks wins,
  // and an empty range gives from back, which need not be a valid index.
  for (std::int64_t i = from; i < to && i < static_cast<std::int64_t>(v.size()); ++i) {
    if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
  }
  return best;
}

}  // namespace sondrel_render_test
