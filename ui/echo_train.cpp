#include "ui/echo_train.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "laws/parameter_rows.h"
#include "laws/unit_laws.h"
#include "lv2/plugin_descriptor.h"
#include "lv2/port_law.h"
#include "lv2/tempo.h"
#include "params/ratio_table.h"
#include "ui/widgets.h"

namespace sondrel::ui {

namespace {
const ParameterRow& kDelayRow = RowOf(ParamIndex::Delay);
const UnitLaw& kDelaySeconds = *FindUnitLaw(kDelayRow, "s");
}  // namespace

std::int32_t DelayRawOf(const PortValues& ports) {
  const ParameterRow& delay = kDelayRow;
  const std::int32_t top = delay.descriptor.maximum;
  const UnitLaw& seconds = kDelaySeconds;
  std::int32_t raw =
      lv2::Resolve(lv2::LawOf(delay), ports[lv2::PortOf(ParamIndex::Delay)], delay.descriptor.defaultValue);
  if (const std::int32_t note = lv2::Resolve(kSyncLaw, ports[lv2::kDelaySyncPort], 0); note != 0) {
    lv2::HostTempo tempo;
    tempo.FromPort(ports[lv2::kTempoPort]);
    const double real = RealRawOf(seconds, tempo.SecondsOf(lv2::kNoteValues[note]), top);
    if (!std::isnan(real)) raw = NearestRaw(real, delay.descriptor.minimum, top);
  }
  return raw;
}

EchoTimes EchoTimesOf(const PortValues& ports) {
  const double left = ReadingOfRaw(kDelaySeconds, DelayRawOf(ports), kDelayRow.descriptor.maximum);
  RatioTable ratios;
  ratios.Build();
  const ParameterRow& ratio = RowOf(ParamIndex::DelayRatio);
  const RatioEntry r = ratios.Lookup(
      lv2::Resolve(lv2::LawOf(ratio), ports[lv2::PortOf(ParamIndex::DelayRatio)], ratio.descriptor.defaultValue));
  return {left, left * r.numerator / r.denominator};
}

ImpulseRunner::ImpulseRunner(double sampleRate) : descriptor_(lv2::PluginDescriptor()), sampleRate_(sampleRate) {
  const LV2_Feature* none[] = {nullptr};
  instance_ = descriptor_->instantiate(descriptor_, sampleRate, "", none);
  if (instance_ == nullptr) return;
  for (std::uint32_t p = 0; p < lv2::kPortCount; ++p) {
    void* data = &ports_[p];
    if (p == lv2::kInLeft || p == lv2::kInRight) data = in_[p - lv2::kInLeft];
    if (p == lv2::kOutLeft || p == lv2::kOutRight) data = out_[p - lv2::kOutLeft];
    if (p == lv2::kControlPort) data = nullptr;  // no host, no time messages: the tempo is its port's
    if (p == lv2::kLatencyPort) data = &latency_;
    descriptor_->connect_port(instance_, p, data);
  }
}

ImpulseRunner::~ImpulseRunner() {
  if (instance_ == nullptr) return;
  if (started_) descriptor_->deactivate(instance_);
  descriptor_->cleanup(instance_);
}

bool ImpulseRunner::Run(EchoTrain& train, const std::atomic<std::uint64_t>* newest, Part part, void* context) {
  if (instance_ == nullptr) return false;
  // An instance that has run is a machine as new again after its activation.
  if (started_) descriptor_->deactivate(instance_);
  descriptor_->activate(instance_);
  started_ = true;
  ports_ = train.ports;
  ports_[lv2::kEnabledPort] = 1.0f;

  const auto cap = static_cast<std::uint64_t>(std::llround(kLongestTrainSeconds * sampleRate_));
  // Once the output has stayed below the floor for longer than the longest
  // echo time, nothing can follow.
  const auto quiet = static_cast<std::uint64_t>(std::ceil((train.longestEchoSeconds * 1.05 + 0.02) * sampleRate_));
  train.sampleRate = sampleRate_;
  train.left.clear();
  train.right.clear();
  train.left.reserve(cap);
  train.right.reserve(cap);
  in_[0][0] = in_[1][0] = 1.0f;
  std::uint64_t done = 0, lastLoud = 0;
  auto lastPart = std::chrono::steady_clock::now();
  while (done < cap) {
    if (newest != nullptr && newest->load() != train.generation) return false;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, cap - done));
    descriptor_->run(instance_, n);
    in_[0][0] = in_[1][0] = 0.0f;
    train.left.insert(train.left.end(), out_[0], out_[0] + n);
    train.right.insert(train.right.end(), out_[1], out_[1] + n);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (std::fabs(out_[0][i]) >= kTrainFloor || std::fabs(out_[1][i]) >= kTrainFloor) lastLoud = done + i;
    }
    done += n;
    if (done - lastLoud > quiet) break;
    if (part != nullptr &&
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastPart).count() >
            kPartMilliseconds) {
      train.lastLoudFrame = lastLoud;
      part(context, train);
      lastPart = std::chrono::steady_clock::now();
    }
  }
  train.lastLoudFrame = lastLoud;
  train.complete = true;
  return true;
}

EchoTrainWorker::EchoTrainWorker(double sampleRate) : sampleRate_(sampleRate), thread_([this] { Loop(); }) {}

EchoTrainWorker::~EchoTrainWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    requested_.store(requested_.load() + 1);  // abandons the train under way
  }
  wake_.notify_one();
  thread_.join();
}

void EchoTrainWorker::Request(const PortValues& ports) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_ = ports;
    pendingSince_ = std::chrono::steady_clock::now();
    pendingGeneration_ = requested_.load() + 1;
    requested_.store(pendingGeneration_);
  }
  wake_.notify_one();
}

std::unique_ptr<EchoTrain> EchoTrainWorker::TakeFinished() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::move(finished_);
}

void EchoTrainWorker::Loop() {
  // The instance (a whole machine, some 8 MB) is made here, off the idle call.
  ImpulseRunner runner(sampleRate_);
  std::uint64_t taken = 0;
  for (;;) {
    auto train = std::make_unique<EchoTrain>();
    std::chrono::steady_clock::time_point since;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || pendingGeneration_ != taken; });
      if (stop_) return;
      taken = pendingGeneration_;
      train->ports = pending_;
      train->generation = taken;
      since = pendingSince_;
    }
    const EchoTimes times = EchoTimesOf(train->ports);
    train->longestEchoSeconds = std::max(times.left, times.right);
    const auto part = [](void* self, const EchoTrain& t) {
      static_cast<EchoTrainWorker*>(self)->Hand(std::make_unique<EchoTrain>(t));
    };
    if (!runner.Run(*train, &requested_, part, this)) continue;
    train->computeMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    Hand(std::move(train));
  }
}

void EchoTrainWorker::Hand(std::unique_ptr<EchoTrain> train) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (train->generation == requested_.load()) finished_ = std::move(train);
}

}  // namespace sondrel::ui
