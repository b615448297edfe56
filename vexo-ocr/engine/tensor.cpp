/*
 * Implements the executor's reference-counted tensors. Copying a Value shares its buffer, and the
 * shape and layout operations do the same unless elements must move, in which case they fill a
 * fresh buffer from empty. Type conversions first bring the data to standard layout, then go
 * through one typed visitor. LastUse scopes publish, per thread, which buffers a step may
 * overwrite. Broken preconditions are reported by fail, which throws std::runtime_error.
 */
#include "vexo-ocr/engine/tensor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quillet::graph {

void fail(const std::string& why) { throw std::runtime_error(why); }

size_t dtype_size(DType t) {
    switch (t) {
    case DType::F64:
    case DType::I64: return 8;
    case DType::F32:
    case DType::I32: return 4;
    case DType::I8:
    case DType::U8:
    case DType::Bool: return 1;
    }
    return 1;
}

const char* dtype_name(DType t) {
    switch (t) {
    case DType::F32: return "f32";
    case DType::F64: return "f64";
    case DType::I64: return "i64";
    case DType::I32: return "i32";
    case DType::I8: return "i8";
    case DType::U8: return "u8";
    case DType::Bool: return "bool";
    }
    return "?";
}

Value Value::empty(DType type, std::vector<int64_t> shape, bool channels_last) {
    Value v;
    v.type_ = type;
    v.shape_ = std::move(shape);
    v.channels_last_ = channels_last && v.shape_.size() == 4;
    // A shape with a zero dimension still gets room for one element, so the buffer is never null.
    // Sizes round up to whole 64-byte blocks: three f32 take 12 bytes and get 64.
    size_t bytes = static_cast<size_t>(std::max<int64_t>(v.numel(), 1)) * dtype_size(type);
    bytes = (bytes + 63) / 64 * 64;
    auto* p = new (std::align_val_t(64)) uint8_t[bytes];
    // Memory from the aligned new must be released by the matching aligned delete, which the
    // default deleter would not call.
    v.buffer_ = std::shared_ptr<uint8_t[]>(p, [](uint8_t* q) { operator delete[](q, std::align_val_t(64)); });
    return v;
}

namespace {
thread_local const std::vector<const void*>* t_last_use = nullptr;
}  // namespace

// The previous scope's list is saved before being replaced, so scopes nest. The thread's pointer
// refers to this object's own member, so scopes must end in reverse order, on the thread that
// opened them.
LastUse::LastUse(std::vector<const void*> buffers) : buffers_(std::move(buffers)), outer_(t_last_use) { t_last_use = &buffers_; }
LastUse::~LastUse() { t_last_use = outer_; }

bool Value::overwritable() const {
    // A use count of 1 means this Value is the sole holder; even a temporary copy makes the answer
    // false.
    if (!buffer_ || buffer_.use_count() != 1 || !t_last_use) return false;
    return std::find(t_last_use->begin(), t_last_use->end(), buffer_.get()) != t_last_use->end();
}

Value Value::scalar_f32(float x) {
    Value v = empty(DType::F32, {});
    *v.data<float>() = x;
    return v;
}

Value Value::adopting(DType type, std::vector<int64_t> shape, std::unique_ptr<std::string> storage) {
    Value v;
    v.type_ = type;
    v.shape_ = std::move(shape);
    if (storage->empty() || storage->size() != static_cast<size_t>(v.numel()) * dtype_size(type))
        fail("adopted storage does not match its shape");
    // Taken before the string's owner is moved. Only the pointer to the string moves, not the
    // string itself, so this address stays valid even for short strings stored inline.
    auto* bytes = reinterpret_cast<uint8_t*>(storage->data());
    // The deleter's body is empty because its capture owns the string, which is freed along with
    // the deleter. Holding it by shared_ptr keeps the deleter copyable.
    v.buffer_ = std::shared_ptr<uint8_t[]>(bytes, [owner = std::shared_ptr<std::string>(std::move(storage))](uint8_t*) {});
    return v;
}

Value Value::of_i64(const std::vector<int64_t>& values) {
    Value v = empty(DType::I64, {static_cast<int64_t>(values.size())});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(v.raw(), values.data(), values.size() * 8);
    return v;
}

// An empty shape is a scalar and gives 1; a zero dimension gives 0.
int64_t Value::numel() const {
    int64_t n = 1;
    for (int64_t d : shape_) n *= d;
    return n;
}

Value Value::reshaped(std::vector<int64_t> shape) const {
    // The new shape refers to the logical row-major order, so a channels-last value is reordered
    // first. Otherwise the result shares this buffer, and neither is overwritable while both
    // exist.
    Value v = channels_last_ ? standard() : *this;
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    if (n != numel()) fail("reshape changes the element count");
    v.shape_ = std::move(shape);
    v.channels_last_ = false;
    return v;
}

Value Value::reinterpreted(std::vector<int64_t> shape, bool channels_last) const {
    Value v = *this;
    v.shape_ = std::move(shape);
    if (v.numel() != numel()) fail("reinterpretation changes the element count");
    // The flag is dropped for ranks other than 4, where channels-last has no meaning.
    v.channels_last_ = channels_last && v.shape_.size() == 4;
    return v;
}

namespace {

// [A, B, C] → [A, C, B] for f32 planes: the one copy both layout changes need.
void swap_last_two(const float* src, float* dst, int64_t outer, int64_t rows, int64_t cols) {
    // Working in 32 by 32 tiles keeps the rows read and the columns written within a small stretch
    // of cache. With 2 rows and 3 columns, the element at row 0, column 2 moves from index 2 to
    // index 4.
    constexpr int64_t kTile = 32;
    for (int64_t o = 0; o < outer; ++o) {
        const float* s = src + o * rows * cols;
        float* d = dst + o * rows * cols;
        for (int64_t r0 = 0; r0 < rows; r0 += kTile)
            for (int64_t c0 = 0; c0 < cols; c0 += kTile)
                for (int64_t r = r0; r < std::min(rows, r0 + kTile); ++r)
                    for (int64_t c = c0; c < std::min(cols, c0 + kTile); ++c) d[c * rows + r] = s[r * cols + c];
    }
}

// With one channel or a single pixel both layouts order the bytes alike, so callers just flip the
// flag and share the buffer. Needs a shape of rank 4.
bool plane_is_trivial(const std::vector<int64_t>& s) { return s[1] == 1 || s[2] * s[3] == 1; }

}  // namespace

Value Value::standard() const {
    if (!channels_last_) return *this;
    Value v = *this;
    v.channels_last_ = false;
    if (plane_is_trivial(shape_)) return v;  // the same bytes either way
    v = empty(type_, shape_);
    // In memory each image is H*W rows of C values, so those are the rows and columns to swap;
    // to_channels_last passes them the other way round.
    swap_last_two(data<float>(), v.data<float>(), shape_[0], shape_[2] * shape_[3], shape_[1]);
    return v;
}

Value Value::to_channels_last() const {
    if (channels_last_) return *this;
    if (rank() != 4 || type_ != DType::F32) fail("channels-last layout needs a four-dimensional f32 value");
    Value v = *this;
    v.channels_last_ = true;
    if (plane_is_trivial(shape_)) return v;
    v = empty(type_, shape_, true);
    swap_last_two(data<float>(), v.data<float>(), shape_[0], shape_[1], shape_[2] * shape_[3]);
    return v;
}

namespace {

template <class F>
void visit(DType t, const void* p, int64_t n, F&& f) {
    switch (t) {
    case DType::F32: for (int64_t i = 0; i < n; ++i) f(i, static_cast<const float*>(p)[i]); break;
    case DType::F64: for (int64_t i = 0; i < n; ++i) f(i, static_cast<const double*>(p)[i]); break;
    case DType::I64: for (int64_t i = 0; i < n; ++i) f(i, static_cast<const int64_t*>(p)[i]); break;
    case DType::I32: for (int64_t i = 0; i < n; ++i) f(i, static_cast<const int32_t*>(p)[i]); break;
    case DType::I8: for (int64_t i = 0; i < n; ++i) f(i, static_cast<const int8_t*>(p)[i]); break;
    case DType::U8: for (int64_t i = 0; i < n; ++i) f(i, static_cast<const uint8_t*>(p)[i]); break;
    case DType::Bool: for (int64_t i = 0; i < n; ++i) f(i, static_cast<const uint8_t*>(p)[i] != 0); break;
    }
}

template <class T, class S>
T convert(S s) {
    if constexpr (std::is_floating_point_v<S> && !std::is_floating_point_v<T>) {
        if constexpr (std::is_same_v<T, bool>) return s != 0;
        // NaN and infinities become 0, since casting them to an integer is undefined. Finite
        // fractions drop: -2.7 gives -2.
        if (!std::isfinite(s)) return T{0};
        return static_cast<T>(std::trunc(s));
    } else {
        return static_cast<T>(s);
    }
}

}  // namespace

Value Value::cast(DType type) const {
    Value src = standard();
    Value out = empty(type, shape_);
    int64_t n = numel();
    void* d = out.raw();
    // The argument serves only to carry the target type; its value is ignored.
    auto write = [&](auto cast_to) {
        using T = decltype(cast_to);
        visit(src.type_, src.raw(), n, [&](int64_t i, auto x) { static_cast<T*>(d)[i] = convert<T>(x); });
    };
    switch (type) {
    case DType::F32: write(float{}); break;
    case DType::F64: write(double{}); break;
    case DType::I64: write(int64_t{}); break;
    case DType::I32: write(int32_t{}); break;
    case DType::I8: write(int8_t{}); break;
    case DType::U8: write(uint8_t{}); break;
    // Handled apart because truncation would turn 0.5 into 0, while any nonzero value must be
    // stored as 1; NaN also gives 1.
    case DType::Bool:
        visit(src.type_, src.raw(), n, [&](int64_t i, auto x) { static_cast<uint8_t*>(d)[i] = x != 0; });
        break;
    }
    return out;
}

std::vector<int64_t> Value::int_values() const {
    std::vector<int64_t> out(static_cast<size_t>(numel()));
    Value src = standard();
    visit(src.type_, src.raw(), numel(), [&](int64_t i, auto x) { out[static_cast<size_t>(i)] = convert<int64_t>(x); });
    return out;
}

float Value::scalar() const {
    if (numel() < 1) fail("empty value read as a scalar");
    float out = 0;
    // No layout conversion is needed, as the first element sits at offset 0 in either layout.
    visit(type_, raw(), 1, [&](int64_t, auto x) { out = static_cast<float>(x); });
    return out;
}

}  // namespace quillet::graph
