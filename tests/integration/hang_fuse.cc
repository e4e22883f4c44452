// hang_fuse MOUNT_POINT: a FUSE file system for the tests whose statfs hangs
// on command, as a dead NFS server or a stuck FUSE daemon makes it hang.
//
// Prints "ready" once mounted, then reads commands from standard input, one a
// line, and answers each with one line:
//   block     later statfs calls wait until "release"            -> ok
//   release   every waiting call and every later one is answered -> ok
//   stats     -> calls=<statfs calls received> waiting=<waiting now>
//                interrupted=<calls answered EINTR>
// At the end of its input (the test has finished, or died) it answers every
// call, unmounts and exits.
//
// The kernel cannot abandon a FUSE request that the daemon has already read,
// not even for a thread that is being killed: it waits for the answer. So a
// waiting call whose thread has a fatal signal pending (SIGKILL in its
// SigPnd or ShdPnd, which a group exit sets on every thread) is answered
// EINTR, as a killable NFS wait ends: a process that exits with a call still
// waiting here can die.
#define FUSE_USE_VERSION 31

#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct State {
  std::mutex mu;  // guards everything below
  std::condition_variable released;
  bool blocking = false;
  int calls = 0;
  int waiting = 0;
  int interrupted = 0;
};
State state;

// The statistics every answered call gives: 1000 blocks of 4 KiB, 600 free,
// 500 of them for unprivileged users; 100 file nodes, 90 free.
constexpr struct statvfs kStats = {.f_bsize = 4096,
                                   .f_frsize = 4096,
                                   .f_blocks = 1000,
                                   .f_bfree = 600,
                                   .f_bavail = 500,
                                   .f_files = 100,
                                   .f_ffree = 90,
                                   .f_favail = 90,
                                   .f_fsid = 0,
                                   .f_flag = 0,
                                   .f_namemax = 255,
                                   .__f_spare = {}};

// Whether the thread tid is being killed (or is gone already).
bool FatalSignalPending(pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(tid) + "/status");
  if (!in) return true;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      const uint64_t mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      if (mask & (uint64_t{1} << (SIGKILL - 1))) return true;
    }
  }
  return false;
}

void Statfs(fuse_req_t req, fuse_ino_t) {
  const pid_t caller = fuse_req_ctx(req)->pid;  // the calling thread
  std::unique_lock lock(state.mu);
  ++state.calls;
  if (state.blocking) {
    ++state.waiting;
    bool dying = false;
    while (state.blocking) {
      lock.unlock();
      dying = FatalSignalPending(caller);
      lock.lock();
      if (dying) break;
      state.released.wait_for(lock, std::chrono::milliseconds(10));
    }
    --state.waiting;
    if (dying) {
      ++state.interrupted;
      lock.unlock();
      fuse_reply_err(req, EINTR);
      return;
    }
  }
  lock.unlock();
  fuse_reply_statfs(req, &kStats);
}

void Getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (ino != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st {};
  st.st_ino = FUSE_ROOT_ID;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  fuse_reply_attr(req, &st, 1.0);
}

void Lookup(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, ENOENT); }

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MOUNT_POINT\n", argv[0]);
    return 2;
  }
  fuse_lowlevel_ops ops{};
  ops.statfs = Statfs;
  ops.getattr = Getattr;
  ops.lookup = Lookup;
  char name[] = "hang_fuse";
  char dash_o[] = "-o";
  char options[] = "fsname=hangfs,subtype=hangfs";
  char* fuse_argv[] = {name, dash_o, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof(ops), nullptr);
  if (se == nullptr || fuse_session_mount(se, argv[1]) != 0) {
    std::fprintf(stderr, "hang_fuse: cannot mount %s\n", argv[1]);
    return 1;
  }
  // Calls are served each on a thread of their own, so that one waiting
  // call holds up neither the others nor the commands.
  std::thread loop([se] { fuse_session_loop_mt(se, 0); });
  loop.detach();
  Say("ready");

  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    const std::string command(line, strcspn(line, "\n"));
    std::unique_lock lock(state.mu);
    if (command == "block") {
      state.blocking = true;
      Say("ok");
    } else if (command == "release") {
      state.blocking = false;
      state.released.notify_all();
      Say("ok");
    } else if (command == "stats") {
      std::printf("calls=%d waiting=%d interrupted=%d\n", state.calls, state.waiting,
                  state.interrupted);
      std::fflush(stdout);
    } else {
      Say("unknown command");
    }
  }
  {
    std::lock_guard lock(state.mu);
    state.blocking = false;
    state.released.notify_all();
  }
  // Lets the waiting calls send their answers before the mount goes.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(state.mu);
      if (state.waiting == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fuse_session_unmount(se);
  // The serving threads may still sit in a read of /dev/fuse; ending the
  // process closes it.
  std::_Exit(0);
}
