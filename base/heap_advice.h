#pragma once

// Asks the kernel to back the process heap with transparent huge pages (where the system
// allows them on request). A program that allocates many small objects, like the script
// runner, otherwise spends much of its time faulting in 4 KiB pages one by one, which is
// slow on virtual machines. Call once at the start of main; later heap growth keeps the
// advice. Failure changes nothing and is ignored.

namespace base {

void AdviseHugePagesForHeap();

}  // namespace base
