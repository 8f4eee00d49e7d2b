// What a piece of a block works out before its frames go round the loop, and
// the signals its steps hand on: the records on the stack of
// DelayEngine::ProcessPiece that its steps, scalar and in lanes
// (engine/wide_steps.h), read and write. None of it is state.
#pragma once

#include <cstdint>

#include "params/parameters.h"

namespace sondrel {

// The longest piece: the host's side hands a block over in pieces of at most
// this many frames, the length of its aux buffers.
inline constexpr std::int32_t kPieceFrames = 256;

// The aux loop's side of one piece, as the host's side hands it: the
// returns received for the piece (read only while the loop is closed), the
// sends the flow writes for it, and the loop's latency, which the flow takes
// off every frame's delay times: one count for the whole piece, or one per
// frame while the host's side measures it. The returns and the sends are
// each a left and then a right buffer of kPieceFrames samples, the returns
// there whether the loop is closed or not.
struct AuxLoopPiece {
  const float (*returns)[kPieceFrames];
  float (*sends)[kPieceFrames];
  bool closed;
  std::int32_t latency;           // every frame's, unless latencies is given
  const std::int32_t* latencies;  // null, or each frame's
};

// Room past a piece's last frame for the last group of four frames that a
// law in lanes works out: the values there are copies of the last frame's,
// and what is worked out of them is never read.
inline constexpr std::int32_t kLaneTail = 3;

// What moves whatever the audio does, worked out for a whole piece before
// its frames go round the loop, indexed by the frame's place in the piece.
// Where it holds still over the piece, a value's first entry stands for
// every frame and the rest are not written.
struct PiecePlan {
  bool moves[kSmootherCount];                                // the smoother moves within the piece
  float smoothed[kSmootherCount][kPieceFrames + kLaneTail];  // and its value at each frame, if it does
  double inputDry[kPieceFrames + kLaneTail];                 // CrossfadeDry(1 - In Level)
  double inputZero[kPieceFrames + kLaneTail];                // 0·CrossfadeWet(1 - In Level)
  bool distancesMove;                                        // each frame's reads have distances of their own
  std::int32_t nearest;                                      // the smallest whole distance of any read of the piece
  std::int32_t whole[2 * kPieceFrames];  // of each frame's reads, left and right: the whole distance
  double eta[2 * kPieceFrames];          // and the allpass coefficient
  double noise[2 * kPieceFrames];        // the reads' noise, in the reads' order

  // A smoothed value's last frame copied into the tail, for a law in lanes.
  [[gnu::always_inline]] void PadTail(int smoother, std::int32_t count) {
    for (std::int32_t i = count; i < count + kLaneTail; ++i) smoothed[smoother][i] = smoothed[smoother][count - 1];
  }
};

// The signals the steps of the loop and the output hand on, the left and
// the right of each frame side by side, by the names of the flow's
// diagram (README, "The sample flow").
struct PieceSignals {
  float dry[2 * kPieceFrames];       // g: the input after In Level
  float panned[2 * kPieceFrames];    // p: and after In Pan
  float level[kPieceFrames + 1];     // |p_L| + |p_R|, the followers' level; one more for the lanes' tail
  bool unitFactors;                  // every factor of the followers is 1, and factor is not written
  double factor[kPieceFrames];       // the followers' factor
  double partial[2 * kPieceFrames];  // eta·x0 + x1 of each read
  float delayed[2 * kPieceFrames];   // y: the reads after Silence and Invert
  float fed[2 * kPieceFrames];       // f: the fed-back signal after dynamics
  float returned[2 * kPieceFrames];  // z: Saturate(r)
  float filtered[2 * kPieceFrames];  // l: after the lowpass and the highpass cascade
};

}  // namespace sondrel
