// tessard-jq-runner: runs the jq programs of tessard's parse job in a process of its own, so
// that a definition that overflows the stack, floods memory or crashes libjq ends this
// process and its job only, never the worker. The worker starts it (jq/isolated) with the
// socket on descriptor 3 and an empty environment; it takes no flags.

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <new>

#include "tessard/worker/jq/frame.h"
#include "tessard/worker/jq/runner/serve.h"

namespace {

constexpr int kSocket = 3;
constexpr int kOutOfMemory = tessard::worker::jq::kOutOfMemoryStatus;

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers reserve far more address space than any bound, so there the bound is on the
// resident size: an allocation past it ends the process with the out-of-memory status. A
// stack overflow ends it by its signal, as without them.
extern "C" const char* __asan_default_options() {
  return "soft_rss_limit_mb=1024:exitcode=3:handle_segv=0";
}
static_assert(kOutOfMemory == 3);
#else
// libjq aborts (or, where it does not check, crashes) when an allocation fails, and its own
// out-of-memory hook is not reliable, so the allocator tells: after a failed allocation, an
// abort or a crash is the memory bound's doing.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {
volatile sig_atomic_t allocationFailed = 0;
void* noted(void* p) {
  if (p == nullptr) allocationFailed = 1;
  return p;
}
}  // namespace

extern "C" void* malloc(std::size_t size) { return noted(__libc_malloc(size)); }
extern "C" void* calloc(std::size_t n, std::size_t size) { return noted(__libc_calloc(n, size)); }
extern "C" void* realloc(void* p, std::size_t size) {
  void* out = __libc_realloc(p, size);
  return size == 0 ? out : noted(out);
}
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Past the resident bound allocations fail (libjq then aborts): an abort near it is the
// bound's doing. Reads /proc with calls that a signal handler may make.
bool nearTheBound() {
  const int fd = ::open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return false;
  char text[128] = {};
  const ssize_t n = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (n <= 0) return false;
  const char* p = text;
  while (*p != '\0' && *p != ' ') ++p;  // the size; the resident pages follow
  std::size_t pages = 0;
  for (++p; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + static_cast<std::size_t>(*p - '0');
  const auto resident = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return resident >= tessard::worker::jq::kRunnerAddressSpace / 16 * 15;
}
#endif

void onFatalSignal(int sig) {
#if defined(__SANITIZE_ADDRESS__)
  if (sig == SIGABRT && nearTheBound()) ::_exit(kOutOfMemory);
#else
  if (allocationFailed) ::_exit(kOutOfMemory);
#endif
  ::signal(sig, SIG_DFL);  // the fault comes again and ends the process by its signal
  if (sig == SIGABRT) ::raise(sig);
}

// SIGABRT and SIGSEGV (on a stack of their own: a stack overflow leaves none) go through
// onFatalSignal.
void catchFatalSignals() {
  // Mapped, not static: the sanitizers unmap a thread's signal stack when it ends.
  constexpr std::size_t kAltStack = 64 << 10;
  void* altStack = ::mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
  if (altStack == MAP_FAILED) return;
  stack_t st{};
  st.ss_sp = altStack;
  st.ss_size = kAltStack;
  ::sigaltstack(&st, nullptr);
  struct sigaction sa {};
  sa.sa_handler = &onFatalSignal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS}) ::sigaction(sig, &sa, nullptr);
}

void* serve(void* status) {
  catchFatalSignals();
  try {
    *static_cast<int*>(status) = tessard::worker::jq::ServeRuns(kSocket);
  } catch (const std::bad_alloc&) {
    ::_exit(kOutOfMemory);
  }
  return nullptr;
}

// Ends the process when the worker goes (its end of the socket closes), also in the middle
// of a run that would never look at the socket again.
void* watch(void*) {
  pollfd p{.fd = kSocket, .events = POLLRDHUP, .revents = 0};
  while (::poll(&p, 1, -1) < 0) {
  }
  ::_exit(0);
}

bool startThread(void* (*fn)(void*), void* arg, std::size_t stack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t thread;
  const bool started = ::pthread_create(&thread, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  if (started) {
    if (fn == &watch) {
      ::pthread_detach(thread);
    } else {
      ::pthread_join(thread, nullptr);
    }
  }
  return started;
}

}  // namespace

int main() {
  struct stat st {};
  if (::fstat(kSocket, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    std::fputs("tessard-jq-runner: started by tessard -mode worker only\n", stderr);
    return 2;
  }
  ::close_range(kSocket + 1, ~0U, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // One heap: further arenas would each reserve 64 MiB of the bound.
  ::mallopt(M_ARENA_MAX, 1);
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit bound{.rlim_cur = tessard::worker::jq::kRunnerAddressSpace,
                     .rlim_max = tessard::worker::jq::kRunnerAddressSpace};
  ::setrlimit(RLIMIT_AS, &bound);
#endif
  if (!startThread(&watch, nullptr, 64 << 10)) return 1;
  int status = 1;
  if (!startThread(&serve, &status, tessard::worker::jq::kRunnerStack)) return 1;
  return status;
}
