#include "lv2/plugin_descriptor.h"

// host, at load: the one plug-in of the bundle at index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? sondrel::lv2::PluginDescriptor() : nullptr;
}
