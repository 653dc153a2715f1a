// The platform layer on Windows, interruptions: Ctrl+C, Ctrl+Break and closing the
// console reach the handler through SetConsoleCtrlHandler. Windows runs it on a thread
// of its own while the tool's threads go on, so the handler ends the whole process, and
// InterruptionsHeld is a lock the handler must take first.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/platform.h"

namespace relabel::platform {

namespace {

// The exit status Windows itself gives a process ended by Ctrl+C.
constexpr UINT kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<void (*)(int)> g_handler{nullptr};

// Held by InterruptionsHeld and taken, never to be released, by the console handler.
// A critical section, so the holder may nest holds as blocked signals nest on POSIX.
CRITICAL_SECTION& interruption_lock() {
  struct Lock {
    Lock() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
  };
  static Lock lock;
  return lock.section;
}

int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGBREAK;
    case CTRL_CLOSE_EVENT: return SIGTERM;
    default: return 0;
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  int sig = signal_of(event);
  void (*handler)(int) = g_handler.load();
  if (sig == 0 || handler == nullptr) return FALSE;  // the next handler's, or the default
  // A second event waits here until the first has ended the process.
  EnterCriticalSection(&interruption_lock());
  handler(sig);
  return TRUE;
}

}  // namespace

void on_interruption(void (*handler)(int)) {
  // A process started with Ctrl+C ignored (SetConsoleCtrlHandler(NULL, TRUE) in its
  // parent, or CREATE_NEW_PROCESS_GROUP) keeps ignoring it: Windows then calls no
  // handler for Ctrl+C at all, and nothing here clears that flag.
  g_handler.store(handler);
  interruption_lock();  // made now, not first on the handler's thread
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void end_by_signal(int) { ExitProcess(kInterruptedStatus); }

InterruptionsHeld::InterruptionsHeld() { EnterCriticalSection(&interruption_lock()); }

InterruptionsHeld::~InterruptionsHeld() { LeaveCriticalSection(&interruption_lock()); }

}  // namespace relabel::platform
