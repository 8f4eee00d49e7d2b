// Finding and loading the machine library the way the music host does:
// through its two exports, with the description it reports.
#pragma once

#include <string>

#include "host/host.h"

namespace sondrel::render {

// Where the library sits relative to this program in a build tree:
// <build>/tools/sondrel-render and <build>/lib/libzksondrel.so.
std::string DefaultMachinePath();

// Loads the library and reads its description; an InputError when the file
// is missing, cannot be loaded, lacks an export or describes nothing usable.
void LoadMachineLibrary(const std::string& path, host::Library& library, host::DescriptionInfo& description);

}  // namespace sondrel::render
