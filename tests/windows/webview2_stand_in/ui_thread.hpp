#pragma once
// The stand-in delivers every event on the thread that created the first environment (the
// shell's UI thread, which runs a message loop), as the real runtime does, through a hidden
// message-only window of its own: work is posted, never run inside the call that caused it.

#include <functional>

namespace gridlark::stand_in {

// Makes the calling thread the UI thread (once; later calls do nothing).
void adoptUiThread();
// Runs `work` from the UI thread's message loop.
void post(std::function<void()> work);
// Runs `work` from the UI thread's message loop after `ms` milliseconds.
void after(unsigned ms, std::function<void()> work);

}  // namespace gridlark::stand_in
