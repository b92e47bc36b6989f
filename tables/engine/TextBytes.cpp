// Text bytes: one allocation, not zero-filled; secret ones locked in memory where allowed and
// wiped before they are freed.
#include "tables/engine/TextBytes.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace kel {

TextBytes::TextBytes(std::size_t size, bool secret)
    : data_(new char[size ? size : 1]), size_(size), capacity_(size ? size : 1), secret_(secret) {
    // Without the limit for it the bytes stay unlocked: still wiped, only not kept from swap.
    if (secret_)
        locked_ = sodium_mlock(data_.get(), capacity_) == 0;
}

TextBytes& TextBytes::operator=(TextBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        secret_ = std::exchange(other.secret_, false);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void TextBytes::grow(std::size_t size) {
    if (size <= size_)
        return;
    TextBytes bigger(size, secret_);
    if (size_)
        std::memcpy(bigger.data(), data(), size_);
    *this = std::move(bigger);
}

void TextBytes::release() {
    if (data_ && locked_)
        sodium_munlock(data_.get(), capacity_); // wipes, then unlocks
    else if (data_ && secret_)
        sodium_memzero(data_.get(), capacity_);
    data_.reset();
    size_ = capacity_ = 0;
    secret_ = false;
    locked_ = false;
}

} // namespace kel
