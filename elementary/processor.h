// What the processor offers beyond SSE2, asked of the processor itself with
// CPUID (an instruction: no library, no import), so that both builds can
// choose a wider path for the same bits where it runs.
#pragma once

namespace sondrel {

// True when the processor has AVX2 and the system saves its 256-bit
// registers across switches (OSXSAVE, and XCR0 holding the SSE and AVX
// states).
bool HasAvx2();

}  // namespace sondrel
