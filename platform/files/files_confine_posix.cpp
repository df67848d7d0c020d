// The file helper's confinement on Linux: Landlock (raw calls: glibc wraps none of them) lowered to
// the running kernel's version as its documentation does it, then a small seccomp filter written
// by hand. Both need no_new_privs, which also keeps a set-id program from gaining anything.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/files/files_confine.h"

namespace platform {

namespace {

// The rights and scopes of later versions than the system's header may know.
constexpr uint64_t kFsExecute = 1ULL << 0;
constexpr uint64_t kFsWriteFile = 1ULL << 1;
constexpr uint64_t kFsReadFile = 1ULL << 2;
constexpr uint64_t kFsReadDir = 1ULL << 3;
constexpr uint64_t kFsRemoveDir = 1ULL << 4;
constexpr uint64_t kFsRemoveFile = 1ULL << 5;
constexpr uint64_t kFsMakeChar = 1ULL << 6;
constexpr uint64_t kFsMakeDir = 1ULL << 7;
constexpr uint64_t kFsMakeReg = 1ULL << 8;
constexpr uint64_t kFsMakeSock = 1ULL << 9;
constexpr uint64_t kFsMakeFifo = 1ULL << 10;
constexpr uint64_t kFsMakeBlock = 1ULL << 11;
constexpr uint64_t kFsMakeSym = 1ULL << 12;
constexpr uint64_t kFsRefer = 1ULL << 13;           // version 2
constexpr uint64_t kFsTruncate = 1ULL << 14;        // version 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;        // version 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;         // version 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1;      // version 4
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;  // version 6
constexpr uint64_t kScopeSignal = 1ULL << 1;        // version 6

// The ruleset's attributes as version 6 lays them out; an older kernel takes the larger struct as
// long as what it does not know is zero.
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

// The call numbers are the same on every architecture (the unified table).
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

bool NoNewPrivileges() { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; }

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

}  // namespace

void RestrictToReading(Confinement* result) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;  // no Landlock in this kernel, or it is off
  result->landlock_abi = static_cast<int>(abi);
  const uint64_t read = kFsReadFile | kFsReadDir;
  RulesetAttr attr = {kFsExecute | kFsWriteFile | read | kFsRemoveDir | kFsRemoveFile | kFsMakeChar | kFsMakeDir |
                          kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym | kFsRefer | kFsTruncate |
                          kFsIoctlDev,
                      kNetBindTcp | kNetConnectTcp, kScopeAbstractUnix | kScopeSignal};
  // Lowered to what the running version knows; a right it does not know it cannot refuse.
  if (abi < 2) attr.handled_access_fs &= ~kFsRefer;
  if (abi < 3) attr.handled_access_fs &= ~kFsTruncate;
  if (abi < 4) attr.handled_access_net = 0;
  if (abi < 5) attr.handled_access_fs &= ~kFsIoctlDev;
  if (abi < 6) attr.scoped = 0;
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return;
  // Reading is allowed everywhere; every other handled right nowhere, no TCP port at all.
  landlock_path_beneath_attr beneath = {};
  beneath.allowed_access = read;
  beneath.parent_fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool ruled =
      beneath.parent_fd >= 0 && ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
  if (beneath.parent_fd >= 0) ::close(beneath.parent_fd);
  result->landlock = ruled && NoNewPrivileges() && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(ruleset);
}

void ForbidProgramsAndSockets(Confinement* result) {
#if defined(__x86_64__) || defined(__aarch64__)
  // Another architecture's calls (x32's numbers carry a bit of their own, a 32-bit process's are
  // told by the arch field) would name other calls by these numbers: they end the process too.
  constexpr uint32_t kArchOffset = offsetof(seccomp_data, arch);
  constexpr uint32_t kNumberOffset = offsetof(seccomp_data, nr);
  sock_filter filter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArchOffset),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumberOffset),
#if defined(__x86_64__)
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U /* __X32_SYSCALL_BIT */, 5, 0),
#else
    BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0),  // keeps the jumps below the same on every architecture
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 4, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 3, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 2, 0),
    // io_uring makes sockets and connects them without the calls above.
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_connect, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  result->seccomp = NoNewPrivileges() && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
#else
  (void)result;
#endif
}

Confinement ConfineToReading() {
  Confinement result;
  RestrictToReading(&result);
  ForbidProgramsAndSockets(&result);
  return result;
}

}  // namespace platform
