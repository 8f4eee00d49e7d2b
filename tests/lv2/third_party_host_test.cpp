// Files rendered end to end through Debian's own LV2 hosts, lv2apply (of
// lilv-utils) and lv2file, which find the bundle through LV2_PATH: a stereo
// file of silence with one impulse comes back with the dry impulse gone (Mix
// fully wet) and its one echo (no feedback) at the time the Delay port asks
// for, within half a step of the delay curve.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lv2/ports.h"
#include "tests/lv2/port_values.h"

namespace sondrel_lv2_test {
namespace {

namespace fs = std::filesystem;

// After the Delay's glide from 0 has ended: its smoother's time constant is
// 3,333 frames, and the time it leaves is still short by e^(-t/3333) of the
// curve's exponent.
constexpr double kImpulseSeconds = 1.5;
constexpr float kImpulse = 0.5f;

bool WriteImpulse(const fs::path& path, int rate, double seconds) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  std::vector<float> frames(2 * static_cast<std::size_t>(seconds * rate), 0.0f);
  const auto at = static_cast<std::size_t>(kImpulseSeconds * rate);
  frames[2 * at] = frames[2 * at + 1] = kImpulse;
  const bool written = sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2)) ==
                       static_cast<sf_count_t>(frames.size() / 2);
  return sf_close(f) == 0 && written;
}

std::vector<float> ReadLeft(const fs::path& path, int& rate) {
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  rate = info.samplerate;
  std::vector<float> left(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[i * static_cast<std::size_t>(info.channels)];
  return left;
}

// The program with its arguments, and its exit status; LV2_PATH is this test's.
int RunProgram(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Render {
  const char* host;  // lv2apply or lv2file
  int rate;
  double delayMs;
};

std::vector<std::string> CommandFor(const Render& r, const fs::path& in, const fs::path& out) {
  const std::string delay = std::to_string(r.delayMs);
  const std::string silent = std::to_string(sondrel::lv2::kSilentDecibels);
  if (std::string(r.host) == "lv2apply") {
    return {SONDREL_LV2APPLY,
            "-i",
            in,
            "-o",
            out,
            "-c",
            "delay",
            delay,
            "-c",
            "mix",
            "100",
            "-c",
            "feedback",
            silent,
            sondrel::lv2::kPluginUri};
  }
  return {
      SONDREL_LV2FILE,         "-i", in, "-o", out, "-p", "delay:" + delay, "-p", "mix:100", "-p", "feedback:" + silent,
      sondrel::lv2::kPluginUri};
}

TEST(ThirdPartyHosts, RenderTheEchoAtTheTimeTheDelayPortAsksFor) {
  const Render renders[] = {
      {"lv2apply", 44100, 250.0}, {"lv2apply", 96000, 41.5}, {"lv2apply", 48000, 1234.0},
      {"lv2file", 48000, 333.0},  {"lv2file", 44100, 8.0},   {"lv2file", 88200, 700.0},
  };
  const fs::path folder = fs::temp_directory_path() / ("sondrel-lv2-hosts-" + std::to_string(getpid()));
  fs::create_directories(folder);
  for (const Render& r : renders) {
    ASSERT_TRUE(fs::exists(std::string(r.host) == "lv2apply" ? SONDREL_LV2APPLY : SONDREL_LV2FILE))
        << r.host << " is missing: Debian's lilv-utils and lv2file packages bring lv2apply and lv2file";
    const fs::path in = folder / "impulse.wav", out = folder / "echo.wav";
    fs::remove(out);
    ASSERT_TRUE(WriteImpulse(in, r.rate, kImpulseSeconds + r.delayMs / 1000.0 + 0.25));
    ASSERT_EQ(RunProgram(CommandFor(r, in, out)), 0) << r.host;
    int rate = 0;
    const std::vector<float> left = ReadLeft(out, rate);
    ASSERT_EQ(rate, r.rate) << r.host;
    ASSERT_FALSE(left.empty()) << r.host;

    const auto impulse = static_cast<std::size_t>(kImpulseSeconds * r.rate);
    std::size_t peak = impulse + 1;
    for (std::size_t i = impulse + 1; i < left.size(); ++i) {
      if (std::fabs(left[i]) > std::fabs(left[peak])) peak = i;
    }
    EXPECT_LT(std::fabs(left[impulse]), 1e-3f) << r.host << ": the dry impulse is heard";
    EXPECT_GT(std::fabs(left[peak]), 0.05f) << r.host << ": no echo";
    // The nearest raw value's time, and a frame for the peak.
    const double seconds = r.delayMs / 1000.0;
    const double tolerance = DelayHalfStepSeconds(seconds) + 1.0 / r.rate;
    EXPECT_NEAR(static_cast<double>(peak - impulse) / r.rate, seconds, tolerance)
        << r.host << " at " << r.rate << " Hz, Delay " << r.delayMs << " ms";
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace sondrel_lv2_test
