// Audio files through libsndfile, streamed block by block so that memory does
// not grow with the length of a file. Samples cross this boundary as
// interleaved stereo 32-bit floats at the host's scale, where ±32768 is full
// scale: a file's -1..1 maps to ±32768 and back. Mono input feeds both
// channels. Output takes its place as output_file.h says, only once it is
// complete (libsndfile cannot write most formats' headers into a pipe); '-'
// reads standard input as it comes.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "laws/unit_laws.h"
#include "tools/block_math.h"
#include "tools/errors.h"
#include "tools/output_file.h"
#include "tools/temporary_file.h"

namespace sondrel::render {

using unit_scale::kHostFullScale;  // a file's -1..1 is the machine's ±32768
// The highest sample rate the renderer runs the machine at, for a file and
// for --rate: above what any converter or interface offers.
inline constexpr int kHighestSampleRate = 768000;
// Frames per read or write call into libsndfile: blocks of the machine are
// small, and a system call for each would cost more than the rendering.
inline constexpr std::int64_t kFileChunkFrames = 32768;

class AudioReader {
 public:
  AudioReader() = default;
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;
  ~AudioReader();

  // Opens a mono or stereo file, or standard input for '-'; an InputError
  // names what is wrong. Standard input from a pipe, in a format that
  // libsndfile must seek in, is read into a temporary file first.
  void Open(const std::string& path);
  // Up to frames frames into stereo (2 floats a frame); returns how many were
  // read. The samples that come out not finite at the host's scale are
  // counted into nonFinite, their places numbered by the stereo samples read
  // before.
  std::int64_t ReadStereo(float* stereo, std::int64_t frames);

  NonFinite nonFinite;

  int channels = 0;
  int sampleRate = 0;
  std::int64_t frames = 0;          // what the file holds, as libsndfile finds it; -1 on a pipe: as it comes
  std::int64_t promisedFrames = 0;  // what its header says it holds, where that is more than it holds
  int format = 0;                   // libsndfile major format | subtype
  std::string formatName;           // "WAV 16-bit PCM"

 private:
  // Standard input whole, into buffer_; a descriptor of it at its start.
  int BufferStandardInput();
  SNDFILE* file_ = nullptr;
  TemporaryFile buffer_;             // standard input, when it is read from a copy
  std::vector<float> chunk_;         // frames as the file holds them, channels interleaved
  std::vector<std::int16_t> words_;  // ... or its 16-bit words, read as they are
  std::int64_t chunkFrames_ = 0;     // how many chunk_ holds
  std::int64_t chunkUsed_ = 0;       // how many of them have been handed out
  std::int64_t read_ = 0;            // frames handed out in all
};

struct OutputFormat {
  int format = 0;    // libsndfile major format | subtype
  int bits = 0;      // 16 or 24 for PCM, 0 for float
  std::string name;  // "WAV 32-bit float"
  std::string note;  // said to the user when the format forced a choice
  // WAV that may pass 4 GiB is written as RF64, which libsndfile turns into
  // plain WAV when the file stays below; the header written says which.
  bool mayPassFourGiB = false;
  std::int64_t mostDataBytes = 0;  // what the format's header can count (AIFF, AU); 0: no bound
};

// The largest data a 32-bit chunk size counts, less room for the header and
// the metadata that come before the data.
inline constexpr std::int64_t kMostThirtyTwoBitData = 0xFFFFFFFFll - (16ll << 20);

// Makes the format fit an output of at most this many stereo frames (-1:
// not known before the render): WAV that may pass 4 GiB becomes RF64; AIFF
// and AU, whose headers cannot count that much, are refused with an
// InputError when they would, and bounded otherwise.
void FitToLength(OutputFormat& format, std::int64_t mostFrames, const std::string& path);

// The frames that a WAV, AIFF or AU header says its data holds, read from
// the first bytes of the file; -1 when the header says nothing certain (a
// length left open for streaming, or another format).
std::int64_t HeaderFrames(const std::string& path);

// The format for this output path's extension (or type, for '-' and a name
// without one) and --bits (16, 24, or 32 for float). With bits 0 the input's format is kept where the
// output's holds it (16- or 24-bit PCM, float), else float where the format
// holds it, else 24-bit PCM. An InputError when no format fits.
OutputFormat ChooseOutputFormat(const std::string& path, int bits, const std::string& type = "", int inputFormat = 0);

// The extension of an output's format: "wav" for "out.WAV", or type.
std::string OutputExtension(const std::string& path, const std::string& type);

class AudioWriter {
 public:
  AudioWriter() = default;
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;
  ~AudioWriter();  // abandons an uncommitted file

  // Creates the temporary file for path; an InputError when its place
  // cannot be written.
  void Open(const std::string& path, const OutputFormat& format, int sampleRate);
  // Texts that the format holds (SF_STR_TITLE, SF_STR_COMMENT, ...); call
  // before the first frames. Those a format cannot hold are left out.
  void SetStrings(const std::vector<std::pair<int, std::string>>& strings);
  void WriteStereo(const float* stereo, std::int64_t frames);
  // Closes the file and gives it the output's name.
  void Commit();
  // Closes and removes the temporary file; the output's name is not touched.
  void Abandon();

  std::int64_t clippedSamples = 0;  // PCM samples beyond what the word holds
  std::int64_t framesWritten = 0;
  std::string header;  // after Commit, for WAV that may pass 4 GiB: "RF64" or "RIFF", as written

 private:
  SNDFILE* file_ = nullptr;
  OutputFormat format_;
  std::string path_;
  PendingFile output_;
  void Flush();
  // The one line for a write that failed, why being the real cause where it
  // can be told (a full folder), else libsndfile's words.
  InputError Failed(const std::string& why) const;
  std::vector<float> floats_;         // converted frames waiting for the file: float output
  std::vector<std::int32_t> words_;   // ... or 24-bit PCM output, in the top bits
  std::vector<std::int16_t> shorts_;  // ... or 16-bit PCM output
  std::int64_t pending_ = 0;          // frames waiting
};

}  // namespace sondrel::render
