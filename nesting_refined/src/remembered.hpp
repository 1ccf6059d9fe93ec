// File: nesting_refined/src/remembered.hpp
//
// What a thread last computed from objects behind shared handles, for values that a search asks
// of the same few objects again and again (a layout's identity, a result's pattern keys).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nesting_refined {

// The value `make(object)` of the object behind `handle`, remembered in one of `Slots` slots per
// thread and per caller (each caller's `make` is its own type). An object behind a handle never
// changes, and a slot holds its object's owner weakly, so a slot whose owner and address match
// the handle's names the same living object, never a later one at the same address. The slot
// is chosen from all the address's bits: objects allocated alike lie a fixed stride apart, and a
// few low bits alone would send them all to the same slots.
template <std::size_t Slots, class T, class Make>
const auto& remembered_for(const std::shared_ptr<const T>& handle, Make make) {
  static_assert(std::has_single_bit(Slots));
  using Value = decltype(make(*handle));
  struct Slot {
    const T* object = nullptr;
    std::weak_ptr<const T> owner;
    Value value{};
  };
  thread_local std::array<Slot, Slots> slots;
  const T* object = handle.get();
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
  Slot& slot = slots[(address * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(Slots))];
  if (slot.object == object && !slot.owner.owner_before(handle) && !handle.owner_before(slot.owner))
    return slot.value;
  slot.value = make(*object);
  slot.object = object;
  slot.owner = handle;
  return slot.value;
}

}  // namespace nesting_refined
