// The plug-in's descriptor, reachable inside whatever links the glue: the
// bundle's shared object exports it as lv2_descriptor (plugin_export.cpp),
// and the UI's shared object runs a private instance of it, exporting nothing
// of it.
#pragma once

#include <lv2/core/lv2.h>

namespace sondrel::lv2 {

const LV2_Descriptor* PluginDescriptor();

}  // namespace sondrel::lv2
