/*
 * Turns model bytes into an owned session handle and carries f32 arrays across the C shim and
 * back. A file is opened as bytes and passed to from_buffer, which creates the handle and caches
 * the input and output shapes; run_dynamic then sends a contiguous view through that handle and
 * copies the answer into a Tensor. Shim result codes become MnnError values here, with the
 * handle's last error as their text where the kind carries one. The engine owns its handle alone:
 * moves leave null behind, and the destructor releases it.
 */
#include "vexo-ocr/engine/mnn.h"

#include "vexo-ocr/engine/mnn_shim.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <numeric>

namespace quillet {

namespace {

std::string list(const std::vector<size_t>& v) { return fmt::format("[{}]", fmt::join(v, ", ")); }

// The shim's numbering differs from the order of Backend, so a plain cast would pick the wrong
// device: OpenCl is 2 in the enum but 3 in the options record, Cuda is 5 but 2.
int32_t forward_type(Backend b) {
    switch (b) {
    case Backend::Cpu: return 0;
    case Backend::Metal: return 1;
    case Backend::OpenCl: return 3;
    case Backend::OpenGl: return 6;
    case Backend::Vulkan: return 7;
    case Backend::Cuda: return 2;
    case Backend::Nn: return 5;
    }
    // Reached only by a value outside the enumerators, which falls back to the CPU.
    return 0;
}

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid prefix.
std::string sanitize_utf8(const char* s) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t n = std::strlen(s), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte. C0 and C1 are refused on the next line because
        // they could only encode ASCII in overlong form.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n && !(len == 2 && c < 0xC2);
        for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) {
            // The last byte's six bits are left out: the limits tested below are multiples of 64,
            // so those bits cannot change the outcome. This rejects overlong forms and UTF-16
            // surrogates.
            unsigned cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6);
            ok = cp >= 0x800 && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok && len == 4) {
            // Two bytes suffice here as well, since both limits fall on multiples of 4096.
            unsigned cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12);
            ok = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (ok) {
            out.append(s + i, len);
            i += len;
        } else {
            // One replacement stands for the lead byte and the continuation bytes it claimed. E2
            // 82 followed by 'a' gives a single U+FFFD, and scanning resumes at 'a'.
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < n && (p[i] & 0xC0) == 0x80 && len > 1) ++i, --len;
        }
    }
    return out;
}

}  // namespace

std::string MnnError::message() const {
    switch (kind) {
    case Kind::InvalidParameter: return "Invalid parameter: " + text;
    case Kind::OutOfMemory: return "Out of memory";
    case Kind::RuntimeError: return "Runtime error: " + text;
    case Kind::Unsupported: return "Unsupported operation";
    case Kind::ModelLoadFailed: return "Model loading failed: " + text;
    case Kind::NullPointer: return "Null pointer";
    case Kind::ShapeMismatch: return "Shape mismatch: expected " + list(expected) + ", got " + list(got);
    }
    return text;
}

Tensor Tensor::zeros(std::vector<size_t> shape) {
    Tensor t;
    t.shape = std::move(shape);
    // The shape must be in place before this line, because element_count reads it.
    t.data.assign(t.element_count(), 0.0f);
    return t;
}

size_t Tensor::element_count() const {
    // The size_t seed keeps the product in size_t and gives 1 for rank 0. [2, 3, 4] holds 24
    // elements, and a zero dimension makes the count 0.
    return std::accumulate(shape.begin(), shape.end(), size_t{1}, std::multiplies<>());
}

// The view borrows the tensor's storage, so the tensor must outlive it and not reallocate. Strides
// count elements, not bytes, and are built from the last axis outward: [2, 3, 4] gives [12, 4, 1].
TensorView TensorView::of(const Tensor& t) {
    TensorView v{t.data.data(), t.shape, std::vector<ptrdiff_t>(t.shape.size())};
    ptrdiff_t stride = 1;
    for (size_t i = t.shape.size(); i-- > 0;) {
        v.strides[i] = stride;
        stride *= static_cast<ptrdiff_t>(t.shape[i]);
    }
    return v;
}

// Tells whether the elements lie gap-free in row-major order. An array without elements passes
// whatever its strides are.
bool TensorView::is_standard_layout() const {
    for (size_t d : shape)
        if (d == 0) return true;
    ptrdiff_t expected = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        // An axis of size 1 is never stepped along, so its stride is irrelevant: shape [2, 1, 3]
        // passes with strides [3, 99, 1].
        if (shape[i] == 1) continue;
        if (strides[i] != expected) return false;
        expected *= static_cast<ptrdiff_t>(shape[i]);
    }
    return true;
}

std::string get_last_error_message(const MNN_InferenceEngine* handle) {
    const char* text = mnnr_get_last_error(handle);
    return text ? sanitize_utf8(text) : "Unknown error";
}

// A model file is mapped, not copied: building the plan reads it once. What cannot be mapped (a pipe, a
// special file) is read whole.
vexo::Result<InferenceEngine, MnnError> InferenceEngine::from_file(const std::filesystem::path& path,
                                                                   std::optional<SessionOptions> options) {
    const auto read_error = [](int code) {
        return MnnError{MnnError::Kind::ModelLoadFailed,
                        fmt::format("Failed to read model file: {} (os error {})", std::strerror(code), code), {}, {}};
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return vexo::err(read_error(errno));
    struct stat st {};
    // A regular file of size 0 also goes to the read loop, since an empty range cannot be mapped;
    // if nothing is read, from_buffer reports the empty model.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<size_t>(st.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            ::close(fd);
            // The mapping goes away straight after this call, so nothing kept in the engine may
            // point into the model bytes.
            auto engine = from_buffer({static_cast<const uint8_t*>(mapped), size}, options);
            ::munmap(mapped, size);
            return engine;
        }
    }
    // A failed mmap lands here too, with the descriptor still open and at its start.
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may overwrite errno.
            const int code = errno;
            ::close(fd);
            return vexo::err(read_error(code));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return from_buffer(bytes, options);
}

vexo::Result<InferenceEngine, MnnError> InferenceEngine::from_buffer(std::span<const uint8_t> bytes,
                                                                     std::optional<SessionOptions> options) {
    if (bytes.empty()) return vexo::err(MnnError{MnnError::Kind::InvalidParameter, "Model data is empty", {}, {}});
    SessionOptions o = options.value_or(SessionOptions{});
    // The precision can be cast directly because PrecisionMode uses the record's own numbers.
    MNNR_EngineOptions raw{o.thread_count, static_cast<int32_t>(o.precision), forward_type(o.backend)};
    MNN_InferenceEngine* handle = mnnr_create_engine(bytes.data(), bytes.size(), &raw);
    if (!handle) return vexo::err(MnnError{MnnError::Kind::ModelLoadFailed, "Engine creation failed", {}, {}});
    // Wrapped at once, so that the handle is released if anything below throws.
    InferenceEngine engine(handle);
    int64_t dims[8] = {};
    size_t count = 0;
    // The reported count is the true rank and may exceed the 8 slots filled, hence the second
    // bound in the loop. A failed query leaves the shape empty and does not fail the load.
    if (mnnr_get_input_shape(handle, dims, &count) == MNNR_OK)
        for (size_t i = 0; i < count && i < 8; ++i) engine.input_shape_.push_back(static_cast<size_t>(dims[i]));
    count = 0;
    if (mnnr_get_output_shape(handle, dims, &count) == MNNR_OK)
        for (size_t i = 0; i < count && i < 8; ++i) engine.output_shape_.push_back(static_cast<size_t>(dims[i]));
    return engine;
}

vexo::Result<Tensor, MnnError> InferenceEngine::run_dynamic(const TensorView& input) const {
    // The shim receives a pointer and a shape but no strides, so a view with gaps or swapped axes
    // would be read in the wrong order.
    if (!input.is_standard_layout())
        return vexo::err(MnnError{MnnError::Kind::InvalidParameter, "Input data must be contiguous", {}, {}});
    std::vector<uint64_t> shape(input.shape.begin(), input.shape.end());
    static const float kNoData = 0.0f;  // a zero-size input still passes a valid pointer
    float* out = nullptr;
    size_t count = 0, rank = 0;
    int64_t dims[8] = {};
    int code = mnnr_run_inference_dynamic(handle_, input.data ? input.data : &kNoData, shape.data(), shape.size(), &out,
                                          &count, dims, &rank);
    switch (code) {
    case MNNR_OK: break;
    case MNNR_INVALID_ARGUMENT:
        return vexo::err(MnnError{MnnError::Kind::InvalidParameter, get_last_error_message(handle_), {}, {}});
    case MNNR_OUT_OF_MEMORY: return vexo::err(MnnError{MnnError::Kind::OutOfMemory, {}, {}, {}});
    case MNNR_UNSUPPORTED: return vexo::err(MnnError{MnnError::Kind::Unsupported, {}, {}, {}});
    default: return vexo::err(MnnError{MnnError::Kind::RuntimeError, get_last_error_message(handle_), {}, {}});
    }
    Tensor result;
    result.data.assign(out, out + count);
    // The buffer belongs to the shim's allocator and must go back through it, once the values are
    // copied.
    mnnr_free_output(out);
    for (size_t i = 0; i < rank && i < 8; ++i) result.shape.push_back(static_cast<size_t>(dims[i]));
    // Guards the rule that data holds exactly the product of shape; callers index by shape alone.
    if (result.element_count() != count)
        return vexo::err(MnnError{MnnError::Kind::RuntimeError,
                                  fmt::format("Failed to create output array: shape {} does not hold {} elements",
                                              list(result.shape), count),
                                  {}, {}});
    return result;
}

InferenceEngine::InferenceEngine(InferenceEngine&& o) noexcept
    : input_shape_(std::move(o.input_shape_)), output_shape_(std::move(o.output_shape_)), handle_(o.handle_) {
    o.handle_ = nullptr;
}

InferenceEngine& InferenceEngine::operator=(InferenceEngine&& o) noexcept {
    // Without this test, self-assignment would destroy the handle it is about to keep.
    if (this != &o) {
        mnnr_destroy_engine(handle_);
        handle_ = o.handle_;
        o.handle_ = nullptr;
        input_shape_ = std::move(o.input_shape_);
        output_shape_ = std::move(o.output_shape_);
    }
    return *this;
}

// A moved-from engine holds null, which the shim ignores.
InferenceEngine::~InferenceEngine() { mnnr_destroy_engine(handle_); }

}  // namespace quillet
