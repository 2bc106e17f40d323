#include "core/base/key_set.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace vl {

namespace {

// A slot: the key's place (block << 20 | offset, plus one, so that 0 stays
// "empty") in the low 44 bits, the top 20 bits of the key's hash above.
constexpr int kPlaceBits = 44;
constexpr uint64_t kPlaceMask = (uint64_t(1) << kPlaceBits) - 1;
constexpr int kOffsetBits = 20;
constexpr size_t kBlockMax = size_t(1) << kOffsetBits;  // 1 MiB
// Small sets (most imports hold a few keys) start with small blocks.
constexpr size_t kBlockFirst = 4096;

uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

uint64_t tag_of(uint64_t hash) { return hash >> kPlaceBits; }

size_t varint_size(size_t n) {
    size_t s = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++s;
    }
    return s;
}

}  // namespace

std::string_view KeySet::key_at(uint64_t slot) const {
    const uint64_t place = (slot & kPlaceMask) - 1;
    const Block& b = blocks_[size_t(place >> kOffsetBits)];
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.bytes.get()) + (place & (kBlockMax - 1));
    size_t len = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char c = *p++;
        len |= size_t(c & 0x7f) << shift;
        if (!(c & 0x80)) break;
    }
    return {reinterpret_cast<const char*>(p), len};
}

size_t KeySet::find_slot(std::string_view key, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = tag_of(hash);
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const uint64_t s = slots_[i];
        if (s == 0) return i;
        if ((s >> kPlaceBits) == tag && key_at(s) == key) return i;
    }
}

bool KeySet::contains(std::string_view key) const {
    if (slots_.empty()) return false;
    return slots_[find_slot(key, hash_of(key))] != 0;
}

void KeySet::grow() {
    std::vector<uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (uint64_t s : old) {
        if (!s) continue;
        size_t i = size_t(hash_of(key_at(s))) & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

bool KeySet::insert(std::string_view key) {
    // At most three quarters full: a probe then ends after a few slots,
    // most of them passed over on their hash bits alone, and a million keys
    // take a table of 16 MiB rather than 32.
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const uint64_t hash = hash_of(key);
    const size_t at = find_slot(key, hash);
    if (slots_[at]) return false;

    const size_t need = varint_size(key.size()) + key.size();
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
        // Blocks double up to 1 MiB; a key longer than that gets one of its own.
        const size_t next = blocks_.empty() ? kBlockFirst : std::min(blocks_.back().size * 2, kBlockMax);
        Block b;
        b.size = std::max(next, need);
        b.bytes = std::make_unique_for_overwrite<char[]>(b.size);
        blocks_.push_back(std::move(b));
    }
    Block& b = blocks_.back();
    const uint64_t place = (uint64_t(blocks_.size() - 1) << kOffsetBits) | b.used;
    unsigned char* p = reinterpret_cast<unsigned char*>(b.bytes.get()) + b.used;
    size_t n = key.size();
    while (n >= 0x80) {
        *p++ = static_cast<unsigned char>(n | 0x80);
        n >>= 7;
    }
    *p++ = static_cast<unsigned char>(n);
    if (!key.empty()) std::memcpy(p, key.data(), key.size());
    b.used += need;
    slots_[at] = (tag_of(hash) << kPlaceBits) | (place + 1);
    ++count_;
    return true;
}

size_t KeySet::memory_bytes() const {
    size_t n = slots_.capacity() * sizeof(uint64_t) + blocks_.capacity() * sizeof(Block);
    for (const auto& b : blocks_) n += b.size;
    return n;
}

}  // namespace vl
