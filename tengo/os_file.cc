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
#include <memory>

#include <fmt/format.h>

#include "tengo/run_control.h"
#include "tengo/stdlib_support.h"
#include "tengo/time_value.h"
#include "tengo/value_ops.h"

extern char** environ;

namespace tengo::os {
namespace {

using R = base::Result<Value>;
using Args = std::span<const Value>;

Value TrueOr(int rc, std::string_view op, std::string_view path) {
  if (rc == 0) return Value::Bool(true);
  return ErrorValue(PathErrorText(op, path, errno));
}

// Go's FileMode bits from a POSIX mode.
int64_t GoMode(mode_t m) {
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

Value StatMap(const struct stat& st, std::string name) {
  ModuleBuilder b;
  b.Str("name", std::move(name));
  b.Set("mtime", New<TimeObj>(LocalTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)));
  b.Int("size", st.st_size);
  b.Int("mode", GoMode(st.st_mode));
  b.Set("directory", Value::Bool(S_ISDIR(st.st_mode)));
  return b.TakeMap();
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

struct File {
  File(int fd, std::string name) : fd(fd), name(std::move(name)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd;
  std::string name;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// Runs `fn` on an open file, or gives Go's closed-file error.
template <class Fn>
R WithFile(const std::shared_ptr<File>& f, std::string_view op, Fn fn) {
  if (f->fd < 0) return ErrorValue(fmt::format("{} {}: file already closed", op, f->name));
  return fn(f->fd);
}

void AddFileFunctions(ModuleBuilder& b, const std::shared_ptr<File>& f) {
  b.Fn("name", [f](Args) -> R { return NewString(f->name); });
  b.Fn("close", [f](Args) -> R {
    return WithFile(f, "close", [&](int fd) -> R {
      f->fd = -1;
      return TrueOr(::close(fd), "close", f->name);
    });
  });
  b.Fn("sync", [f](Args) -> R {
    return WithFile(f, "sync", [&](int fd) { return TrueOr(::fsync(fd), "sync", f->name); });
  });
  b.Fn("chdir", [f](Args) -> R {
    return WithFile(f, "chdir", [&](int fd) { return TrueOr(::fchdir(fd), "chdir", f->name); });
  });
  b.Fn("chmod", [f](Args a) -> R {
    ArgReader r(a, 1);
    int64_t mode = r.Int(0);
    if (!r) return r.Failure();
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
  auto write = [f](const std::string& data) -> R {
    return WithFile(f, "write", [&](int fd) -> R {
      size_t done = 0;
      while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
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
  b.Fn("read", [f](Args a) -> R {
    ArgReader r(a, 1);
    BytesObj* buf = r.ExactBytes(0);
    if (!r) return r.Failure();
    return WithFile(f, "read", [&](int fd) -> R {
      if (buf->b.empty()) return Value::Int(0);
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
      off_t at = ::lseek(fd, offset, static_cast<int>(whence));
      if (at < 0) return ErrorValue(PathErrorText("seek", f->name, errno));
      return Value::Int(at);
    });
  });
  b.Fn("stat", [f](Args) -> R {
    return WithFile(f, "stat", [&](int fd) -> R {
      struct stat st;
      if (::fstat(fd, &st) != 0) return ErrorValue(PathErrorText("stat", f->name, errno));
      return StatMap(st, BaseName(f->name));
    });
  });
  b.Fn("readdirnames", [f](Args a) -> R {
    ArgReader r(a, 1);
    int64_t n = r.Int(0);
    if (!r) return r.Failure();
    return WithFile(f, "readdirent", [&](int fd) -> R {
      int dup = ::dup(fd);
      DIR* dir = dup < 0 ? nullptr : ::fdopendir(dup);
      if (dir == nullptr) {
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
int WaitChild(Child& c, int* status) {
  pid_t r;
  if (RunControl::Current() == nullptr) {
    do r = ::waitpid(c.pid, status, 0);
    while (r < 0 && errno == EINTR);
  } else {
    auto step = std::chrono::milliseconds(1);
    for (;;) {
      r = ::waitpid(c.pid, status, WNOHANG);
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
  if (rc == kAborted) return base::Fail(ErrScriptAborted);
  return ErrorValue(fmt::format("wait: {}", ErrnoText(errno)));
}

// Reads `fd` until its end; false when the run was aborted first. Inside a run the read
// waits in steps, so that an abort ends it.
bool ReadAll(int fd, std::string& out) {
  char buf[65536];
  RunControl* run = RunControl::Current();
  for (;;) {
    if (run != nullptr) {
      if (run->Aborted()) return false;
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 20);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

void AddProcessFunctions(ModuleBuilder& b, const std::shared_ptr<Child>& c) {
  auto signal = [c](int sig) -> R {
    if (c->waited) return ErrorValue("os: process already finished");
    if (::kill(c->pid, sig) != 0) return ErrorValue(ErrnoText(errno));
    return Value::Bool(true);
  };
  b.Fn("kill", [signal](Args) -> R { return signal(SIGKILL); });
  b.Fn("signal", [signal](Args a) -> R {
    ArgReader r(a, 1);
    int64_t sig = r.Int(0);
    if (!r) return r.Failure();
    return signal(static_cast<int>(sig));
  });
  b.Fn("release", [c](Args) -> R {
    c->owned = false;
    return Value::Bool(true);
  });
  b.Fn("wait", [c](Args) -> R {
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
  if (!req.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, req.dir.c_str());
  std::vector<char*> argv, envp;
  for (const std::string& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (req.env) {
    for (const std::string& e : *req.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid;
  int rc = posix_spawn(&pid, req.path.c_str(), &actions, nullptr, argv.data(), req.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(base::Error(PathErrorText("fork/exec", req.path, rc)));
  return pid;
}

struct Command {
  std::string name;
  std::vector<std::string> args;
  std::string path;  // set_path
  std::string dir;
  bool has_env = false;
  std::vector<std::string> env;
  std::shared_ptr<Child> child;
};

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
  if (cmd.has_env) req.env = &cmd.env;
  return req;
}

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
  std::string out;
  bool read = ReadAll(fds[0], out);
  ::close(fds[0]);
  if (!read) return base::Fail(ErrScriptAborted);
  int status = 0;
  if (WaitChild(*cmd.child, &status) == kAborted) return base::Fail(ErrScriptAborted);
  Value result = ExitResult(status);
  if (result.Is(Type::kError)) return result;
  return New<BytesObj>(std::move(out));
}

}  // namespace

base::Result<std::string> LookPath(const std::string& file) {
  auto executable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
  };
  if (file.find('/') != std::string::npos) {
    if (executable(file)) return file;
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

base::Result<int> StartProcess(const std::string& path, const std::vector<std::string>& argv,
                               const std::string& dir, const std::vector<std::string>& env) {
  SpawnRequest req;
  req.path = path;
  req.argv = argv;
  req.dir = dir;
  if (!env.empty()) req.env = &env;
  return Spawn(req);
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 32;
  return s;
}

std::string PathErrorText(std::string_view op, std::string_view path, int err) {
  return fmt::format("{} {}: {}", op, path, ErrnoText(err));
}

Value StatValue(const std::string& path, bool follow_links) {
  struct stat st;
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return ErrorValue(PathErrorText(follow_links ? "stat" : "lstat", path, errno));
  return StatMap(st, BaseName(path));
}

Value FileValue(int fd, std::string name) {
  auto f = std::make_shared<File>(fd, std::move(name));
  ModuleBuilder b;
  AddFileFunctions(b, f);
  return b.TakeMap();
}

Value ProcessValue(int pid, bool owned) {
  auto c = std::make_shared<Child>(pid, owned);
  ModuleBuilder b;
  AddProcessFunctions(b, c);
  return b.TakeMap();
}

Value CommandValue(std::string name, std::vector<std::string> args) {
  auto cmd = std::make_shared<Command>();
  cmd->name = std::move(name);
  cmd->args = std::move(args);
  ModuleBuilder b;
  b.Fn("combined_output", [cmd](Args) -> R { return CaptureOutput(*cmd, true); });
  b.Fn("output", [cmd](Args) -> R { return CaptureOutput(*cmd, false); });
  auto start = [cmd]() -> Value {
    if (cmd->child) return ErrorValue("exec: already started");
    auto req = RequestFor(*cmd);
    if (!req) return ErrorValue(req.error().Text());
    auto pid = Spawn(*req);
    if (!pid) return ErrorValue(pid.error().Text());
    cmd->child = std::make_shared<Child>(*pid, true);
    return Value::Bool(true);
  };
  auto wait = [cmd]() -> R {
    if (!cmd->child) return ErrorValue("exec: not started");
    if (cmd->child->waited) return ErrorValue("exec: Wait was already called");
    int status = 0;
    if (int rc = WaitChild(*cmd->child, &status); rc != 0) return WaitFailure(rc);
    return ExitResult(status);
  };
  b.Fn("start", [start](Args) -> R { return start(); });
  b.Fn("wait", [wait](Args) -> R { return wait(); });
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
    cmd->has_env = true;
    return Value();
  });
  b.Fn("process", [cmd](Args) -> R {
    if (!cmd->child) return Value();
    ModuleBuilder p;
    AddProcessFunctions(p, cmd->child);
    return p.TakeMap();
  });
  return b.TakeMap();
}

}  // namespace tengo::os
