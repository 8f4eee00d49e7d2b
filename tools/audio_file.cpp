#include "tools/audio_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include "tools/block_math.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace sondrel::render {

namespace fs = std::filesystem;

namespace {

std::string Describe(const SF_INFO& info) {
  SF_FORMAT_INFO major{};
  major.format = info.format & SF_FORMAT_TYPEMASK;
  sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
  SF_FORMAT_INFO subtype{};
  subtype.format = info.format & SF_FORMAT_SUBMASK;
  sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype);
  std::string text = major.name != nullptr ? major.name : "audio";
  if (const std::size_t space = text.find(' '); space != std::string::npos) text.resize(space);
  if (subtype.name != nullptr) text += std::string(" ") + subtype.name;
  return text;
}

struct Extension {
  const char* extension;
  int major;
};
constexpr Extension kExtensions[] = {
    {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},  {"aif", SF_FORMAT_AIFF}, {"aiff", SF_FORMAT_AIFF},
    {"aifc", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC}, {"caf", SF_FORMAT_CAF},  {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU},     {"snd", SF_FORMAT_AU},   {"ogg", SF_FORMAT_OGG},
    {"oga", SF_FORMAT_OGG},
};

// The largest magnitude of a PCM word of this many bits, and its full-scale factor.
constexpr double kPcm16Scale = 1.0;    // the host's ±32768 is the 16-bit word's range
constexpr double kPcm24Scale = 256.0;  // eight more bits below
constexpr int kFloatBits = 32;         // --bits 32: float, whatever the input

// How much of a file's start is searched for the header's chunks.
constexpr std::size_t kHeaderBytes = 1 << 16;
// Data sizes that say "as long as it goes": what programs write into a
// header they cannot come back to (sox into a pipe, and others).
constexpr std::uint32_t kOpenLengthFrom = 0x7FFFF000u;
constexpr std::uint32_t kUnknownAiffFrames = 0xFFFFFFFFu;

std::uint32_t Little32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Big32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}
std::uint32_t Little16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }

// RIFF WAVE: the data chunk's bytes over the bytes of a frame. The fmt
// chunk's block alignment gives them, unless it is smaller than a frame of
// its channels and sample size (some programs write 1): then those give them,
// as sox reads such a file.
std::int64_t WavFrames(const unsigned char* h, std::size_t n) {
  std::uint32_t frameBytes = 0;
  for (std::size_t at = 12; at + 8 <= n;) {
    const std::uint32_t size = Little32(h + at + 4);
    if (std::memcmp(h + at, "fmt ", 4) == 0 && at + 8 + 16 <= n) {
      const std::uint32_t channels = Little16(h + at + 8 + 2);
      const std::uint32_t sampleBytes = (Little16(h + at + 8 + 14) + 7) / 8;
      frameBytes = std::max(Little16(h + at + 8 + 12), channels * sampleBytes);
    }
    if (std::memcmp(h + at, "data", 4) == 0) {
      if (frameBytes == 0 || size == 0 || size >= kOpenLengthFrom) return -1;
      return size / frameBytes;
    }
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return -1;
}

// AIFF and AIFF-C: the COMM chunk's count of sample frames; 0 and
// 0xFFFFFFFF are what streaming programs leave there, and promise nothing.
std::int64_t AiffFrames(const unsigned char* h, std::size_t n) {
  for (std::size_t at = 12; at + 8 <= n;) {
    const std::uint32_t size = Big32(h + at + 4);
    if (std::memcmp(h + at, "COMM", 4) == 0 && at + 8 + 6 <= n) {
      const std::uint32_t frames = Big32(h + at + 8 + 2);
      if (frames == 0 || frames == kUnknownAiffFrames) return -1;
      return frames;
    }
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return -1;
}

// Sun/NeXT AU: the data size over the bytes of a frame of its encoding.
std::int64_t AuFrames(const unsigned char* h, std::size_t n) {
  if (n < 24) return -1;
  const std::uint32_t size = Big32(h + 8);
  const std::uint32_t encoding = Big32(h + 12);
  const std::uint32_t channels = Big32(h + 20);
  // Bytes per sample of the linear encodings 1 (mu-law) to 7 (double); 27 is A-law.
  constexpr std::uint32_t kBytes[] = {0, 1, 1, 2, 3, 4, 4, 8};
  const std::uint32_t bytes = encoding < 8 ? kBytes[encoding] : encoding == 27 ? 1 : 0;
  if (size == 0 || size >= kOpenLengthFrom || bytes == 0 || channels == 0) return -1;
  return size / (bytes * channels);
}

std::uint64_t Big64(const unsigned char* p) { return static_cast<std::uint64_t>(Big32(p)) << 32 | Big32(p + 4); }

// A number as a message writes it: "NaN", "inf", "44100", "1.56158e+298".
std::string Stated(double value) {
  if (std::isnan(value)) return "NaN";
  constexpr double kWholeUpTo = 1e15;  // a whole number that a header holds, digit for digit
  char text[32];
  if (value == std::floor(value) && std::fabs(value) < kWholeUpTo) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.6g", value);
  }
  return text;
}

// The 80-bit extended number of an AIFF's COMM chunk: sign and a 15-bit
// exponent, then a 64-bit mantissa with its integer bit; all ones in the
// exponent is an infinity, or NaN with any fraction bit set.
double Extended80(const unsigned char* p) {
  const int exponent = static_cast<int>((p[0] & 0x7F) << 8 | p[1]);
  const std::uint64_t mantissa = Big64(p + 2);
  const double sign = (p[0] & 0x80) != 0 ? -1.0 : 1.0;
  if (exponent == 0x7FFF) {
    return (mantissa << 1) != 0 ? std::numeric_limits<double>::quiet_NaN()
                                : sign * std::numeric_limits<double>::infinity();
  }
  return sign * std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
}

// The first bytes of a file, up to kHeaderBytes; empty when it cannot be read.
std::vector<unsigned char> HeaderOf(const std::string& path) {
  std::vector<unsigned char> header(kHeaderBytes);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? read(fd, header.data(), header.size()) : -1;
  if (fd >= 0) close(fd);
  header.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  return header;
}

bool IsRiffWave(const std::vector<unsigned char>& h) {
  return h.size() >= 12 && std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "WAVE", 4) == 0;
}
bool IsAiff(const std::vector<unsigned char>& h) {
  return h.size() >= 12 && std::memcmp(h.data(), "FORM", 4) == 0 &&
         (std::memcmp(h.data() + 8, "AIFF", 4) == 0 || std::memcmp(h.data() + 8, "AIFC", 4) == 0);
}

// The sample rate that a WAV, AIFF, AU or CAF header states, as a message
// quotes it; nothing for another file.
std::optional<std::string> StatedRate(const std::string& path) {
  const std::vector<unsigned char> h = HeaderOf(path);
  const unsigned char* p = h.data();
  const std::size_t n = h.size();
  if (IsRiffWave(h) || IsAiff(h)) {
    const bool riff = IsRiffWave(h);
    for (std::size_t at = 12; at + 8 <= n;) {
      const std::uint32_t size = riff ? Little32(p + at + 4) : Big32(p + at + 4);
      if (riff && std::memcmp(p + at, "fmt ", 4) == 0 && at + 8 + 8 <= n) return Stated(Little32(p + at + 8 + 4));
      if (!riff && std::memcmp(p + at, "COMM", 4) == 0 && at + 8 + 18 <= n) return Stated(Extended80(p + at + 8 + 8));
      at += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
    return std::nullopt;
  }
  if (n >= 24 && std::memcmp(p, ".snd", 4) == 0) return Stated(Big32(p + 16));
  // CAF: the file header, then the 'desc' chunk's type and 64-bit size, then its rate as a 64-bit float.
  if (n >= 8 + 12 + 8 && std::memcmp(p, "caff", 4) == 0 && std::memcmp(p + 8, "desc", 4) == 0) {
    const std::uint64_t bits = Big64(p + 8 + 12);
    double rate = 0.0;
    std::memcpy(&rate, &bits, sizeof rate);
    return Stated(rate);
  }
  return std::nullopt;
}

// What keeps libsndfile from reading a file that other programs read, where
// its chunks show it; empty otherwise.
std::string WhyUnread(const std::string& path) {
  if (!IsRiffWave(HeaderOf(path))) return "";
  // The chunks of the whole file, each header read where the one before ends.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  int data = 0;
  unsigned char chunk[8];
  for (off_t at = 12; pread(fd, chunk, sizeof chunk, at) == static_cast<ssize_t>(sizeof chunk);) {
    const std::uint32_t size = Little32(chunk + 4);
    data += std::memcmp(chunk, "data", 4) == 0;
    at += 8 + static_cast<off_t>(size) + (size & 1u);
  }
  close(fd);
  if (data < 2) return "";
  return "'" + path + "' is a WAV file with " + std::to_string(data) +
         " data chunks, which libsndfile does not read (sox reads the first: sox '" + path + "' one.wav)";
}

// The first bytes standard input holds, looked at without being taken from
// it (tee copies a pipe's content into another pipe and leaves it there);
// nothing when standard input is no pipe. Fewer bytes when it ends before.
std::optional<std::string> PeekStandardInput(std::size_t bytes) {
  int copy[2];
  if (pipe2(copy, O_CLOEXEC) != 0) return std::nullopt;
  std::optional<std::string> seen;
  for (;;) {
    const ssize_t n = tee(STDIN_FILENO, copy[1], bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // no pipe
    std::string got(static_cast<std::size_t>(n), '\0');
    std::size_t done = 0;
    while (done < got.size()) {
      const ssize_t r = read(copy[0], got.data() + done, got.size() - done);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    got.resize(done);
    seen = got;
    if (n == 0 || seen->size() >= bytes) break;
    // Fewer bytes than asked so far: wait for more, unless the writer is gone.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) > 0 && (input.revents & POLLHUP) != 0) break;
    usleep(1000);
  }
  close(copy[0]);
  close(copy[1]);
  return seen;
}

// The formats that libsndfile reads from a pipe as it reads them from a
// file, by their first bytes; another it must seek in (FLAC, CAF, RF64 lose
// their data or a frame), so it is read from a copy.
bool StreamsFromAPipe(std::string_view start) {
  const auto at = [&](std::size_t offset, std::string_view word) { return start.substr(offset, word.size()) == word; };
  return (at(0, "RIFF") && at(8, "WAVE")) || (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) || at(0, ".snd") ||
         at(0, "OggS") || at(0, "riff");  // the last: Sony Wave64's GUID
}

}  // namespace

std::int64_t HeaderFrames(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<unsigned char> header(kHeaderBytes);
  const ssize_t got = read(fd, header.data(), header.size());
  close(fd);
  if (got < 12) return -1;
  const auto n = static_cast<std::size_t>(got);
  const unsigned char* h = header.data();
  if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) return WavFrames(h, n);
  if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
    return AiffFrames(h, n);
  }
  if (std::memcmp(h, ".snd", 4) == 0) return AuFrames(h, n);
  return -1;
}

// ---- Reading. ----

AudioReader::~AudioReader() {
  if (file_ != nullptr) sf_close(file_);
}

void AudioReader::Open(const std::string& path) {
  const bool standardInput = path == kStandardStream;
  std::error_code error;
  if (!standardInput && !fs::exists(path, error)) throw InputError("input '" + path + "' does not exist");
  if (!standardInput && fs::is_directory(path, error)) {
    throw InputError("input '" + path + "' is a folder, not an audio file");
  }
  SF_INFO info{};
  int descriptor = STDIN_FILENO;
  if (standardInput) {
    constexpr std::size_t kMagicBytes = 12;
    const std::optional<std::string> start = PeekStandardInput(kMagicBytes);
    if (start && !start->empty() && !StreamsFromAPipe(*start)) descriptor = BufferStandardInput();
  }
  file_ = standardInput ? sf_open_fd(descriptor, SFM_READ, &info, descriptor != STDIN_FILENO)
                        : sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) {
    const std::string why(Trim(sf_strerror(nullptr)));
    if (standardInput) throw InputError("standard input is not audio that libsndfile reads (" + why + ")");
    if (access(path.c_str(), R_OK) != 0) throw InputError("cannot read '" + path + "': " + std::strerror(errno));
    if (const std::string cause = WhyUnread(path); !cause.empty()) throw InputError(cause);
    throw InputError("'" + path + "' is not an audio file that libsndfile reads (" + why + ")");
  }
  if (info.channels < 1 || info.channels > 2) {
    throw InputError("'" + path + "' has " + std::to_string(info.channels) +
                     " channels; the machine takes mono or stereo");
  }
  if (info.samplerate <= 0 || info.samplerate > kHighestSampleRate) {
    // The rate as the header states it, where there is one to read: a
    // reader turns a rate it cannot hold into another number.
    const std::optional<std::string> stated = standardInput ? std::nullopt : StatedRate(path);
    throw InputError("'" + path + "' states a sample rate of " + stated.value_or(std::to_string(info.samplerate)) +
                     " Hz; the machine runs at 1 to " + std::to_string(kHighestSampleRate) + " Hz");
  }
  channels = info.channels;
  sampleRate = info.samplerate;
  format = info.format;
  // A pipe's header cannot be checked against the data that follows: it
  // lasts as long as it comes, its copy too. Standard input redirected from a
  // file seeks, but has no path whose header could be read again.
  frames = info.seekable != 0 && !buffer_.Open() ? info.frames : -1;
  promisedFrames = frames;
  if (info.seekable != 0 && !standardInput) promisedFrames = std::max(frames, HeaderFrames(path));
  formatName = Describe(info);
  const std::size_t chunkValues = static_cast<std::size_t>(kFileChunkFrames) * static_cast<std::size_t>(channels);
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
    words_.assign(chunkValues, 0);
  } else {
    chunk_.assign(chunkValues, 0.0f);
  }
}

int AudioReader::BufferStandardInput() {
  std::error_code error;
  const std::string folder = fs::temp_directory_path(error).string();
  const int made = buffer_.Create(folder);
  if (made != 0) {
    throw InputError("cannot keep standard input to read it: cannot write in folder '" + folder +
                     "': " + std::strerror(made));
  }
  buffer_.Unname();  // read back through its descriptor alone
  std::vector<char> block(1 << 20);
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputError(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      errno = 0;
      const ssize_t w = write(buffer_.Descriptor(), block.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        const std::string why = buffer_.WhyWritingFailed(errno, true);
        throw InputError("cannot keep standard input to read it: " + (why.empty() ? "a write failed" : why));
      }
      done += w;
    }
  }
  const int fd = fcntl(buffer_.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    throw InputError(std::string("cannot read standard input back: ") + std::strerror(errno));
  }
  return fd;
}

std::int64_t AudioReader::ReadStereo(float* stereo, std::int64_t count) {
  const float scale = static_cast<float>(kHostFullScale);
  std::int64_t done = 0;
  while (done < count) {
    if (chunkUsed_ == chunkFrames_) {
      chunkFrames_ = words_.empty() ? sf_readf_float(file_, chunk_.data(), kFileChunkFrames)
                                    : sf_readf_short(file_, words_.data(), kFileChunkFrames);
      chunkUsed_ = 0;
      if (chunkFrames_ <= 0) {
        chunkFrames_ = 0;
        break;
      }
    }
    const std::int64_t n = std::min(count - done, chunkFrames_ - chunkUsed_);
    float* to = stereo + 2 * done;
    // A 16-bit word is already at the host's scale; libsndfile's floats are the file's -1..1.
    if (!words_.empty()) {
      const std::int16_t* from = words_.data() + chunkUsed_ * channels;
      if (channels == 1) {
        FromShortWordsMonoToStereo(from, to, n);
      } else {
        FromShortWords(from, to, 2 * n);
      }
    } else if (channels == 1) {
      ScaleMonoToStereo(chunk_.data() + chunkUsed_, to, n, scale, nonFinite, 2 * (read_ + done));
    } else {
      ScaleSamples(chunk_.data() + 2 * chunkUsed_, to, 2 * n, scale, nonFinite, 2 * (read_ + done));
    }
    chunkUsed_ += n;
    done += n;
  }
  read_ += done;
  return done;
}

// ---- Writing. ----

std::string OutputExtension(const std::string& path, const std::string& type) {
  if (!type.empty()) return Lowercase(type);
  if (path == kStandardStream) return "wav";
  const std::string extension = fs::path(path).extension().string();
  return extension.empty() ? "" : Lowercase(extension.substr(1));
}

OutputFormat ChooseOutputFormat(const std::string& path, int bits, const std::string& type, int inputFormat) {
  const std::string extension = OutputExtension(path, type);
  int major = 0;
  for (const Extension& e : kExtensions) {
    if (extension == e.extension) major = e.major;
  }
  if (major == 0) {
    throw InputError(type.empty() ? "cannot tell the format of '" + path +
                                        "' from its name: end it in .wav, .aiff, .flac, .caf, .w64, .rf64, .au or .ogg"
                                  : "--type " + type + ": not a format (wav, aiff, flac, caf, w64, rf64, au or ogg)");
  }
  // The input's own PCM word, where the output holds it.
  if (bits == 0 && major != SF_FORMAT_OGG) {
    const int subtype = inputFormat & SF_FORMAT_SUBMASK;
    const int kept = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : 0;
    SF_INFO probe{};
    probe.channels = 2;
    probe.samplerate = 44100;
    probe.format = major | subtype;
    if (kept != 0 && sf_format_check(&probe)) bits = kept;
  }
  if (bits == kFloatBits) bits = 0;
  OutputFormat f;
  f.bits = bits;
  if (major == SF_FORMAT_OGG) {
    if (bits != 0) throw InputError("--bits does not apply to Ogg Vorbis output '" + path + "'");
    f.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  } else if (bits == 16) {
    f.format = major | SF_FORMAT_PCM_16;
  } else if (bits == 24) {
    f.format = major | SF_FORMAT_PCM_24;
  } else {
    // A float WAV goes out with the extensible header, which Commit turns
    // into the plain float header with its extension's size that sox expects.
    f.format = (major == SF_FORMAT_WAV ? SF_FORMAT_WAVEX : major) | SF_FORMAT_FLOAT;
    SF_INFO probe{};
    probe.channels = 2;
    probe.samplerate = 44100;
    probe.format = f.format;
    if (!sf_format_check(&probe)) {
      f.bits = 24;
      f.format = major | SF_FORMAT_PCM_24;
      f.note = "this format holds no float samples: writing 24-bit PCM";
    }
  }
  SF_INFO info{};
  info.format =
      (f.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX ? SF_FORMAT_WAV | (f.format & SF_FORMAT_SUBMASK) : f.format;
  f.name = Describe(info);
  return f;
}

namespace {

int BytesPerSample(const OutputFormat& f) { return f.bits == 0 ? 4 : f.bits / 8; }

bool IsWav(int major) { return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX; }

}  // namespace

void FitToLength(OutputFormat& f, std::int64_t mostFrames, const std::string& path) {
  const int major = f.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_AIFF && major != SF_FORMAT_AU && !IsWav(major)) return;
  const std::int64_t frameBytes = 2 * BytesPerSample(f);
  const bool fits = mostFrames >= 0 && mostFrames <= kMostThirtyTwoBitData / frameBytes;
  if (fits) return;
  if (IsWav(major)) {
    f.format = SF_FORMAT_RF64 | (f.format & SF_FORMAT_SUBMASK);
    f.mayPassFourGiB = true;
    return;
  }
  const std::string what = major == SF_FORMAT_AIFF ? "AIFF" : "AU";
  if (mostFrames >= 0) {
    throw InputError("'" + path + "': " + what + " cannot hold more than 4 GiB, and this render comes to " +
                     Fixed(static_cast<double>(mostFrames * frameBytes) / (1ll << 30), 2) +
                     " GiB: write .wav (RF64), .w64, .caf or .flac");
  }
  f.mostDataBytes = kMostThirtyTwoBitData;
}

namespace {

// WAVE_FORMAT_IEEE_FLOAT, and the first two bytes of its sub-format GUID in an extensible header.
constexpr std::uint32_t kFloatTag = 3;
constexpr std::uint32_t kExtensibleTag = 0xFFFE;
constexpr std::size_t kExtensibleFmtBytes = 40;
constexpr std::size_t kPlainFloatFmtBytes = 18;  // with the extension's size, 0

void PutLittle(unsigned char* p, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
}

// libsndfile writes a float WAV's format either plain without the size of
// its extension, which sox warns of, or extensible, which sox 14.4 warns of
// too. The extensible form (8 + 40 bytes) takes the plain form with that size
// (8 + 18) and a JUNK chunk that fills the rest: nothing after them moves.
// Reads back the file's first word ("RIFF" or "RF64") into header. fd is
// open for reading and writing; it stays open.
bool PlainFloatHeader(int fd, std::string& header) {
  std::vector<unsigned char> h(kHeaderBytes);
  const ssize_t got = pread(fd, h.data(), h.size(), 0);
  const auto n = static_cast<std::size_t>(std::max<ssize_t>(got, 0));
  bool ok = n >= 12;
  if (ok) header.assign(reinterpret_cast<const char*>(h.data()), 4);
  for (std::size_t at = 12; ok && at + 8 <= n;) {
    const std::uint32_t size = Little32(h.data() + at + 4);
    if (std::memcmp(h.data() + at, "fmt ", 4) == 0) {
      if (size != kExtensibleFmtBytes || at + 8 + size > n || Little16(h.data() + at + 8) != kExtensibleTag ||
          Little16(h.data() + at + 8 + 24) != kFloatTag) {
        break;
      }
      unsigned char plain[8 + kExtensibleFmtBytes] = {};
      std::memcpy(plain, "fmt ", 4);
      PutLittle(plain + 4, kPlainFloatFmtBytes, 4);
      PutLittle(plain + 8, kFloatTag, 2);
      std::memcpy(plain + 10, h.data() + at + 10, 14);  // channels, rate, bytes a second, block align, bits
      PutLittle(plain + 24, 0, 2);                      // the extension's size: none
      std::memcpy(plain + 26, "JUNK", 4);
      PutLittle(plain + 30, sizeof plain - 34, 4);
      ok = pwrite(fd, plain, sizeof plain, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof plain);
      break;
    }
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return ok;
}

}  // namespace

AudioWriter::~AudioWriter() { Abandon(); }

void AudioWriter::Open(const std::string& path, const OutputFormat& format, int sampleRate) {
  path_ = path;
  format_ = format;
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = sampleRate;
  info.format = format.format;
  if (!sf_format_check(&info)) {
    throw InputError("'" + path + "': " + format.name + " cannot hold 2 channels at " + std::to_string(sampleRate) +
                     " Hz");
  }
  const int fd = output_.Open(path);
  errno = 0;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file_ == nullptr) {
    const std::string why = output_.WhyWritingFailed(errno);
    close(fd);
    throw Failed(why.empty() ? format.name + ": " + sf_strerror(nullptr) : why);
  }
  // No PEAK chunk: it is optional, and keeping it costs a pass over every sample.
  sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (format.mayPassFourGiB) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  const std::size_t chunkValues = 2 * static_cast<std::size_t>(kFileChunkFrames);
  if (format.bits == 0) {
    floats_.resize(chunkValues);
  } else if (format.bits == 16) {
    shorts_.resize(chunkValues);
  } else {
    words_.resize(chunkValues);
  }
}

void AudioWriter::SetStrings(const std::vector<std::pair<int, std::string>>& strings) {
  for (const auto& [kind, text] : strings) sf_set_string(file_, kind, text.c_str());
}

void AudioWriter::WriteStereo(const float* stereo, std::int64_t frames) {
  // PCM: libsndfile takes the top bits of a 32-bit word, so round to the
  // file's word here, clamp to its range and count what had to be clamped.
  const double scale = format_.bits == 0 ? 1.0 / kHostFullScale : format_.bits == 16 ? kPcm16Scale : kPcm24Scale;
  if (format_.mostDataBytes > 0 && (framesWritten + frames) * 2 * BytesPerSample(format_) > format_.mostDataBytes) {
    throw InputError("'" + path_ + "': " + format_.name.substr(0, format_.name.find(' ')) +
                     " cannot hold more than 4 GiB: write .wav (RF64), .w64, .caf or .flac");
  }
  while (frames > 0) {
    const std::int64_t n = std::min(frames, kFileChunkFrames - pending_);
    if (format_.bits == 0) {
      ScaleSamples(stereo, floats_.data() + 2 * pending_, 2 * n, static_cast<float>(scale));
    } else if (format_.bits == 16) {
      clippedSamples += ToShortWords(stereo, shorts_.data() + 2 * pending_, 2 * n);
    } else {
      clippedSamples += ToPcmWords(stereo, words_.data() + 2 * pending_, 2 * n, scale, format_.bits);
    }
    pending_ += n;
    framesWritten += n;
    stereo += 2 * n;
    frames -= n;
    if (pending_ == kFileChunkFrames) Flush();
  }
}

void AudioWriter::Flush() {
  if (pending_ == 0) return;
  errno = 0;
  const sf_count_t written = format_.bits == 0    ? sf_writef_float(file_, floats_.data(), pending_)
                             : format_.bits == 16 ? sf_writef_short(file_, shorts_.data(), pending_)
                                                  : sf_writef_int(file_, words_.data(), pending_);
  if (written != pending_) {
    const std::string why = output_.WhyWritingFailed(errno);
    throw Failed(why.empty() ? sf_strerror(file_) : why);
  }
  pending_ = 0;
}

InputError AudioWriter::Failed(const std::string& why) const {
  return InputError("cannot write " + (path_ == kStandardStream ? std::string("standard output") : "'" + path_ + "'") +
                    ": " + why);
}

void AudioWriter::Commit() {
  Flush();
  errno = 0;
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0) {
    // libsndfile prints on standard output when asked for the words of a
    // number that is no error of its own (some encoders return -1).
    const std::string why = output_.WhyWritingFailed(errno);
    throw Failed(!why.empty() ? why : closed > 0 ? sf_error_number(closed) : "the encoder could not finish it");
  }
  const int major = format_.format & SF_FORMAT_TYPEMASK;
  if ((IsWav(major) || major == SF_FORMAT_RF64) && format_.bits == 0) {
    errno = 0;
    if (!PlainFloatHeader(output_.Descriptor(), header)) {
      const std::string why = output_.WhyWritingFailed(errno);
      throw Failed(why.empty() ? "its header cannot be read back" : why);
    }
  }
  output_.Commit();
}

void AudioWriter::Abandon() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  output_.Abandon();
}

}  // namespace sondrel::render
