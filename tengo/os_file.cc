/*
 * Gives scripts open files, child processes and commands, each as a map of host functions built
 * with ModuleBuilder, whose closures share one File, Child or Command through a shared_ptr. While
 * a RunControl is current, waits for FIFOs, pipes and children are split into short polls or
 * sleeps, so an abort of the run ends them. Reads to the end also stop before passing the run's
 * memory bound. Failures a script can handle come back as error values with Go-style texts from
 * PathErrorText and ErrnoText; aborts and memory exhaustion fail the call itself. Children a run
 * starts are kept weakly in an OsContext so a later lookup by pid finds them.
 */
#include "tengo/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <climits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "tengo/heap.h"
#include "tengo/run_control.h"
#include "tengo/stdlib_support.h"
#include "tengo/time_value.h"
#include "tengo/value_ops.h"

// posix_spawn is handed this process's environment through environ when a request carries none of
// its own.
extern char** environ;

namespace tengo::os {
namespace {

using R = base::Result<Value>;
using Args = std::span<const Value>;

// Reads errno itself, so it must be called straight after the failing system call, before anything
// else can change errno.
Value TrueOr(int rc, std::string_view op, std::string_view path) {
  if (rc == 0) return Value::Bool(true);
  return ErrorValue(PathErrorText(op, path, errno));
}

// Go's FileMode bits from a POSIX mode.
int64_t GoMode(mode_t m) {
  // Permission bits pass through, and each file type and the setuid, setgid and sticky bits set a
  // high bit of their own. A directory with mode 0755 gives 0755 | 1<<31, a character device sets
  // both bit 26 and bit 21, and a regular file keeps only its permissions.
  int64_t mode = m & 0777;
  switch (m & S_IFMT) {
    case S_IFDIR: mode |= int64_t{1} << 31; break;
    case S_IFLNK: mode |= int64_t{1} << 27; break;
    case S_IFIFO: mode |= int64_t{1} << 25; break;
    case S_IFSOCK: mode |= int64_t{1} << 24; break;
    case S_IFBLK: mode |= int64_t{1} << 26; break;
    case S_IFCHR: mode |= (int64_t{1} << 26) | (int64_t{1} << 21); break;
    default: break;
  }
  if (m & S_ISUID) mode |= int64_t{1} << 23;
  if (m & S_ISGID) mode |= int64_t{1} << 22;
  if (m & S_ISVTX) mode |= int64_t{1} << 20;
  return mode;
}

// The mtime becomes a local time with its nanoseconds kept; directory repeats the directory bit of
// mode as a bool.
Value StatMap(const struct stat& st, std::string name) {
  ModuleBuilder b;
  b.Str("name", std::move(name));
  b.Set("mtime", New<TimeObj>(LocalTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)));
  b.Int("size", st.st_size);
  b.Int("mode", GoMode(st.st_mode));
  b.Set("directory", Value::Bool(S_ISDIR(st.st_mode)));
  return b.TakeMap();
}

// Trailing slashes are dropped first, keeping a lone "/", and then the text after the last slash
// is returned: "a/b/" gives "b", "/" stays "/", and "file" comes back whole.
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

// Owns a descriptor shared by the closures of one file map. fd becomes -1 once closed, and the
// destructor closes it only if it is still open, so releasing the last closure closes a file the
// script never closed.
struct File {
  File(int fd, std::string name) : fd(fd), name(std::move(name)) {
    struct stat st;
    // A failed fstat counts as possibly blocking; only regular files and directories are taken not
    // to wait.
    may_block = ::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd;
  std::string name;
  // A pipe, FIFO, device or socket, whose reads and writes may wait for the other side.
  bool may_block = true;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// Inside a run, waits until `fd` is ready for `events` in short steps, so that an abort ends
// the wait; false when the run was aborted. Outside a run the operation itself waits.
bool AwaitReady(int fd, short events) {
  RunControl* run = RunControl::Current();
  if (run == nullptr) return true;
  // Polls 20 ms at a time and checks for an abort before each poll. A poll error other than EINTR
  // reports ready, so the operation itself then meets and reports the error.
  for (;;) {
    if (run->Aborted()) return false;
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, 20);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return !run->Aborted();
  }
}

// Runs `fn` on an open file, or gives Go's closed-file error.
template <class Fn>
R WithFile(const std::shared_ptr<File>& f, std::string_view op, Fn fn) {
  // The op name goes into the text, e.g. "write NAME: file already closed".
  if (f->fd < 0) return ErrorValue(fmt::format("{} {}: file already closed", op, f->name));
  return fn(f->fd);
}

// Every function captures the same File, so after close the others report the closed-file error.
// protect_host refuses only chdir, which would change the working directory of the whole host
// process.
void AddFileFunctions(ModuleBuilder& b, const std::shared_ptr<File>& f, bool protect_host) {
  b.Fn("name", [f](Args) -> R { return NewString(f->name); });
  b.Fn("close", [f](Args) -> R {
    return WithFile(f, "close", [&](int fd) -> R {
      // The descriptor is marked closed before close runs, so even a failed close is not tried
      // again by the destructor.
      f->fd = -1;
      return TrueOr(::close(fd), "close", f->name);
    });
  });
  b.Fn("sync", [f](Args) -> R {
    return WithFile(f, "sync", [&](int fd) { return TrueOr(::fsync(fd), "sync", f->name); });
  });
  b.Fn("chdir", [f, protect_host](Args) -> R {
    if (protect_host) return base::Fail(NotAllowed("file.chdir"));
    return WithFile(f, "chdir", [&](int fd) { return TrueOr(::fchdir(fd), "chdir", f->name); });
  });
  b.Fn("chmod", [f](Args a) -> R {
    ArgReader r(a, 1);
    int64_t mode = r.Int(0);
    if (!r) return r.Failure();
    // Only the permission, setuid, setgid and sticky bits are passed on; higher bits of a Go-style
    // mode are dropped.
    return WithFile(f, "chmod", [&](int fd) { return TrueOr(::fchmod(fd, mode & 07777), "chmod", f->name); });
  });
  b.Fn("chown", [f](Args a) -> R {
    ArgReader r(a, 2);
    int64_t uid = r.Int(0), gid = r.Int(1);
    if (!r) return r.Failure();
    return WithFile(f, "chown", [&](int fd) {
      return TrueOr(::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)), "chown", f->name);
    });
  });
  // Loops until every byte is written, since write may take fewer, and returns the count. write
  // and write_string share it and differ only in how they read their argument.
  auto write = [f](const std::string& data) -> R {
    return WithFile(f, "write", [&](int fd) -> R {
      size_t done = 0;
      while (done < data.size()) {
        size_t chunk = data.size() - done;
        if (f->may_block) {
          // Once poll says writable, a pipe takes PIPE_BUF bytes without waiting.
          if (!AwaitReady(fd, POLLOUT)) return base::Fail(ErrScriptAborted);
          // Outside a run AwaitReady returns at once, the chunk stays whole, and write itself may
          // wait.
          if (RunControl::Current() != nullptr) chunk = std::min<size_t>(chunk, PIPE_BUF);
        }
        ssize_t n = ::write(fd, data.data() + done, chunk);
        // An interrupted write is retried without counting anything.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrorValue(PathErrorText("write", f->name, errno));
        done += static_cast<size_t>(n);
      }
      return Value::Int(static_cast<int64_t>(done));
    });
  };
  b.Fn("write", [write](Args a) -> R {
    ArgReader r(a, 1);
    std::string data = r.Bytes(0);
    if (!r) return r.Failure();
    return write(data);
  });
  b.Fn("write_string", [write](Args a) -> R {
    ArgReader r(a, 1);
    std::string data = r.String(0);
    if (!r) return r.Failure();
    return write(data);
  });
  // Fills at most the buffer's current size in one read and returns the count. End of file is the
  // error value "EOF", as in Go. An empty buffer gives 0 without touching the descriptor.
  b.Fn("read", [f](Args a) -> R {
    ArgReader r(a, 1);
    BytesObj* buf = r.ExactBytes(0);
    if (!r) return r.Failure();
    return WithFile(f, "read", [&](int fd) -> R {
      if (buf->b.empty()) return Value::Int(0);
      if (f->may_block && !AwaitReady(fd, POLLIN)) return base::Fail(ErrScriptAborted);
      ssize_t n;
      do n = ::read(fd, buf->b.data(), buf->b.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) return ErrorValue(PathErrorText("read", f->name, errno));
      if (n == 0) return ErrorValue("EOF");
      return Value::Int(n);
    });
  });
  b.Fn("seek", [f](Args a) -> R {
    ArgReader r(a, 2);
    int64_t offset = r.Int(0), whence = r.Int(1);
    if (!r) return r.Failure();
    return WithFile(f, "seek", [&](int fd) -> R {
      // whence goes to lseek unchanged; a value lseek rejects comes back as an error value with
      // its errno text.
      off_t at = ::lseek(fd, offset, static_cast<int>(whence));
      if (at < 0) return ErrorValue(PathErrorText("seek", f->name, errno));
      return Value::Int(at);
    });
  });
  b.Fn("stat", [f](Args) -> R {
    return WithFile(f, "stat", [&](int fd) -> R {
      struct stat st;
      if (::fstat(fd, &st) != 0) return ErrorValue(PathErrorText("stat", f->name, errno));
      // The reported name is the last element of the path the file was opened with.
      return StatMap(st, BaseName(f->name));
    });
  });
  // Reads through a duplicate because closedir closes the descriptor fdopendir was given, which
  // leaves the file's own fd open. An n of 0 or less reads every name, and a positive n reads at
  // most n, with "." and ".." skipped. A positive n with nothing left gives "EOF".
  b.Fn("readdirnames", [f](Args a) -> R {
    ArgReader r(a, 1);
    int64_t n = r.Int(0);
    if (!r) return r.Failure();
    return WithFile(f, "readdirent", [&](int fd) -> R {
      int dup = ::dup(fd);
      DIR* dir = dup < 0 ? nullptr : ::fdopendir(dup);
      if (dir == nullptr) {
        // errno is saved before close can overwrite it.
        int err = errno;
        if (dup >= 0) ::close(dup);
        return ErrorValue(PathErrorText("readdirent", f->name, err));
      }
      std::vector<Value> names;
      while (n <= 0 || static_cast<int64_t>(names.size()) < n) {
        struct dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.push_back(NewString(e->d_name));
      }
      ::closedir(dir);
      if (n > 0 && names.empty()) return ErrorValue("EOF");
      return New<ArrayObj>(std::move(names));
    });
  });
}

}  // namespace

// Shared by process maps, commands and an OsContext's weak list. owned marks a child this program
// started and may reap, and release clears it. waited marks a collected status, after which the
// pid may belong to another process.
struct Child {
  Child(pid_t pid, bool owned) : pid(pid), owned(owned) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid;
  bool owned;
  bool waited = false;
  ~Child() {
    // A child nobody waited for is reaped if it has ended; one still running is left.
    if (owned && !waited) ::waitpid(pid, nullptr, WNOHANG);
  }
};

namespace {

// A normal exit gives "exit status N", and a death by signal gives "signal: " followed by the
// lower-cased signal description. code is -1 unless the child exited normally, and success is true
// only for exit code 0.
Value StateValue(pid_t pid, int status) {
  ModuleBuilder b;
  bool exited = WIFEXITED(status);
  int code = exited ? WEXITSTATUS(status) : -1;
  std::string text = exited ? fmt::format("exit status {}", code)
                            : fmt::format("signal: {}", WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "?");
  if (!exited && !text.empty()) {
    // Go writes signal names in lower case ("signal: killed").
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  b.Fn("exited", [exited](Args) -> R { return Value::Bool(exited); });
  b.Fn("success", [exited, code](Args) -> R { return Value::Bool(exited && code == 0); });
  b.Fn("pid", [pid](Args) -> R { return Value::Int(pid); });
  b.Fn("string", [text](Args) -> R { return NewString(text); });
  return b.TakeMap();
}

// Waits for the child: 0 with the status, -1 with errno set, or kAborted when the run was
// aborted meanwhile (the child is left as it is). Inside a run the wait polls, so that an
// abort ends it.
constexpr int kAborted = -2;
// Outside a run waitpid blocks. Inside one it polls with WNOHANG, sleeping 1, 2, 4, 8, 16 and then
// 20 ms between tries, and a sleep cut short gives kAborted. waited is set only after a successful
// wait, so an aborted or failed wait leaves the child to be waited for again.
int WaitChild(Child& c, int* status) {
  pid_t r;
  if (RunControl::Current() == nullptr) {
    do r = ::waitpid(c.pid, status, 0);
    while (r < 0 && errno == EINTR);
  } else {
    auto step = std::chrono::milliseconds(1);
    for (;;) {
      r = ::waitpid(c.pid, status, WNOHANG);
      // Stops on a collected status or a real error; EINTR and a child still running go round
      // again.
      if (r != 0 && !(r < 0 && errno == EINTR)) break;
      if (r == 0 && !SleepInRun(step)) return kAborted;
      step = std::min(step * 2, std::chrono::milliseconds(20));
    }
  }
  if (r < 0) return -1;
  c.waited = true;
  return 0;
}

// The answer of a module function whose wait failed.
R WaitFailure(int rc) {
  // Relies on errno still holding the waitpid error, so nothing may run between the wait and this
  // call.
  if (rc == kAborted) return base::Fail(ErrScriptAborted);
  return ErrorValue(fmt::format("wait: {}", ErrnoText(errno)));
}

// How a read to the end went: the data is all there, the read failed (errno says why), or it
// was cut short by an abort or by the run's memory bound.
enum class ReadEnd { kDone, kFailed, kAborted, kTooLarge };

// Reads `fd` until its end. Inside a run the read waits in steps, so that an abort ends it,
// and stops before the data would pass what the run may still hold.
ReadEnd ReadAll(int fd, std::string& out, bool may_block = true) {
  char buf[65536];
  for (;;) {
    if (may_block && !AwaitReady(fd, POLLIN)) return ReadEnd::kAborted;
    // A descriptor that skips the poll, such as a regular file, still has the abort checked here
    // before each read.
    if (RunControl* run = RunControl::Current(); run != nullptr && run->Aborted()) return ReadEnd::kAborted;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadEnd::kFailed;
    if (n == 0) return ReadEnd::kDone;
    // Checked before appending, so out never grows past what the run may still hold; both callers
    // drop the partial data on kTooLarge.
    if (!HasMemoryRoom(out.size() + static_cast<size_t>(n))) return ReadEnd::kTooLarge;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The answer of a module function whose read was cut short.
R CutShort(ReadEnd end) {
  return base::Fail(end == ReadEnd::kAborted ? ErrScriptAborted : ErrOutOfMemory);
}

// A live child this module map started, or null.
std::shared_ptr<Child> StartedChild(OsContext& context, pid_t pid) {
  for (const auto& weak : context.children) {
    auto c = weak.lock();
    if (c && c->pid == pid && !c->waited) return c;
  }
  return nullptr;
}

// Expired entries are dropped on each registration, which keeps the list from growing with
// children nobody holds any more.
void Register(OsContext& context, const std::shared_ptr<Child>& c) {
  std::erase_if(context.children, [](const std::weak_ptr<Child>& w) { return w.expired(); });
  context.children.push_back(c);
}

// `foreign`: a process the scripts did not start, which a protected host does not let them
// signal or wait for.
void AddProcessFunctions(ModuleBuilder& b, const std::shared_ptr<Child>& c, bool foreign = false) {
  // Returns an error only for a foreign process; kill, signal and wait consult it, while release
  // does not.
  auto refused = [foreign](std::string_view fn) -> std::optional<base::Error> {
    if (!foreign) return std::nullopt;
    return base::Error(fmt::format("process.{} is not allowed for a process the run did not start", fn));
  };
  auto signal = [c](int sig) -> R {
    // After a successful wait the pid may name another process, so no signal is sent.
    if (c->waited) return ErrorValue("os: process already finished");
    if (::kill(c->pid, sig) != 0) return ErrorValue(ErrnoText(errno));
    return Value::Bool(true);
  };
  b.Fn("kill", [signal, refused](Args) -> R {
    if (auto e = refused("kill")) return base::Fail(*e);
    return signal(SIGKILL);
  });
  b.Fn("signal", [signal, refused](Args a) -> R {
    ArgReader r(a, 1);
    int64_t sig = r.Int(0);
    if (!r) return r.Failure();
    if (auto e = refused("signal")) return base::Fail(*e);
    return signal(static_cast<int>(sig));
  });
  // Only stops the destructor from reaping; the child can still be signalled or waited for.
  b.Fn("release", [c](Args) -> R {
    c->owned = false;
    return Value::Bool(true);
  });
  b.Fn("wait", [c, refused](Args) -> R {
    if (auto e = refused("wait")) return base::Fail(*e);
    int status = 0;
    if (int rc = WaitChild(*c, &status); rc != 0) return WaitFailure(rc);
    return StateValue(c->pid, status);
  });
}

struct SpawnRequest {
  std::string path;
  std::vector<std::string> argv;
  std::string dir;
  const std::vector<std::string>* env = nullptr;  // null: this process's environment
  int out_fd = -1;                                // standard output (and error when `combined`)
  bool combined = false;
};

// Starts a child with standard input and any unset output on /dev/null.
base::Result<pid_t> Spawn(const SpawnRequest& req) {
  // dup2 leaves the copy without close-on-exec, so out_fd may be a close-on-exec pipe end, as in
  // CaptureOutput, and still reach the child as its output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (req.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, req.out_fd, 1);
    if (req.combined) {
      posix_spawn_file_actions_adddup2(&actions, req.out_fd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The directory change happens in the child only; the host's working directory is untouched.
  if (!req.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, req.dir.c_str());
  std::vector<char*> argv, envp;
  // The argument strings point into req, which outlives the call; const_cast is needed only for
  // the C signature.
  for (const std::string& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (req.env) {
    for (const std::string& e : *req.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid;
  int rc = posix_spawn(&pid, req.path.c_str(), &actions, nullptr, argv.data(), req.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so rc goes into the text, as in
  // "fork/exec PATH: " plus the errno text.
  if (rc != 0) return base::Fail(base::Error(PathErrorText("fork/exec", req.path, rc)));
  return pid;
}

// State of one command map, shared by its closures. The setters fill it before start, and child is
// set once started, after which start, output and combined_output refuse. has_env tells an
// explicitly empty environment apart from none.
struct Command {
  std::string name;
  std::vector<std::string> args;
  std::string path;  // set_path
  std::string dir;
  bool has_env = false;
  std::vector<std::string> env;
  std::shared_ptr<Child> child;
  std::shared_ptr<OsContext> context;
};

// An explicit path wins, and otherwise the name is looked up in PATH. argv[0] is the command name
// even when set_path chose a different file.
base::Result<SpawnRequest> RequestFor(const Command& cmd) {
  SpawnRequest req;
  if (!cmd.path.empty()) {
    req.path = cmd.path;
  } else {
    auto p = LookPath(cmd.name);
    if (!p) return base::Fail(p.error());
    req.path = *p;
  }
  req.argv.push_back(cmd.name);
  req.argv.insert(req.argv.end(), cmd.args.begin(), cmd.args.end());
  req.dir = cmd.dir;
  // The request points into cmd.env, so it is usable only while cmd lives.
  if (cmd.has_env) req.env = &cmd.env;
  return req;
}

// Exit code 0 gives true; a nonzero code gives an error value such as "exit status 2", and a
// signal gives "signal: " with the lower-cased description.
Value ExitResult(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Value::Bool(true);
  if (WIFEXITED(status)) return ErrorValue(fmt::format("exit status {}", WEXITSTATUS(status)));
  std::string sig = WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "?";
  for (char& c : sig) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ErrorValue("signal: " + sig);
}

// Runs the command to its end, its output (and error output when `combined`) captured.
R CaptureOutput(Command& cmd, bool combined) {
  if (cmd.child) return ErrorValue("exec: already started");
  auto req = RequestFor(cmd);
  if (!req) return ErrorValue(req.error().Text());
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child apart from the copy placed on its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return ErrorValue(ErrnoText(errno));
  req->out_fd = fds[1];
  req->combined = combined;
  auto pid = Spawn(*req);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return ErrorValue(pid.error().Text());
  }
  cmd.child = std::make_shared<Child>(*pid, true);
  if (cmd.context) Register(*cmd.context, cmd.child);
  std::string out;
  ReadEnd end = ReadAll(fds[0], out);
  ::close(fds[0]);
  if (end == ReadEnd::kAborted || end == ReadEnd::kTooLarge) return CutShort(end);
  int status = 0;
  if (WaitChild(*cmd.child, &status) == kAborted) return base::Fail(ErrScriptAborted);
  Value result = ExitResult(status);
  if (result.Is(Type::kError)) return result;
  return New<BytesObj>(std::move(out));
}

}  // namespace

// A name with a slash is checked as given. Otherwise each PATH entry is tried in order, with an
// empty entry meaning the current directory, and the first non-directory file with any execute bit
// wins. With PATH "/bin::/usr/bin" and name "ls", it tries /bin/ls, ./ls and then /usr/bin/ls.
base::Result<std::string> LookPath(const std::string& file) {
  auto executable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (file.find('/') != std::string::npos) {
    if (executable(file)) return file;
    // A zero errno is reported as EACCES.
    return base::Fail(base::Error(fmt::format("exec: \"{}\": {}", file, ErrnoText(errno ? errno : EACCES))));
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? std::string_view(".") : dir, file);
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return base::Fail(base::Error(fmt::format("exec: \"{}\": executable file not found in $PATH", file)));
}

// An empty env is taken as no environment given, so the child inherits this process's environment.
base::Result<int> StartProcess(const std::string& path, const std::vector<std::string>& argv,
                               const std::string& dir, const std::vector<std::string>& env) {
  SpawnRequest req;
  req.path = path;
  req.argv = argv;
  req.dir = dir;
  if (!env.empty()) req.env = &env;
  return Spawn(req);
}

// Lower-cases the first letter of strerror's text to match Go's messages, unless the second letter
// is also a capital, so "No such file or directory" becomes "no such file or directory" while a
// text opening with an acronym stays as it is.
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 32;
  return s;
}

std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  return fmt::format("{} {}: {}", op, path, ErrnoText(err));
}

// follow_links picks stat or lstat, and the name of the call that failed starts the error text.
Value StatValue(const std::string& path, bool follow_links) {
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return ErrorValue(PathErrorText(follow_links ? "stat" : "lstat", path, errno));
  return StatMap(st, BaseName(path));
}

base::Error NotAllowed(std::string_view function) {
  return base::Error(fmt::format("{} is not allowed", function));
}

namespace {

// open(2), retried on EINTR; -1 with errno set, or kAborted. Inside a run the open is made
// not to block (a FIFO without its other end, a line that waits for a carrier): a read-only
// FIFO then waits for its writer's first data or close, a write-only one for a reader, in
// steps that an abort ends; the descriptor then blocks again as usual.
int OpenPath(const std::string& path, int flags, mode_t perm) {
  // Every descriptor opened here is close-on-exec, so script files do not pass into spawned
  // children.
  flags |= O_CLOEXEC;
  // A caller that asked for O_NONBLOCK already gets an open that does not wait, and keeps that
  // mode.
  if (RunControl::Current() == nullptr || (flags & O_NONBLOCK) != 0) {
    int fd;
    do fd = ::open(path.c_str(), flags, perm);
    while (fd < 0 && errno == EINTR);
    return fd;
  }
  const int access = flags & O_ACCMODE;
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_NONBLOCK, perm);
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) {
      struct stat st;
      // Only a write-only FIFO open failing with ENXIO is retried; any other failure returns -1
      // with errno from open, or from stat when that fails.
      if (errno != ENXIO || access != O_WRONLY || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return -1;
      }
      // A FIFO without a reader yet: a blocking open would wait for one.
      if (!SleepInRun(step)) return kAborted;
      step = std::min(step * 2, std::chrono::milliseconds(20));
      continue;
    }
    struct stat st;
    // A read-only FIFO opens at once without blocking, so the wait for its writer's first data or
    // close happens here instead.
    if (access == O_RDONLY && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && !AwaitReady(fd, POLLIN)) {
      ::close(fd);
      return kAborted;
    }
    int fl = ::fcntl(fd, F_GETFL);
    // The reads and writes elsewhere poll first and then expect to block rather than fail with
    // EAGAIN.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
  }
}

Value FileValue(int fd, std::string name, bool protect_host) {
  auto f = std::make_shared<File>(fd, std::move(name));
  ModuleBuilder b;
  AddFileFunctions(b, f, protect_host);
  return b.TakeMap();
}

Value ProcessMap(const std::shared_ptr<Child>& c, bool foreign) {
  ModuleBuilder b;
  AddProcessFunctions(b, c, foreign);
  return b.TakeMap();
}

}  // namespace

// Without a context, protect_host counts as off.
base::Result<Value> OpenFileValue(const std::string& path, int flags, mode_t perm,
                                  const std::shared_ptr<OsContext>& context) {
  int fd = OpenPath(path, flags, perm);
  // kAborted is tested first because it is negative too and would otherwise read as a failed open.
  if (fd == kAborted) return base::Fail(ErrScriptAborted);
  if (fd < 0) return ErrorValue(PathErrorText("open", path, errno));
  return FileValue(fd, path, context && context->protect_host);
}

// Regular files are read without polling; anything else, including a file fstat cannot describe,
// polls so an abort can end the read.
base::Result<Value> ReadFileValue(const std::string& path) {
  int fd = OpenPath(path, O_RDONLY, 0);
  if (fd == kAborted) return base::Fail(ErrScriptAborted);
  if (fd < 0) return ErrorValue(PathErrorText("open", path, errno));
  struct stat st;
  const bool may_block = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  std::string data;
  ReadEnd end = ReadAll(fd, data, may_block);
  // errno is taken before close can change it, for the text of a failed read.
  int err = errno;
  ::close(fd);
  if (end == ReadEnd::kFailed) return ErrorValue(PathErrorText("read", path, err));
  if (end != ReadEnd::kDone) return CutShort(end);
  return New<BytesObj>(std::move(data));
}

// A pid this context started and has not waited for reuses its Child, so ownership and waiting
// carry over. Any other pid gets a Child that is not owned and, on a protected host, refuses kill,
// signal and wait.
Value FoundProcessValue(int pid, const std::shared_ptr<OsContext>& context) {
  if (context) {
    if (auto c = StartedChild(*context, pid)) return ProcessMap(c, false);
  }
  return ProcessMap(std::make_shared<Child>(pid, false), context && context->protect_host);
}

// Owned so its destructor may reap it, and registered so FoundProcessValue finds it by pid.
Value StartedProcessValue(int pid, const std::shared_ptr<OsContext>& context) {
  auto c = std::make_shared<Child>(pid, true);
  if (context) Register(*context, c);
  return ProcessMap(c, false);
}

Value CommandValue(std::string name, std::vector<std::string> args,
                   const std::shared_ptr<OsContext>& context) {
  auto cmd = std::make_shared<Command>();
  cmd->name = std::move(name);
  cmd->args = std::move(args);
  cmd->context = context;
  ModuleBuilder b;
  b.Fn("combined_output", [cmd](Args) -> R { return CaptureOutput(*cmd, true); });
  b.Fn("output", [cmd](Args) -> R { return CaptureOutput(*cmd, false); });
  // Returns a Value instead of failing, so run can tell a spawn error apart and return it
  // unchanged.
  auto start = [cmd]() -> Value {
    if (cmd->child) return ErrorValue("exec: already started");
    auto req = RequestFor(*cmd);
    if (!req) return ErrorValue(req.error().Text());
    auto pid = Spawn(*req);
    if (!pid) return ErrorValue(pid.error().Text());
    cmd->child = std::make_shared<Child>(*pid, true);
    if (cmd->context) Register(*cmd->context, cmd->child);
    return Value::Bool(true);
  };
  auto wait = [cmd]() -> R {
    if (!cmd->child) return ErrorValue("exec: not started");
    // A second wait is refused before WaitChild, since the pid may already belong to another
    // process.
    if (cmd->child->waited) return ErrorValue("exec: Wait was already called");
    int status = 0;
    if (int rc = WaitChild(*cmd->child, &status); rc != 0) return WaitFailure(rc);
    return ExitResult(status);
  };
  b.Fn("start", [start](Args) -> R { return start(); });
  b.Fn("wait", [wait](Args) -> R { return wait(); });
  // A start error is returned without waiting.
  b.Fn("run", [start, wait](Args) -> R {
    Value v = start();
    if (v.Is(Type::kError)) return v;
    return wait();
  });
  b.Fn("set_path", [cmd](Args a) -> R {
    ArgReader r(a, 1);
    cmd->path = r.String(0);
    if (!r) return r.Failure();
    return Value();
  });
  b.Fn("set_dir", [cmd](Args a) -> R {
    ArgReader r(a, 1);
    cmd->dir = r.String(0);
    if (!r) return r.Failure();
    return Value();
  });
  b.Fn("set_env", [cmd](Args a) -> R {
    ArgReader r(a, 1);
    const ArrayObj* env = r.ExactArray(0);
    if (!r) return r.Failure();
    cmd->env.clear();
    for (const Value& v : env->items) {
      if (!v.Is(Type::kString)) return base::Fail(InvalidArgumentType("first", "array(string)", TypeName(v)));
      cmd->env.emplace_back(StringOf(v));
    }
    // Set only after every element proved to be a string; an empty array then gives the child an
    // empty environment.
    cmd->has_env = true;
    return Value();
  });
  b.Fn("process", [cmd](Args) -> R {
    // Before start there is no process, and undefined is returned.
    if (!cmd->child) return Value();
    return ProcessMap(cmd->child, false);
  });
  return b.TakeMap();
}

}  // namespace tengo::os
