/*
 * Builds the system-call filter with libseccomp and returns it as a sealed in-memory file, ready
 * for bubblewrap to read. Calls are allowed unless a rule refuses them.
 */
#include "platform/sandbox/src/seccomp_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace hv::platform {
namespace {

struct FilterFree {
  void operator()(void* ctx) const { seccomp_release(ctx); }
};

std::string failed(const char* what, int rc) { return std::string("seccomp: ") + what + ": " + std::strerror(-rc); }

}  // namespace

Result<Fd, std::string> sandbox_seccomp_filter() {
  std::unique_ptr<void, FilterFree> ctx(seccomp_init(SCMP_ACT_ALLOW));
  if (!ctx) return std::string("seccomp: cannot make a filter");
  // The rules cover the native architecture, so a call made through another one ends the process.
  int rc = seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  if (rc < 0) return failed("foreign calls", rc);
  if ((rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fork), 0)) < 0) return failed("fork", rc);
  if ((rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(vfork), 0)) < 0) return failed("vfork", rc);
  // Refuses clone when CLONE_THREAD is absent from its flags: a new process gets EPERM, a new
  // thread passes.
  rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                        SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
  if (rc < 0) return failed("clone", rc);
  // clone3 keeps its flags in memory, which a filter cannot read. ENOSYS makes the C library fall
  // back to clone, where the rule above can tell threads from processes.
  if ((rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0)) < 0) {
    return failed("clone3", rc);
  }
  // No reading or writing another process of the sandbox (its PID 1 above all).
  const struct {
    int call;
    const char* name;
  } kForeignMemory[] = {{SCMP_SYS(ptrace), "ptrace"},
                        {SCMP_SYS(process_vm_readv), "process_vm_readv"},
                        {SCMP_SYS(process_vm_writev), "process_vm_writev"}};
  for (const auto& c : kForeignMemory) {
    if ((rc = seccomp_rule_add(ctx.get(), SCMP_ACT_ERRNO(EPERM), c.call, 0)) < 0) return failed(c.name, rc);
  }
  Fd file(memfd_create("hv-seccomp", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return std::string("memfd_create: ") + std::strerror(errno);
  if ((rc = seccomp_export_bpf(ctx.get(), file.get())) < 0) return failed("export", rc);
  // The export leaves the offset at the end, so it is rewound for the reader; the seals fix
  // content and size.
  if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) < 0 ||
      lseek(file.get(), 0, SEEK_SET) != 0) {
    return std::string("memfd_create: ") + std::strerror(errno);
  }
  return file;
}

}  // namespace hv::platform
