/*
 * Finds the machine library and loads it, refusing one whose description the host could not serve.
 * The checks run from the file to its record, the parameter count and the room for values, so each
 * relies on those before it.
 */
#include "tools/machine_library.h"

#include <unistd.h>

#include <filesystem>

#include "tools/errors.h"

namespace sondrel::render {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLibraryBesideTools = "../lib/libzksondrel.so";
constexpr int kMostParameters = 64;  // far above any machine's; a larger count is garbage

}  // namespace

std::string DefaultMachinePath() {
  std::error_code error;
  // The link names the running executable, so the result does not depend on the working directory;
  // the fallback does.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return kLibraryBesideTools;
  // Normalizing takes out the "..": /b/tools/../lib becomes /b/lib.
  return (self.parent_path() / kLibraryBesideTools).lexically_normal().string();
}

// The description is filled in before it is checked, so after an InputError the caller must not
// use it.
void LoadMachineLibrary(const std::string& path, host::Library& library, host::DescriptionInfo& description) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    throw InputError("machine library '" + path +
                     "' does not exist (build the target zk_sondrel, or name the library with --machine)");
  }
  // Made absolute because the dynamic loader looks for a name without a slash on its search path,
  // not in the working directory.
  if (!library.Load(fs::absolute(path, error).string())) throw InputError(library.Error());
  const std::uint8_t* record = library.GetInfo();
  if (record == nullptr) throw InputError("machine library '" + path + "' is broken: GetInfo returned nothing");
  description = host::ReadDescription(record);
  if (description.parameterCount < 1 || description.parameterCount > kMostParameters) {
    throw InputError("machine library '" + path + "' is broken: it reports " +
                     std::to_string(description.parameterCount) + " parameters");
  }
  const host::ValueLayout layout = host::LayoutOf(description);
  // The last value's offset plus its width is where the values end: offset 20 and width 2 need 22
  // bytes.
  const int bytes = layout.offset.back() + layout.width.back();
  if (bytes > host::Machine::kValueBytes) {
    throw InputError("machine library '" + path + "' is broken: its parameters need " + std::to_string(bytes) +
                     " bytes of values, the host gives " + std::to_string(host::Machine::kValueBytes));
  }
}

}  // namespace sondrel::render
