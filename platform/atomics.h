// Atomic operations on plain 32-bit and 64-bit words shared between threads.
//
// Add, compare-exchange and exchange are full barriers. Loads have acquire ordering and stores release
// ordering, so a writer publishes a filled record by storing its state word or pointer last with
// qxAtomicStore*, and a reader reads that word with qxAtomicLoad* before it touches the record.
// The operand must be naturally aligned; pointers count as 64-bit words.
#pragma once

#include <cstdint>
#include <type_traits>

template <class T>
concept qxAtomicWord32 = std::is_integral_v<T> && sizeof(T) == 4;
template <class T>
concept qxAtomicWord64 = (std::is_integral_v<T> || std::is_pointer_v<T>) && sizeof(T) == 8;

// The value before the addition.
template <qxAtomicWord32 T>
inline T qxAtomicAdd32(T* word, std::type_identity_t<T> delta) {
  return __atomic_fetch_add(word, delta, __ATOMIC_SEQ_CST);
}
template <qxAtomicWord64 T>
  requires std::is_integral_v<T>
inline T qxAtomicAdd64(T* word, std::type_identity_t<T> delta) {
  return __atomic_fetch_add(word, delta, __ATOMIC_SEQ_CST);
}

// Stores `desired` when the word holds `expected`; returns the value the word held either way.
template <qxAtomicWord32 T>
inline T qxAtomicCompareExchange32(T* word, std::type_identity_t<T> desired, std::type_identity_t<T> expected) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
template <qxAtomicWord64 T>
inline T qxAtomicCompareExchange64(T* word, std::type_identity_t<T> desired, std::type_identity_t<T> expected) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

// 1 when the exchange happened; otherwise 0 with the value the word held written to *expected.
template <qxAtomicWord64 T>
inline int qxAtomicCompareExchange64Expected(T* word, T* expected, std::type_identity_t<T> desired) {
  return __atomic_compare_exchange_n(word, expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}

// The previous value.
template <qxAtomicWord32 T>
inline T qxAtomicExchange32(T* word, std::type_identity_t<T> value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
template <qxAtomicWord64 T>
inline T qxAtomicExchangePointer(T* word, std::type_identity_t<T> value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}

template <qxAtomicWord32 T>
inline T qxAtomicLoad32(const T* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
template <qxAtomicWord64 T>
inline T qxAtomicLoad64(const T* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

template <qxAtomicWord32 T>
inline void qxAtomicStore32(T* word, std::type_identity_t<T> value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}
template <qxAtomicWord64 T>
inline void qxAtomicStore64(T* word, std::type_identity_t<T> value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

// One spin-wait hint instruction.
inline void qxCpuPause() {
  __builtin_ia32_pause();
}
