// What the renderer feeds the machine before the tail: a file, the built-in
// demo phrase, or a single impulse. Each hands out interleaved stereo frames
// at the host's scale (±32768 full scale), block by block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/audio_file.h"
#include "tools/block_math.h"

namespace sondrel::render {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Up to count frames into stereo; fewer (or 0) once the source is spent.
  virtual std::int64_t Read(float* stereo, std::int64_t count) = 0;

  std::int64_t frames = 0;  // how many Read will hand out in all; -1: as many as come (a pipe)
  int sampleRate = 0;
  int format = 0;                    // libsndfile's format of a file, 0 for the built-in sources
  std::string description;           // for the summary: "guitar.wav, WAV 16-bit PCM, mono"
  std::int64_t promisedFrames = -1;  // a file's header, where it promises more than the file holds
  // The samples Read handed out that are not finite numbers (NaN or infinite
  // at the host's scale), and the first's place among them: the sources that
  // make their own samples make none.
  NonFinite nonFinite;
};

// A file, or standard input for '-'. A file that ends before its header says
// (truncated) is refused with an InputError that names both lengths, when it
// opens or when its data runs out, unless a short file is allowed: then it
// is read as far as it goes, and promisedFrames says what was missing.
class FileSource : public FrameSource {
 public:
  FileSource(const std::string& path, bool allowShort);
  std::int64_t Read(float* stereo, std::int64_t count) override;

 private:
  void CutShort(std::int64_t held) const;
  AudioReader reader_;
  std::string path_;
  bool allowShort_;
  std::int64_t at_ = 0;
};

// One frame at full scale on both channels, or on one of them, at frame 0.
class ImpulseSource : public FrameSource {
 public:
  explicit ImpulseSource(int rate, int channelMask = 3);  // bit 0 left, bit 1 right
  std::int64_t Read(float* stereo, std::int64_t count) override;

 private:
  std::int64_t at_ = 0;
  int channelMask_;
};

// A short phrase of plucked strings (Karplus-Strong) and clicks, spread over
// the stereo field, the same at every run: the clicks show each echo plainly,
// the plucks show how the repeats darken.
class DemoSource : public FrameSource {
 public:
  explicit DemoSource(int rate);
  std::int64_t Read(float* stereo, std::int64_t count) override;

  struct Pluck {
    std::int64_t start;
    double leftGain, rightGain;
    double loss;                 // gain per pass through the loop
    std::vector<double> string;  // the delay loop: one period of the note
    std::size_t position = 0;
  };
  struct Click {
    std::int64_t start;
    double leftGain, rightGain;
    std::int64_t length;
  };

 private:
  std::vector<Pluck> plucks_;
  std::vector<Click> clicks_;
  std::uint32_t noise_;
  std::int64_t at_ = 0;
};

}  // namespace sondrel::render
