// The machine object the host holds: the kit layer's fields first, at the
// positions the host reads, then the extension and the whole delay engine, so
// that one allocation holds everything and nothing is allocated afterwards.
#pragma once

#include <cstddef>

#include "engine/delay_engine.h"
#include "machine/kit_machine.h"

namespace sondrel {

struct DelayMachine {
  KitMachine kit;
  KitExtension extension;
  DelayEngine engine;

  DelayMachine();
  DelayMachine(const DelayMachine&) = delete;
  DelayMachine& operator=(const DelayMachine&) = delete;
  ~DelayMachine();

  void RunCommand(std::int32_t index);
};

// The host's handle for a new machine, or null when its memory cannot be had.
PluginInterface* CreateDelayMachine();

}  // namespace sondrel
