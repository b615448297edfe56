#include "vexo-ocr/engine/mnn_shim.h"

#include "framework/base/log.h"
#include "vexo-ocr/engine/graph.h"

#include <ATen/Parallel.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* kLog = "vexo_ocr::mnn";
constexpr size_t kShapeSlots = 8;

// Every run of every handle in the process goes through this lock, taken before the handle's own.
std::mutex g_mnn_inference_mutex;

// Thread count last given to OpenBLAS (process-wide); read and written only while
// g_mnn_inference_mutex is held.
int g_blas_threads = 0;

void apply_threads(int threads) {
    // ATen's OpenMP thread count is a setting of the calling thread, and runs come from several
    // threads (parallel line recognition): without this a worker's run would use every core.
    if (at::get_num_threads() != threads) at::set_num_threads(threads);
    if (threads == g_blas_threads) return;
    // libtorch reaches BLAS through the system alternative; OpenBLAS keeps its own pool.
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(threads);
    g_blas_threads = threads;
}

#ifdef VEXO_TEST_HOOKS
std::atomic<uint64_t> g_runs{0};
std::atomic<int> g_active{0}, g_peak{0};
#endif

}  // namespace

struct MNN_InferenceEngine {
    std::unique_ptr<quillet::graph::Plan> interpreter;
    bool session = false;
    std::mutex mutex;
    std::string last_error;
    std::vector<int32_t> input_shape;
    std::vector<int32_t> output_shape;
    int thread_count = 4;
    int precision = 0;     // recorded; every network runs in f32 on the CPU
    int forward_type = 0;  // recorded; the CPU executes whatever was asked for
};

namespace {

int32_t narrow_dim(int64_t d) {
    return d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(d);
}

bool init_engine_tensors(MNN_InferenceEngine* e) {
    if (!e->interpreter || !e->session) return false;
    if (e->interpreter->input_slot < 0) {
        e->last_error = "No input tensors found";
        return false;
    }
    for (int64_t d : e->interpreter->input_shape) e->input_shape.push_back(narrow_dim(d));
    if (e->interpreter->output_slot < 0) {
        e->last_error = "No output tensors found";
        return false;
    }
    for (int64_t d : e->interpreter->output_shape) e->output_shape.push_back(narrow_dim(d));
    return true;
}

int write_shape(const std::vector<int32_t>& shape, int64_t* dims, size_t* count) {
    if (!dims || !count) return MNNR_INVALID_ARGUMENT;
    *count = shape.size();
    for (size_t i = 0; i < shape.size() && i < kShapeSlots; ++i) dims[i] = shape[i];
    return MNNR_OK;
}

}  // namespace

extern "C" {

MNN_InferenceEngine* mnnr_create_engine(const uint8_t* model, size_t size, const MNNR_EngineOptions* options) {
    if (!model || size == 0) return nullptr;
    try {
        auto engine = std::make_unique<MNN_InferenceEngine>();
        if (options) {
            engine->thread_count = options->thread_count <= 0 ? 4 : options->thread_count;
            engine->precision = options->precision;
            engine->forward_type = options->forward_type;
        }
        auto plan = quillet::graph::build_plan(model, size);
        if (!plan) {
            // The record and its text are discarded; the reason is kept for the log only.
            vexo::log::debug(kLog, "model rejected: {}", plan.error());
            return nullptr;
        }
        engine->interpreter = std::move(plan).value();
        engine->session = true;
        if (!init_engine_tensors(engine.get())) {
            vexo::log::debug(kLog, "model rejected: {}", engine->last_error);
            return nullptr;
        }
        return engine.release();
    } catch (const std::exception& e) {
        vexo::log::debug(kLog, "model rejected: {}", e.what());
        return nullptr;
    }
}

void mnnr_destroy_engine(MNN_InferenceEngine* engine) { delete engine; }

int mnnr_get_input_shape(const MNN_InferenceEngine* engine, int64_t* dims, size_t* count) {
    if (!engine) return MNNR_INVALID_ARGUMENT;
    return write_shape(engine->input_shape, dims, count);
}

int mnnr_get_output_shape(const MNN_InferenceEngine* engine, int64_t* dims, size_t* count) {
    if (!engine) return MNNR_INVALID_ARGUMENT;
    return write_shape(engine->output_shape, dims, count);
}

const char* mnnr_get_last_error(const MNN_InferenceEngine* engine) {
    if (!engine) return "Engine is null";
    return engine->last_error.c_str();
}

void mnnr_free_output(float* buffer) { delete[] buffer; }

int mnnr_run_inference_dynamic(MNN_InferenceEngine* engine, const float* input, const uint64_t* input_shape,
                               size_t input_rank, float** output, size_t* output_count, int64_t* output_dims,
                               size_t* output_rank) {
    if (!engine || !input || !input_shape || !output || !output_count || !output_dims || !output_rank)
        return MNNR_INVALID_ARGUMENT;
    std::lock_guard global(g_mnn_inference_mutex);
    std::lock_guard own(engine->mutex);
    try {
        std::vector<int64_t> dims;
        for (size_t i = 0; i < input_rank; ++i) {
            // Dimensions cross as i32; a larger one would wrap and size a wrong buffer.
            if (input_shape[i] > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                engine->last_error = "Input dimension exceeds 2^31";
                return MNNR_FAILED;
            }
            dims.push_back(static_cast<int64_t>(input_shape[i]));
        }
        apply_threads(engine->thread_count);
#ifdef VEXO_TEST_HOOKS
        ++g_runs;
        int active = ++g_active;
        for (int peak = g_peak; active > peak && !g_peak.compare_exchange_weak(peak, active);) {}
        struct Leave {
            ~Leave() { --g_active; }
        } leave;
#endif
        at::Tensor in = at::from_blob(const_cast<float*>(input), dims, at::TensorOptions().dtype(at::kFloat));
        auto result = quillet::graph::run_plan(*engine->interpreter, in);
        if (!result) {
            vexo::log::debug(kLog, "run failed: {}", result.error());
            engine->last_error = "Dynamic inference failed";
            return MNNR_FAILED;
        }
        const at::Tensor& out = *result;
        if (static_cast<size_t>(out.dim()) > kShapeSlots) {
            engine->last_error = "Output has more than 8 dimensions";
            return MNNR_FAILED;
        }
        *output_rank = static_cast<size_t>(out.dim());
        size_t count = 1;
        for (int64_t d = 0; d < out.dim(); ++d) {
            output_dims[d] = out.size(d);
            count *= static_cast<size_t>(out.size(d));
        }
        *output_count = count;
        auto* buffer = new (std::nothrow) float[count == 0 ? 1 : count];
        if (!buffer) {
            engine->last_error = "Output allocation failed";
            return MNNR_FAILED;
        }
        if (count) std::memcpy(buffer, out.data_ptr<float>(), count * sizeof(float));
        *output = buffer;
        return MNNR_OK;
    } catch (const std::exception& e) {
        vexo::log::debug(kLog, "run failed: {}", e.what());
        engine->last_error = "Dynamic inference failed";
        return MNNR_FAILED;
    }
}

#ifdef VEXO_TEST_HOOKS
void mnnr_test_run_stats(uint64_t* runs, int* peak_concurrent) {
    *runs = g_runs;
    *peak_concurrent = g_peak;
}
#endif

}  // extern "C"
