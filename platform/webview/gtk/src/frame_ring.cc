#include "platform/webview/gtk/src/frame_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::optional<FrameRing::Put> FrameRing::put(const std::vector<uint8_t>& bytes, uint64_t owner) {
  if (bytes.size() > ring::kSlotSize) return std::nullopt;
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
  std::memcpy(ring::slot_bytes(map_, slot), bytes.data(), bytes.size());
  ring::SlotHead& h = head(slot);
  h.len = static_cast<uint32_t>(bytes.size());
  h.seq = seq;
  h.state.store(ring::kFilled, std::memory_order_release);
  Put out{slot, std::vector<uint8_t>(ring::kDescriptorLen)};
  const uint32_t len = h.len;
  std::memcpy(out.descriptor.data(), &slot, 4);
  std::memcpy(out.descriptor.data() + 4, &len, 4);
  std::memcpy(out.descriptor.data() + 8, &seq, 8);
  return out;
}

void FrameRing::give_back(uint32_t slot, uint64_t owner) {
  if (slot >= ring::kSlotCount) return;
  MutexLock lock(mu_);
  uint32_t filled = ring::kFilled;
  if (owner_[slot] == owner) head(slot).state.compare_exchange_strong(filled, ring::kFree, std::memory_order_acq_rel);
}

void FrameRing::release_owner(uint64_t owner) {
  MutexLock lock(mu_);
  for (uint32_t i = 0; i < ring::kSlotCount; ++i) {
    uint32_t filled = ring::kFilled;
    if (owner_[i] == owner) head(i).state.compare_exchange_strong(filled, ring::kFree, std::memory_order_acq_rel);
  }
}

}  // namespace hv::platform::gtk
