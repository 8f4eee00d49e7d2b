// A test host for the plug-in's face, as LV2 hosts load it: the UI's shared
// object opened and its descriptor found through lv2ui_descriptor, one
// instance in a parent window of the host's own on the virtual display, with
// the features a host gives (the parent, ui:resize, urid:map, the options
// with the sample rate and the scale factor, where given). It records every
// value the face writes, hands the face port events, drives it through its
// idle call, and moves the X pointer and keyboard with XTest, as a musician
// would.
#pragma once

#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/lv2/host_parts.h"
#include "ui/test_interface.h"

typedef struct _XDisplay Display;

namespace sondrel_ui_test {

struct Written {
  std::uint32_t port;
  float value;
};

struct HostOptions {
  std::optional<float> sampleRate = 48000.0f;  // none: the host gives no rate
  std::optional<float> scaleFactor = 1.0f;     // none: the face asks the display
};

class UiHost {
 public:
  explicit UiHost(const HostOptions& options = {});
  UiHost(const UiHost&) = delete;
  UiHost& operator=(const UiHost&) = delete;
  ~UiHost();

  bool Valid() const { return handle_ != nullptr; }
  std::string Problem() const { return problem_; }

  // The host's news for a port, as after automation or a preset.
  void PortEvent(std::uint32_t port, float value);
  // Idle calls until the X server has delivered what was sent and the face has
  // taken it.
  void Pump();
  // Idle calls until the face's echo train answers its latest values; false
  // when none comes within a long while.
  bool WaitForTrain();

  // The face's view of itself.
  sondrel::ui::WidgetFacts Widget(std::uint32_t port);
  bool Train(sondrel::ui::EchoTrainFacts& facts) const { return test_->echoTrain(handle_, &facts); }
  double LoopGainAt(double hz) const { return test_->loopGainAt(handle_, hz); }
  void Timings(double& trainMs, double& drawMs) const { test_->timings(handle_, &trainMs, &drawMs); }
  // The size the face asked for through ui:resize (0 before it asked).
  int RequestedWidth() const { return requestedWidth_; }
  int RequestedHeight() const { return requestedHeight_; }

  // Real input, through the X server: the pointer to a point of the window,
  // a press and release of a button (1 the left, 4 and 5 the wheel), Shift
  // held or let go.
  void MoveTo(int x, int y);
  void Click(int button);
  void Press(int button);
  void Release(int button);
  void Shift(bool down);
  // A drag of the left button from a point, upward by `pixels`.
  void DragUp(int x, int y, int pixels, bool fine);

  const std::vector<Written>& Writes() const { return writes_; }
  void ForgetWrites() { writes_.clear(); }

 private:
  static void WriteFunction(void* controller, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                            const void* buffer);
  static int Resize(void* handle, int width, int height);

  void* library_ = nullptr;
  const LV2UI_Descriptor* descriptor_ = nullptr;
  const LV2UI_Idle_Interface* idle_ = nullptr;
  const sondrel::ui::TestInterface* test_ = nullptr;
  void* handle_ = nullptr;
  Display* display_ = nullptr;
  unsigned long parent_ = 0;
  sondrel_lv2_test::UridMap urids_;
  LV2UI_Resize resize_{this, &UiHost::Resize};
  float sampleRate_ = 0.0f, scaleFactor_ = 0.0f;
  std::vector<LV2_Options_Option> options_;
  std::vector<Written> writes_;
  int requestedWidth_ = 0, requestedHeight_ = 0;
  std::string problem_;
};

}  // namespace sondrel_ui_test
