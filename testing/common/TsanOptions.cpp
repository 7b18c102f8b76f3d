// Compiled into every test program built with ThreadSanitizer (cmake/KovrelTesting.cmake): such a program runs its
// watchdog's thread (testing/Watchdog.h) from its start, so a test that forks a child which starts threads of its
// own (a scan run in a child process) forks a process with more than one thread. The watchdog's thread only sleeps
// and holds no lock, so the child is sound; ThreadSanitizer is told not to end it.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
