// A working buffer of an encoder: grows through a replaceable realloc (so a
// test can refuse memory), never shrinks, and keeps its old block and size
// when the memory is not obtained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace zev::server {

class EncodeBuffer {
public:
    using ReallocFn = void* (*)(void*, size_t);
    EncodeBuffer() = default;
    ~EncodeBuffer() { std::free(data_); }
    EncodeBuffer(const EncodeBuffer&) = delete;
    EncodeBuffer& operator=(const EncodeBuffer&) = delete;

    // At least n bytes; false (block and size unchanged) without the memory.
    bool reserve(size_t n, ReallocFn reallocFn) {
        if (n <= size_) return true;
        void* p = reallocFn(data_, n);
        if (!p) return false;
        data_ = static_cast<uint8_t*>(p);
        size_ = n;
        return true;
    }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace zev::server
