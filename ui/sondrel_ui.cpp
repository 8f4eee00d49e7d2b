// The plug-in's face, an LV2 X11 UI: a window of its own inside the host's
// parent, on a display connection of its own, drawn with cairo. It speaks to
// the plug-in only through ports: write_function when the musician moves a
// control, port_event when the host, its automation or a preset moves one.
// The host's idle call drives everything: it takes the window's events,
// hands new settings to the echo train's worker, takes a finished train,
// recomputes the loop's curve and draws what is damaged, first into a
// picture of the whole face and then onto the window, so that nothing
// flickers and an expose costs a copy. Nothing in it waits on the worker.
//
// Input: a drag up or down moves a knob (with Shift, a tenth as far), the
// wheel steps it (a 128th of its range, one raw value with Shift), a
// double-click gives any control its default; a switch flips on a click; a
// choice steps down on its left half and up on its right half, and with the
// wheel.
#include <cairo.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lv2/ports.h"
#include "ui/echo_train.h"
#include "ui/loop_picture.h"
#include "ui/painter.h"
#include "ui/test_interface.h"
#include "ui/widgets.h"
#include "ui/x11.h"

namespace sondrel::ui {

namespace {

constexpr double kDefaultSampleRate = 48000.0;
constexpr double kDragUnits = 200.0;  // a drag over the whole range, in the face's units
constexpr double kFineDrag = 0.1;
constexpr unsigned long kDoubleClickMs = 400;
constexpr double kLongestScale = 4.0;

bool Fine(unsigned int state) { return (state & ShiftMask) != 0; }

struct HostFeatures {
  Window parent = 0;
  const LV2UI_Resize* resize = nullptr;
  const LV2UI_Touch* touch = nullptr;
  const LV2_URID_Map* map = nullptr;
  const LV2_Options_Option* options = nullptr;
};

HostFeatures FeaturesOf(const LV2_Feature* const* features) {
  HostFeatures h;
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    const char* uri = (*f)->URI;
    if (std::strcmp(uri, LV2_UI__parent) == 0) h.parent = reinterpret_cast<Window>((*f)->data);
    if (std::strcmp(uri, LV2_UI__resize) == 0) h.resize = static_cast<const LV2UI_Resize*>((*f)->data);
    if (std::strcmp(uri, LV2_UI__touch) == 0) h.touch = static_cast<const LV2UI_Touch*>((*f)->data);
    if (std::strcmp(uri, LV2_URID__map) == 0) h.map = static_cast<const LV2_URID_Map*>((*f)->data);
    if (std::strcmp(uri, LV2_OPTIONS__options) == 0) h.options = static_cast<const LV2_Options_Option*>((*f)->data);
  }
  return h;
}

// An option's number, of the atom types hosts give it in.
bool OptionNumber(const HostFeatures& h, const char* key, double& number) {
  if (h.map == nullptr || h.options == nullptr) return false;
  const LV2_URID wanted = h.map->map(h.map->handle, key);
  const LV2_URID floatType = h.map->map(h.map->handle, LV2_ATOM__Float);
  const LV2_URID doubleType = h.map->map(h.map->handle, LV2_ATOM__Double);
  const LV2_URID intType = h.map->map(h.map->handle, LV2_ATOM__Int);
  for (const LV2_Options_Option* o = h.options; o->key != 0 || o->value != nullptr; ++o) {
    if (o->key != wanted || o->value == nullptr) continue;
    if (o->type == floatType && o->size == sizeof(float))
      number = *static_cast<const float*>(o->value);
    else if (o->type == doubleType && o->size == sizeof(double))
      number = *static_cast<const double*>(o->value);
    else if (o->type == intType && o->size == sizeof(std::int32_t))
      number = *static_cast<const std::int32_t*>(o->value);
    else
      continue;
    return std::isfinite(number) && number > 0.0;
  }
  return false;
}

// The X display's density against the 96 dots per inch of a scale of 1:
// Xft.dpi where the desktop sets it, else the screen's own size.
double DisplayScale(Display* display) {
  double dpi = 0.0;
  if (const char* resources = XResourceManagerString(display); resources != nullptr) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(resources); db != nullptr) {
      char* type = nullptr;
      XrmValue value;
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        dpi = std::atof(value.addr);
      }
      XrmDestroyDatabase(db);
    }
  }
  if (dpi <= 0.0) {
    const int screen = DefaultScreen(display);
    const int mm = DisplayWidthMM(display, screen);
    if (mm > 0) dpi = DisplayWidth(display, screen) * 25.4 / mm;
  }
  // Below 1.15 the face stays at its own size; above, in quarters.
  const double scale = dpi / 96.0;
  return scale < 1.15 ? 1.0 : std::min(kLongestScale, std::round(scale * 4.0) / 4.0);
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

class FaceWindow {
 public:
  FaceWindow(LV2UI_Write_Function write, LV2UI_Controller controller, const HostFeatures& host, Display* display)
      : write_(write), controller_(controller), host_(host), display_(display) {
    face_.Build();
    ratios_.Build();
    double rate = 0.0;
    rateFromHost_ = OptionNumber(host, LV2_PARAMETERS__sampleRate, rate);
    sampleRate_ = rateFromHost_ ? rate : kDefaultSampleRate;
    double scale = 0.0;
    scale_ =
        OptionNumber(host, LV2_UI__scaleFactor, scale) ? std::clamp(scale, 0.5, kLongestScale) : DisplayScale(display);
    worker_ = std::make_unique<EchoTrainWorker>(sampleRate_);
    loop_ = LoopPictureOf(face_, sampleRate_);
    for (WidgetFacts& f : drawn_) f = {};

    width_ = static_cast<int>(std::ceil(face_.width * scale_));
    height_ = static_cast<int>(std::ceil(face_.height * scale_));
    const int screen = DefaultScreen(display_);
    const Window parent = host.parent != 0 ? host.parent : RootWindow(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display_, screen);
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            StructureNotifyMask | KeyPressMask | KeyReleaseMask;
    window_ = XCreateWindow(display_, parent, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = static_cast<int>(std::ceil(face_.width * 0.5));
    hints.min_height = static_cast<int>(std::ceil(face_.height * 0.5));
    hints.base_width = width_;
    hints.base_height = height_;
    XSetWMNormalHints(display_, window_, &hints);
    XStoreName(display_, window_, "zk Sondrel");
    windowSurface_ = cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, screen), width_, height_);
    Fit(width_, height_);
    XMapRaised(display_, window_);
    XFlush(display_);
    if (host_.resize != nullptr) host_.resize->ui_resize(host_.resize->handle, width_, height_);
    trainStale_ = true;
  }

  FaceWindow(const FaceWindow&) = delete;
  FaceWindow& operator=(const FaceWindow&) = delete;

  ~FaceWindow() {
    worker_.reset();
    // cairo keeps a record of the display connection until it is finished;
    // the connection's own close would leave it behind.
    cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(windowSurface_));
    if (back_ != nullptr) cairo_surface_destroy(back_);
    cairo_surface_destroy(windowSurface_);
    cairo_device_finish(device);
    cairo_device_destroy(device);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  Window Id() const { return window_; }

  // host, UI thread: a port's new value.
  void PortEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer) {
    if (format != 0 || size != sizeof(float) || buffer == nullptr) return;
    Widget* w = face_.WidgetOfPort(port);
    if (w == nullptr) return;
    const float value = *static_cast<const float*>(buffer);
    if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(w->value)) return;
    w->value = value;
    Changed(*w);
  }

  // host, UI thread: everything the face does between two of the host's frames.
  int Idle() {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      Handle(e);
    }
    if (trainStale_) {
      worker_->Request(Ports());
      trainStale_ = false;
    }
    if (std::unique_ptr<EchoTrain> train = worker_->TakeFinished(); train != nullptr) {
      train_ = std::move(train);
      marks_ = FindEchoes(*train_);
      Damage(face_.echoArea);
    }
    if (loopStale_) {
      loop_ = LoopPictureOf(face_, sampleRate_);
      loopStale_ = false;
      Damage(face_.loopArea);
    }
    Draw();
    return 0;
  }

  // The test interface's view.
  int WidgetCount() const { return kWidgetCount; }
  bool Facts(int index, WidgetFacts& facts) const {
    if (index < 0 || index >= kWidgetCount) return false;
    const Widget& w = face_.widgets[index];
    facts = drawn_[index];
    facts.port = w.port;
    const Rect r = ToWindow(w.rect);
    facts.x = static_cast<int>(std::lround(r.x));
    facts.y = static_cast<int>(std::lround(r.y));
    facts.width = static_cast<int>(std::lround(r.w));
    facts.height = static_cast<int>(std::lround(r.h));
    std::snprintf(facts.label, sizeof facts.label, "%s", LabelOf(w).c_str());
    return true;
  }
  bool Train(EchoTrainFacts& facts) const {
    if (train_ == nullptr) return false;
    facts = {train_->left.data(),  train_->right.data(),
             train_->left.size(),  train_->sampleRate,
             train_->ports.data(), !trainStale_ && train_->complete && train_->generation == worker_->Latest()};
    return true;
  }
  double LoopGainAt(double hz) const { return loop_.gain.At(hz); }
  void Timings(double& trainMs, double& drawMs) const {
    trainMs = train_ != nullptr ? train_->computeMilliseconds : 0.0;
    drawMs = lastDrawMs_;
  }

 private:
  // A control's value moved: its widget, and what follows from it.
  void Changed(const Widget& w) {
    Damage(w.rect);
    // The Delay's knob shows the synced time while the sync is on.
    if (w.port == lv2::kDelaySyncPort || w.port == lv2::kTempoPort) {
      Damage(face_.WidgetOfPort(lv2::PortOf(ParamIndex::Delay))->rect);
    }
    trainStale_ = true;
    loopStale_ = true;
  }

  void Write(Widget& w, std::int32_t raw) {
    const float value = w.ValueOfRaw(raw);
    if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(w.value)) return;
    w.value = value;
    write_(controller_, w.port, sizeof(float), 0, &w.value);
    Changed(w);
  }

  void Touch(const Widget& w, bool grabbed) {
    if (host_.touch != nullptr) host_.touch->touch(host_.touch->handle, w.port, grabbed);
  }

  // The face's units to the window's pixels, and back.
  Rect ToWindow(const Rect& r) const {
    return {offsetX_ + r.x * scale_, offsetY_ + r.y * scale_, r.w * scale_, r.h * scale_};
  }
  double FaceX(double x) const { return (x - offsetX_) / scale_; }
  double FaceY(double y) const { return (y - offsetY_) / scale_; }

  // The face scaled to fit the window, in the middle of it.
  void Fit(int width, int height) {
    width_ = width;
    height_ = height;
    scale_ = std::min(width / face_.width, height / face_.height);
    offsetX_ = std::floor((width - face_.width * scale_) / 2);
    offsetY_ = std::floor((height - face_.height * scale_) / 2);
    cairo_xlib_surface_set_size(windowSurface_, width, height);
    if (back_ != nullptr) cairo_surface_destroy(back_);
    back_ = cairo_surface_create_similar(windowSurface_, CAIRO_CONTENT_COLOR, width, height);
    damage_.clear();
    DamagePixels({0, 0, static_cast<double>(width), static_cast<double>(height)});
  }

  void Damage(const Rect& faceRect) {
    const Rect r = ToWindow(faceRect);
    DamagePixels({std::floor(r.x) - 1, std::floor(r.y) - 1, std::ceil(r.w) + 3, std::ceil(r.h) + 3});
  }
  void DamagePixels(const Rect& r) { damage_.push_back(r); }

  PortValues Ports() const {
    PortValues ports{};
    for (const Widget& w : face_.widgets) ports[w.port] = w.value;
    return ports;
  }

  // While the tempo sync sets the time, the Delay's knob stands unused and
  // tells the time the sync gives.
  WidgetLook LookOf(const Widget& w) const {
    WidgetLook look{LabelOf(w), ValueTextOf(w, ratios_), false};
    if (w.row != nullptr && w.row->parameter == ParamIndex::Delay &&
        face_.WidgetOfPort(lv2::kDelaySyncPort)->Raw() != 0) {
      Widget synced = w;
      synced.value = w.ValueOfRaw(DelayRawOf(Ports()));
      look = {"Delay (sync)", ValueTextOf(synced, ratios_), true};
    }
    return look;
  }

  // What is damaged, drawn into the face's picture and copied to the window.
  void Draw() {
    if (damage_.empty()) return;
    const auto started = std::chrono::steady_clock::now();
    cairo_t* cr = cairo_create(back_);
    for (const Rect& r : damage_) cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_translate(cr, offsetX_, offsetY_);
    cairo_scale(cr, scale_, scale_);
    DrawFaceBackground(cr, face_, RateNote());
    for (int i = 0; i < kWidgetCount; ++i) {
      const Widget& w = face_.widgets[i];
      if (!Meets(w.rect)) continue;
      const WidgetLook look = LookOf(w);
      DrawWidget(cr, w, look);
      std::snprintf(drawn_[i].drawnText, sizeof drawn_[i].drawnText, "%s", look.text.c_str());
    }
    if (Meets(face_.echoArea)) DrawEchoTrain(cr, face_.echoArea, train_.get(), marks_);
    if (Meets(face_.loopArea)) DrawLoopGain(cr, face_.loopArea, loop_);
    cairo_destroy(cr);

    cr = cairo_create(windowSurface_);
    for (const Rect& r : damage_) cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_set_source_surface(cr, back_, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(windowSurface_);
    XFlush(display_);
    damage_.clear();
    lastDrawMs_ = Milliseconds(started);
  }

  // Whether a rectangle of the face lies in what is damaged.
  bool Meets(const Rect& faceRect) const {
    const Rect r = ToWindow(faceRect);
    for (const Rect& d : damage_) {
      if (r.Meets(d)) return true;
    }
    return false;
  }

  std::string RateNote() const {
    char text[96];
    if (rateFromHost_) {
      std::snprintf(text, sizeof text, "at the host's %g kHz", sampleRate_ / 1000.0);
    } else {
      std::snprintf(text, sizeof text, "drawn at %g kHz: the host gave no sample rate", sampleRate_ / 1000.0);
    }
    return text;
  }

  void Handle(const XEvent& e) {
    switch (e.type) {
      case Expose:
        DamagePixels({static_cast<double>(e.xexpose.x), static_cast<double>(e.xexpose.y),
                      static_cast<double>(e.xexpose.width), static_cast<double>(e.xexpose.height)});
        break;
      case ConfigureNotify:
        if (e.xconfigure.width != width_ || e.xconfigure.height != height_) {
          Fit(e.xconfigure.width, e.xconfigure.height);
        }
        break;
      case ButtonPress: Press(e.xbutton); break;
      case ButtonRelease:
        if (e.xbutton.button == Button1 && dragging_ != nullptr) {
          Touch(*dragging_, false);
          dragging_ = nullptr;
        }
        break;
      case MotionNotify: Motion(e.xmotion); break;
      default: break;
    }
  }

  void Press(const XButtonEvent& b) {
    Widget* w = face_.WidgetAt(FaceX(b.x), FaceY(b.y));
    if (w == nullptr) return;
    if (b.button == Button4 || b.button == Button5) {
      const std::int32_t step = WheelStep(*w, Fine(b.state)) * (b.button == Button4 ? 1 : -1);
      if (w->kind != WidgetKind::Switch) Write(*w, w->Raw() + step);
      return;
    }
    if (b.button != Button1) return;
    const bool twice = w == lastClicked_ && b.time - lastClickTime_ < kDoubleClickMs;
    lastClicked_ = twice ? nullptr : w;
    lastClickTime_ = b.time;
    if (twice) {
      Write(*w, w->defaultRaw);
      dragging_ = nullptr;
      return;
    }
    switch (w->kind) {
      case WidgetKind::Knob:
        dragging_ = w;
        dragPosition_ = w->Position();
        anchorY_ = b.y;
        anchorPosition_ = dragPosition_;
        anchorFine_ = Fine(b.state);
        Touch(*w, true);
        break;
      case WidgetKind::Switch: Write(*w, w->Raw() != 0 ? 0 : 1); break;
      case WidgetKind::Choice: Write(*w, w->Raw() + (FaceX(b.x) < w->rect.x + w->rect.w / 2 ? -1 : 1)); break;
    }
  }

  void Motion(const XMotionEvent& m) {
    if (dragging_ == nullptr) return;
    // A change of the modifier starts the drag again where it is, so that
    // the value does not jump.
    if (Fine(m.state) != anchorFine_) {
      anchorY_ = m.y;
      anchorPosition_ = dragPosition_;
      anchorFine_ = Fine(m.state);
    }
    const double speed = anchorFine_ ? kFineDrag : 1.0;
    dragPosition_ = std::clamp(anchorPosition_ + (anchorY_ - m.y) * speed / (kDragUnits * scale_), 0.0, 1.0);
    Write(*dragging_, dragging_->RawAt(dragPosition_));
  }

  LV2UI_Write_Function write_;
  LV2UI_Controller controller_;
  HostFeatures host_;
  Display* display_;
  Window window_ = 0;
  cairo_surface_t* windowSurface_ = nullptr;
  cairo_surface_t* back_ = nullptr;  // the whole face as last drawn
  int width_ = 0, height_ = 0;
  double scale_ = 1.0, offsetX_ = 0.0, offsetY_ = 0.0;
  std::vector<Rect> damage_;  // in the window's pixels
  double lastDrawMs_ = 0.0;

  Face face_;
  RatioTable ratios_;
  double sampleRate_ = kDefaultSampleRate;
  bool rateFromHost_ = false;
  std::unique_ptr<EchoTrainWorker> worker_;
  std::unique_ptr<EchoTrain> train_;
  EchoMarks marks_;
  LoopPicture loop_;
  bool trainStale_ = false, loopStale_ = false;
  WidgetFacts drawn_[kWidgetCount];

  Widget* dragging_ = nullptr;
  double dragPosition_ = 0.0, anchorY_ = 0.0, anchorPosition_ = 0.0;
  bool anchorFine_ = false;
  Widget* lastClicked_ = nullptr;
  Time lastClickTime_ = 0;
};

FaceWindow* AsFace(LV2UI_Handle handle) { return static_cast<FaceWindow*>(handle); }

// host, UI thread: the face in a window inside the host's parent (or on the
// root window when the host gives none); null without a display.
LV2UI_Handle InstantiateSlot(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                             LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  if (pluginUri == nullptr || std::strcmp(pluginUri, lv2::kPluginUri) != 0) return nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  auto* face = new (std::nothrow) FaceWindow(write, controller, FeaturesOf(features), display);
  if (face == nullptr) {
    XCloseDisplay(display);
    return nullptr;
  }
  *widget = reinterpret_cast<LV2UI_Widget>(face->Id());
  return face;
}

// host, UI thread: the window, the worker and the display connection go.
void CleanupSlot(LV2UI_Handle handle) { delete AsFace(handle); }

// host, UI thread: a port's value, as the host has it.
void PortEventSlot(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                   const void* buffer) {
  AsFace(handle)->PortEvent(port, size, format, buffer);
}

// host, UI thread, every frame: must not block.
int IdleSlot(LV2UI_Handle handle) { return AsFace(handle)->Idle(); }

constexpr LV2UI_Idle_Interface kIdle = {&IdleSlot};

int WidgetCountSlot(void* handle) { return AsFace(handle)->WidgetCount(); }
bool WidgetSlot(void* handle, int index, WidgetFacts* facts) { return AsFace(handle)->Facts(index, *facts); }
bool EchoTrainSlot(void* handle, EchoTrainFacts* facts) { return AsFace(handle)->Train(*facts); }
double LoopGainAtSlot(void* handle, double hz) { return AsFace(handle)->LoopGainAt(hz); }
void TimingsSlot(void* handle, double* trainMs, double* drawMs) { AsFace(handle)->Timings(*trainMs, *drawMs); }

constexpr TestInterface kTest = {&WidgetCountSlot, &WidgetSlot, &EchoTrainSlot, &LoopGainAtSlot, &TimingsSlot};

// host, at any time: the idle interface, and the test host's view.
const void* ExtensionDataSlot(const char* uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  if (std::strcmp(uri, kTestInterfaceUri) == 0) return &kTest;
  return nullptr;
}

constexpr LV2UI_Descriptor kDescriptor = {lv2::kUiUri, &InstantiateSlot, &CleanupSlot, &PortEventSlot,
                                          &ExtensionDataSlot};

}  // namespace

}  // namespace sondrel::ui

// host, at load: the one UI of the bundle at index 0.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index) {
  return index == 0 ? &sondrel::ui::kDescriptor : nullptr;
}
