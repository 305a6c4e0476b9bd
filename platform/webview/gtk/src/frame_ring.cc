#include "platform/webview/gtk/src/frame_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/check.h"

namespace hv::platform::gtk {

std::shared_ptr<FrameRing> FrameRing::create(std::string* error) {
  const int fd = ::memfd_create("hv-channel-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    if (error) *error = std::string("memfd_create: ") + std::strerror(errno);
    return nullptr;
  }
  void* map = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(ring::kMapSize)) == 0 &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
    // Populated now, all 32 MiB: the first message through a slot would
    // otherwise wait for its pages to be made and zeroed (some milliseconds a slot).
    map = ::mmap(nullptr, ring::kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) {
    if (error) *error = std::string("the ring cannot be mapped: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // Populated is not yet written to: under a hypervisor the host may back a
  // page only on the guest's first write, which would otherwise fall in a
  // slot's first message (some milliseconds a slot). The pages are zero.
  auto* bytes = static_cast<volatile uint8_t*>(map);
  for (size_t at = 0; at < ring::kMapSize; at += static_cast<size_t>(::getpagesize())) bytes[at] = 0;
  ring::Header* h = ring::header_of(map);
  h->magic = ring::kMagic;
  h->slot_count = ring::kSlotCount;
  h->slot_size = ring::kSlotSize;
  for (auto& s : h->slots) s.state.store(ring::kFree, std::memory_order_relaxed);
  return std::shared_ptr<FrameRing>(new FrameRing(fd, map));
}

FrameRing::~FrameRing() {
  ::munmap(map_, ring::kMapSize);
  ::close(fd_);
}

std::optional<FrameRing::Put> FrameRing::claim(size_t len, uint64_t owner, uint64_t index) {
  if (len > ring::kSlotSize) return std::nullopt;
  uint32_t slot = ring::kSlotCount;
  uint64_t seq = 0;
  {
    MutexLock lock(mu_);
    for (uint32_t i = 0; i < ring::kSlotCount && slot == ring::kSlotCount; ++i) {
      uint32_t free = ring::kFree;
      if (head(i).state.compare_exchange_strong(free, ring::kWriting, std::memory_order_acquire)) slot = i;
    }
    if (slot == ring::kSlotCount) return std::nullopt;
    owner_[slot] = owner;
    seq = next_seq_++;
  }
  ring::SlotHead& h = head(slot);
  const uint32_t len32 = static_cast<uint32_t>(len);
  h.done.store(0, std::memory_order_relaxed);
  h.len.store(len32, std::memory_order_relaxed);
  h.channel.store(owner, std::memory_order_relaxed);
  h.index.store(index, std::memory_order_relaxed);
  h.seq.store(seq, std::memory_order_release);
  Put out{slot, std::vector<uint8_t>(ring::kDescriptorLen)};
  std::memcpy(out.descriptor.data(), &slot, 4);
  std::memcpy(out.descriptor.data() + 4, &len32, 4);
  std::memcpy(out.descriptor.data() + 8, &seq, 8);
  return out;
}

void FrameRing::fill(uint32_t slot, const std::vector<uint8_t>& bytes) {
  HV_CHECK(slot < ring::kSlotCount && bytes.size() <= ring::kSlotSize);
  ring::SlotHead& h = head(slot);
  uint8_t* to = ring::slot_bytes(map_, slot);
  // In pieces, each published, so that the page's copy out can follow this one.
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(ring::kFillPiece, bytes.size() - at);
    std::memcpy(to + at, bytes.data() + at, n);
    at += n;
    h.done.store(static_cast<uint32_t>(at), std::memory_order_release);
  }
  // Under `mu_`, so that a channel's release either sees the slot filled or
  // comes before it, when its sender sees the channel closed.
  MutexLock lock(mu_);
  h.state.store(ring::kFilled, std::memory_order_release);
}

void FrameRing::give_back(uint32_t slot, uint64_t owner) {
  if (slot >= ring::kSlotCount) return;
  MutexLock lock(mu_);
  if (owner_[slot] != owner) return;
  for (const uint32_t from : {ring::kWriting, ring::kFilled}) {
    uint32_t state = from;
    if (head(slot).state.compare_exchange_strong(state, ring::kFree, std::memory_order_acq_rel)) return;
  }
}

void FrameRing::release_owner(uint64_t owner) {
  MutexLock lock(mu_);
  for (uint32_t i = 0; i < ring::kSlotCount; ++i) {
    uint32_t filled = ring::kFilled;
    if (owner_[i] == owner) head(i).state.compare_exchange_strong(filled, ring::kFree, std::memory_order_acq_rel);
  }
}

}  // namespace hv::platform::gtk
