// The executor's own tensor: a typed, immutable, shared buffer with a shape. Four-dimensional f32
// activations may be stored channels-last ([N, H, W, C] in memory for the logical [N, C, H, W]),
// which is what the convolutions read and write; every other operator sees the standard layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillet::graph {

enum class DType : uint8_t { F32, F64, I64, I32, I8, U8, Bool };

size_t dtype_size(DType t);
const char* dtype_name(DType t);
inline bool is_integral(DType t) { return t != DType::F32 && t != DType::F64; }

class Value {
public:
    Value() = default;
    // Uninitialised storage for the shape (64-byte aligned; at least one element).
    static Value empty(DType type, std::vector<int64_t> shape, bool channels_last = false);
    static Value scalar_f32(float v);
    static Value of_i64(const std::vector<int64_t>& values);
    // The bytes of `storage` (at least one element's worth, exactly the shape's) as a value, without a
    // copy; aligned as the string's allocator left them.
    static Value adopting(DType type, std::vector<int64_t> shape, std::unique_ptr<std::string> storage);

    bool defined() const { return buffer_ != nullptr; }
    DType type() const { return type_; }
    const std::vector<int64_t>& shape() const { return shape_; }
    int64_t dim(size_t i) const { return shape_[i]; }
    int64_t rank() const { return static_cast<int64_t>(shape_.size()); }
    int64_t numel() const;
    bool channels_last() const { return channels_last_; }
    // Whether a step may write its result over this value: the executor handed it over for the last
    // time (see LastUse) and no other value shares its buffer.
    bool overwritable() const;

    template <class T>
    T* data() { return reinterpret_cast<T*>(buffer_.get()); }
    template <class T>
    const T* data() const { return reinterpret_cast<const T*>(buffer_.get()); }
    void* raw() { return buffer_.get(); }
    const void* raw() const { return buffer_.get(); }

    // The same buffer under another shape of equal element count (standard layout only).
    Value reshaped(std::vector<int64_t> shape) const;
    // The same bytes seen under another shape and layout (the caller knows the memory order holds).
    Value reinterpreted(std::vector<int64_t> shape, bool channels_last) const;
    // Standard row-major layout, converting a channels-last activation (the same value otherwise).
    Value standard() const;
    // Channels-last layout of a four-dimensional f32 value.
    Value to_channels_last() const;
    // A deep copy in standard layout converted to `type` (float to integer truncates toward zero).
    Value cast(DType type) const;
    // Values read as 64-bit integers / f32 (any type; standard layout).
    std::vector<int64_t> int_values() const;
    float scalar() const;  // the first value as f32

private:
    DType type_ = DType::F32;
    std::vector<int64_t> shape_;
    bool channels_last_ = false;
    std::shared_ptr<uint8_t[]> buffer_;
};

// For its lifetime, marks on the calling thread the buffers of the values that the executor hands one
// step for the last time; outside such a scope no value is overwritable.
class LastUse {
public:
    explicit LastUse(std::vector<const void*> buffers);
    ~LastUse();
    LastUse(const LastUse&) = delete;
    LastUse& operator=(const LastUse&) = delete;

private:
    std::vector<const void*> buffers_;
    const std::vector<const void*>* outer_;
};

[[noreturn]] void fail(const std::string& why);

}  // namespace quillet::graph
