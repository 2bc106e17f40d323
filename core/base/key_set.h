// A set of byte strings kept compactly, for the keys an import remembers of
// every record it has seen (bill numbers, voucher fingerprints) when a file
// may hold a million of them.
//
// Keys are stored one after another, each behind its length, in blocks of
// 1 MiB (a longer key gets a block of its own); an open-addressing table of
// 8-byte slots, never more than three quarters full, points at them, each
// slot also carrying 20 bits of the key's hash so that most probes compare no
// bytes. A key thus costs its length, a byte or two and 11 to 22 bytes of table,
// where a std::unordered_set<std::string> spends some 70 to 120 bytes on a
// short one. Keys are compared byte for byte: the set is exact. Nothing is
// ever removed.
//
// Not thread-safe; one set belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vl {

class KeySet {
public:
    KeySet() = default;
    KeySet(KeySet&&) noexcept = default;
    KeySet& operator=(KeySet&&) noexcept = default;
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;

    // Adds the key; true when it was not there yet.
    bool insert(std::string_view key);
    bool contains(std::string_view key) const;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The bytes held (blocks and table), for the benches.
    size_t memory_bytes() const;

private:
    // The slot of the key, or of the empty place where it would go.
    size_t find_slot(std::string_view key, uint64_t hash) const;
    std::string_view key_at(uint64_t slot) const;
    void grow();

    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0, used = 0;
    };
    std::vector<Block> blocks_;
    std::vector<uint64_t> slots_;  // 0: empty
    size_t count_ = 0;
};

}  // namespace vl
