// One block of text bytes, possibly secret.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace kel {

// The bytes the texts of a loaded table lie in: one allocation for the whole table instead of
// one per cell. Not zero-filled when made. Bytes that held sealed content are locked in
// memory (kept out of swap) where the memory-lock limit allows, and wiped before they are freed.
class TextBytes {
public:
    TextBytes() = default;
    TextBytes(std::size_t size, bool secret);
    TextBytes(TextBytes&& other) noexcept { *this = std::move(other); }
    TextBytes& operator=(TextBytes&& other) noexcept;
    TextBytes(const TextBytes&) = delete;
    TextBytes& operator=(const TextBytes&) = delete;
    ~TextBytes() { release(); }

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool secret() const { return secret_; }
    bool locked() const { return locked_; }
    // Only shrinks: the bytes past `size` are dropped from view (and still wiped).
    void shrinkTo(std::size_t size) {
        if (size < size_)
            size_ = size;
    }
    // Bigger, the first size() bytes kept (a file that grew while it was read).
    void grow(std::size_t size);
    void release();

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool secret_ = false;
    bool locked_ = false;
};

} // namespace kel
