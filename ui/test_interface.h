// What the face tells a test host about itself, as extension data under a
// URI of its own (hosts never ask for it): where each widget lies in the
// window and the value text it last drew, the echo train it holds, the loop
// gain its curve is drawn from, and how long its last train and its last
// draw took. The test drives the face through the window and its ports as a
// host does, and reads back here only what it cannot see without pixels.
#pragma once

#include <cstdint>

namespace sondrel::ui {

inline constexpr const char* kTestInterfaceUri = "urn:zk:sondrel:ui#test";

struct WidgetFacts {
  std::uint32_t port;
  int x, y, width, height;  // in the window's pixels
  char label[32];
  char drawnText[64];  // the value text as last drawn; empty before the first draw
};

struct EchoTrainFacts {
  const float* left;
  const float* right;
  std::uint64_t frames;
  double sampleRate;
  const float* ports;  // the port values it was computed from, one per port
  bool current;        // it answers the latest values whole, and no newer train is being computed
};

struct TestInterface {
  int (*widgetCount)(void* handle);
  bool (*widget)(void* handle, int index, WidgetFacts* facts);
  bool (*echoTrain)(void* handle, EchoTrainFacts* facts);
  double (*loopGainAt)(void* handle, double hz);
  void (*timings)(void* handle, double* trainMilliseconds, double* drawMilliseconds);
};

}  // namespace sondrel::ui
