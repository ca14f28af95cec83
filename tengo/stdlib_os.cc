// The os module: the process's environment, files and child processes. os.exit ends the
// process only where the host allows it (the command-line runner); elsewhere it fails
// the run. A protected host (StdlibOptions::protect_host) also keeps its working folder,
// its environment and the processes it did not start out of the scripts' reach.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tengo/os_file.h"
#include "tengo/stdlib.h"
#include "tengo/stdlib_support.h"
#include "tengo/value_ops.h"
#include "tengo/working_dir.h"

// The C runtime's environment array, walked directly by os.environ.
extern char** environ;

namespace tengo {

ModuleAttrs OsModule(const StdlibOptions& options, const std::shared_ptr<os::OsContext>& context);

namespace {

using R = base::Result<Value>;
using Args = std::span<const Value>;
using os::ErrnoText;
using os::PathErrorText;

// Turns a POSIX 0 or -1 return into true or an error value built from errno, so it must run right
// after the call whose errno it reports.
Value TrueOr(int rc, std::string_view op, std::string_view path) {
  if (rc == 0) return Value::Bool(true);
  return ErrorValue(PathErrorText(op, path, errno));
}

Value Strings(const std::vector<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const std::string& s : items) out.push_back(NewString(s));
  return New<ArrayObj>(std::move(out));
}

// platform is fixed to linux and arch is chosen when compiling, from the target's predefined
// macros.
void AddOsConstants(ModuleBuilder& b) {
  b.Str("platform", "linux");
#if defined(__x86_64__)
  b.Str("arch", "amd64");
#elif defined(__aarch64__)
  b.Str("arch", "arm64");
#else
  b.Str("arch", "unknown");
#endif
  // The open flags are this host's own O_* values, so a script can combine them and pass them
  // straight through open_file.
  b.Int("o_rdonly", O_RDONLY).Int("o_wronly", O_WRONLY).Int("o_rdwr", O_RDWR).Int("o_append", O_APPEND);
  b.Int("o_create", O_CREAT).Int("o_excl", O_EXCL).Int("o_sync", O_SYNC).Int("o_trunc", O_TRUNC);
  // Go's FileMode bits, not POSIX ones.
  b.Int("mode_dir", int64_t{1} << 31)
      .Int("mode_append", int64_t{1} << 30)
      .Int("mode_exclusive", int64_t{1} << 29)
      .Int("mode_temporary", int64_t{1} << 28)
      .Int("mode_symlink", int64_t{1} << 27)
      .Int("mode_device", int64_t{1} << 26)
      .Int("mode_named_pipe", int64_t{1} << 25)
      .Int("mode_socket", int64_t{1} << 24)
      .Int("mode_setuid", int64_t{1} << 23)
      .Int("mode_setgui", int64_t{1} << 22)
      .Int("mode_char_device", int64_t{1} << 21)
      .Int("mode_sticky", int64_t{1} << 20)
      .Int("mode_type", 2401763328)
      .Int("mode_perm", 0777);
  // The separators are char values, not one-character strings.
  b.Set("path_separator", Value::Char('/')).Set("path_list_separator", Value::Char(':'));
  b.Str("dev_null", "/dev/null");
  b.Int("seek_set", SEEK_SET).Int("seek_cur", SEEK_CUR).Int("seek_end", SEEK_END);
}

// A function of one path: fn(path) is 0 or -1 with errno.
void PathFn(ModuleBuilder& b, const char* name, const char* op, int (*fn)(const char*)) {
  // op names the operation in the error text, apart from the name the script calls.
  b.Fn(name, [op, fn](Args a) -> R {
    ArgReader r(a, 1);
    std::string path = r.String(0);
    if (!r) return r.Failure();
    return TrueOr(fn(path.c_str()), op, path);
  });
}

// A function of two paths whose error names both (Go's LinkError).
void LinkFn(ModuleBuilder& b, const char* name, int (*fn)(const char*, const char*)) {
  // The error lists the operation and both paths in argument order, e.g. "rename a b: " followed
  // by the errno text read right after the failed call.
  b.Fn(name, [name, fn](Args a) -> R {
    ArgReader r(a, 2);
    std::string from = r.String(0), to = r.String(1);
    if (!r) return r.Failure();
    if (fn(from.c_str(), to.c_str()) == 0) return Value::Bool(true);
    return ErrorValue(fmt::format("{} {} {}: {}", name, from, to, ErrnoText(errno)));
  });
}

// Go's os.Remove: a file, else an empty directory.
int RemovePath(const char* path) {
  // unlink is tried first and rmdir second. When rmdir fails with ENOTDIR the path was not a
  // directory, so errno is set back to unlink's error: a protected regular file reports EACCES,
  // not ENOTDIR.
  if (::unlink(path) == 0) return 0;
  int unlink_err = errno;
  if (::rmdir(path) == 0) return 0;
  if (errno == ENOTDIR) errno = unlink_err;
  return -1;
}

// An existing directory is success and an existing non-directory is ENOTDIR; otherwise the parents
// are made first, recursively, then the path itself.
Value MkdirAll(const std::string& path, mode_t perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Value::Bool(true);
    return ErrorValue(PathErrorText("mkdir", path, ENOTDIR));
  }
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  // slash > 0 skips the root, so "/x" makes no call for "/", and a bare name with no slash has no
  // parent to make.
  if (slash != std::string::npos && slash > 0) {
    Value up = MkdirAll(parent.substr(0, slash), perm);
    if (up.Is(Type::kError)) return up;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    int err = errno;
    // If mkdir fails but the path is now a directory, such as when it already exists, that still
    // counts as success; err holds mkdir's errno because stat may change errno.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Value::Bool(true);
    return ErrorValue(PathErrorText("mkdir", path, err));
  }
  return Value::Bool(true);
}

Value RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // The error_code overload reports failures through ec instead of throwing; a path that does not
  // exist is not an error for remove_all.
  if (ec) return ErrorValue(PathErrorText("unlinkat", path, ec.value()));
  return Value::Bool(true);
}

// Go's os.ExpandEnv: $VAR and ${VAR}; a missing variable is empty.
std::string ExpandEnv(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '$' that ends the input is copied as a literal.
    if (s[i] != '$' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    std::string name;
    size_t j = i + 1;
    if (s[j] == '{') {
      // The braced name runs to the first '}', so "${A}x" reads A; with no '}', expansion ends and
      // only the text before the '$' is kept, so "a${b" gives "a".
      size_t close = s.find('}', j);
      if (close == std::string_view::npos) {
        // Go drops a bad "${" syntax.
        i = s.size();
        break;
      }
      name = std::string(s.substr(j + 1, close - j - 1));
      i = close;
    } else {
      auto word = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); };
      // Special and digit names take exactly one character: "$12" reads variable "1" and then
      // copies "2" literally.
      if (std::strchr("*#$@!?-", s[j]) != nullptr || std::isdigit(static_cast<unsigned char>(s[j]))) {
        name = std::string(1, s[j]);
        i = j;
      } else if (word(s[j])) {
        size_t k = j;
        while (k < s.size() && word(s[k])) ++k;
        name = std::string(s.substr(j, k - j));
        i = k - 1;
      } else {
        // '$' followed by any other character is kept, and that character is handled on the next
        // pass.
        out.push_back('$');
        continue;
      }
    }
    // An unset variable adds nothing.
    if (const char* v = std::getenv(name.c_str())) out += v;
  }
  return out;
}

// `fn`, or the not-allowed failure named `name` when the host is protected.
HostFunction Guarded(bool protect_host, const char* name, HostFunction fn) {
  // When protected, fn is thrown away and every call fails the run with a not-allowed error
  // instead of returning an error value.
  if (!protect_host) return fn;
  return [name](Args) -> R { return base::Fail(os::NotAllowed(name)); };
}

void AddEnvFunctions(ModuleBuilder& b, bool protect_host) {
  // Reads the process's own command line from procfs, whose entries are NUL-separated, so the list
  // starts with the executable as it was launched.
  b.Fn("args", [](Args) -> R {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return Strings(args);
  });
  b.Fn("environ", [](Args) -> R {
    std::vector<std::string> env;
    // e is tested before *e because environ can be null, as it may be after clearenv.
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return Strings(env);
  });
  b.Fn("clearenv", Guarded(protect_host, "os.clearenv", [](Args) -> R {
    ::clearenv();
    return Value();
  }));
  b.Fn("getenv", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string k = r.String(0);
    if (!r) return r.Failure();
    const char* v = std::getenv(k.c_str());
    // An unset variable and an empty one both give ""; lookup_env tells them apart by returning
    // false for unset.
    return NewString(v ? v : "");
  });
  b.Fn("lookup_env", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string k = r.String(0);
    if (!r) return r.Failure();
    const char* v = std::getenv(k.c_str());
    if (v == nullptr) return Value::Bool(false);
    return NewString(v);
  });
  b.Fn("setenv", Guarded(protect_host, "os.setenv", [](Args a) -> R {
    ArgReader r(a, 2);
    std::string k = r.String(0), v = r.String(1);
    if (!r) return r.Failure();
    // Empty names and names containing '=' are rejected before setenv is called, and every failure
    // here is reported as EINVAL.
    if (k.empty() || k.find('=') != std::string::npos || ::setenv(k.c_str(), v.c_str(), 1) != 0) {
      return ErrorValue("setenv: " + ErrnoText(EINVAL));
    }
    return Value::Bool(true);
  }));
  b.Fn("unsetenv", Guarded(protect_host, "os.unsetenv", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string k = r.String(0);
    if (!r) return r.Failure();
    if (::unsetenv(k.c_str()) != 0) return ErrorValue("unsetenv: " + ErrnoText(errno));
    return Value::Bool(true);
  }));
  b.Fn("expand_env", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string s = r.String(0);
    if (!r) return r.Failure();
    return NewString(ExpandEnv(s));
  });
  struct IdFn {
    const char* name;
    int64_t (*get)();
  };
  // Captureless lambdas convert to plain function pointers, which lets the table be constexpr;
  // each entry becomes a function with no arguments returning an int.
  static constexpr IdFn kIds[] = {
      {"getegid", [] { return static_cast<int64_t>(::getegid()); }},
      {"geteuid", [] { return static_cast<int64_t>(::geteuid()); }},
      {"getgid", [] { return static_cast<int64_t>(::getgid()); }},
      {"getuid", [] { return static_cast<int64_t>(::getuid()); }},
      {"getpid", [] { return static_cast<int64_t>(::getpid()); }},
      {"getppid", [] { return static_cast<int64_t>(::getppid()); }},
      {"getpagesize", [] { return static_cast<int64_t>(::getpagesize()); }},
  };
  for (const IdFn& f : kIds) {
    b.Fn(f.name, [get = f.get](Args) -> R { return Value::Int(get()); });
  }
  b.Fn("getgroups", [](Args) -> R {
    // The first call, with size 0, only asks for the count; the second fills a vector of that
    // size. A count of 0 gives an empty array.
    int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? n : 0);
    if (n < 0 || ::getgroups(n, groups.data()) < 0) return ErrorValue("getgroups: " + ErrnoText(errno));
    std::vector<Value> out;
    for (gid_t g : groups) out.push_back(Value::Int(g));
    return New<ArrayObj>(std::move(out));
  });
  b.Fn("getwd", [](Args) -> R {
    std::string dir = WorkingDir();
    // An empty directory string is treated as failure and reported with the current errno.
    if (dir.empty()) return ErrorValue("getwd: " + ErrnoText(errno));
    return NewString(std::move(dir));
  });
  b.Fn("hostname", [](Args) -> R {
    char buf[256] = {};
    // The zeroed buffer and the one byte held back from gethostname keep the name NUL-terminated
    // even if it is truncated.
    if (::gethostname(buf, sizeof buf - 1) != 0) return ErrorValue("hostname: " + ErrnoText(errno));
    return NewString(buf);
  });
  b.Fn("temp_dir", [](Args) -> R {
    const char* t = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    return NewString(t && *t ? t : "/tmp");
  });
}

void AddFileFunctions(ModuleBuilder& b, const std::shared_ptr<os::OsContext>& context) {
  if (context->protect_host) {
    // nullptr is enough here because Guarded with true discards the function and always returns
    // the failing one.
    b.Fn("chdir", Guarded(true, "os.chdir", nullptr));
  } else {
    PathFn(b, "chdir", "chdir", [](const char* p) { return ::chdir(p); });
  }
  PathFn(b, "remove", "remove", RemovePath);
  b.Fn("remove_all", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string path = r.String(0);
    if (!r) return r.Failure();
    return RemoveAll(path);
  });
  LinkFn(b, "link", [](const char* a, const char* b) { return ::link(a, b); });
  LinkFn(b, "symlink", [](const char* a, const char* b) { return ::symlink(a, b); });
  LinkFn(b, "rename", [](const char* a, const char* b) { return ::rename(a, b); });
  b.Fn("chmod", [](Args a) -> R {
    ArgReader r(a, 2);
    std::string path = r.String(0);
    int64_t mode = r.Int(1);
    if (!r) return r.Failure();
    // Only the permission, setuid, setgid and sticky bits (07777) reach chmod, so the mode_* type
    // bits above them are masked off.
    return TrueOr(::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)), "chmod", path);
  });
  // A single loop registers both functions; follow decides whether a symlink itself (lchown) or
  // its target (chown) is changed.
  for (bool follow : {true, false}) {
    b.Fn(follow ? "chown" : "lchown", [follow](Args a) -> R {
      ArgReader r(a, 3);
      std::string path = r.String(0);
      int64_t uid = r.Int(1), gid = r.Int(2);
      if (!r) return r.Failure();
      // A script's -1 casts to the all-ones uid_t or gid_t, which chown and lchown take as "leave
      // this id unchanged".
      auto u = static_cast<uid_t>(uid);
      auto g = static_cast<gid_t>(gid);
      int rc = follow ? ::chown(path.c_str(), u, g) : ::lchown(path.c_str(), u, g);
      return TrueOr(rc, follow ? "chown" : "lchown", path);
    });
  }
  for (bool all : {false, true}) {
    b.Fn(all ? "mkdir_all" : "mkdir", [all](Args a) -> R {
      ArgReader r(a, 2);
      std::string path = r.String(0);
      int64_t perm = r.Int(1);
      if (!r) return r.Failure();
      // Both functions mask perm to 0777, and the process umask still applies to what mkdir
      // creates.
      if (all) return MkdirAll(path, static_cast<mode_t>(perm & 0777));
      return TrueOr(::mkdir(path.c_str(), static_cast<mode_t>(perm & 0777)), "mkdir", path);
    });
  }
  b.Fn("truncate", [](Args a) -> R {
    ArgReader r(a, 2);
    std::string path = r.String(0);
    int64_t size = r.Int(1);
    if (!r) return r.Failure();
    return TrueOr(::truncate(path.c_str(), size), "truncate", path);
  });
  b.Fn("readlink", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string path = r.String(0);
    if (!r) return r.Failure();
    char buf[PATH_MAX];
    // readlink does not NUL-terminate, so the string is built from the returned length n.
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return ErrorValue(PathErrorText("readlink", path, errno));
    return NewString(std::string_view(buf, static_cast<size_t>(n)));
  });
  b.Fn("read_file", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string path = r.String(0);
    if (!r) return r.Failure();
    return os::ReadFileValue(path);
  });
  b.Fn("stat", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string path = r.String(0);
    if (!r) return r.Failure();
    return os::StatValue(path);
  });
  b.Fn("create", [context](Args a) -> R {
    ArgReader r(a, 1);
    std::string path = r.String(0);
    if (!r) return r.Failure();
    // Read-write, created if missing and truncated, with 0666 before the umask; open below is
    // read-only.
    return os::OpenFileValue(path, O_RDWR | O_CREAT | O_TRUNC, 0666, context);
  });
  b.Fn("open", [context](Args a) -> R {
    ArgReader r(a, 1);
    std::string path = r.String(0);
    if (!r) return r.Failure();
    return os::OpenFileValue(path, O_RDONLY, 0, context);
  });
  b.Fn("open_file", [context](Args a) -> R {
    ArgReader r(a, 3);
    std::string path = r.String(0);
    int64_t flag = r.Int(1), perm = r.Int(2);
    if (!r) return r.Failure();
    // flag goes through unchanged as host O_* bits, while perm is masked to 0777.
    return os::OpenFileValue(path, static_cast<int>(flag), static_cast<mode_t>(perm & 0777), context);
  });
}

// Accepts a mutable or an immutable array; any element that will not convert to a string fails the
// whole call with a type error naming the array's position.
base::Result<std::vector<std::string>> StringArray(ArgReader& r, size_t i) {
  const ArrayObj* arr = r.ExactArray(i);
  if (!r) return r.Failure();
  std::vector<std::string> out;
  for (const Value& v : arr->items) {
    auto s = ToStringConv(v);
    if (!s) return base::Fail(InvalidArgumentType(ArgName(i), "array(string)", TypeName(v)));
    out.push_back(std::move(*s));
  }
  return out;
}

void AddProcessFunctions(ModuleBuilder& b, const std::shared_ptr<os::OsContext>& context) {
  b.Fn("exec_look_path", [](Args a) -> R {
    ArgReader r(a, 1);
    std::string file = r.String(0);
    if (!r) return r.Failure();
    auto p = os::LookPath(file);
    if (!p) return ErrorValue(p.error().Text());
    return NewString(*p);
  });
  b.Fn("exec", [context](Args a) -> R {
    // At least one argument and no upper bound: the command name, then any number of string
    // arguments.
    ArgReader r(a, 1, SIZE_MAX);
    std::string name = r.String(0);
    std::vector<std::string> args;
    // Every extra argument is read even after a failure; the reader keeps only the first one.
    for (size_t i = 1; i < a.size(); ++i) args.push_back(r.String(i));
    if (!r) return r.Failure();
    return os::CommandValue(std::move(name), std::move(args), context);
  });
  b.Fn("find_process", [context](Args a) -> R {
    ArgReader r(a, 1);
    int64_t pid = r.Int(0);
    if (!r) return r.Failure();
    return os::FoundProcessValue(static_cast<int>(pid), context);
  });
  b.Fn("start_process", [context](Args a) -> R {
    ArgReader r(a, 4);
    std::string name = r.String(0);
    auto argv = StringArray(r, 1);
    // StringArray's element errors are returned and not recorded in r, so each result is checked
    // at once rather than left to the final !r test.
    if (!argv) return base::Fail(argv.error());
    std::string dir = r.String(2);
    auto env = StringArray(r, 3);
    if (!env) return base::Fail(env.error());
    if (!r) return r.Failure();
    auto pid = os::StartProcess(name, *argv, dir, *env);
    if (!pid) return ErrorValue(pid.error().Text());
    return os::StartedProcessValue(*pid, context);
  });
}

}  // namespace

ModuleAttrs OsModule(const StdlibOptions& options, const std::shared_ptr<os::OsContext>& context) {
  ModuleBuilder b;
  AddOsConstants(b);
  AddEnvFunctions(b, context->protect_host);
  AddFileFunctions(b, context);
  AddProcessFunctions(b, context);
  // Exit is allowed only when the options enable it and the host is not protected; this is decided
  // once, when the module is built.
  b.Fn("exit", [allow = options.allow_exit && !options.protect_host](Args a) -> R {
    ArgReader r(a, 1);
    int64_t code = r.Int(0);
    if (!r) return r.Failure();
    if (!allow) return base::Fail(base::Error("os.exit is not allowed"));
    std::fflush(nullptr);
    // The code is narrowed to int, and only its low 8 bits reach the parent as the exit status.
    std::exit(static_cast<int>(code));
  });
  return b.Take();
}

}  // namespace tengo
