// Remote input as the host applies it: input bodies from the controller and
// others, interleaved with holder changes, new picture generations, grants
// and revokes. No crash, and nothing stays pressed: the keys and buttons the
// injector saw go down are exactly the ones the guard holds, a release never
// reaches the injector for something that is not down, and letting go of
// everything leaves nothing down.
#include <chrono>
#include <cstdlib>
#include <set>

#include "base/byte_reader.h"
#include "desktop/session/input/input_guard.h"

using namespace hv;
using namespace hv::session;

namespace {

// What the host's desktop would have down after the injected events.
class ModelInjector final : public video::InputInjector {
 public:
  void input_inject(const records::InputEvent& e) override {
    if (auto* k = std::get_if<records::InputKey>(&e)) {
      if (k->down) {
        keys.insert(k->usage);
      } else if (keys.erase(k->usage) == 0) {
        std::abort();
      }
    } else if (auto* b = std::get_if<records::InputButton>(&e)) {
      if (b->down) {
        buttons.insert(b->button);
      } else if (buttons.erase(b->button) == 0) {
        std::abort();
      }
    } else if (std::holds_alternative<records::InputRelease>(e)) {
      std::abort();  // the guard acts on Release itself
    }
  }
  bool escape_held() override { return false; }

  std::set<uint16_t> keys;
  std::set<uint8_t> buttons;
};

void check(const InputGuard& g, const ModelInjector& inj) {
  if (g.held_keys != inj.keys || g.held_buttons != inj.buttons) std::abort();
  if (g.held_keys.size() > kMaxHeldKeys) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  InputGuard g;
  ModelInjector inj;
  g.host = g.armed = true;
  input_guard_grant(g, 7, false, inj);
  input_guard_set_holder(g, 7, inj);
  Clock::TimePoint now{std::chrono::seconds(100)};

  uint8_t op = 0;
  while (in.read_u8(op)) {
    switch (op % 7) {
      case 0: {  // an input message: sender, optional transit, body
        uint8_t sender = 0, has_transit = 0;
        uint32_t transit = 0;
        ByteReader body;
        if (!in.read_u8(sender) || !in.read_u8(has_transit) || !in.read_u32_le(transit) ||
            !in.read_u8_prefixed(body)) {
          return 0;
        }
        remote_input_apply(g, sender % 9, body.view(), inj, now,
                           has_transit & 1 ? std::optional<uint64_t>(uint64_t{transit} * 16) : std::nullopt);
        break;
      }
      case 1: {  // time passes
        uint16_t ms = 0;
        if (!in.read_u16_le(ms)) return 0;
        now += std::chrono::milliseconds(ms) * 4;
        break;
      }
      case 2: {
        uint8_t holder = 0;
        if (!in.read_u8(holder)) return 0;
        input_guard_set_holder(g, holder % 9, inj);
        break;
      }
      case 3: {
        uint8_t generation = 0;
        if (!in.read_u8(generation)) return 0;
        input_guard_set_generation(g, generation % 4, inj);
        break;
      }
      case 4: {
        uint8_t controller = 0;
        if (!in.read_u8(controller)) return 0;
        input_guard_grant(g, controller % 9, controller & 0x80, inj);
        break;
      }
      case 5:
        input_guard_unbind(g, inj);
        break;
      case 6:
        input_guard_disarm(g, inj);
        g.armed = true;
        break;
    }
    check(g, inj);
  }
  input_release_all(g, inj);
  check(g, inj);
  if (!inj.keys.empty() || !inj.buttons.empty()) std::abort();
  return 0;
}
