// The inference session binding: one network session per model behind the C-callable `mnnr_` shim,
// its creation options, its error type, and the dense f32 arrays that cross it.
#pragma once

#include "framework/base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct MNN_InferenceEngine;

namespace quillet {

enum class PrecisionMode : uint32_t { Normal = 0, Low = 1, High = 2 };
enum class Backend : uint8_t { Cpu = 0, Metal = 1, OpenCl = 2, OpenGl = 3, Vulkan = 4, Cuda = 5, Nn = 6 };

struct SessionOptions {
    PrecisionMode precision = PrecisionMode::Normal;
    int32_t thread_count = 4;
    Backend backend = Backend::Cpu;
};

struct MnnError {
    enum class Kind { InvalidParameter, OutOfMemory, RuntimeError, Unsupported, ModelLoadFailed, NullPointer, ShapeMismatch };
    Kind kind;
    std::string text;                     // InvalidParameter, RuntimeError, ModelLoadFailed
    std::vector<size_t> expected, got;  // ShapeMismatch
    std::string message() const;
};

// Dense row-major f32 array of any rank; a rank-0 array holds one value.
struct Tensor {
    std::vector<size_t> shape;
    std::vector<float> data;

    static Tensor zeros(std::vector<size_t> shape);
    size_t element_count() const;
};

// A view of f32 data with explicit element strides (row-major when standard).
struct TensorView {
    const float* data = nullptr;
    std::vector<size_t> shape;
    std::vector<ptrdiff_t> strides;

    static TensorView of(const Tensor& t);
    bool is_standard_layout() const;
};

class InferenceEngine {
public:
    static vexo::Result<InferenceEngine, MnnError> from_file(const std::filesystem::path& path,
                                                             std::optional<SessionOptions> options = {});
    static vexo::Result<InferenceEngine, MnnError> from_buffer(std::span<const uint8_t> bytes,
                                                               std::optional<SessionOptions> options = {});

    vexo::Result<Tensor, MnnError> run_dynamic(const TensorView& input) const;
    vexo::Result<Tensor, MnnError> run_dynamic(const Tensor& input) const { return run_dynamic(TensorView::of(input)); }

    const std::vector<size_t>& input_shape() const { return input_shape_; }
    const std::vector<size_t>& output_shape() const { return output_shape_; }

    InferenceEngine(InferenceEngine&& other) noexcept;
    InferenceEngine& operator=(InferenceEngine&& other) noexcept;
    InferenceEngine(const InferenceEngine&) = delete;
    InferenceEngine& operator=(const InferenceEngine&) = delete;
    ~InferenceEngine();

private:
    explicit InferenceEngine(MNN_InferenceEngine* handle) : handle_(handle) {}
    std::vector<size_t> input_shape_;
    std::vector<size_t> output_shape_;
    MNN_InferenceEngine* handle_ = nullptr;
};

// The handle's last error as text (invalid UTF-8 replaced by U+FFFD); "Unknown error" for none.
std::string get_last_error_message(const MNN_InferenceEngine* handle);

}  // namespace quillet
