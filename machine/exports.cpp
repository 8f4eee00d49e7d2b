// The library's only two entry points, with C linkage and undecorated names.
#include "machine/delay_machine.h"
#include "machine/machine_description.h"

#if defined(_WIN32)
#define SONDREL_EXPORT extern "C" __declspec(dllexport)
#else
#define SONDREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

SONDREL_EXPORT const sondrel::MachineDescription* GetInfo() { return sondrel::Description(); }

SONDREL_EXPORT sondrel::PluginInterface* CreateMachine() { return sondrel::CreateDelayMachine(); }
