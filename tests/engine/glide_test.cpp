// A smoother's glide over a piece, as each build of the wide steps runs it,
// against ParameterSmoother::Step frame by frame: far from the target, where
// every step is a plain one; near it, where the steps stall and creep by one
// float step, from the first frame, from one in the middle or at the last;
// arriving on the target within the piece, and already there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "elementary/processor.h"
#include "engine/wide_steps.h"
#include "params/parameters.h"

namespace sondrel {
namespace {

TEST(Glide, EveryFrameAsStepGivesIt) {
  struct Case {
    const char* what;
    float start, target;
  };
  const Case cases[] = {
      {"far below", 0.0f, 0.79483032f},
      {"far above", 1.0f, 0.0f},
      {"downward across a power of two", 0.5000610f, 0.49f},
      {"upward to a power of two", 0.49f, 0.5f},
      {"negative", -0.25f, 0.125f},
      {"near enough to creep from the first frame", 0.79483f, 0.79483032f},
      {"creeping from the middle of a piece", 0.7946f, 0.79483032f},
      {"one float step short", std::nextafter(0.8f, 0.0f), 0.8f},
      {"a few float steps short, downward", 0.3000002f, 0.3f},
      {"on the target", 0.625f, 0.625f},
  };
  for (const WideSteps* steps : {&kPairSteps, &kQuadSteps}) {
    if (steps->quad && !HasAvx2()) continue;
    for (const Case& c : cases) {
      for (const std::int32_t count : {1, 2, 3, 5, 64, 255, 256}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << count << " frames"
                                        << (steps->quad ? ", quads" : ", pairs"));
        ParameterSmoother plain;
        ParameterSmoother glided;
        plain.smoothed = c.start;
        glided.smoothed = c.start;
        // Several pieces in a row, so that a glide's later pieces start where
        // the earlier ones ended.
        for (int piece = 0; piece < 40; ++piece) {
          std::vector<float> out(static_cast<std::size_t>(count));
          steps->glide(glided, c.target, out.data(), count);
          for (std::int32_t i = 0; i < count; ++i) {
            plain.Step(c.target);
            ASSERT_EQ(out[static_cast<std::size_t>(i)], plain.smoothed) << "piece " << piece << ", frame " << i;
          }
          ASSERT_EQ(glided.smoothed, plain.smoothed) << "piece " << piece;
        }
      }
    }
  }
}

}  // namespace
}  // namespace sondrel
