#include "tests/lv2ui/ui_host.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace sondrel_ui_test {

namespace {
constexpr const char* kPluginUri = "urn:zk:sondrel";
}

UiHost::UiHost(const HostOptions& options) {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    problem_ = "no X display";
    return;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    problem_ = "the X server has no XTest";
    return;
  }
  // Kept loaded, as hosts keep what they load: cairo's and fontconfig's
  // caches, which live as long as the program, stay reachable.
  library_ = dlopen(SONDREL_LV2_UI_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library_ == nullptr) {
    problem_ = std::string("cannot open the face: ") + dlerror();
    return;
  }
  const auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
  descriptor_ = entry != nullptr ? entry(0) : nullptr;
  if (descriptor_ == nullptr) {
    problem_ = "no lv2ui_descriptor";
    return;
  }
  // The host's window, at the root's corner: with no window manager, window
  // and root coordinates agree.
  const int screen = DefaultScreen(display_);
  parent_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1200, 900, 0, 0, 0);
  XMapWindow(display_, parent_);
  XSync(display_, False);

  const LV2_URID floatType = urids_(LV2_ATOM__Float);
  if (options.sampleRate) {
    sampleRate_ = *options.sampleRate;
    options_.push_back(
        {LV2_OPTIONS_INSTANCE, 0, urids_(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &sampleRate_});
  }
  if (options.scaleFactor) {
    scaleFactor_ = *options.scaleFactor;
    options_.push_back({LV2_OPTIONS_INSTANCE, 0, urids_(LV2_UI__scaleFactor), sizeof(float), floatType, &scaleFactor_});
  }
  options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
  const LV2_Feature parent = {LV2_UI__parent, reinterpret_cast<void*>(parent_)};
  const LV2_Feature resize = {LV2_UI__resize, &resize_};
  const LV2_Feature map = {LV2_URID__map, &urids_.map};
  const LV2_Feature opts = {LV2_OPTIONS__options, options_.data()};
  const LV2_Feature* features[] = {&parent, &resize, &map, &opts, nullptr};
  LV2UI_Widget widget = nullptr;
  handle_ = descriptor_->instantiate(descriptor_, kPluginUri, "", &UiHost::WriteFunction, this, &widget, features);
  if (handle_ == nullptr) {
    problem_ = "the face did not instantiate";
    return;
  }
  idle_ = static_cast<const LV2UI_Idle_Interface*>(descriptor_->extension_data(LV2_UI__idleInterface));
  test_ = static_cast<const sondrel::ui::TestInterface*>(descriptor_->extension_data(sondrel::ui::kTestInterfaceUri));
  if (idle_ == nullptr || test_ == nullptr) {
    problem_ = "no idle or test interface";
    descriptor_->cleanup(handle_);
    handle_ = nullptr;
    return;
  }
  Pump();
}

UiHost::~UiHost() {
  if (handle_ != nullptr) descriptor_->cleanup(handle_);
  if (library_ != nullptr) dlclose(library_);
  if (display_ != nullptr) {
    if (parent_ != 0) XDestroyWindow(display_, parent_);
    XCloseDisplay(display_);
  }
}

void UiHost::WriteFunction(void* controller, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                           const void* buffer) {
  auto* host = static_cast<UiHost*>(controller);
  if (format != 0 || size != sizeof(float)) {
    host->problem_ = "a write that is not one float";
    return;
  }
  host->writes_.push_back({port, *static_cast<const float*>(buffer)});
}

int UiHost::Resize(void* handle, int width, int height) {
  auto* host = static_cast<UiHost*>(handle);
  host->requestedWidth_ = width;
  host->requestedHeight_ = height;
  return 0;
}

void UiHost::PortEvent(std::uint32_t port, float value) {
  descriptor_->port_event(handle_, port, sizeof value, 0, &value);
}

void UiHost::Pump() {
  // The server has taken what this connection sent once XSync returns; the
  // face's connection reads it at its next idle calls.
  XSync(display_, False);
  for (int i = 0; i < 4; ++i) {
    idle_->idle(handle_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    XSync(display_, False);
  }
  idle_->idle(handle_);
}

bool UiHost::WaitForTrain() {
  for (int i = 0; i < 20000; ++i) {
    idle_->idle(handle_);
    sondrel::ui::EchoTrainFacts facts{};
    if (Train(facts) && facts.current) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

sondrel::ui::WidgetFacts UiHost::Widget(std::uint32_t port) {
  sondrel::ui::WidgetFacts facts{};
  for (int i = 0; i < test_->widgetCount(handle_); ++i) {
    if (test_->widget(handle_, i, &facts) && facts.port == port) return facts;
  }
  problem_ = "no widget for port " + std::to_string(port);
  return {};
}

void UiHost::MoveTo(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  Pump();
}

void UiHost::Press(int button) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  Pump();
}

void UiHost::Release(int button) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  Pump();
}

void UiHost::Click(int button) {
  Press(button);
  Release(button);
}

void UiHost::Shift(bool down) {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XK_Shift_L), down ? True : False, CurrentTime);
  Pump();
}

void UiHost::DragUp(int x, int y, int pixels, bool fine) {
  MoveTo(x, y);
  if (fine) Shift(true);
  Press(1);
  // In steps, as a hand moves.
  for (int moved = 0; moved < pixels;) {
    moved = std::min(pixels, moved + 7);
    MoveTo(x, y - moved);
  }
  Release(1);
  if (fine) Shift(false);
}

}  // namespace sondrel_ui_test
